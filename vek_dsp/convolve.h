// Sub-pixel convolution: the kernels that form a block at a fractional position of a plane.
// Positions and steps are counted in 1/16 pel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek_dsp/kernel_table.h"

namespace vek {

inline constexpr int kFilterBits = 7;  // The taps of every kernel sum to 1 << kFilterBits.
inline constexpr int kSubpelBits = 4;
inline constexpr int kSubpelPhases = 1 << kSubpelBits;
inline constexpr int kSubpelMask = kSubpelPhases - 1;
inline constexpr int kUnitStep = kSubpelPhases;  // The step of an unscaled reference.
inline constexpr int kSubpelTaps = 8;
inline constexpr int kSubpelCentreTap = kSubpelTaps / 2 - 1;  // The tap on the integer position.

// Limits of the two-pass kernels: the block, and the rows that their first pass may produce.
inline constexpr int kMaxConvolveSize = 64;
inline constexpr int kMaxConvolveRows = 135;

using SubpelKernel = int16_t[kSubpelTaps];

// A bank is one kernel per phase, aligned to its own size. A pointer to one of its kernels
// therefore names both the bank and the start phase.
inline constexpr int kKernelBankBytes = kSubpelPhases * sizeof(SubpelKernel);

static inline const SubpelKernel* kernel_bank(const int16_t* kernel) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(kernel);
  return reinterpret_cast<const SubpelKernel*>(address - address % kKernelBankBytes);
}

static inline int kernel_phase(const int16_t* kernel) {
  return reinterpret_cast<uintptr_t>(kernel) / sizeof(SubpelKernel) & kSubpelMask;
}

// `src` is the pixel at the integer position of the block's first sample; the filters read 3 pixels
// before and 4 after each position. A direction that a kernel does not filter ignores its filter
// and step. The `avg` kernels store the rounded mean of their result and the destination.
using ConvolveKernel = void(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                            ptrdiff_t dst_stride, const int16_t* filter_x, int step_x,
                            const int16_t* filter_y, int step_y, int width, int height);
using ConvolveFn = ConvolveKernel*;

ConvolveKernel vek_convolve_copy_c, vek_convolve_copy_sse2;
ConvolveKernel vek_convolve_avg_c, vek_convolve_avg_sse2;

// The SSSE3 and AVX2 forms hold taps in 8 bits, so at the unit step they need a fractional phase.
ConvolveKernel vek_convolve8_horiz_c, vek_convolve8_horiz_sse2, vek_convolve8_horiz_ssse3,
    vek_convolve8_horiz_avx2;
ConvolveKernel vek_convolve8_vert_c, vek_convolve8_vert_sse2, vek_convolve8_vert_ssse3,
    vek_convolve8_vert_avx2;
ConvolveKernel vek_convolve8_c, vek_convolve8_sse2, vek_convolve8_ssse3, vek_convolve8_avx2;
ConvolveKernel vek_convolve8_avg_horiz_c, vek_convolve8_avg_horiz_sse2,
    vek_convolve8_avg_horiz_ssse3;
ConvolveKernel vek_convolve8_avg_vert_c, vek_convolve8_avg_vert_sse2, vek_convolve8_avg_vert_ssse3;
ConvolveKernel vek_convolve8_avg_c, vek_convolve8_avg_sse2, vek_convolve8_avg_ssse3;
extern ConvolveFn vek_convolve8_horiz, vek_convolve8_vert, vek_convolve8;
extern ConvolveFn vek_convolve8_avg_horiz, vek_convolve8_avg_vert, vek_convolve8_avg;

// The same results as the kernels above, for callers whose steps are rarely the unit step.
ConvolveKernel vek_scaled_horiz_c, vek_scaled_vert_c, vek_scaled_2d_c, vek_scaled_2d_ssse3;
ConvolveKernel vek_scaled_avg_horiz_c, vek_scaled_avg_vert_c, vek_scaled_avg_2d_c;
extern ConvolveFn vek_scaled_2d;

enum InterpFilterKind : uint8_t {
  FILT_REGULAR,
  FILT_SMOOTH,
  FILT_SHARP,
  FILT_BILINEAR,
  FILT_SWITCHABLE,      // A frame's value only: each block chooses among the first three.
  FILT_TEMPORAL_12TAP,  // The encoder's temporal filter only.
};

// An interpolation filter of any length.
struct InterpFilterParams {
  const int16_t* kernels;  // `taps` values for each phase, one phase after the other.
  uint16_t taps;
  uint16_t phases;
  InterpFilterKind kind;
};

