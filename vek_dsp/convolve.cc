/*
 * Forms blocks at fractional positions with 8-tap kernels, applied along rows, along columns or
 * both. The entry points, mostly stamped out by macros, split each filter pointer into a bank and
 * a start phase and pass them to shared templates. Those walk the source in 1/16 pel and either
 * store each result or average it into the destination. The two-dimensional form runs the
 * horizontal pass into a local buffer and the vertical pass from there. Plain copy and average use
 * no kernel.
 */
#include "vek_dsp/convolve.h"

#include <cassert>
#include <cstring>

#include "vek_dsp/arith.h"

namespace vek {

namespace {

enum Output : uint8_t { kStore, kAverage };

template <Output kOutput>
void put_pixel(uint8_t& dst, int value) {
  // Averaging reads the destination, which must therefore hold valid pixels beforehand. Halves
  // round up: 10 and 13 give 12.
  dst = static_cast<uint8_t>(kOutput == kAverage ? round_shift(dst + value, 1) : value);
}

// Filters the samples that lie `pitch` apart around `centre`.
uint8_t apply_kernel(const uint8_t* centre, ptrdiff_t pitch, const SubpelKernel& kernel) {
  int sum = 0;
  for (int tap = 0; tap < kSubpelTaps; ++tap) {
    // Taps 0..7 fall on offsets -3..4, so tap 3 weighs the centre itself.
    sum += centre[(tap - kSubpelCentreTap) * pitch] * kernel[tap];
  }
  // The taps sum to 128, so a flat area keeps its value. Taps are signed, so near an edge the
  // result can fall outside 0..255 and needs the clip.
  return clip_pixel(round_shift(sum, kFilterBits));
}

template <Output kOutput>
void filter_horizontally(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                         ptrdiff_t dst_stride, const SubpelKernel* bank, int phase, int step,
                         int width, int height) {
  for (int y = 0; y < height; ++y, src += src_stride, dst += dst_stride) {
    // Each row restarts at the same phase. The high bits of the position choose the pixel and the
    // low four the kernel: phase 8 and step 20 give positions 8, 28 and 48, which are pixels 0, 1
    // and 3 with kernels 8, 12 and 0.
    for (int x = 0, position = phase; x < width; ++x, position += step) {
      const uint8_t* centre = src + (position >> kSubpelBits);
      put_pixel<kOutput>(dst[x], apply_kernel(centre, 1, bank[position & kSubpelMask]));
    }
  }
}

template <Output kOutput>
void filter_vertically(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                       const SubpelKernel* bank, int phase, int step, int width, int height) {
  for (int y = 0, position = phase; y < height; ++y, position += step, dst += dst_stride) {
    // The row is derived from the position and src itself stays put, since a step other than 16
    // can skip or repeat source rows. One kernel serves the whole output row.
    const uint8_t* centre_row = src + (position >> kSubpelBits) * src_stride;
    const SubpelKernel& kernel = bank[position & kSubpelMask];
    for (int x = 0; x < width; ++x) {
      put_pixel<kOutput>(dst[x], apply_kernel(centre_row + x, src_stride, kernel));
    }
  }
}

// The rounding and clamping to 8 bits between the passes are part of the result.
template <Output kOutput>
void convolve(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
              const SubpelKernel* bank_x, int phase_x, int step_x, const SubpelKernel* bank_y,
              int phase_y, int step_y, int width, int height) {
  // The row count below assumes at least one output row.
  if (width <= 0 || height <= 0) return;
  // This is the whole-row offset of the last output row plus the 8 rows that its taps span. Height
  // 64 at the unit step and phase 15 gives 63 + 8 = 71 rows; at step 32 it gives 126 + 8 = 134.
  const int rows = (((height - 1) * step_y + phase_y) >> kSubpelBits) + kSubpelTaps;
  // The buffer below has a fixed size, so callers must keep to both limits.
  assert(width <= kMaxConvolveSize && rows <= kMaxConvolveRows);

  uint8_t first_pass[kMaxConvolveRows * kMaxConvolveSize];
  // The first pass starts 3 rows early to supply the taps above the block. It stores even when the
  // output is averaged, because the buffer holds nothing to average with and the destination must
  // enter just once.
  filter_horizontally<kStore>(src - kSubpelCentreTap * src_stride, src_stride, first_pass,
                              kMaxConvolveSize, bank_x, phase_x, step_x, width, rows);
  // Row 3 of the buffer corresponds to row 0 of src, which leaves the 3 rows above it for the
  // upper taps.
  filter_vertically<kOutput>(first_pass + kSubpelCentreTap * kMaxConvolveSize, kMaxConvolveSize,
                             dst, dst_stride, bank_y, phase_y, step_y, width, height);
}

}  // namespace

// The unused direction's filter and step are unnamed but stay in the signature, so that all these
// kernels fit the one ConvolveKernel type.
#define VEK_DEFINE_CONVOLVE_HORIZ(name, output)                                                \
  void name(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,      \
            const int16_t* filter_x, int step_x, const int16_t*, int, int width, int height) { \
    filter_horizontally<output>(src, src_stride, dst, dst_stride, kernel_bank(filter_x),       \
                                kernel_phase(filter_x), step_x, width, height);                \
  }

// The convolve8 and scaled names expand to the same body, as the portable filters handle the unit
// step like any other.
VEK_DEFINE_CONVOLVE_HORIZ(vek_convolve8_horiz_c, kStore)
VEK_DEFINE_CONVOLVE_HORIZ(vek_convolve8_avg_horiz_c, kAverage)
VEK_DEFINE_CONVOLVE_HORIZ(vek_scaled_horiz_c, kStore)
VEK_DEFINE_CONVOLVE_HORIZ(vek_scaled_avg_horiz_c, kAverage)

#define VEK_DEFINE_CONVOLVE_VERT(name, output)                                                 \
  void name(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,      \
            const int16_t*, int, const int16_t* filter_y, int step_y, int width, int height) { \
    filter_vertically<output>(src, src_stride, dst, dst_stride, kernel_bank(filter_y),         \
                              kernel_phase(filter_y), step_y, width, height);                  \
  }

VEK_DEFINE_CONVOLVE_VERT(vek_convolve8_vert_c, kStore)
VEK_DEFINE_CONVOLVE_VERT(vek_convolve8_avg_vert_c, kAverage)
VEK_DEFINE_CONVOLVE_VERT(vek_scaled_vert_c, kStore)
VEK_DEFINE_CONVOLVE_VERT(vek_scaled_avg_vert_c, kAverage)

#define VEK_DEFINE_CONVOLVE_2D(name, output)                                                     \
  void name(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,        \
            const int16_t* filter_x, int step_x, const int16_t* filter_y, int step_y, int width, \
            int height) {                                                                        \
    convolve<output>(src, src_stride, dst, dst_stride, kernel_bank(filter_x),                    \
                     kernel_phase(filter_x), step_x, kernel_bank(filter_y),                      \
                     kernel_phase(filter_y), step_y, width, height);                             \
  }

VEK_DEFINE_CONVOLVE_2D(vek_convolve8_c, kStore)
VEK_DEFINE_CONVOLVE_2D(vek_convolve8_avg_c, kAverage)
VEK_DEFINE_CONVOLVE_2D(vek_scaled_2d_c, kStore)
VEK_DEFINE_CONVOLVE_2D(vek_scaled_avg_2d_c, kAverage)

void vek_convolve_copy_c(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                         ptrdiff_t dst_stride, const int16_t*, int, const int16_t*, int, int width,
                         int height) {
  // memcpy takes an unsigned size, so a negative width would turn into a huge one.
  if (width <= 0) return;
  for (int y = 0; y < height; ++y, src += src_stride, dst += dst_stride) {
    // Source and destination rows must not overlap.
    std::memcpy(dst, src, width);
  }
}

void vek_convolve_avg_c(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                        ptrdiff_t dst_stride, const int16_t*, int, const int16_t*, int, int width,
                        int height) {
  for (int y = 0; y < height; ++y, src += src_stride, dst += dst_stride) {
    // No guard on the width is needed here, because the loop does nothing when it is zero or
    // negative.
    for (int x = 0; x < width; ++x) put_pixel<kAverage>(dst[x], src[x]);
  }
}

}  // namespace vek
