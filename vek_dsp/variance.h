// Variance and squared error between two pixel blocks, at whole and eighth-pel positions, and the
// kernels that build predictions for them. A packed block is one whose stride is its width.
#pragma once

#include <cstdint>

#include "vek_dsp/kernel_table.h"

namespace vek {

// Stores the sum of squared differences in `sse` and returns sse - sum^2 / pixels, where sum is the
// sum of the differences.
using VarianceKernel = unsigned(const uint8_t* src, int src_stride, const uint8_t* ref,
                                int ref_stride, unsigned* sse);
using VarianceFn = VarianceKernel*;

// VarianceKernel is a function type, so these lines declare functions, not variables. A definition
// with different parameters would be a separate overload and leave the declared name unresolved at
// link time. The suffix names the instruction set that a form is written for. An even brightness
// shift does not count as variance: if src is 3 above ref throughout a 2x2 block, sse is 36 and
// the sum is 12, so 36 - 144 / 4 returns 0 while `sse` still receives 36.
VarianceKernel vek_variance64x64_c, vek_variance64x64_sse2, vek_variance64x64_avx2;
VarianceKernel vek_variance64x32_c, vek_variance64x32_sse2, vek_variance64x32_avx2;
// There is no AVX2 form and no pointer variable for this shape, unlike 64x32. Callers name a form
// directly or take one from the table.
VarianceKernel vek_variance32x64_c, vek_variance32x64_sse2;
VarianceKernel vek_variance32x32_c, vek_variance32x32_sse2, vek_variance32x32_avx2;
VarianceKernel vek_variance32x16_c, vek_variance32x16_sse2, vek_variance32x16_avx2;
// Like 32x64, this tall shape stops at SSE2, although 32x16 with the same 512 pixels has an AVX2
// form.
VarianceKernel vek_variance16x32_c, vek_variance16x32_sse2;
VarianceKernel vek_variance16x16_c, vek_variance16x16_sse2, vek_variance16x16_avx2;
// From here down to 4x4, the shapes other than 16x16 have a C and an SSE2 form and no pointer
// variable.
VarianceKernel vek_variance16x8_c, vek_variance16x8_sse2;
VarianceKernel vek_variance8x16_c, vek_variance8x16_sse2;
VarianceKernel vek_variance8x8_c, vek_variance8x8_sse2;
VarianceKernel vek_variance8x4_c, vek_variance8x4_sse2;
VarianceKernel vek_variance4x8_c, vek_variance4x8_sse2;
VarianceKernel vek_variance4x4_c, vek_variance4x4_sse2;
// The shapes with a side of 2 exist in C only, so code that walks the shapes cannot assume a SIMD
// form for each.
VarianceKernel vek_variance4x2_c, vek_variance2x4_c, vek_variance2x2_c;
// The shapes with an AVX2 form have a variable here, through which callers reach the chosen form.
// A variable must hold a kernel before the first call through it. A shape that gains a variable
// needs it in its table row as well, since the row is what ties the variable to its forms.
extern VarianceFn vek_variance64x64, vek_variance64x32, vek_variance32x32, vek_variance32x16,
    vek_variance16x16;

// These return the sum of squared differences that they store; nothing is divided.
VarianceKernel vek_mse16x16_c, vek_mse16x16_sse2, vek_mse16x16_avx2;
// The result is a total, not a mean: a difference of 2 at all 128 pixels returns 512. It has the
// same type as a variance kernel, so one passed in place of the other compiles without a warning.
VarianceKernel vek_mse16x8_c, vek_mse16x8_sse2;
VarianceKernel vek_mse8x16_c, vek_mse8x16_sse2;
VarianceKernel vek_mse8x8_c, vek_mse8x8_sse2;
// Only 16x16 has a variable, as it is the one squared-error shape with an AVX2 form.
extern VarianceFn vek_mse16x16;

// Stores both sums, of src - ref and of its square, for a caller that combines blocks.
using GetVarianceKernel = void(const uint8_t* src, int src_stride, const uint8_t* ref,
                               int ref_stride, unsigned* sse, int* sum);
using GetVarianceFn = GetVarianceKernel*;

// Both sums add up across blocks, whereas variances do not. Take two 8x8 blocks whose differences
// are all +1 in one and all -1 in the other: each has variance 0, but together they have sse 128
// and sum 0, hence variance 128. A caller therefore adds the sse values and the sums first, and
// subtracts sum^2 / pixels once at the end.
GetVarianceKernel vek_get16x16var_c, vek_get16x16var_sse2, vek_get16x16var_avx2;
GetVarianceKernel vek_get8x8var_c, vek_get8x8var_sse2;
// One call covers 512 pixels, so a variance from it divides by 512, and a full 32x32 block takes
// two calls with their sums added. There is no C or SSE2 form to fall back on, so the caller must
// know that AVX2 is available.
GetVarianceKernel vek_get32x32var_avx2;  // 32 wide but, despite its name, 16 rows.
extern GetVarianceFn vek_get16x16var;

// The sum of squared differences of a 4x4 block.
unsigned vek_get4x4sse_cs_c(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride);

// The sum of the squares of 256 consecutive values, modulo 2^32.
using MacroblockSquaresKernel = unsigned(const int16_t* values);
// The values are read as one run without a stride, so a 16x16 block has to be stored contiguously.
// The wrap is part of the result: 256 values of 4096 have squares of 2^24, which add up to 2^32
// and return 0.
MacroblockSquaresKernel vek_get_mb_ss_c, vek_get_mb_ss_sse2;

// The rounded mean of the packed `pred` and of `ref`, into the packed `dst`.
using CompoundPredKernel = void(uint8_t* dst, const uint8_t* pred, int width, int height,
                                const uint8_t* ref, int ref_stride);
// Exists in C only. The compound sub-pixel kernels in C call it with their interpolated block as
// `ref` and the block width as its stride.
CompoundPredKernel vek_comp_avg_pred_c;

// An upsampled reference has this many samples per pixel in each direction.
inline constexpr int kUpsampleFactor = 8;

// Picks one sample per pixel from an upsampled reference into the packed `dst`; the second kernel
// also averages with the packed `pred`. The SSE2 forms take widths of 4, 8 and multiples of 16, and
// read the 7 samples after each one that they pick.
using UpsampledPredKernel = void(uint8_t* dst, int width, int height, const uint8_t* ref,
                                 int ref_stride);
// `ref_stride` counts samples of the upsampled plane, and consecutive output rows lie 8 of its
// rows apart. For a width of 4 the last sample picked is number 24 of the row, and the SSE2 form
// reads on to number 31. The C form touches only the samples that it picks and accepts any width.
UpsampledPredKernel vek_upsampled_pred_c, vek_upsampled_pred_sse2;
using UpsampledAvgPredKernel = void(uint8_t* dst, const uint8_t* pred, int width, int height,
                                    const uint8_t* ref, int ref_stride);
// `pred` is at pixel resolution and advances by `width`, while `ref` is upsampled and advances by
// 8 rows for each output row.
UpsampledAvgPredKernel vek_comp_avg_upsampled_pred_c, vek_comp_avg_upsampled_pred_sse2;

// The variance against `src` of `ref` interpolated bilinearly at offsets of 0..7 eighths of a pel.
// One column and one row beyond the block of `ref` must be readable whatever the offsets, and
// `ref_stride` is at least the width.
using SubpelVarianceKernel = unsigned(const uint8_t* ref, int ref_stride, int x_offset,
                                      int y_offset, const uint8_t* src, int src_stride,
                                      unsigned* sse);
using SubpelVarianceFn = SubpelVarianceKernel*;

// The argument order differs from VarianceKernel: `ref`, the block that is interpolated, comes
// first and `src` follows the offsets. Swapping the two blocks still compiles but filters the
// wrong one. The C form rounds to 8 bits after the horizontal pass and again after the vertical
// one, and another form matches it only if it rounds at the same points. With both offsets 0 the
// result equals the whole-pel variance, although the extra row and column are still read.
SubpelVarianceKernel vek_sub_pixel_variance64x64_c, vek_sub_pixel_variance64x64_sse2,
    vek_sub_pixel_variance64x64_ssse3, vek_sub_pixel_variance64x64_avx2;
// SSSE3 is the highest form here, whereas the whole-pel kernel of this shape has an AVX2 one.
SubpelVarianceKernel vek_sub_pixel_variance64x32_c, vek_sub_pixel_variance64x32_sse2,
    vek_sub_pixel_variance64x32_ssse3;
SubpelVarianceKernel vek_sub_pixel_variance32x64_c, vek_sub_pixel_variance32x64_sse2,
    vek_sub_pixel_variance32x64_ssse3;
// Besides 64x64, this is the only shape with an AVX2 form in this family.
SubpelVarianceKernel vek_sub_pixel_variance32x32_c, vek_sub_pixel_variance32x32_sse2,
    vek_sub_pixel_variance32x32_ssse3, vek_sub_pixel_variance32x32_avx2;
SubpelVarianceKernel vek_sub_pixel_variance32x16_c, vek_sub_pixel_variance32x16_sse2,
    vek_sub_pixel_variance32x16_ssse3;
SubpelVarianceKernel vek_sub_pixel_variance16x32_c, vek_sub_pixel_variance16x32_sse2,
    vek_sub_pixel_variance16x32_ssse3;
// Has no AVX2 form, unlike the whole-pel 16x16 kernel, so the two families can run at different
// instruction-set levels on one machine.
SubpelVarianceKernel vek_sub_pixel_variance16x16_c, vek_sub_pixel_variance16x16_sse2,
    vek_sub_pixel_variance16x16_ssse3;
SubpelVarianceKernel vek_sub_pixel_variance16x8_c, vek_sub_pixel_variance16x8_sse2,
    vek_sub_pixel_variance16x8_ssse3;
SubpelVarianceKernel vek_sub_pixel_variance8x16_c, vek_sub_pixel_variance8x16_sse2,
    vek_sub_pixel_variance8x16_ssse3;
SubpelVarianceKernel vek_sub_pixel_variance8x8_c, vek_sub_pixel_variance8x8_sse2,
    vek_sub_pixel_variance8x8_ssse3;
SubpelVarianceKernel vek_sub_pixel_variance8x4_c, vek_sub_pixel_variance8x4_sse2,
    vek_sub_pixel_variance8x4_ssse3;
SubpelVarianceKernel vek_sub_pixel_variance4x8_c, vek_sub_pixel_variance4x8_sse2,
    vek_sub_pixel_variance4x8_ssse3;
SubpelVarianceKernel vek_sub_pixel_variance4x4_c, vek_sub_pixel_variance4x4_sse2,
    vek_sub_pixel_variance4x4_ssse3;
// C only, as in the whole-pel family, and without pointer variables.
SubpelVarianceKernel vek_sub_pixel_variance4x2_c, vek_sub_pixel_variance2x4_c,
    vek_sub_pixel_variance2x2_c;
// Each shape with SIMD forms has a variable here, including those such as 32x64 and 8x8 that have
// none in the whole-pel family. The shapes with a side of 2 must be called by name.
extern SubpelVarianceFn vek_sub_pixel_variance64x64, vek_sub_pixel_variance64x32,
    vek_sub_pixel_variance32x64, vek_sub_pixel_variance32x32, vek_sub_pixel_variance32x16,
    vek_sub_pixel_variance16x32, vek_sub_pixel_variance16x16, vek_sub_pixel_variance16x8,
    vek_sub_pixel_variance8x16, vek_sub_pixel_variance8x8, vek_sub_pixel_variance8x4,
    vek_sub_pixel_variance4x8, vek_sub_pixel_variance4x4;

// The 16x16 kernel at half a pel horizontally, vertically and both ways.
VarianceKernel vek_variance_halfpixvar16x16_h_c, vek_variance_halfpixvar16x16_v_c,
    vek_variance_halfpixvar16x16_hv_c;

// As above, with the interpolated block first averaged with the packed `second_pred`.
using SubpelAvgVarianceKernel = unsigned(const uint8_t* ref, int ref_stride, int x_offset,
                                         int y_offset, const uint8_t* src, int src_stride,
                                         unsigned* sse, const uint8_t* second_pred);
using SubpelAvgVarianceFn = SubpelAvgVarianceKernel*;

// The order of steps matters: `ref` is interpolated and rounded, then averaged with `second_pred`
// and rounded again, and only then compared with `src`. Where the interpolated pixel is 100 and
// the second prediction 104, the difference is taken from 102. `second_pred` has no stride
// argument, so for this shape it is 4096 consecutive bytes. It comes last, after the `sse` output.
SubpelAvgVarianceKernel vek_sub_pixel_avg_variance64x64_c, vek_sub_pixel_avg_variance64x64_sse2,
    vek_sub_pixel_avg_variance64x64_ssse3, vek_sub_pixel_avg_variance64x64_avx2;
SubpelAvgVarianceKernel vek_sub_pixel_avg_variance64x32_c, vek_sub_pixel_avg_variance64x32_sse2,
    vek_sub_pixel_avg_variance64x32_ssse3;
SubpelAvgVarianceKernel vek_sub_pixel_avg_variance32x64_c, vek_sub_pixel_avg_variance32x64_sse2,
    vek_sub_pixel_avg_variance32x64_ssse3;
// The AVX2 forms cover the same two shapes as in the family without averaging, 64x64 and 32x32.
SubpelAvgVarianceKernel vek_sub_pixel_avg_variance32x32_c, vek_sub_pixel_avg_variance32x32_sse2,
    vek_sub_pixel_avg_variance32x32_ssse3, vek_sub_pixel_avg_variance32x32_avx2;
SubpelAvgVarianceKernel vek_sub_pixel_avg_variance32x16_c, vek_sub_pixel_avg_variance32x16_sse2,
    vek_sub_pixel_avg_variance32x16_ssse3;
SubpelAvgVarianceKernel vek_sub_pixel_avg_variance16x32_c, vek_sub_pixel_avg_variance16x32_sse2,
    vek_sub_pixel_avg_variance16x32_ssse3;
SubpelAvgVarianceKernel vek_sub_pixel_avg_variance16x16_c, vek_sub_pixel_avg_variance16x16_sse2,
    vek_sub_pixel_avg_variance16x16_ssse3;
SubpelAvgVarianceKernel vek_sub_pixel_avg_variance16x8_c, vek_sub_pixel_avg_variance16x8_sse2,
    vek_sub_pixel_avg_variance16x8_ssse3;
SubpelAvgVarianceKernel vek_sub_pixel_avg_variance8x16_c, vek_sub_pixel_avg_variance8x16_sse2,
    vek_sub_pixel_avg_variance8x16_ssse3;
SubpelAvgVarianceKernel vek_sub_pixel_avg_variance8x8_c, vek_sub_pixel_avg_variance8x8_sse2,
    vek_sub_pixel_avg_variance8x8_ssse3;
SubpelAvgVarianceKernel vek_sub_pixel_avg_variance8x4_c, vek_sub_pixel_avg_variance8x4_sse2,
    vek_sub_pixel_avg_variance8x4_ssse3;
SubpelAvgVarianceKernel vek_sub_pixel_avg_variance4x8_c, vek_sub_pixel_avg_variance4x8_sse2,
    vek_sub_pixel_avg_variance4x8_ssse3;
SubpelAvgVarianceKernel vek_sub_pixel_avg_variance4x4_c, vek_sub_pixel_avg_variance4x4_sse2,
    vek_sub_pixel_avg_variance4x4_ssse3;
// The C forms are the only ones for these shapes, so compound search at these sizes has no SIMD
// path in this table.
SubpelAvgVarianceKernel vek_sub_pixel_avg_variance4x2_c, vek_sub_pixel_avg_variance2x4_c,
    vek_sub_pixel_avg_variance2x2_c;
// The same shapes as the variables of the family without averaging, so code that switches between
// single and compound prediction finds a pair for each of them.
extern SubpelAvgVarianceFn vek_sub_pixel_avg_variance64x64, vek_sub_pixel_avg_variance64x32,
    vek_sub_pixel_avg_variance32x64, vek_sub_pixel_avg_variance32x32,
    vek_sub_pixel_avg_variance32x16, vek_sub_pixel_avg_variance16x32,
    vek_sub_pixel_avg_variance16x16, vek_sub_pixel_avg_variance16x8, vek_sub_pixel_avg_variance8x16,
    vek_sub_pixel_avg_variance8x8, vek_sub_pixel_avg_variance8x4, vek_sub_pixel_avg_variance4x8,
    vek_sub_pixel_avg_variance4x4;

// The family's tables, which dispatch, the conformance suites and kernel_bench read.
inline constexpr KernelRow<VarianceKernel> kVarianceKernels[] = {
    {"vek_variance64x64",
     {64, 64},
     {.c = vek_variance64x64_c, .sse2 = vek_variance64x64_sse2, .avx2 = vek_variance64x64_avx2},
     &vek_variance64x64},
    {"vek_variance64x32",
     {64, 32},
     {.c = vek_variance64x32_c, .sse2 = vek_variance64x32_sse2, .avx2 = vek_variance64x32_avx2},
     &vek_variance64x32},
    {"vek_variance32x64", {32, 64}, {.c = vek_variance32x64_c, .sse2 = vek_variance32x64_sse2}},
    {"vek_variance32x32",
     {32, 32},
     {.c = vek_variance32x32_c, .sse2 = vek_variance32x32_sse2, .avx2 = vek_variance32x32_avx2},
     &vek_variance32x32},
    {"vek_variance32x16",
     {32, 16},
     {.c = vek_variance32x16_c, .sse2 = vek_variance32x16_sse2, .avx2 = vek_variance32x16_avx2},
     &vek_variance32x16},
    {"vek_variance16x32", {16, 32}, {.c = vek_variance16x32_c, .sse2 = vek_variance16x32_sse2}},
    {"vek_variance16x16",
     {16, 16},
     {.c = vek_variance16x16_c, .sse2 = vek_variance16x16_sse2, .avx2 = vek_variance16x16_avx2},
     &vek_variance16x16},
    {"vek_variance16x8", {16, 8}, {.c = vek_variance16x8_c, .sse2 = vek_variance16x8_sse2}},
    {"vek_variance8x16", {8, 16}, {.c = vek_variance8x16_c, .sse2 = vek_variance8x16_sse2}},
    {"vek_variance8x8", {8, 8}, {.c = vek_variance8x8_c, .sse2 = vek_variance8x8_sse2}},
    {"vek_variance8x4", {8, 4}, {.c = vek_variance8x4_c, .sse2 = vek_variance8x4_sse2}},
    {"vek_variance4x8", {4, 8}, {.c = vek_variance4x8_c, .sse2 = vek_variance4x8_sse2}},
    {"vek_variance4x4", {4, 4}, {.c = vek_variance4x4_c, .sse2 = vek_variance4x4_sse2}},
    {"vek_variance4x2", {4, 2}, {.c = vek_variance4x2_c}},
    {"vek_variance2x4", {2, 4}, {.c = vek_variance2x4_c}},
    {"vek_variance2x2", {2, 2}, {.c = vek_variance2x2_c}},
};

// The kernels share their type with the variance kernels, so the compiler would accept a variance
// function in a row here. Only the name and the table tell the two apart.
inline constexpr KernelRow<VarianceKernel> kMseKernels[] = {
    {"vek_mse16x16",
     {16, 16},
     {.c = vek_mse16x16_c, .sse2 = vek_mse16x16_sse2, .avx2 = vek_mse16x16_avx2},
     &vek_mse16x16},
    {"vek_mse16x8", {16, 8}, {.c = vek_mse16x8_c, .sse2 = vek_mse16x8_sse2}},
    {"vek_mse8x16", {8, 16}, {.c = vek_mse8x16_c, .sse2 = vek_mse8x16_sse2}},
    {"vek_mse8x8", {8, 8}, {.c = vek_mse8x8_c, .sse2 = vek_mse8x8_sse2}},
};

// A row holds the name, the width and height, the forms and, where there is one, the address of
// the pointer variable. These are matched by hand: kernels of all shapes have the same type, so a
// 32x16 function in the 16x32 row would compile. Designated initializers have to follow the order
// in which the members are declared, so a new form goes in its place among c, sse2, ssse3 and
// avx2. A form that is not named keeps its default value.
inline constexpr KernelRow<SubpelVarianceKernel> kSubpelVarianceKernels[] = {
    {"vek_sub_pixel_variance64x64",
     {64, 64},
     {.c = vek_sub_pixel_variance64x64_c,
      .sse2 = vek_sub_pixel_variance64x64_sse2,
      .ssse3 = vek_sub_pixel_variance64x64_ssse3,
      .avx2 = vek_sub_pixel_variance64x64_avx2},
     &vek_sub_pixel_variance64x64},
    {"vek_sub_pixel_variance64x32",
     {64, 32},
     {.c = vek_sub_pixel_variance64x32_c,
      .sse2 = vek_sub_pixel_variance64x32_sse2,
      .ssse3 = vek_sub_pixel_variance64x32_ssse3},
     &vek_sub_pixel_variance64x32},
    {"vek_sub_pixel_variance32x64",
     {32, 64},
     {.c = vek_sub_pixel_variance32x64_c,
      .sse2 = vek_sub_pixel_variance32x64_sse2,
      .ssse3 = vek_sub_pixel_variance32x64_ssse3},
     &vek_sub_pixel_variance32x64},
    {"vek_sub_pixel_variance32x32",
     {32, 32},
     {.c = vek_sub_pixel_variance32x32_c,
      .sse2 = vek_sub_pixel_variance32x32_sse2,
      .ssse3 = vek_sub_pixel_variance32x32_ssse3,
      .avx2 = vek_sub_pixel_variance32x32_avx2},
     &vek_sub_pixel_variance32x32},
    {"vek_sub_pixel_variance32x16",
     {32, 16},
     {.c = vek_sub_pixel_variance32x16_c,
      .sse2 = vek_sub_pixel_variance32x16_sse2,
      .ssse3 = vek_sub_pixel_variance32x16_ssse3},
     &vek_sub_pixel_variance32x16},
    {"vek_sub_pixel_variance16x32",
     {16, 32},
     {.c = vek_sub_pixel_variance16x32_c,
      .sse2 = vek_sub_pixel_variance16x32_sse2,
      .ssse3 = vek_sub_pixel_variance16x32_ssse3},
     &vek_sub_pixel_variance16x32},
    {"vek_sub_pixel_variance16x16",
     {16, 16},
     {.c = vek_sub_pixel_variance16x16_c,
      .sse2 = vek_sub_pixel_variance16x16_sse2,
      .ssse3 = vek_sub_pixel_variance16x16_ssse3},
     &vek_sub_pixel_variance16x16},
    {"vek_sub_pixel_variance16x8",
     {16, 8},
     {.c = vek_sub_pixel_variance16x8_c,
      .sse2 = vek_sub_pixel_variance16x8_sse2,
      .ssse3 = vek_sub_pixel_variance16x8_ssse3},
     &vek_sub_pixel_variance16x8},
    {"vek_sub_pixel_variance8x16",
     {8, 16},
     {.c = vek_sub_pixel_variance8x16_c,
      .sse2 = vek_sub_pixel_variance8x16_sse2,
      .ssse3 = vek_sub_pixel_variance8x16_ssse3},
     &vek_sub_pixel_variance8x16},
    {"vek_sub_pixel_variance8x8",
     {8, 8},
     {.c = vek_sub_pixel_variance8x8_c,
      .sse2 = vek_sub_pixel_variance8x8_sse2,
      .ssse3 = vek_sub_pixel_variance8x8_ssse3},
     &vek_sub_pixel_variance8x8},
    {"vek_sub_pixel_variance8x4",
     {8, 4},
     {.c = vek_sub_pixel_variance8x4_c,
      .sse2 = vek_sub_pixel_variance8x4_sse2,
      .ssse3 = vek_sub_pixel_variance8x4_ssse3},
     &vek_sub_pixel_variance8x4},
    {"vek_sub_pixel_variance4x8",
     {4, 8},
     {.c = vek_sub_pixel_variance4x8_c,
      .sse2 = vek_sub_pixel_variance4x8_sse2,
      .ssse3 = vek_sub_pixel_variance4x8_ssse3},
     &vek_sub_pixel_variance4x8},
    {"vek_sub_pixel_variance4x4",
     {4, 4},
     {.c = vek_sub_pixel_variance4x4_c,
      .sse2 = vek_sub_pixel_variance4x4_sse2,
      .ssse3 = vek_sub_pixel_variance4x4_ssse3},
     &vek_sub_pixel_variance4x4},
    {"vek_sub_pixel_variance4x2", {4, 2}, {.c = vek_sub_pixel_variance4x2_c}},
    {"vek_sub_pixel_variance2x4", {2, 4}, {.c = vek_sub_pixel_variance2x4_c}},
    {"vek_sub_pixel_variance2x2", {2, 2}, {.c = vek_sub_pixel_variance2x2_c}},
};

// Kept apart from the table above because a row type is tied to one function type, and these
// kernels take the additional `second_pred`. The rows list the same shapes in the same order, with
// the same instruction sets for each, so a change to one table usually has a counterpart in the
// other.
inline constexpr KernelRow<SubpelAvgVarianceKernel> kSubpelAvgVarianceKernels[] = {
    {"vek_sub_pixel_avg_variance64x64",
     {64, 64},
     {.c = vek_sub_pixel_avg_variance64x64_c,
      .sse2 = vek_sub_pixel_avg_variance64x64_sse2,
      .ssse3 = vek_sub_pixel_avg_variance64x64_ssse3,
      .avx2 = vek_sub_pixel_avg_variance64x64_avx2},
     &vek_sub_pixel_avg_variance64x64},
    {"vek_sub_pixel_avg_variance64x32",
     {64, 32},
     {.c = vek_sub_pixel_avg_variance64x32_c,
      .sse2 = vek_sub_pixel_avg_variance64x32_sse2,
      .ssse3 = vek_sub_pixel_avg_variance64x32_ssse3},
     &vek_sub_pixel_avg_variance64x32},
    {"vek_sub_pixel_avg_variance32x64",
     {32, 64},
     {.c = vek_sub_pixel_avg_variance32x64_c,
      .sse2 = vek_sub_pixel_avg_variance32x64_sse2,
      .ssse3 = vek_sub_pixel_avg_variance32x64_ssse3},
     &vek_sub_pixel_avg_variance32x64},
    {"vek_sub_pixel_avg_variance32x32",
     {32, 32},
     {.c = vek_sub_pixel_avg_variance32x32_c,
      .sse2 = vek_sub_pixel_avg_variance32x32_sse2,
      .ssse3 = vek_sub_pixel_avg_variance32x32_ssse3,
      .avx2 = vek_sub_pixel_avg_variance32x32_avx2},
     &vek_sub_pixel_avg_variance32x32},
    {"vek_sub_pixel_avg_variance32x16",
     {32, 16},
     {.c = vek_sub_pixel_avg_variance32x16_c,
      .sse2 = vek_sub_pixel_avg_variance32x16_sse2,
      .ssse3 = vek_sub_pixel_avg_variance32x16_ssse3},
     &vek_sub_pixel_avg_variance32x16},
    {"vek_sub_pixel_avg_variance16x32",
     {16, 32},
     {.c = vek_sub_pixel_avg_variance16x32_c,
      .sse2 = vek_sub_pixel_avg_variance16x32_sse2,
      .ssse3 = vek_sub_pixel_avg_variance16x32_ssse3},
     &vek_sub_pixel_avg_variance16x32},
    {"vek_sub_pixel_avg_variance16x16",
     {16, 16},
     {.c = vek_sub_pixel_avg_variance16x16_c,
      .sse2 = vek_sub_pixel_avg_variance16x16_sse2,
      .ssse3 = vek_sub_pixel_avg_variance16x16_ssse3},
     &vek_sub_pixel_avg_variance16x16},
    {"vek_sub_pixel_avg_variance16x8",
     {16, 8},
     {.c = vek_sub_pixel_avg_variance16x8_c,
      .sse2 = vek_sub_pixel_avg_variance16x8_sse2,
      .ssse3 = vek_sub_pixel_avg_variance16x8_ssse3},
     &vek_sub_pixel_avg_variance16x8},
    {"vek_sub_pixel_avg_variance8x16",
     {8, 16},
     {.c = vek_sub_pixel_avg_variance8x16_c,
      .sse2 = vek_sub_pixel_avg_variance8x16_sse2,
      .ssse3 = vek_sub_pixel_avg_variance8x16_ssse3},
     &vek_sub_pixel_avg_variance8x16},
    {"vek_sub_pixel_avg_variance8x8",
     {8, 8},
     {.c = vek_sub_pixel_avg_variance8x8_c,
      .sse2 = vek_sub_pixel_avg_variance8x8_sse2,
      .ssse3 = vek_sub_pixel_avg_variance8x8_ssse3},
     &vek_sub_pixel_avg_variance8x8},
    {"vek_sub_pixel_avg_variance8x4",
     {8, 4},
     {.c = vek_sub_pixel_avg_variance8x4_c,
      .sse2 = vek_sub_pixel_avg_variance8x4_sse2,
      .ssse3 = vek_sub_pixel_avg_variance8x4_ssse3},
     &vek_sub_pixel_avg_variance8x4},
    {"vek_sub_pixel_avg_variance4x8",
     {4, 8},
     {.c = vek_sub_pixel_avg_variance4x8_c,
      .sse2 = vek_sub_pixel_avg_variance4x8_sse2,
      .ssse3 = vek_sub_pixel_avg_variance4x8_ssse3},
     &vek_sub_pixel_avg_variance4x8},
    {"vek_sub_pixel_avg_variance4x4",
     {4, 4},
     {.c = vek_sub_pixel_avg_variance4x4_c,
      .sse2 = vek_sub_pixel_avg_variance4x4_sse2,
      .ssse3 = vek_sub_pixel_avg_variance4x4_ssse3},
     &vek_sub_pixel_avg_variance4x4},
    {"vek_sub_pixel_avg_variance4x2", {4, 2}, {.c = vek_sub_pixel_avg_variance4x2_c}},
    {"vek_sub_pixel_avg_variance2x4", {2, 4}, {.c = vek_sub_pixel_avg_variance2x4_c}},
    {"vek_sub_pixel_avg_variance2x2", {2, 2}, {.c = vek_sub_pixel_avg_variance2x2_c}},
};

// The last row gives the true shape, 32 by 16, rather than the one in its name, so a reader that
// sizes its buffers or its divisor from the shape gets it right. That row has no C form, so a
// reader of this table cannot take one for granted as the baseline.
inline constexpr KernelRow<GetVarianceKernel> kGetVarianceKernels[] = {
    {"vek_get16x16var",
     {16, 16},
     {.c = vek_get16x16var_c, .sse2 = vek_get16x16var_sse2, .avx2 = vek_get16x16var_avx2},
     &vek_get16x16var},
    {"vek_get8x8var", {8, 8}, {.c = vek_get8x8var_c, .sse2 = vek_get8x8var_sse2}},
    {"vek_get32x32var", {32, 16}, {.avx2 = vek_get32x32var_avx2}},
};

// NoShape fills the place of the width and height, since the kernel always reads 256 values. The
// empty braces keep the forms in the third position.
inline constexpr KernelRow<MacroblockSquaresKernel, NoShape> kMacroblockSquares[] = {
    {"vek_get_mb_ss", {}, {.c = vek_get_mb_ss_c, .sse2 = vek_get_mb_ss_sse2}},
};

// The prediction builders of the sub-pixel search.
inline constexpr KernelRow<CompoundPredKernel, NoShape> kCompoundPredictors[] = {
    {"vek_comp_avg_pred", {}, {.c = vek_comp_avg_pred_c}},
};

// Width and height are arguments of the call, so the row has no shape to offer. A reader that runs
// the SSE2 form has to choose widths that it supports, and leave readable samples after the last
// one picked.
inline constexpr KernelRow<UpsampledPredKernel, NoShape> kUpsampledPredictors[] = {
    {"vek_upsampled_pred", {}, {.c = vek_upsampled_pred_c, .sse2 = vek_upsampled_pred_sse2}},
};

// A table of its own because the additional `pred` argument makes this a different function type.
// The same limits on width and on readable samples apply to its SSE2 form.
inline constexpr KernelRow<UpsampledAvgPredKernel, NoShape> kUpsampledAvgPredictors[] = {
    {"vek_comp_avg_upsampled_pred",
     {},
     {.c = vek_comp_avg_upsampled_pred_c, .sse2 = vek_comp_avg_upsampled_pred_sse2}},
};

}  // namespace vek
