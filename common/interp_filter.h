// The sub-pixel interpolation filters, which are part of the format, and the convolution that
// applies a filter of any length. Phases and steps are in 1/16 pel.
#pragma once

#include <array>
#include <cstdint>

#include "vek_dsp/convolve.h"

namespace vek {

// One 8-tap kernel per phase. Every bank is aligned to its size: see kernel_bank().
using KernelBank = std::array<SubpelKernel, kSubpelPhases>;

extern const KernelBank sub_pel_filters_8;
extern const KernelBank sub_pel_filters_8smooth;
extern const KernelBank sub_pel_filters_8sharp;
extern const KernelBank bilinear_filters;

inline constexpr int kTemporalFilterTaps = 12;
extern const int16_t sub_pel_filters_temporalfilter_12[kSubpelPhases][kTemporalFilterTaps];

// The 8-tap filters, by InterpFilterKind.
extern const InterpFilterParams zq5_interp_filter_params_list[FILT_BILINEAR + 1];

// FILT_SWITCHABLE names no filter and must not be passed.
inline InterpFilterParams zq5_get_interp_filter_params(InterpFilterKind kind) {
  if (kind == FILT_TEMPORAL_12TAP) {
    return {sub_pel_filters_temporalfilter_12[0], kTemporalFilterTaps, kSubpelPhases, kind};
  }
  return zq5_interp_filter_params_list[kind];
}

// The filter's whole table: its kernels, one phase after the other.
inline const int16_t* zq5_get_interp_filter_kernel(InterpFilterKind kind) {
  return zq5_get_interp_filter_params(kind).kernels;
}

inline const int16_t* kernel_at_phase(const InterpFilterParams& filter, int phase) {
  return filter.kernels + filter.taps * phase;
}

// One pass, handed to the 8-tap kernels if the filter suits them, else to zq5_convolve_horiz or
// zq5_convolve_vert.
InterpConvolveKernel zq5_convolve_horiz_facade, zq5_convolve_vert_facade;

// Filters a block of at most 64x64 in whichever directions need it, at steps of at most 32. With
// `average` the result is averaged into the destination.
void zq5_convolve(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int width,
                  int height, InterpFilterKind kind, int phase_x, int step_x, int phase_y,
                  int step_y, int average);

}  // namespace vek
