// Intra predictors: each fills an N x N block from the samples that border it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek_dsp/kernel_table.h"

namespace vek {

// above[0..N-1] lies over the block, above[-1] is the corner and above[N..2N-1] continues to the
// right; left[0..N-1] lies beside the block and left[N..2N-1] continues below. A predictor reads no
// more than its comment says. The block overlaps neither edge.
using IntraPredKernel = void(uint8_t* dst, ptrdiff_t stride, const uint8_t* above,
                             const uint8_t* left);
using IntraPredFn = IntraPredKernel*;

// Repeats above[0..N-1] downwards.
IntraPredKernel vek_v_predictor_2x2_c, vek_v_predictor_4x4_c, vek_v_predictor_8x8_c,
    vek_v_predictor_16x16_c, vek_v_predictor_32x32_c;
// IntraPredKernel is a function type, so this one statement declares several functions, and a
// change to the alias changes the signature of all of them. The SSE2 forms start at 4x4; the 2x2
// row of the table names a C kernel alone. Rows with an SSE2 kernel carry no function pointer.
IntraPredKernel vek_v_predictor_4x4_sse2, vek_v_predictor_8x8_sse2, vek_v_predictor_16x16_sse2,
    vek_v_predictor_32x32_sse2;

// Repeats left[0..N-1] across.
IntraPredKernel vek_h_predictor_2x2_c, vek_h_predictor_4x4_c, vek_h_predictor_8x8_c,
    vek_h_predictor_16x16_c, vek_h_predictor_32x32_c;
// In the C form row r depends on left[r] alone, so neither the corner nor the row above is read.
// With left = 10, 20, 30, 40 a 4x4 block has a row of 10s, then 20s, 30s and 40s.
IntraPredKernel vek_h_predictor_4x4_sse2, vek_h_predictor_8x8_sse2, vek_h_predictor_16x16_sse2,
    vek_h_predictor_32x32_sse2;

// left + above - corner, clamped.
IntraPredKernel vek_tm_predictor_2x2_c, vek_tm_predictor_4x4_c, vek_tm_predictor_8x8_c,
    vek_tm_predictor_16x16_c, vek_tm_predictor_32x32_c;
// The corner above[-1] must be readable here, unlike for V, H and the DC family. Before clamping a
// value can lie anywhere in -255..510, which does not fit eight bits: left 20, above 30 and corner
// 90 give -40, which becomes 0.
IntraPredKernel vek_tm_predictor_4x4_sse2, vek_tm_predictor_8x8_sse2, vek_tm_predictor_16x16_sse2,
    vek_tm_predictor_32x32_sse2;

// The mean of above[0..N-1] and left[0..N-1].
IntraPredKernel vek_dc_predictor_2x2_c, vek_dc_predictor_4x4_c, vek_dc_predictor_8x8_c,
    vek_dc_predictor_16x16_c, vek_dc_predictor_32x32_c;
// Both edges weigh the same, since each gives N samples. For a 4x4 block with 10s above and 30s to
// the left the sum is 40 + 120 = 160, and 160 / 8 = 20 fills the block. At 32x32 the sum of 64
// samples is at most 16320.
IntraPredKernel vek_dc_predictor_4x4_sse2, vek_dc_predictor_8x8_sse2, vek_dc_predictor_16x16_sse2,
    vek_dc_predictor_32x32_sse2;

// The mean of above[0..N-1].
IntraPredKernel vek_dc_top_predictor_2x2_c, vek_dc_top_predictor_4x4_c, vek_dc_top_predictor_8x8_c,
    vek_dc_top_predictor_16x16_c, vek_dc_top_predictor_32x32_c;
// The divisor is N here, not 2N: above = 10, 20, 30, 40 sums to 100 and gives 25. The C forms do
// not read the left column, though the shared signature still has them take a pointer to it.
IntraPredKernel vek_dc_top_predictor_4x4_sse2, vek_dc_top_predictor_8x8_sse2,
    vek_dc_top_predictor_16x16_sse2, vek_dc_top_predictor_32x32_sse2;

// The mean of left[0..N-1].
IntraPredKernel vek_dc_left_predictor_2x2_c, vek_dc_left_predictor_4x4_c,
    vek_dc_left_predictor_8x8_c, vek_dc_left_predictor_16x16_c, vek_dc_left_predictor_32x32_c;
// The mirror case of dc_top: with 10s above and 30s to the left the block is filled with 30, where
// the two-edge mean gives 20. The C forms read neither the row above nor the corner.
IntraPredKernel vek_dc_left_predictor_4x4_sse2, vek_dc_left_predictor_8x8_sse2,
    vek_dc_left_predictor_16x16_sse2, vek_dc_left_predictor_32x32_sse2;

// Mid-grey; reads nothing.
IntraPredKernel vek_dc_128_predictor_2x2_c, vek_dc_128_predictor_4x4_c, vek_dc_128_predictor_8x8_c,
    vek_dc_128_predictor_16x16_c, vek_dc_128_predictor_32x32_c;
// The edge parameters remain because a table row holds kernels of one type, but the C forms never
// dereference them. Each sample becomes 128, whatever the block size.
IntraPredKernel vek_dc_128_predictor_4x4_sse2, vek_dc_128_predictor_8x8_sse2,
    vek_dc_128_predictor_16x16_sse2, vek_dc_128_predictor_32x32_sse2;

// V from the smoothed above[-1..N]; H from the smoothed corner and left[0..3] (2x2: left[0..2]).
IntraPredKernel vek_ve_predictor_2x2_c, vek_ve_predictor_4x4_c;
// At 2x2 the caller must supply left[2], one sample below the block. At 4x4 the last row counts
// left[3] again, so nothing below the block is needed. These two families have 2x2 and 4x4 sizes
// only, and their table rows name C kernels alone.
IntraPredKernel vek_he_predictor_2x2_c, vek_he_predictor_4x4_c;

// The directional predictors are named for their angle in degrees. The codec uses d117, d135, d153
// and the `e` forms, which smooth all the way along an edge of up to 2N samples.

// Reads above[0..2N-1].
IntraPredKernel vek_d45e_predictor_2x2_c, vek_d45e_predictor_4x4_c, vek_d45e_predictor_8x8_c,
    vek_d45e_predictor_16x16_c, vek_d45e_predictor_32x32_c;

// Reads above[0..3N/2].
IntraPredKernel vek_d63e_predictor_2x2_c, vek_d63e_predictor_4x4_c, vek_d63e_predictor_8x8_c,
    vek_d63e_predictor_16x16_c, vek_d63e_predictor_32x32_c;

// Reads left[0..3N/2].
IntraPredKernel vek_d207e_predictor_2x2_c, vek_d207e_predictor_4x4_c, vek_d207e_predictor_8x8_c,
    vek_d207e_predictor_16x16_c, vek_d207e_predictor_32x32_c;

// Reads above[-1..N-1] and left[0..N-2].
IntraPredKernel vek_d117_predictor_2x2_c, vek_d117_predictor_4x4_c, vek_d117_predictor_8x8_c,
    vek_d117_predictor_16x16_c, vek_d117_predictor_32x32_c;

// Reads above[-1..N-1] and left[0..N-1].
IntraPredKernel vek_d135_predictor_2x2_c, vek_d135_predictor_4x4_c, vek_d135_predictor_8x8_c,
    vek_d135_predictor_16x16_c, vek_d135_predictor_32x32_c;

// Reads above[-1..N-2] and left[0..N-1].
IntraPredKernel vek_d153_predictor_2x2_c, vek_d153_predictor_4x4_c, vek_d153_predictor_8x8_c,
    vek_d153_predictor_16x16_c, vek_d153_predictor_32x32_c;
// The suffix names the instruction set, and the table lists each of these under the matching
// .ssse3 field. Their rows leave simd_repeats_last_above false; the C rule stops at above[N-2], so
// samples beyond the block's right edge play no part in it.
IntraPredKernel vek_d153_predictor_4x4_ssse3, vek_d153_predictor_8x8_ssse3,
    vek_d153_predictor_16x16_ssse3, vek_d153_predictor_32x32_ssse3;
// These are variables, not functions: a call through the name without a suffix goes to whichever
// kernel the pointer holds, so it must be set before the first call. Each needs one definition in
// a source file. The 2x2 size has no such pointer and is reached through its _c name.
extern IntraPredFn vek_d153_predictor_4x4, vek_d153_predictor_8x8, vek_d153_predictor_16x16,
    vek_d153_predictor_32x32;

// Up to 4x4 reads as d45e; larger sizes read above[0..N] and run out into above[N-1]. The SSSE3
// forms take every sample from above[N] on to be above[N-1].
IntraPredKernel vek_d45_predictor_2x2_c, vek_d45_predictor_4x4_c, vek_d45_predictor_8x8_c,
    vek_d45_predictor_16x16_c, vek_d45_predictor_32x32_c;
// The instruction set changes with the size: SSE2 for 4x4 and 8x8, SSSE3 for 16x16 and 32x32. The
// last two can differ from C. If above[14] and above[15] are 40 and above[16] is 80, the C form
// has a smoothed sample of (40 + 80 + 80) / 4 = 50, while repeating above[15] gives 40.
IntraPredKernel vek_d45_predictor_4x4_sse2, vek_d45_predictor_8x8_sse2,
    vek_d45_predictor_16x16_ssse3, vek_d45_predictor_32x32_ssse3;
// Pointers exist just for the two sizes with an SSSE3 kernel. The table stores the address of
// each, not its value, because a constexpr table cannot read a variable that is set at run time.
extern IntraPredFn vek_d45_predictor_16x16, vek_d45_predictor_32x32;

// Up to 4x4 equals d63e; larger sizes read above[0..N+1] and run out into above[N-1]. From 8x8 on,
// the SSSE3 forms take every sample from above[N] on to be above[N-1].
IntraPredKernel vek_d63_predictor_2x2_c, vek_d63_predictor_4x4_c, vek_d63_predictor_8x8_c,
    vek_d63_predictor_16x16_c, vek_d63_predictor_32x32_c;
// The 4x4 form is the exception: its row does not set the repeat flag, and the C rule at that size
// uses the real samples up to above[6]. From 8x8 on the results can differ. With above[7] = 40 and
// above[8] = 80 the C form ends its first row with 60, and a form that repeats above[7] ends it
// with 40.
IntraPredKernel vek_d63_predictor_4x4_ssse3, vek_d63_predictor_8x8_ssse3,
    vek_d63_predictor_16x16_ssse3, vek_d63_predictor_32x32_ssse3;
// From 8x8 on, the output can depend on which kernel a pointer holds. The two ways of reading the
// edge coincide when above[N] and above[N+1] equal above[N-1], so a caller that needs the same
// block from either must extend the row above like that.
extern IntraPredFn vek_d63_predictor_4x4, vek_d63_predictor_8x8, vek_d63_predictor_16x16,
    vek_d63_predictor_32x32;

// d63e with the last two samples of the 4x4 block taken further along; reads above[0..2N-1].
IntraPredKernel vek_d63f_predictor_2x2_c, vek_d63f_predictor_4x4_c;

// At 2x2 equals d207e; larger sizes read left[0..N-1] and run out into left[N-1].
IntraPredKernel vek_d207_predictor_2x2_c, vek_d207_predictor_4x4_c, vek_d207_predictor_8x8_c,
    vek_d207_predictor_16x16_c, vek_d207_predictor_32x32_c;
// SSE2 serves 4x4 and SSSE3 the larger sizes. The rule itself stays within the left column: for
// left = 10, 20, 30, 40 the first row of the 4x4 C form is 15, 20, 25, 30 and the last row is 40
// throughout. No row of this family sets the repeat flag, which concerns the edge above.
IntraPredKernel vek_d207_predictor_4x4_sse2, vek_d207_predictor_8x8_ssse3,
    vek_d207_predictor_16x16_ssse3, vek_d207_predictor_32x32_ssse3;
// The 4x4 size has a SIMD kernel but no pointer, as its kernel is SSE2. In this table a pointer
// goes with an .ssse3 entry, so a new SSSE3 size needs its declaration here, a definition, and its
// address as the last item of its row.
extern IntraPredFn vek_d207_predictor_8x8, vek_d207_predictor_16x16, vek_d207_predictor_32x32;

// The side of a predictor's block, and whether its SIMD forms take above[N - 1] for all that lies
// beyond it.
struct PredictorShape {
  // N for both width and height, from 2 to 32 in this table, and it must agree with the size in
  // the kernel names. It also tells how much edge to provide for any predictor: the row above runs
  // from -1 to 2N-1, which is 65 samples for size 32, and the left column has up to 2N.
  int size;
  // The default lets most rows give the size alone. It is true for d45 at 16x16 and 32x32 and for
  // d63 from 8x8 up. Where it is set, C and SIMD output can be compared sample by sample only if
  // the samples from above[N] on equal above[N-1]; with other values there, a difference is
  // expected.
  bool simd_repeats_last_above = false;
};

// The family's table, which dispatch, the conformance suite and kernel_bench read.
inline constexpr KernelRow<IntraPredKernel, PredictorShape> kIntraPredictors[] = {
    {"vek_v_predictor_2x2", {2}, {.c = vek_v_predictor_2x2_c}},
    {"vek_v_predictor_4x4", {4}, {.c = vek_v_predictor_4x4_c, .sse2 = vek_v_predictor_4x4_sse2}},
    {"vek_v_predictor_8x8", {8}, {.c = vek_v_predictor_8x8_c, .sse2 = vek_v_predictor_8x8_sse2}},
    {"vek_v_predictor_16x16",
     {16},
     {.c = vek_v_predictor_16x16_c, .sse2 = vek_v_predictor_16x16_sse2}},
    {"vek_v_predictor_32x32",
     {32},
     {.c = vek_v_predictor_32x32_c, .sse2 = vek_v_predictor_32x32_sse2}},
    {"vek_h_predictor_2x2", {2}, {.c = vek_h_predictor_2x2_c}},
    {"vek_h_predictor_4x4", {4}, {.c = vek_h_predictor_4x4_c, .sse2 = vek_h_predictor_4x4_sse2}},
    {"vek_h_predictor_8x8", {8}, {.c = vek_h_predictor_8x8_c, .sse2 = vek_h_predictor_8x8_sse2}},
    {"vek_h_predictor_16x16",
     {16},
     {.c = vek_h_predictor_16x16_c, .sse2 = vek_h_predictor_16x16_sse2}},
    {"vek_h_predictor_32x32",
     {32},
     {.c = vek_h_predictor_32x32_c, .sse2 = vek_h_predictor_32x32_sse2}},
    {"vek_tm_predictor_2x2", {2}, {.c = vek_tm_predictor_2x2_c}},
    {"vek_tm_predictor_4x4", {4}, {.c = vek_tm_predictor_4x4_c, .sse2 = vek_tm_predictor_4x4_sse2}},
    {"vek_tm_predictor_8x8", {8}, {.c = vek_tm_predictor_8x8_c, .sse2 = vek_tm_predictor_8x8_sse2}},
    {"vek_tm_predictor_16x16",
     {16},
     {.c = vek_tm_predictor_16x16_c, .sse2 = vek_tm_predictor_16x16_sse2}},
    {"vek_tm_predictor_32x32",
     {32},
     {.c = vek_tm_predictor_32x32_c, .sse2 = vek_tm_predictor_32x32_sse2}},
    {"vek_dc_predictor_2x2", {2}, {.c = vek_dc_predictor_2x2_c}},
    {"vek_dc_predictor_4x4", {4}, {.c = vek_dc_predictor_4x4_c, .sse2 = vek_dc_predictor_4x4_sse2}},
    {"vek_dc_predictor_8x8", {8}, {.c = vek_dc_predictor_8x8_c, .sse2 = vek_dc_predictor_8x8_sse2}},
    {"vek_dc_predictor_16x16",
     {16},
     {.c = vek_dc_predictor_16x16_c, .sse2 = vek_dc_predictor_16x16_sse2}},
    {"vek_dc_predictor_32x32",
     {32},
     {.c = vek_dc_predictor_32x32_c, .sse2 = vek_dc_predictor_32x32_sse2}},
    {"vek_dc_top_predictor_2x2", {2}, {.c = vek_dc_top_predictor_2x2_c}},
    {"vek_dc_top_predictor_4x4",
     {4},
     {.c = vek_dc_top_predictor_4x4_c, .sse2 = vek_dc_top_predictor_4x4_sse2}},
    {"vek_dc_top_predictor_8x8",
     {8},
     {.c = vek_dc_top_predictor_8x8_c, .sse2 = vek_dc_top_predictor_8x8_sse2}},
    {"vek_dc_top_predictor_16x16",
     {16},
     {.c = vek_dc_top_predictor_16x16_c, .sse2 = vek_dc_top_predictor_16x16_sse2}},
    {"vek_dc_top_predictor_32x32",
     {32},
     {.c = vek_dc_top_predictor_32x32_c, .sse2 = vek_dc_top_predictor_32x32_sse2}},
    {"vek_dc_left_predictor_2x2", {2}, {.c = vek_dc_left_predictor_2x2_c}},
    {"vek_dc_left_predictor_4x4",
     {4},
     {.c = vek_dc_left_predictor_4x4_c, .sse2 = vek_dc_left_predictor_4x4_sse2}},
    {"vek_dc_left_predictor_8x8",
     {8},
     {.c = vek_dc_left_predictor_8x8_c, .sse2 = vek_dc_left_predictor_8x8_sse2}},
    {"vek_dc_left_predictor_16x16",
     {16},
     {.c = vek_dc_left_predictor_16x16_c, .sse2 = vek_dc_left_predictor_16x16_sse2}},
    {"vek_dc_left_predictor_32x32",
     {32},
     {.c = vek_dc_left_predictor_32x32_c, .sse2 = vek_dc_left_predictor_32x32_sse2}},
    {"vek_dc_128_predictor_2x2", {2}, {.c = vek_dc_128_predictor_2x2_c}},
    {"vek_dc_128_predictor_4x4",
     {4},
     {.c = vek_dc_128_predictor_4x4_c, .sse2 = vek_dc_128_predictor_4x4_sse2}},
    {"vek_dc_128_predictor_8x8",
     {8},
     {.c = vek_dc_128_predictor_8x8_c, .sse2 = vek_dc_128_predictor_8x8_sse2}},
    {"vek_dc_128_predictor_16x16",
     {16},
     {.c = vek_dc_128_predictor_16x16_c, .sse2 = vek_dc_128_predictor_16x16_sse2}},
    {"vek_dc_128_predictor_32x32",
     {32},
     {.c = vek_dc_128_predictor_32x32_c, .sse2 = vek_dc_128_predictor_32x32_sse2}},
    {"vek_ve_predictor_2x2", {2}, {.c = vek_ve_predictor_2x2_c}},
    {"vek_ve_predictor_4x4", {4}, {.c = vek_ve_predictor_4x4_c}},
    {"vek_he_predictor_2x2", {2}, {.c = vek_he_predictor_2x2_c}},
    {"vek_he_predictor_4x4", {4}, {.c = vek_he_predictor_4x4_c}},
    {"vek_d45e_predictor_2x2", {2}, {.c = vek_d45e_predictor_2x2_c}},
    {"vek_d45e_predictor_4x4", {4}, {.c = vek_d45e_predictor_4x4_c}},
    {"vek_d45e_predictor_8x8", {8}, {.c = vek_d45e_predictor_8x8_c}},
    {"vek_d45e_predictor_16x16", {16}, {.c = vek_d45e_predictor_16x16_c}},
    {"vek_d45e_predictor_32x32", {32}, {.c = vek_d45e_predictor_32x32_c}},
    {"vek_d63e_predictor_2x2", {2}, {.c = vek_d63e_predictor_2x2_c}},
    {"vek_d63e_predictor_4x4", {4}, {.c = vek_d63e_predictor_4x4_c}},
    {"vek_d63e_predictor_8x8", {8}, {.c = vek_d63e_predictor_8x8_c}},
    {"vek_d63e_predictor_16x16", {16}, {.c = vek_d63e_predictor_16x16_c}},
    {"vek_d63e_predictor_32x32", {32}, {.c = vek_d63e_predictor_32x32_c}},
    {"vek_d207e_predictor_2x2", {2}, {.c = vek_d207e_predictor_2x2_c}},
    {"vek_d207e_predictor_4x4", {4}, {.c = vek_d207e_predictor_4x4_c}},
    {"vek_d207e_predictor_8x8", {8}, {.c = vek_d207e_predictor_8x8_c}},
    {"vek_d207e_predictor_16x16", {16}, {.c = vek_d207e_predictor_16x16_c}},
    {"vek_d207e_predictor_32x32", {32}, {.c = vek_d207e_predictor_32x32_c}},
    {"vek_d117_predictor_2x2", {2}, {.c = vek_d117_predictor_2x2_c}},
    {"vek_d117_predictor_4x4", {4}, {.c = vek_d117_predictor_4x4_c}},
    {"vek_d117_predictor_8x8", {8}, {.c = vek_d117_predictor_8x8_c}},
    {"vek_d117_predictor_16x16", {16}, {.c = vek_d117_predictor_16x16_c}},
    {"vek_d117_predictor_32x32", {32}, {.c = vek_d117_predictor_32x32_c}},
    {"vek_d135_predictor_2x2", {2}, {.c = vek_d135_predictor_2x2_c}},
    {"vek_d135_predictor_4x4", {4}, {.c = vek_d135_predictor_4x4_c}},
    {"vek_d135_predictor_8x8", {8}, {.c = vek_d135_predictor_8x8_c}},
    {"vek_d135_predictor_16x16", {16}, {.c = vek_d135_predictor_16x16_c}},
    {"vek_d135_predictor_32x32", {32}, {.c = vek_d135_predictor_32x32_c}},
    {"vek_d153_predictor_2x2", {2}, {.c = vek_d153_predictor_2x2_c}},
    {"vek_d153_predictor_4x4",
     {4},
     {.c = vek_d153_predictor_4x4_c, .ssse3 = vek_d153_predictor_4x4_ssse3},
     &vek_d153_predictor_4x4},
    {"vek_d153_predictor_8x8",
     {8},
     {.c = vek_d153_predictor_8x8_c, .ssse3 = vek_d153_predictor_8x8_ssse3},
     &vek_d153_predictor_8x8},
    {"vek_d153_predictor_16x16",
     {16},
     {.c = vek_d153_predictor_16x16_c, .ssse3 = vek_d153_predictor_16x16_ssse3},
     &vek_d153_predictor_16x16},
    {"vek_d153_predictor_32x32",
     {32},
     {.c = vek_d153_predictor_32x32_c, .ssse3 = vek_d153_predictor_32x32_ssse3},
     &vek_d153_predictor_32x32},
    {"vek_d45_predictor_2x2", {2}, {.c = vek_d45_predictor_2x2_c}},
    {"vek_d45_predictor_4x4",
     {4},
     {.c = vek_d45_predictor_4x4_c, .sse2 = vek_d45_predictor_4x4_sse2}},
    {"vek_d45_predictor_8x8",
     {8},
     {.c = vek_d45_predictor_8x8_c, .sse2 = vek_d45_predictor_8x8_sse2}},
    {"vek_d45_predictor_16x16",
     {16, true},
     {.c = vek_d45_predictor_16x16_c, .ssse3 = vek_d45_predictor_16x16_ssse3},
     &vek_d45_predictor_16x16},
    {"vek_d45_predictor_32x32",
     {32, true},
     {.c = vek_d45_predictor_32x32_c, .ssse3 = vek_d45_predictor_32x32_ssse3},
     &vek_d45_predictor_32x32},
    {"vek_d63_predictor_2x2", {2}, {.c = vek_d63_predictor_2x2_c}},
    {"vek_d63_predictor_4x4",
     {4},
     {.c = vek_d63_predictor_4x4_c, .ssse3 = vek_d63_predictor_4x4_ssse3},
     &vek_d63_predictor_4x4},
    {"vek_d63_predictor_8x8",
     {8, true},
     {.c = vek_d63_predictor_8x8_c, .ssse3 = vek_d63_predictor_8x8_ssse3},
     &vek_d63_predictor_8x8},
    {"vek_d63_predictor_16x16",
     {16, true},
     {.c = vek_d63_predictor_16x16_c, .ssse3 = vek_d63_predictor_16x16_ssse3},
     &vek_d63_predictor_16x16},
    {"vek_d63_predictor_32x32",
     {32, true},
     {.c = vek_d63_predictor_32x32_c, .ssse3 = vek_d63_predictor_32x32_ssse3},
     &vek_d63_predictor_32x32},
    {"vek_d63f_predictor_2x2", {2}, {.c = vek_d63f_predictor_2x2_c}},
    {"vek_d63f_predictor_4x4", {4}, {.c = vek_d63f_predictor_4x4_c}},
    {"vek_d207_predictor_2x2", {2}, {.c = vek_d207_predictor_2x2_c}},
    {"vek_d207_predictor_4x4",
     {4},
     {.c = vek_d207_predictor_4x4_c, .sse2 = vek_d207_predictor_4x4_sse2}},
    {"vek_d207_predictor_8x8",
     {8},
     {.c = vek_d207_predictor_8x8_c, .ssse3 = vek_d207_predictor_8x8_ssse3},
     &vek_d207_predictor_8x8},
    {"vek_d207_predictor_16x16",
     {16},
     {.c = vek_d207_predictor_16x16_c, .ssse3 = vek_d207_predictor_16x16_ssse3},
     &vek_d207_predictor_16x16},
    {"vek_d207_predictor_32x32",
     {32},
     {.c = vek_d207_predictor_32x32_c, .ssse3 = vek_d207_predictor_32x32_ssse3},
     &vek_d207_predictor_32x32},
};

}  // namespace vek
