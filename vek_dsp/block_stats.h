// Small statistics of pixel and residual blocks on which the encoder's decisions rest, and the
// residual itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek_dsp/kernel_table.h"

namespace vek {

// The rounded mean of a block.
using BlockAverageKernel = unsigned(const uint8_t* src, int stride);
BlockAverageKernel vek_avg_8x8_c, vek_avg_8x8_sse2;
BlockAverageKernel vek_avg_4x4_c, vek_avg_4x4_sse2;

// Hadamard transform of a residual; the 16x16 one is at half scale. All forms give the same values,
// but each in an order of its own.
using HadamardKernel = void(const int16_t* residual, int stride, int16_t* coeff);
using HadamardFn = HadamardKernel*;
HadamardKernel vek_hadamard_8x8_c, vek_hadamard_8x8_sse2, vek_hadamard_8x8_ssse3;
HadamardKernel vek_hadamard_16x16_c, vek_hadamard_16x16_sse2;
extern HadamardFn vek_hadamard_8x8;

// The sum of the magnitudes of `length` coefficients.
using SatdKernel = int(const int16_t* coeff, int length);
SatdKernel vek_satd_c, vek_satd_sse2;

// The sums of 16 columns, each divided by half the height, which is even and at most 128; for the
// SIMD form it is 16, 32 or 64.
inline constexpr int kProjectionColumns = 16;
using ProjectRowKernel = void(int16_t* projection, const uint8_t* ref, int stride, int height);
ProjectRowKernel vek_int_pro_row_c, vek_int_pro_row_sse2;

// The sum of one row of at most 128 pixels.
using ProjectColumnKernel = int16_t(const uint8_t* ref, int width);
ProjectColumnKernel vek_int_pro_col_c, vek_int_pro_col_sse2;

// The variance (not divided by the count) of the difference of two projections of 4 << bwl values.
using VectorVarianceKernel = int(const int16_t* a, const int16_t* b, int bwl);
VectorVarianceKernel vek_vector_var_c, vek_vector_var_sse2;

// The smallest and largest absolute difference between two 8x8 blocks.
using MinMaxKernel = void(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int* min,
                          int* max);
MinMaxKernel vek_minmax_8x8_c, vek_minmax_8x8_sse2;

// The sum of the squares of a size x size block, and of a run of values. The SIMD forms take
// magnitudes up to 4095 and sizes up to 128.
using SumSquares2dKernel = uint64_t(const int16_t* values, int stride, int size);
SumSquares2dKernel vek_sum_squares_2d_i16_c, vek_sum_squares_2d_i16_sse2;
SumSquares2dKernel vek_sum_squares_2d_i16_nxn_sse2;  // Sizes that are multiples of 8.
using SumSquaresKernel = uint64_t(const int16_t* values, uint32_t count);
SumSquaresKernel vek_sum_squares_i16_c, vek_sum_squares_i16_sse2;

// residual = src - pred. Blocks narrower or shorter than 4 need the portable form.
using SubtractKernel = void(int rows, int cols, int16_t* residual, ptrdiff_t residual_stride,
                            const uint8_t* src, ptrdiff_t src_stride, const uint8_t* pred,
                            ptrdiff_t pred_stride);
SubtractKernel vek_subtract_block_c, vek_subtract_block_sse2;

// The family's tables, which dispatch, the conformance suites and kernel_bench read.
inline constexpr KernelRow<BlockAverageKernel> kBlockAverages[] = {
    {"vek_avg_8x8", {8, 8}, {.c = vek_avg_8x8_c, .sse2 = vek_avg_8x8_sse2}},
    {"vek_avg_4x4", {4, 4}, {.c = vek_avg_4x4_c, .sse2 = vek_avg_4x4_sse2}},
};

inline constexpr KernelRow<MinMaxKernel> kMinMaxKernels[] = {
    {"vek_minmax_8x8", {8, 8}, {.c = vek_minmax_8x8_c, .sse2 = vek_minmax_8x8_sse2}},
};

inline constexpr KernelRow<SatdKernel, NoShape> kSatdKernels[] = {
    {"vek_satd", {}, {.c = vek_satd_c, .sse2 = vek_satd_sse2}},
};

inline constexpr KernelRow<ProjectRowKernel, NoShape> kRowProjections[] = {
    {"vek_int_pro_row", {}, {.c = vek_int_pro_row_c, .sse2 = vek_int_pro_row_sse2}},
};

inline constexpr KernelRow<ProjectColumnKernel, NoShape> kColumnProjections[] = {
    {"vek_int_pro_col", {}, {.c = vek_int_pro_col_c, .sse2 = vek_int_pro_col_sse2}},
};

inline constexpr KernelRow<VectorVarianceKernel, NoShape> kVectorVariances[] = {
    {"vek_vector_var", {}, {.c = vek_vector_var_c, .sse2 = vek_vector_var_sse2}},
};

// Whether a form takes only sizes that are multiples of 8.
struct SumSquaresShape {
  bool multiples_of_8;
};

inline constexpr KernelRow<SumSquares2dKernel, SumSquaresShape> kSumSquares2d[] = {
    {"vek_sum_squares_2d_i16",
     {false},
     {.c = vek_sum_squares_2d_i16_c, .sse2 = vek_sum_squares_2d_i16_sse2}},
    {"vek_sum_squares_2d_i16_nxn", {true}, {.sse2 = vek_sum_squares_2d_i16_nxn_sse2}},
};

inline constexpr KernelRow<SumSquaresKernel, NoShape> kSumSquares[] = {
    {"vek_sum_squares_i16", {}, {.c = vek_sum_squares_i16_c, .sse2 = vek_sum_squares_i16_sse2}},
};

inline constexpr KernelRow<SubtractKernel, NoShape> kSubtractKernels[] = {
    {"vek_subtract_block", {}, {.c = vek_subtract_block_c, .sse2 = vek_subtract_block_sse2}},
};

inline constexpr KernelRow<HadamardKernel> kHadamards[] = {
    {"vek_hadamard_8x8",
     {8, 8},
     {.c = vek_hadamard_8x8_c, .sse2 = vek_hadamard_8x8_sse2, .ssse3 = vek_hadamard_8x8_ssse3},
     &vek_hadamard_8x8},
    {"vek_hadamard_16x16", {16, 16}, {.c = vek_hadamard_16x16_c, .sse2 = vek_hadamard_16x16_sse2}},
};

}  // namespace vek
