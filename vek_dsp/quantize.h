// Quantizers, which turn transform coefficients into levels and their dequantized values, and the
// squared error between the two. The 32x32 forms work at half scale.
#pragma once

#include <cstdint>

#include "vek_dsp/arith.h"
#include "vek_dsp/kernel_table.h"

namespace vek {

// Coefficients are in raster order. Each of `zbin`, `round`, `quant`, `quant_shift` and `dequant`
// holds the DC value followed by the AC value; the SIMD forms read 8 elements, the last 7 all AC,
// and need every array 16-byte aligned. All `count` outputs are written, with zeros when `skip` is
// set. `eob` receives 1 + the scan position of the last nonzero level, or 0.
using QuantizeKernel = void(const tran_low_t* coeff, intptr_t count, int skip, const int16_t* zbin,
                            const int16_t* round, const int16_t* quant, const int16_t* quant_shift,
                            tran_low_t* qcoeff, tran_low_t* dqcoeff, const int16_t* dequant,
                            uint16_t* eob, const int16_t* scan, const int16_t* iscan);
using QuantizeFn = QuantizeKernel*;

// The regular quantizers: a dead zone, a rounding offset and a two-step multiplier.
QuantizeKernel vek_quantize_b_c, vek_quantize_b_sse2, vek_quantize_b_ssse3, vek_quantize_b_avx;
QuantizeKernel vek_quantize_b_32x32_c, vek_quantize_b_32x32_ssse3, vek_quantize_b_32x32_avx;
extern QuantizeFn vek_quantize_b, vek_quantize_b_32x32;

// The regular quantizer at a scale of 1 / 2^log_scale, without the 16-bit clamp after rounding.
void zq5_quantize_b_c(const tran_low_t* coeff, intptr_t count, int skip, const int16_t* zbin,
                      const int16_t* round, const int16_t* quant, const int16_t* quant_shift,
                      tran_low_t* qcoeff, tran_low_t* dqcoeff, const int16_t* dequant,
                      uint16_t* eob, const int16_t* scan, const int16_t* iscan, int log_scale);

// The fast quantizers: one multiplier; `zbin` and `quant_shift` are ignored.
QuantizeKernel zq5_quantize_fp_c, zq5_quantize_fp_sse2, zq5_quantize_fp_ssse3;
QuantizeKernel zq5_quantize_fp_32x32_c, zq5_quantize_fp_32x32_ssse3;
extern QuantizeFn zq5_quantize_fp, zq5_quantize_fp_32x32;

// The fast quantizers for the DC coefficient alone; every other output is cleared.
void vek_quantize_dc(const tran_low_t* coeff, int count, int skip, const int16_t* round,
                     int16_t quant, tran_low_t* qcoeff, tran_low_t* dqcoeff, int16_t dequant,
                     uint16_t* eob);
void vek_quantize_dc_32x32(const tran_low_t* coeff, int skip, const int16_t* round, int16_t quant,
                           tran_low_t* qcoeff, tran_low_t* dqcoeff, int16_t dequant, uint16_t* eob);

// Returns the sum of (coeff - dqcoeff)^2; `energy` receives the sum of coeff^2.
using BlockErrorKernel = int64_t(const tran_low_t* coeff, const tran_low_t* dqcoeff, intptr_t count,
                                 int64_t* energy);
using BlockErrorFn = BlockErrorKernel*;
BlockErrorKernel zq5_block_error_c, zq5_block_error_sse2, zq5_block_error_avx2;
extern BlockErrorFn zq5_block_error;

// The same error without the energy.
using BlockErrorFpKernel = int64_t(const tran_low_t* coeff, const tran_low_t* dqcoeff, int count);
BlockErrorFpKernel zq5_block_error_fp_c, zq5_block_error_fp_sse2;

// Which multipliers a quantizer takes and which blocks.
struct QuantizerShape {
  bool fast;        // One multiplier, as the fast quantizers take; else the regular two steps.
  bool only_32x32;  // Blocks of 32x32 alone, at half scale; else blocks of 4x4 to 16x16.
};

// The family's tables, which dispatch, the conformance suites and kernel_bench read.
inline constexpr KernelRow<QuantizeKernel, QuantizerShape> kQuantizers[] = {
    {"vek_quantize_b",
     {.fast = false, .only_32x32 = false},
     {.c = vek_quantize_b_c,
      .sse2 = vek_quantize_b_sse2,
      .ssse3 = vek_quantize_b_ssse3,
      .avx = vek_quantize_b_avx},
     &vek_quantize_b},
    {"vek_quantize_b_32x32",
     {.fast = false, .only_32x32 = true},
     {.c = vek_quantize_b_32x32_c,
      .ssse3 = vek_quantize_b_32x32_ssse3,
      .avx = vek_quantize_b_32x32_avx},
     &vek_quantize_b_32x32},
    {"zq5_quantize_fp",
     {.fast = true, .only_32x32 = false},
     {.c = zq5_quantize_fp_c, .sse2 = zq5_quantize_fp_sse2, .ssse3 = zq5_quantize_fp_ssse3},
     &zq5_quantize_fp},
    {"zq5_quantize_fp_32x32",
     {.fast = true, .only_32x32 = true},
     {.c = zq5_quantize_fp_32x32_c, .ssse3 = zq5_quantize_fp_32x32_ssse3},
     &zq5_quantize_fp_32x32},
};

inline constexpr KernelRow<BlockErrorKernel, NoShape> kBlockErrorKernels[] = {
    {"zq5_block_error",
     {},
     {.c = zq5_block_error_c, .sse2 = zq5_block_error_sse2, .avx2 = zq5_block_error_avx2},
     &zq5_block_error},
};

inline constexpr KernelRow<BlockErrorFpKernel, NoShape> kBlockErrorFpKernels[] = {
    {"zq5_block_error_fp", {}, {.c = zq5_block_error_fp_c, .sse2 = zq5_block_error_fp_sse2}},
};

}  // namespace vek
