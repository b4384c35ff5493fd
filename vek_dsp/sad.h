// Sums of absolute differences between a source block and one or more candidate blocks.
//
// The portable forms take any alignment and stride. For the SIMD forms, source rows of 16 or more
// pixels start on 16-byte boundaries and a second prediction is 16-byte aligned.
#pragma once

#include <cstdint>

#include "vek_dsp/kernel_table.h"

namespace vek {

using SadKernel = unsigned(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride);
using SadFn = SadKernel*;

// Each name is declared as a function through the shared function type, not as a pointer. A
// definition must spell out the same parameters; with different ones it would be a separate
// overload, and the table entry that refers to this declaration would find no definition at link
// time.
SadKernel vek_sad64x64_c, vek_sad64x64_sse2, vek_sad64x64_avx2;
SadKernel vek_sad64x32_c, vek_sad64x32_sse2, vek_sad64x32_avx2;
SadKernel vek_sad32x64_c, vek_sad32x64_sse2, vek_sad32x64_avx2;
SadKernel vek_sad32x32_c, vek_sad32x32_sse2, vek_sad32x32_avx2;
SadKernel vek_sad32x16_c, vek_sad32x16_sse2, vek_sad32x16_avx2;
// Sizes from here down stop at SSE2. A row of 16 pixels already fills one 128-bit register, and
// these sizes have no pointer below, so they are called by a suffixed name or through the table.
SadKernel vek_sad16x32_c, vek_sad16x32_sse2;
SadKernel vek_sad16x16_c, vek_sad16x16_sse2;
SadKernel vek_sad16x8_c, vek_sad16x8_sse2;
SadKernel vek_sad8x16_c, vek_sad8x16_sse2;
SadKernel vek_sad8x8_c, vek_sad8x8_sse2;
SadKernel vek_sad8x4_c, vek_sad8x4_sse2;
SadKernel vek_sad4x8_c, vek_sad4x8_sse2;
SadKernel vek_sad4x4_c, vek_sad4x4_sse2;
// These are variables that hold the chosen form, and they must be set before the first call
// through them. The table stores the address of each, so code that walks the table can fill them
// in. A size has a pointer here only if it has a form beyond SSE2, which every x86-64 processor
// supports.
extern SadFn vek_sad64x64, vek_sad64x32, vek_sad32x64, vek_sad32x32, vek_sad32x16;

// Against the rounded mean of `ref` and `second_pred`, whose stride is the block width.
using SadAvgKernel = unsigned(const uint8_t* src, int src_stride, const uint8_t* ref,
                              int ref_stride, const uint8_t* second_pred);
using SadAvgFn = SadAvgKernel*;

// The mean is taken for each pixel before the difference, which is not the same as averaging two
// sums. With source 10, reference 0 and second prediction 20, the mean is 10 and the result 0,
// while the two separate differences are 10 each.
SadAvgKernel vek_sad64x64_avg_c, vek_sad64x64_avg_sse2, vek_sad64x64_avg_avx2;
SadAvgKernel vek_sad64x32_avg_c, vek_sad64x32_avg_sse2, vek_sad64x32_avg_avx2;
SadAvgKernel vek_sad32x64_avg_c, vek_sad32x64_avg_sse2, vek_sad32x64_avg_avx2;
SadAvgKernel vek_sad32x32_avg_c, vek_sad32x32_avg_sse2, vek_sad32x32_avg_avx2;
SadAvgKernel vek_sad32x16_avg_c, vek_sad32x16_avg_sse2, vek_sad32x16_avg_avx2;
// As with the plain sums, blocks 16 pixels wide or narrower have no AVX2 form and no pointer.
SadAvgKernel vek_sad16x32_avg_c, vek_sad16x32_avg_sse2;
SadAvgKernel vek_sad16x16_avg_c, vek_sad16x16_avg_sse2;
SadAvgKernel vek_sad16x8_avg_c, vek_sad16x8_avg_sse2;
SadAvgKernel vek_sad8x16_avg_c, vek_sad8x16_avg_sse2;
SadAvgKernel vek_sad8x8_avg_c, vek_sad8x8_avg_sse2;
SadAvgKernel vek_sad8x4_avg_c, vek_sad8x4_avg_sse2;
SadAvgKernel vek_sad4x8_avg_c, vek_sad4x8_avg_sse2;
SadAvgKernel vek_sad4x4_avg_c, vek_sad4x4_avg_sse2;
// The same five sizes as for the plain sums. A size added here also needs its address in its table
// row, or code that sets pointers through the table would not reach it.
extern SadAvgFn vek_sad64x64_avg, vek_sad64x32_avg, vek_sad32x64_avg, vek_sad32x32_avg,
    vek_sad32x16_avg;

// sads[k] is the sum against ref + k, for 3 or 8 positions. For the SIMD forms strides are
// positive, reference rows stay readable for 16 bytes on either side of the block, `ref_stride` of
// the 16-wide x3 kernels is a multiple of 16, and `sads` of the x8 kernels is 16-byte aligned.
using SadMultiKernel = void(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride,
                            uint32_t* sads);
using SadMultiFn = SadMultiKernel*;

// The three positions are `ref`, `ref` + 1 and `ref` + 2, so even the portable form reads two
// pixels past the block width: 66 in each row of a 64-wide block. These two sizes have only the
// portable form and thus no pointer.
SadMultiKernel vek_sad64x64x3_c, vek_sad32x32x3_c;
// This size and the next have two SIMD forms, so the choice is between three functions; the
// narrower sizes below go no further than SSE3.
SadMultiKernel vek_sad16x16x3_c, vek_sad16x16x3_sse3, vek_sad16x16x3_ssse3;
SadMultiKernel vek_sad16x8x3_c, vek_sad16x8x3_sse3, vek_sad16x8x3_ssse3;
SadMultiKernel vek_sad8x16x3_c, vek_sad8x16x3_sse3;
SadMultiKernel vek_sad8x8x3_c, vek_sad8x8x3_sse3;
SadMultiKernel vek_sad4x4x3_c, vek_sad4x4x3_sse3;
// The type does not carry the number of positions. A pointer to an x8 kernel would be accepted
// here and would write eight sums into an array meant for three, so the suffix of the name has to
// be matched by hand.
extern SadMultiFn vek_sad16x16x3, vek_sad16x8x3, vek_sad8x16x3, vek_sad8x8x3, vek_sad4x4x3;

// Eight positions reach seven pixels past the block width, so a 4-wide block reads 11 pixels in
// each row, and `sads` needs room for eight results. These four sizes have only the portable form.
SadMultiKernel vek_sad64x64x8_c, vek_sad32x32x8_c, vek_sad8x4x8_c, vek_sad4x8x8_c;
SadMultiKernel vek_sad16x16x8_c, vek_sad16x16x8_sse4_1;
SadMultiKernel vek_sad16x8x8_c, vek_sad16x8x8_sse4_1;
SadMultiKernel vek_sad8x16x8_c, vek_sad8x16x8_sse4_1;
SadMultiKernel vek_sad8x8x8_c, vek_sad8x8x8_sse4_1;
SadMultiKernel vek_sad4x4x8_c, vek_sad4x4x8_sse4_1;
// One pointer for each size with an SSE4.1 form. The 8x4 and 4x8 blocks have none, unlike their
// neighbours, and must be called by their full names.
extern SadMultiFn vek_sad16x16x8, vek_sad16x8x8, vek_sad8x16x8, vek_sad8x8x8, vek_sad4x4x8;

// sads[k] is the sum against refs[k], for four references.
using SadMultiRefKernel = void(const uint8_t* src, int src_stride, const uint8_t* const refs[],
                               int ref_stride, uint32_t* sads);
using SadMultiRefFn = SadMultiRefKernel*;

// Unlike the multi-position kernels, the four candidates may lie anywhere, as long as they share
// one stride. `refs` must hold four valid pointers and `sads` room for four results, in the same
// order; repeated pointers simply give equal sums.
SadMultiRefKernel vek_sad64x64x4d_c, vek_sad64x64x4d_sse2, vek_sad64x64x4d_avx2;
SadMultiRefKernel vek_sad64x32x4d_c, vek_sad64x32x4d_sse2, vek_sad64x32x4d_avx2;
SadMultiRefKernel vek_sad32x64x4d_c, vek_sad32x64x4d_sse2, vek_sad32x64x4d_avx2;
SadMultiRefKernel vek_sad32x32x4d_c, vek_sad32x32x4d_sse2, vek_sad32x32x4d_avx2;
// This size has no AVX2 form here, although the single-reference 32x16 sum does, so it has no
// pointer in this group.
SadMultiRefKernel vek_sad32x16x4d_c, vek_sad32x16x4d_sse2;
SadMultiRefKernel vek_sad16x32x4d_c, vek_sad16x32x4d_sse2;
SadMultiRefKernel vek_sad16x16x4d_c, vek_sad16x16x4d_sse2;
SadMultiRefKernel vek_sad16x8x4d_c, vek_sad16x8x4d_sse2;
SadMultiRefKernel vek_sad8x16x4d_c, vek_sad8x16x4d_sse2;
SadMultiRefKernel vek_sad8x8x4d_c, vek_sad8x8x4d_sse2;
SadMultiRefKernel vek_sad8x4x4d_c, vek_sad8x4x4d_sse2;
SadMultiRefKernel vek_sad4x8x4d_c, vek_sad4x8x4d_sse2;
SadMultiRefKernel vek_sad4x4x4d_c, vek_sad4x4x4d_sse2;
// Four pointers against five for the plain sums, because 32x16 stops at SSE2 in this group.
extern SadMultiRefFn vek_sad64x64x4d, vek_sad64x32x4d, vek_sad32x64x4d, vek_sad32x32x4d;

// The family's tables, which dispatch, the conformance suites and kernel_bench read.
inline constexpr KernelRow<SadKernel> kSadKernels[] = {
    {"vek_sad64x64",
     {64, 64},
     {.c = vek_sad64x64_c, .sse2 = vek_sad64x64_sse2, .avx2 = vek_sad64x64_avx2},
     &vek_sad64x64},
    {"vek_sad64x32",
     {64, 32},
     {.c = vek_sad64x32_c, .sse2 = vek_sad64x32_sse2, .avx2 = vek_sad64x32_avx2},
     &vek_sad64x32},
    {"vek_sad32x64",
     {32, 64},
     {.c = vek_sad32x64_c, .sse2 = vek_sad32x64_sse2, .avx2 = vek_sad32x64_avx2},
     &vek_sad32x64},
    {"vek_sad32x32",
     {32, 32},
     {.c = vek_sad32x32_c, .sse2 = vek_sad32x32_sse2, .avx2 = vek_sad32x32_avx2},
     &vek_sad32x32},
    {"vek_sad32x16",
     {32, 16},
     {.c = vek_sad32x16_c, .sse2 = vek_sad32x16_sse2, .avx2 = vek_sad32x16_avx2},
     &vek_sad32x16},
    {"vek_sad16x32", {16, 32}, {.c = vek_sad16x32_c, .sse2 = vek_sad16x32_sse2}},
    {"vek_sad16x16", {16, 16}, {.c = vek_sad16x16_c, .sse2 = vek_sad16x16_sse2}},
    {"vek_sad16x8", {16, 8}, {.c = vek_sad16x8_c, .sse2 = vek_sad16x8_sse2}},
    {"vek_sad8x16", {8, 16}, {.c = vek_sad8x16_c, .sse2 = vek_sad8x16_sse2}},
    {"vek_sad8x8", {8, 8}, {.c = vek_sad8x8_c, .sse2 = vek_sad8x8_sse2}},
    {"vek_sad8x4", {8, 4}, {.c = vek_sad8x4_c, .sse2 = vek_sad8x4_sse2}},
    {"vek_sad4x8", {4, 8}, {.c = vek_sad4x8_c, .sse2 = vek_sad4x8_sse2}},
    {"vek_sad4x4", {4, 4}, {.c = vek_sad4x4_c, .sse2 = vek_sad4x4_sse2}},
};

// The shape is width, then height, and must agree with the name: {64, 32} for 64x32. Designated
// initializers have to follow the order in which the members are declared, so a new instruction
// set must be inserted at its place. A form that is left out keeps its default value, and a row
// without a final address belongs to a size that has no pointer.
inline constexpr KernelRow<SadAvgKernel> kSadAvgKernels[] = {
    {"vek_sad64x64_avg",
     {64, 64},
     {.c = vek_sad64x64_avg_c, .sse2 = vek_sad64x64_avg_sse2, .avx2 = vek_sad64x64_avg_avx2},
     &vek_sad64x64_avg},
    {"vek_sad64x32_avg",
     {64, 32},
     {.c = vek_sad64x32_avg_c, .sse2 = vek_sad64x32_avg_sse2, .avx2 = vek_sad64x32_avg_avx2},
     &vek_sad64x32_avg},
    {"vek_sad32x64_avg",
     {32, 64},
     {.c = vek_sad32x64_avg_c, .sse2 = vek_sad32x64_avg_sse2, .avx2 = vek_sad32x64_avg_avx2},
     &vek_sad32x64_avg},
    {"vek_sad32x32_avg",
     {32, 32},
     {.c = vek_sad32x32_avg_c, .sse2 = vek_sad32x32_avg_sse2, .avx2 = vek_sad32x32_avg_avx2},
     &vek_sad32x32_avg},
    {"vek_sad32x16_avg",
     {32, 16},
     {.c = vek_sad32x16_avg_c, .sse2 = vek_sad32x16_avg_sse2, .avx2 = vek_sad32x16_avg_avx2},
     &vek_sad32x16_avg},
    {"vek_sad16x32_avg", {16, 32}, {.c = vek_sad16x32_avg_c, .sse2 = vek_sad16x32_avg_sse2}},
    {"vek_sad16x16_avg", {16, 16}, {.c = vek_sad16x16_avg_c, .sse2 = vek_sad16x16_avg_sse2}},
    {"vek_sad16x8_avg", {16, 8}, {.c = vek_sad16x8_avg_c, .sse2 = vek_sad16x8_avg_sse2}},
    {"vek_sad8x16_avg", {8, 16}, {.c = vek_sad8x16_avg_c, .sse2 = vek_sad8x16_avg_sse2}},
    {"vek_sad8x8_avg", {8, 8}, {.c = vek_sad8x8_avg_c, .sse2 = vek_sad8x8_avg_sse2}},
    {"vek_sad8x4_avg", {8, 4}, {.c = vek_sad8x4_avg_c, .sse2 = vek_sad8x4_avg_sse2}},
    {"vek_sad4x8_avg", {4, 8}, {.c = vek_sad4x8_avg_c, .sse2 = vek_sad4x8_avg_sse2}},
    {"vek_sad4x4_avg", {4, 4}, {.c = vek_sad4x4_avg_c, .sse2 = vek_sad4x4_avg_sse2}},
};

// The shape is the block's; the name ends in the number of positions.
inline constexpr KernelRow<SadMultiKernel> kSadMultiKernels[] = {
    {"vek_sad64x64x3", {64, 64}, {.c = vek_sad64x64x3_c}},
    {"vek_sad32x32x3", {32, 32}, {.c = vek_sad32x32x3_c}},
    {"vek_sad16x16x3",
     {16, 16},
     {.c = vek_sad16x16x3_c, .sse3 = vek_sad16x16x3_sse3, .ssse3 = vek_sad16x16x3_ssse3},
     &vek_sad16x16x3},
    {"vek_sad16x8x3",
     {16, 8},
     {.c = vek_sad16x8x3_c, .sse3 = vek_sad16x8x3_sse3, .ssse3 = vek_sad16x8x3_ssse3},
     &vek_sad16x8x3},
    {"vek_sad8x16x3", {8, 16}, {.c = vek_sad8x16x3_c, .sse3 = vek_sad8x16x3_sse3}, &vek_sad8x16x3},
    {"vek_sad8x8x3", {8, 8}, {.c = vek_sad8x8x3_c, .sse3 = vek_sad8x8x3_sse3}, &vek_sad8x8x3},
    {"vek_sad4x4x3", {4, 4}, {.c = vek_sad4x4x3_c, .sse3 = vek_sad4x4x3_sse3}, &vek_sad4x4x3},
    {"vek_sad64x64x8", {64, 64}, {.c = vek_sad64x64x8_c}},
    {"vek_sad32x32x8", {32, 32}, {.c = vek_sad32x32x8_c}},
    {"vek_sad8x4x8", {8, 4}, {.c = vek_sad8x4x8_c}},
    {"vek_sad4x8x8", {4, 8}, {.c = vek_sad4x8x8_c}},
    {"vek_sad16x16x8",
     {16, 16},
     {.c = vek_sad16x16x8_c, .sse4_1 = vek_sad16x16x8_sse4_1},
     &vek_sad16x16x8},
    {"vek_sad16x8x8",
     {16, 8},
     {.c = vek_sad16x8x8_c, .sse4_1 = vek_sad16x8x8_sse4_1},
     &vek_sad16x8x8},
    {"vek_sad8x16x8",
     {8, 16},
     {.c = vek_sad8x16x8_c, .sse4_1 = vek_sad8x16x8_sse4_1},
     &vek_sad8x16x8},
    {"vek_sad8x8x8", {8, 8}, {.c = vek_sad8x8x8_c, .sse4_1 = vek_sad8x8x8_sse4_1}, &vek_sad8x8x8},
    {"vek_sad4x4x8", {4, 4}, {.c = vek_sad4x4x8_c, .sse4_1 = vek_sad4x4x8_sse4_1}, &vek_sad4x4x8},
};

// The name ends in x4d, but the shape is still that of one block, since the number of references
// is fixed by the kernel type. The first four rows carry a pointer address because they alone
// offer AVX2; adding such a form to a later row also calls for a pointer declared above and its
// address at the end of the row.
inline constexpr KernelRow<SadMultiRefKernel> kSadMultiRefKernels[] = {
    {"vek_sad64x64x4d",
     {64, 64},
     {.c = vek_sad64x64x4d_c, .sse2 = vek_sad64x64x4d_sse2, .avx2 = vek_sad64x64x4d_avx2},
     &vek_sad64x64x4d},
    {"vek_sad64x32x4d",
     {64, 32},
     {.c = vek_sad64x32x4d_c, .sse2 = vek_sad64x32x4d_sse2, .avx2 = vek_sad64x32x4d_avx2},
     &vek_sad64x32x4d},
    {"vek_sad32x64x4d",
     {32, 64},
     {.c = vek_sad32x64x4d_c, .sse2 = vek_sad32x64x4d_sse2, .avx2 = vek_sad32x64x4d_avx2},
     &vek_sad32x64x4d},
    {"vek_sad32x32x4d",
     {32, 32},
     {.c = vek_sad32x32x4d_c, .sse2 = vek_sad32x32x4d_sse2, .avx2 = vek_sad32x32x4d_avx2},
     &vek_sad32x32x4d},
    {"vek_sad32x16x4d", {32, 16}, {.c = vek_sad32x16x4d_c, .sse2 = vek_sad32x16x4d_sse2}},
    {"vek_sad16x32x4d", {16, 32}, {.c = vek_sad16x32x4d_c, .sse2 = vek_sad16x32x4d_sse2}},
    {"vek_sad16x16x4d", {16, 16}, {.c = vek_sad16x16x4d_c, .sse2 = vek_sad16x16x4d_sse2}},
    {"vek_sad16x8x4d", {16, 8}, {.c = vek_sad16x8x4d_c, .sse2 = vek_sad16x8x4d_sse2}},
    {"vek_sad8x16x4d", {8, 16}, {.c = vek_sad8x16x4d_c, .sse2 = vek_sad8x16x4d_sse2}},
    {"vek_sad8x8x4d", {8, 8}, {.c = vek_sad8x8x4d_c, .sse2 = vek_sad8x8x4d_sse2}},
    {"vek_sad8x4x4d", {8, 4}, {.c = vek_sad8x4x4d_c, .sse2 = vek_sad8x4x4d_sse2}},
    {"vek_sad4x8x4d", {4, 8}, {.c = vek_sad4x8x4d_c, .sse2 = vek_sad4x8x4d_sse2}},
    {"vek_sad4x4x4d", {4, 4}, {.c = vek_sad4x4x4d_c, .sse2 = vek_sad4x4x4d_sse2}},
};

}  // namespace vek