// One pass of a described filter. The portable forms live with the filters, in common/.
using InterpConvolveKernel = void(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
                                  int width, int height, InterpFilterParams filter, int phase,
                                  int step, int average);
using InterpConvolveFn = InterpConvolveKernel*;

InterpConvolveKernel zq5_convolve_horiz_c, zq5_convolve_horiz_ssse3;
InterpConvolveKernel zq5_convolve_vert_c, zq5_convolve_vert_ssse3;
extern InterpConvolveFn zq5_convolve_horiz, zq5_convolve_vert;

// Prepares whatever the two pointers above need.
using ConvolveInitKernel = void();
using ConvolveInitFn = ConvolveInitKernel*;
ConvolveInitKernel zq5_convolve_init_c, zq5_convolve_init_ssse3;
extern ConvolveInitFn zq5_convolve_init;

// The family's tables, which dispatch, the conformance suites and kernel_bench read.

// Whether a convolution is written for steps other than the unit step.
struct ConvolveShape {
  bool scaled;
};

inline constexpr KernelRow<ConvolveKernel, ConvolveShape> kConvolutions[] = {
    {"vek_convolve_copy", {false}, {.c = vek_convolve_copy_c, .sse2 = vek_convolve_copy_sse2}},
    {"vek_convolve_avg", {false}, {.c = vek_convolve_avg_c, .sse2 = vek_convolve_avg_sse2}},
    {"vek_convolve8_horiz",
     {false},
     {.c = vek_convolve8_horiz_c,
      .sse2 = vek_convolve8_horiz_sse2,
      .ssse3 = vek_convolve8_horiz_ssse3,
      .avx2 = vek_convolve8_horiz_avx2},
     &vek_convolve8_horiz},
    {"vek_convolve8_vert",
     {false},
     {.c = vek_convolve8_vert_c,
      .sse2 = vek_convolve8_vert_sse2,
      .ssse3 = vek_convolve8_vert_ssse3,
      .avx2 = vek_convolve8_vert_avx2},
     &vek_convolve8_vert},
    {"vek_convolve8",
     {false},
     {.c = vek_convolve8_c,
      .sse2 = vek_convolve8_sse2,
      .ssse3 = vek_convolve8_ssse3,
      .avx2 = vek_convolve8_avx2},
     &vek_convolve8},
    {"vek_convolve8_avg_horiz",
     {false},
     {.c = vek_convolve8_avg_horiz_c,
      .sse2 = vek_convolve8_avg_horiz_sse2,
      .ssse3 = vek_convolve8_avg_horiz_ssse3},
     &vek_convolve8_avg_horiz},
    {"vek_convolve8_avg_vert",
     {false},
     {.c = vek_convolve8_avg_vert_c,
      .sse2 = vek_convolve8_avg_vert_sse2,
      .ssse3 = vek_convolve8_avg_vert_ssse3},
     &vek_convolve8_avg_vert},
    {"vek_convolve8_avg",
     {false},
     {.c = vek_convolve8_avg_c, .sse2 = vek_convolve8_avg_sse2, .ssse3 = vek_convolve8_avg_ssse3},
     &vek_convolve8_avg},
    {"vek_scaled_horiz", {true}, {.c = vek_scaled_horiz_c}},
    {"vek_scaled_vert", {true}, {.c = vek_scaled_vert_c}},
    {"vek_scaled_2d", {true}, {.c = vek_scaled_2d_c, .ssse3 = vek_scaled_2d_ssse3}, &vek_scaled_2d},
    {"vek_scaled_avg_horiz", {true}, {.c = vek_scaled_avg_horiz_c}},
    {"vek_scaled_avg_vert", {true}, {.c = vek_scaled_avg_vert_c}},
    {"vek_scaled_avg_2d", {true}, {.c = vek_scaled_avg_2d_c}},
};

inline constexpr KernelRow<InterpConvolveKernel, NoShape> kInterpConvolutions[] = {
    {"zq5_convolve_horiz",
     {},
     {.c = zq5_convolve_horiz_c, .ssse3 = zq5_convolve_horiz_ssse3},
     &zq5_convolve_horiz},
    {"zq5_convolve_vert",
     {},
     {.c = zq5_convolve_vert_c, .ssse3 = zq5_convolve_vert_ssse3},
     &zq5_convolve_vert},
};

// Fills the tables that the forms of a described filter read: nothing to time or to check beside
// the convolutions that read them.
inline constexpr KernelRow<ConvolveInitKernel, NoShape> kConvolveInits[] = {
    {"zq5_convolve_init",
     {},
     {.c = zq5_convolve_init_c, .ssse3 = zq5_convolve_init_ssse3},
     &zq5_convolve_init},
};

}  // namespace vek
