// Inverse transforms. A 2-D kernel turns a block of dequantized coefficients into a residual and
// adds it to the prediction in `dest`, clamping to 0..255.
//
// Coefficients are in raster order with the block's width as their stride, and 16-byte aligned for
// the SIMD forms. `dest` may have any alignment. A SIMD form gives the portable form's pixels as
// long as no intermediate value leaves 16 bits; the SIMD forms of one kernel always agree.
#pragma once

#include <cstdint>

#include "vek_dsp/arith.h"
#include "vek_dsp/kernel_table.h"
#include "vek_dsp/tx_type.h"

namespace vek {

using InvTxfm1dFn = void (*)(const tran_low_t* input, tran_low_t* output);
using InvTxfmAddKernel = void(const tran_low_t* input, uint8_t* dest, int stride);
using InvTxfmAddFn = InvTxfmAddKernel*;
// `tx_type` is a TX_TYPE.
using HybridInvTxfmAddKernel = void(const tran_low_t* input, uint8_t* dest, int stride,
                                    int tx_type);
using HybridInvTxfmAddFn = HybridInvTxfmAddKernel*;

// The final right shift that takes a block's column outputs to pixel scale.
static constexpr int inv_txfm_shift(int width, int height) {
  const int area = width * height;
  return area <= 16 ? 4 : area <= 64 ? 5 : 6;
}

// 1-D transforms. `input` and `output` may be the same array.
void vek_idct4_c(const tran_low_t* input, tran_low_t* output);
void vek_idct8_c(const tran_low_t* input, tran_low_t* output);
void vek_idct16_c(const tran_low_t* input, tran_low_t* output);
void vek_idct32_c(const tran_low_t* input, tran_low_t* output);
void vek_iadst4_c(const tran_low_t* input, tran_low_t* output);
void vek_iadst8_c(const tran_low_t* input, tran_low_t* output);
void vek_iadst16_c(const tran_low_t* input, tran_low_t* output);
// Stands in for a 32-point ADST: the upper 16 inputs are the first 16 samples, and the lower 16 are
// the DCT of the others.
void ihalfright32_c(const tran_low_t* input, tran_low_t* output);

// The 2-D inverse DCTs. The number in a name is how many positions of the default scan may be
// nonzero. A reduced form relies on those lying in the top-left corner: 4x4 for 12 and 10, 8x8 for
// 34 and 16x16 for 135.
void vek_idct4x4_16_add_c(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct4x4_1_add_c(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct8x8_64_add_c(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct8x8_12_add_c(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct8x8_1_add_c(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct16x16_256_add_c(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct16x16_10_add_c(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct16x16_1_add_c(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct32x32_1024_add_c(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct32x32_135_add_c(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct32x32_34_add_c(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct32x32_1_add_c(const tran_low_t* input, uint8_t* dest, int stride);

void vek_idct4x4_16_add_sse2(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct4x4_1_add_sse2(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct8x8_64_add_sse2(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct8x8_12_add_sse2(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct8x8_1_add_sse2(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct16x16_256_add_sse2(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct16x16_10_add_sse2(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct16x16_1_add_sse2(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct32x32_1024_add_sse2(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct32x32_34_add_sse2(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct32x32_1_add_sse2(const tran_low_t* input, uint8_t* dest, int stride);

void vek_idct8x8_64_add_ssse3(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct8x8_12_add_ssse3(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct32x32_1024_add_ssse3(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct32x32_135_add_ssse3(const tran_low_t* input, uint8_t* dest, int stride);
void vek_idct32x32_34_add_ssse3(const tran_low_t* input, uint8_t* dest, int stride);

extern InvTxfmAddFn vek_idct8x8_64_add;
extern InvTxfmAddFn vek_idct8x8_12_add;
extern InvTxfmAddFn vek_idct32x32_1024_add;
extern InvTxfmAddFn vek_idct32x32_135_add;
extern InvTxfmAddFn vek_idct32x32_34_add;

// The Walsh-Hadamard transform of lossless blocks.
void vek_iwht4x4_16_add_c(const tran_low_t* input, uint8_t* dest, int stride);
void vek_iwht4x4_1_add_c(const tran_low_t* input, uint8_t* dest, int stride);
void vek_iwht4x4_16_add_sse2(const tran_low_t* input, uint8_t* dest, int stride);

// Hybrid transforms, named width x height. The portable forms are defined in common/.
void zq5_iht4x4_16_add_c(const tran_low_t* input, uint8_t* dest, int stride, int tx_type);
void zq5_iht4x8_32_add_c(const tran_low_t* input, uint8_t* dest, int stride, int tx_type);
void zq5_iht8x4_32_add_c(const tran_low_t* input, uint8_t* dest, int stride, int tx_type);
void zq5_iht4x16_64_add_c(const tran_low_t* input, uint8_t* dest, int stride, int tx_type);
void zq5_iht16x4_64_add_c(const tran_low_t* input, uint8_t* dest, int stride, int tx_type);
void zq5_iht8x8_64_add_c(const tran_low_t* input, uint8_t* dest, int stride, int tx_type);
void zq5_iht8x16_128_add_c(const tran_low_t* input, uint8_t* dest, int stride, int tx_type);
void zq5_iht16x8_128_add_c(const tran_low_t* input, uint8_t* dest, int stride, int tx_type);
void zq5_iht8x32_256_add_c(const tran_low_t* input, uint8_t* dest, int stride, int tx_type);
void zq5_iht32x8_256_add_c(const tran_low_t* input, uint8_t* dest, int stride, int tx_type);
void zq5_iht16x16_256_add_c(const tran_low_t* input, uint8_t* dest, int stride, int tx_type);
void zq5_iht16x32_512_add_c(const tran_low_t* input, uint8_t* dest, int stride, int tx_type);
void zq5_iht32x16_512_add_c(const tran_low_t* input, uint8_t* dest, int stride, int tx_type);

void zq5_iht4x4_16_add_sse2(const tran_low_t* input, uint8_t* dest, int stride, int tx_type);
void zq5_iht4x8_32_add_sse2(const tran_low_t* input, uint8_t* dest, int stride, int tx_type);
void zq5_iht8x4_32_add_sse2(const tran_low_t* input, uint8_t* dest, int stride, int tx_type);
void zq5_iht8x8_64_add_sse2(const tran_low_t* input, uint8_t* dest, int stride, int tx_type);
void zq5_iht8x16_128_add_sse2(const tran_low_t* input, uint8_t* dest, int stride, int tx_type);
void zq5_iht16x8_128_add_sse2(const tran_low_t* input, uint8_t* dest, int stride, int tx_type);
void zq5_iht16x16_256_add_sse2(const tran_low_t* input, uint8_t* dest, int stride, int tx_type);
void zq5_iht16x32_512_add_sse2(const tran_low_t* input, uint8_t* dest, int stride, int tx_type);
void zq5_iht32x16_512_add_sse2(const tran_low_t* input, uint8_t* dest, int stride, int tx_type);

void zq5_iht16x16_256_add_avx2(const tran_low_t* input, uint8_t* dest, int stride, int tx_type);

extern HybridInvTxfmAddFn zq5_iht16x16_256_add;

// The hybrid inverse transforms: the table that dispatch, the suites and kernel_bench read.
inline constexpr KernelRow<HybridInvTxfmAddKernel> kHybridInvTxfmKernels[] = {
    {"zq5_iht4x4_16_add", {4, 4}, {.c = zq5_iht4x4_16_add_c, .sse2 = zq5_iht4x4_16_add_sse2}},
    {"zq5_iht4x8_32_add", {4, 8}, {.c = zq5_iht4x8_32_add_c, .sse2 = zq5_iht4x8_32_add_sse2}},
    {"zq5_iht8x4_32_add", {8, 4}, {.c = zq5_iht8x4_32_add_c, .sse2 = zq5_iht8x4_32_add_sse2}},
    {"zq5_iht4x16_64_add", {4, 16}, {.c = zq5_iht4x16_64_add_c}},
    {"zq5_iht16x4_64_add", {16, 4}, {.c = zq5_iht16x4_64_add_c}},
    {"zq5_iht8x8_64_add", {8, 8}, {.c = zq5_iht8x8_64_add_c, .sse2 = zq5_iht8x8_64_add_sse2}},
    {"zq5_iht8x16_128_add",
     {8, 16},
     {.c = zq5_iht8x16_128_add_c, .sse2 = zq5_iht8x16_128_add_sse2}},
    {"zq5_iht16x8_128_add",
     {16, 8},
     {.c = zq5_iht16x8_128_add_c, .sse2 = zq5_iht16x8_128_add_sse2}},
    {"zq5_iht8x32_256_add", {8, 32}, {.c = zq5_iht8x32_256_add_c}},
    {"zq5_iht32x8_256_add", {32, 8}, {.c = zq5_iht32x8_256_add_c}},
    {"zq5_iht16x16_256_add",
     {16, 16},
     {.c = zq5_iht16x16_256_add_c,
      .sse2 = zq5_iht16x16_256_add_sse2,
      .avx2 = zq5_iht16x16_256_add_avx2},
     &zq5_iht16x16_256_add},
    {"zq5_iht16x32_512_add",
     {16, 32},
     {.c = zq5_iht16x32_512_add_c, .sse2 = zq5_iht16x32_512_add_sse2}},
    {"zq5_iht32x16_512_add",
     {32, 16},
     {.c = zq5_iht32x16_512_add_c, .sse2 = zq5_iht32x16_512_add_sse2}},
};

// The side of an inverse transform's block, and how many positions of the default scan it reads.
struct InvTxfmShape {
  int side;
  int eob;
};

// The inverse DCTs and Walsh-Hadamard transforms: the table that dispatch, the suites and
// kernel_bench read.
inline constexpr KernelRow<InvTxfmAddKernel, InvTxfmShape> kInvTxfmKernels[] = {
    {"vek_idct4x4_16_add", {4, 16}, {.c = vek_idct4x4_16_add_c, .sse2 = vek_idct4x4_16_add_sse2}},
    {"vek_idct4x4_1_add", {4, 1}, {.c = vek_idct4x4_1_add_c, .sse2 = vek_idct4x4_1_add_sse2}},
    {"vek_idct8x8_64_add",
     {8, 64},
     {.c = vek_idct8x8_64_add_c,
      .sse2 = vek_idct8x8_64_add_sse2,
      .ssse3 = vek_idct8x8_64_add_ssse3},
     &vek_idct8x8_64_add},
    {"vek_idct8x8_12_add",
     {8, 12},
     {.c = vek_idct8x8_12_add_c,
      .sse2 = vek_idct8x8_12_add_sse2,
      .ssse3 = vek_idct8x8_12_add_ssse3},
     &vek_idct8x8_12_add},
    {"vek_idct8x8_1_add", {8, 1}, {.c = vek_idct8x8_1_add_c, .sse2 = vek_idct8x8_1_add_sse2}},
    {"vek_idct16x16_256_add",
     {16, 256},
     {.c = vek_idct16x16_256_add_c, .sse2 = vek_idct16x16_256_add_sse2}},
    {"vek_idct16x16_10_add",
     {16, 10},
     {.c = vek_idct16x16_10_add_c, .sse2 = vek_idct16x16_10_add_sse2}},
    {"vek_idct16x16_1_add",
     {16, 1},
     {.c = vek_idct16x16_1_add_c, .sse2 = vek_idct16x16_1_add_sse2}},
    {"vek_idct32x32_1024_add",
     {32, 1024},
     {.c = vek_idct32x32_1024_add_c,
      .sse2 = vek_idct32x32_1024_add_sse2,
      .ssse3 = vek_idct32x32_1024_add_ssse3},
     &vek_idct32x32_1024_add},
    {"vek_idct32x32_135_add",
     {32, 135},
     {.c = vek_idct32x32_135_add_c, .ssse3 = vek_idct32x32_135_add_ssse3},
     &vek_idct32x32_135_add,
     vek_idct32x32_1024_add_sse2},
    {"vek_idct32x32_34_add",
     {32, 34},
     {.c = vek_idct32x32_34_add_c,
      .sse2 = vek_idct32x32_34_add_sse2,
      .ssse3 = vek_idct32x32_34_add_ssse3},
     &vek_idct32x32_34_add},
    {"vek_idct32x32_1_add",
     {32, 1},
     {.c = vek_idct32x32_1_add_c, .sse2 = vek_idct32x32_1_add_sse2}},
    {"vek_iwht4x4_16_add", {4, 16}, {.c = vek_iwht4x4_16_add_c, .sse2 = vek_iwht4x4_16_add_sse2}},
    {"vek_iwht4x4_1_add", {4, 1}, {.c = vek_iwht4x4_1_add_c}},
};

}  // namespace vek
