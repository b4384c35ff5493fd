// The forward transforms, which turn a block of prediction residuals into coefficients.
//
// Strides count samples. Coefficients are contiguous and row-major, row k holding vertical
// frequency k. Callers keep the coefficients, and residual rows of 8 or more samples, 16-byte
// aligned. For residuals within -255..255 every SIMD form returns exactly the coefficients of its
// portable form, unless its comment says otherwise; beyond that the SIMD forms saturate their
// rotations where the portable ones wrap.
#pragma once

#include <cstdint>

#include "vek_dsp/arith.h"
#include "vek_dsp/kernel_table.h"
#include "vek_dsp/tx_type.h"

namespace vek {

using FwdTxfmKernel = void(const int16_t* input, tran_low_t* output, int stride);
using FwdTxfmFn = FwdTxfmKernel*;

// `tx_type` is a TX_TYPE.
using HybridFwdTxfmKernel = void(const int16_t* input, tran_low_t* output, int stride, int tx_type);
using HybridFwdTxfmFn = HybridFwdTxfmKernel*;

// An 8x8 DCT followed by the fast-path quantizer, whose arguments start at `coeff`.
using FwdTxfmQuantKernel = void(const int16_t* input, int stride, tran_low_t* coeff,
                                intptr_t n_coeffs, int skip_block, const int16_t* zbin,
                                const int16_t* rounding, const int16_t* quant,
                                const int16_t* quant_shift, tran_low_t* qcoeff, tran_low_t* dqcoeff,
                                const int16_t* dequant, uint16_t* eob, const int16_t* scan,
                                const int16_t* iscan);
using FwdTxfmQuantFn = FwdTxfmQuantKernel*;

// The DCT in both directions.
void vek_fdct4x4_c(const int16_t* input, tran_low_t* output, int stride);
void vek_fdct4x4_sse2(const int16_t* input, tran_low_t* output, int stride);
void vek_fdct8x8_c(const int16_t* input, tran_low_t* output, int stride);
void vek_fdct8x8_sse2(const int16_t* input, tran_low_t* output, int stride);
void vek_fdct8x8_ssse3(const int16_t* input, tran_low_t* output, int stride);
void vek_fdct16x16_c(const int16_t* input, tran_low_t* output, int stride);
void vek_fdct16x16_sse2(const int16_t* input, tran_low_t* output, int stride);
void vek_fdct32x32_c(const int16_t* input, tran_low_t* output, int stride);
void vek_fdct32x32_sse2(const int16_t* input, tran_low_t* output, int stride);
void vek_fdct32x32_avx2(const int16_t* input, tran_low_t* output, int stride);

// A cheaper 32x32 DCT for rate-distortion search: it scales down early, so that the row pass fits
// 16 bits, and is off by a few units in return.
void vek_fdct32x32_rd_c(const int16_t* input, tran_low_t* output, int stride);
void vek_fdct32x32_rd_sse2(const int16_t* input, tran_low_t* output, int stride);
void vek_fdct32x32_rd_avx2(const int16_t* input, tran_low_t* output, int stride);

// The DC-only forms write output[0] alone: the scaled sum of the block, which is close to the full
// transform's DC coefficient but not always equal to it.
void vek_fdct4x4_1_c(const int16_t* input, tran_low_t* output, int stride);
void vek_fdct4x4_1_sse2(const int16_t* input, tran_low_t* output, int stride);
void vek_fdct8x8_1_c(const int16_t* input, tran_low_t* output, int stride);
void vek_fdct8x8_1_sse2(const int16_t* input, tran_low_t* output, int stride);
void vek_fdct16x16_1_c(const int16_t* input, tran_low_t* output, int stride);
void vek_fdct16x16_1_sse2(const int16_t* input, tran_low_t* output, int stride);
void vek_fdct16x16_1_avx2(const int16_t* input, tran_low_t* output, int stride);
void vek_fdct32x32_1_c(const int16_t* input, tran_low_t* output, int stride);
void vek_fdct32x32_1_sse2(const int16_t* input, tran_low_t* output, int stride);
void vek_fdct32x32_1_avx2(const int16_t* input, tran_low_t* output, int stride);

// The 1-D 32-point DCT on 32-bit values. With `round` set the values are divided by 4 after the
// second stage.
void vek_fdct32(const int32_t* input, int32_t* output, int round);

// The Walsh-Hadamard transform of lossless blocks.
void zq5_fwht4x4_c(const int16_t* input, tran_low_t* output, int stride);

// The hybrid transforms, named width x height, run a DCT or an ADST in each direction. Their
// portable forms are in common/.
void zq5_fht4x4_c(const int16_t* input, tran_low_t* output, int stride, int tx_type);
void zq5_fht4x4_sse2(const int16_t* input, tran_low_t* output, int stride, int tx_type);
void zq5_fht8x8_c(const int16_t* input, tran_low_t* output, int stride, int tx_type);
void zq5_fht8x8_sse2(const int16_t* input, tran_low_t* output, int stride, int tx_type);
void zq5_fht16x16_c(const int16_t* input, tran_low_t* output, int stride, int tx_type);
void zq5_fht16x16_sse2(const int16_t* input, tran_low_t* output, int stride, int tx_type);
void zq5_fht16x16_avx2(const int16_t* input, tran_low_t* output, int stride, int tx_type);

// TXT_DCT_DCT only.
void zq5_fht32x32_c(const int16_t* input, tran_low_t* output, int stride, int tx_type);
void zq5_fht32x32_avx2(const int16_t* input, tran_low_t* output, int stride, int tx_type);

// On a side of 32 samples the half-right transform stands in for the ADST.
void zq5_fht4x8_c(const int16_t* input, tran_low_t* output, int stride, int tx_type);
void zq5_fht4x8_sse2(const int16_t* input, tran_low_t* output, int stride, int tx_type);
void zq5_fht8x4_c(const int16_t* input, tran_low_t* output, int stride, int tx_type);
void zq5_fht8x4_sse2(const int16_t* input, tran_low_t* output, int stride, int tx_type);
void zq5_fht8x16_c(const int16_t* input, tran_low_t* output, int stride, int tx_type);
void zq5_fht8x16_sse2(const int16_t* input, tran_low_t* output, int stride, int tx_type);
void zq5_fht16x8_c(const int16_t* input, tran_low_t* output, int stride, int tx_type);
void zq5_fht16x8_sse2(const int16_t* input, tran_low_t* output, int stride, int tx_type);
void zq5_fht16x32_c(const int16_t* input, tran_low_t* output, int stride, int tx_type);
void zq5_fht32x16_c(const int16_t* input, tran_low_t* output, int stride, int tx_type);
void zq5_fht4x16_c(const int16_t* input, tran_low_t* output, int stride, int tx_type);
void zq5_fht16x4_c(const int16_t* input, tran_low_t* output, int stride, int tx_type);
void zq5_fht8x32_c(const int16_t* input, tran_low_t* output, int stride, int tx_type);
void zq5_fht32x8_c(const int16_t* input, tran_low_t* output, int stride, int tx_type);

// These two round their halves towards zero and always take the columns first, so they differ from
// the portable forms by a few units. In either form, smooth residuals beyond 90 overflow.
void zq5_fht16x32_sse2(const int16_t* input, tran_low_t* output, int stride, int tx_type);
void zq5_fht32x16_sse2(const int16_t* input, tran_low_t* output, int stride, int tx_type);

// `zbin` and `quant_shift` are not read. The SIMD forms leave `coeff` untouched, take `n_coeffs` (a
// multiple of 16) in raster order, and need aligned tables of 8 entries. The SSSE3 form zeroes any
// group of 16 after the first in which no magnitude exceeds half a step.
FwdTxfmQuantKernel zq5_fdct8x8_quant_c, zq5_fdct8x8_quant_sse2, zq5_fdct8x8_quant_ssse3;

// Dispatch pointers, filled by vek_dsp_rtcd and zq5_rtcd.
extern FwdTxfmFn vek_fdct8x8;
extern FwdTxfmFn vek_fdct16x16_1;
extern FwdTxfmFn vek_fdct32x32;
extern FwdTxfmFn vek_fdct32x32_1;
extern FwdTxfmFn vek_fdct32x32_rd;
extern HybridFwdTxfmFn zq5_fht16x16;
extern HybridFwdTxfmFn zq5_fht32x32;
extern FwdTxfmQuantFn zq5_fdct8x8_quant;

// The hybrid transforms, named width x height: the table that dispatch, the suites and kernel_bench
// read.
inline constexpr KernelRow<HybridFwdTxfmKernel> kHybridFwdTxfmKernels[] = {
    {"zq5_fht4x4", {4, 4}, {.c = zq5_fht4x4_c, .sse2 = zq5_fht4x4_sse2}},
    {"zq5_fht8x8", {8, 8}, {.c = zq5_fht8x8_c, .sse2 = zq5_fht8x8_sse2}},
    {"zq5_fht16x16",
     {16, 16},
     {.c = zq5_fht16x16_c, .sse2 = zq5_fht16x16_sse2, .avx2 = zq5_fht16x16_avx2},
     &zq5_fht16x16},
    {"zq5_fht32x32", {32, 32}, {.c = zq5_fht32x32_c, .avx2 = zq5_fht32x32_avx2}, &zq5_fht32x32},
    {"zq5_fht4x8", {4, 8}, {.c = zq5_fht4x8_c, .sse2 = zq5_fht4x8_sse2}},
    {"zq5_fht8x4", {8, 4}, {.c = zq5_fht8x4_c, .sse2 = zq5_fht8x4_sse2}},
    {"zq5_fht8x16", {8, 16}, {.c = zq5_fht8x16_c, .sse2 = zq5_fht8x16_sse2}},
    {"zq5_fht16x8", {16, 8}, {.c = zq5_fht16x8_c, .sse2 = zq5_fht16x8_sse2}},
    {"zq5_fht16x32", {16, 32}, {.c = zq5_fht16x32_c, .sse2 = zq5_fht16x32_sse2}},
    {"zq5_fht32x16", {32, 16}, {.c = zq5_fht32x16_c, .sse2 = zq5_fht32x16_sse2}},
    {"zq5_fht4x16", {4, 16}, {.c = zq5_fht4x16_c}},
    {"zq5_fht16x4", {16, 4}, {.c = zq5_fht16x4_c}},
    {"zq5_fht8x32", {8, 32}, {.c = zq5_fht8x32_c}},
    {"zq5_fht32x8", {32, 8}, {.c = zq5_fht32x8_c}},
};

// The DCTs and the Walsh-Hadamard transform: the table that dispatch, the suites and kernel_bench
// read.
inline constexpr KernelRow<FwdTxfmKernel> kFwdTxfmKernels[] = {
    {"vek_fdct4x4", {4, 4}, {.c = vek_fdct4x4_c, .sse2 = vek_fdct4x4_sse2}},
    {"vek_fdct8x8",
     {8, 8},
     {.c = vek_fdct8x8_c, .sse2 = vek_fdct8x8_sse2, .ssse3 = vek_fdct8x8_ssse3},
     &vek_fdct8x8},
    {"vek_fdct16x16", {16, 16}, {.c = vek_fdct16x16_c, .sse2 = vek_fdct16x16_sse2}},
    {"vek_fdct32x32",
     {32, 32},
     {.c = vek_fdct32x32_c, .sse2 = vek_fdct32x32_sse2, .avx2 = vek_fdct32x32_avx2},
     &vek_fdct32x32},
    {"vek_fdct32x32_rd",
     {32, 32},
     {.c = vek_fdct32x32_rd_c, .sse2 = vek_fdct32x32_rd_sse2, .avx2 = vek_fdct32x32_rd_avx2},
     &vek_fdct32x32_rd},
    {"vek_fdct4x4_1", {4, 4}, {.c = vek_fdct4x4_1_c, .sse2 = vek_fdct4x4_1_sse2}},
    {"vek_fdct8x8_1", {8, 8}, {.c = vek_fdct8x8_1_c, .sse2 = vek_fdct8x8_1_sse2}},
    {"vek_fdct16x16_1",
     {16, 16},
     {.c = vek_fdct16x16_1_c, .sse2 = vek_fdct16x16_1_sse2, .avx2 = vek_fdct16x16_1_avx2},
     &vek_fdct16x16_1},
    {"vek_fdct32x32_1",
     {32, 32},
     {.c = vek_fdct32x32_1_c, .sse2 = vek_fdct32x32_1_sse2, .avx2 = vek_fdct32x32_1_avx2},
     &vek_fdct32x32_1},
    {"zq5_fwht4x4", {4, 4}, {.c = zq5_fwht4x4_c}},
};

// The 8x8 DCT with the fast quantizer after it.
inline constexpr KernelRow<FwdTxfmQuantKernel> kFwdTxfmQuantKernels[] = {
    {"zq5_fdct8x8_quant",
     {8, 8},
     {.c = zq5_fdct8x8_quant_c, .sse2 = zq5_fdct8x8_quant_sse2, .ssse3 = zq5_fdct8x8_quant_ssse3},
     &zq5_fdct8x8_quant},
};

}  // namespace vek
