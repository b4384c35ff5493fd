// What the SIMD convolutions of every instruction set share: how a block is cut into strips and a
// 2-D filter into passes. It has internal linkage because files for several sets include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vek_dsp/convolve.h"
#include "vek_dsp/x86/filter_block1d.h"
#include "vek_dsp/x86/pixel_simd.h"

namespace vek {

namespace {

enum Direction : uint8_t { kHorizontal, kVertical };
enum Output : uint8_t { kStore, kAverage };

template <int Width, Output Out>
VEK_SIMD_INLINE void put_pixels(uint8_t* dst, Vec128 pixels) {
  store_pixels<Width>(dst, Out == kAverage ? average8(pixels, load_pixels<Width>(dst)) : pixels);
}

// How many samples a filter of `taps` taps reads before the integer position.
constexpr int taps_before(int taps) { return taps / 2 - 1; }

VEK_SIMD_INLINE bool is_two_tap(const int16_t* filter) {
  return (filter[0] | filter[1] | filter[2]) == 0;
}

// Whether the outermost taps are zero and the others even, as in the regular and smooth banks. Such
// a kernel costs a quarter less, and at half scale its sum cannot saturate in any order.
VEK_SIMD_INLINE bool is_six_tap(const int16_t* filter) {
  uint64_t halves[2];
  std::memcpy(halves, filter, sizeof(halves));
  return ((halves[0] & 0x0001'0001'0001'ffff) | (halves[1] & 0xffff'0001'0001'0001)) == 0;
}

// Runs an instruction set's `Strip<Width, Dir, Taps, Out>::filter` as a row kernel. That function
// takes the source under the first output and the `Taps` middle taps.
template <template <int, Direction, int, Output> class Strip, int Width, Direction Dir, int Taps,
          Output Out>
VEK_SIMD_INLINE void filter_block1d(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst,
                                    ptrdiff_t dst_pitch, uint32_t height, const int16_t* filter) {
  if constexpr (Taps == kSubpelTaps) {
    if (Dir == kVertical) src += kSubpelCentreTap * src_pitch;
    if (is_six_tap(filter)) {
      return Strip<Width, Dir, 6, Out>::filter(src, src_pitch, dst, dst_pitch, height, filter);
    }
  }
  Strip<Width, Dir, Taps, Out>::filter(src, src_pitch, dst, dst_pitch, height, filter);
}

// The row kernels of one direction and length, by their width.
struct StripKernels {
  FilterBlock1dFn of16, of8, of4;
};

// Covers as much of `width` as strips can.
VEK_SIMD_INLINE void filter_strips(StripKernels kernels, const uint8_t* src, ptrdiff_t src_stride,
                                   uint8_t* dst, ptrdiff_t dst_stride, const int16_t* filter,
                                   int width, int height) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    kernels.of16(src + x, src_stride, dst + x, dst_stride, height, filter);
  }
  if (width & 8) {
    kernels.of8(src + x, src_stride, dst + x, dst_stride, height, filter);
    x += 8;
  }
  if (width & 4) kernels.of4(src + x, src_stride, dst + x, dst_stride, height, filter);
}

// One direction of a convolution, with the kernels that serve it.
struct Pass {
  Direction direction;
  StripKernels eight_tap;
  StripKernels two_tap;
  // For other steps than the unit step, and for the last one to three columns.
  ConvolveFn portable;
};

VEK_SIMD_INLINE void convolve_1d(Pass pass, const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                                 ptrdiff_t dst_stride, const int16_t* filter_x, int step_x,
                                 const int16_t* filter_y, int step_y, int width, int height) {
  const bool vertical = pass.direction == kVertical;
  const int16_t* filter = vertical ? filter_y : filter_x;
  int done = 0;
  if ((vertical ? step_y : step_x) == kUnitStep) [[likely]] {
    if (is_two_tap(filter)) {
      filter_strips(pass.two_tap, src, src_stride, dst, dst_stride, filter, width, height);
    } else {
      const uint8_t* first_row = vertical ? src - kSubpelCentreTap * src_stride : src;
      filter_strips(pass.eight_tap, first_row, src_stride, dst, dst_stride, filter, width, height);
    }
    done = width & ~3;
  }
  if (done < width) [[unlikely]] {
    pass.portable(src + done, src_stride, dst + done, dst_stride, filter_x, step_x, filter_y,
                  step_y, width - done, height);
  }
}

// How many rows the vertical pass reads for each of its own. The portable form, which finishes a
// width that strips do not cover, reads all eight whatever the taps.
VEK_SIMD_INLINE int rows_under_filter(const int16_t* filter, int width) {
  if (width % 4 != 0) return kSubpelTaps;
  return is_two_tap(filter) ? 2 : is_six_tap(filter) ? 6 : kSubpelTaps;
}

VEK_SIMD_INLINE void convolve_2d(Pass horizontal, Pass vertical, ConvolveFn portable,
                                 const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                                 ptrdiff_t dst_stride, const int16_t* filter_x, int step_x,
                                 const int16_t* filter_y, int step_y, int width, int height) {
  if (step_x != kUnitStep || step_y != kUnitStep) [[unlikely]] {
    return portable(src, src_stride, dst, dst_stride, filter_x, step_x, filter_y, step_y, width,
                    height);
  }
  alignas(64) uint8_t first_pass[(kMaxConvolveSize + kSubpelTaps - 1) * kMaxConvolveSize];
  uint8_t* const block = first_pass + kSubpelCentreTap * kMaxConvolveSize;
  const int taps = rows_under_filter(filter_y, width);
  const int above = taps_before(taps);
  convolve_1d(horizontal, src - above * src_stride, src_stride, block - above * kMaxConvolveSize,
              kMaxConvolveSize, filter_x, kUnitStep, filter_y, kUnitStep, width, height + taps - 1);
  convolve_1d(vertical, block, kMaxConvolveSize, dst, dst_stride, filter_x, kUnitStep, filter_y,
              kUnitStep, width, height);
}

}  // namespace

// `Strip` is the template of that name in the defining file.
#define VEK_DEFINE_FILTER_BLOCK1D(name, width, direction, taps, output)                           \
  void name(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst, ptrdiff_t dst_pitch,           \
            uint32_t height, const int16_t* filter) {                                             \
    filter_block1d<Strip, width, direction, taps, output>(src, src_pitch, dst, dst_pitch, height, \
                                                          filter);                                \
  }

// `convolve` is convolve_1d or convolve_2d, followed by its leading arguments.
#define VEK_DEFINE_CONVOLVE(name, convolve, ...)                                                 \
  void name(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,        \
            const int16_t* filter_x, int step_x, const int16_t* filter_y, int step_y, int width, \
            int height) {                                                                        \
    convolve(__VA_ARGS__, src, src_stride, dst, dst_stride, filter_x, step_x, filter_y, step_y,  \
             width, height);                                                                     \
  }

}  // namespace vek
