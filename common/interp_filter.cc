/*
 * Resamples pixel blocks at 1/16-pel positions with weighted sums whose weights come from constant
 * tables, one kernel per phase. zq5_convolve looks up the filter and then either copies the block,
 * runs a single pass, or runs a horizontal pass into a stack buffer followed by a vertical one.
 * Passes go through the facades, which send 8-tap filters to the vek_convolve8 functions and
 * longer ones to zq5_convolve_horiz and zq5_convolve_vert. The tables are checked at compile time,
 * and nothing is kept between calls.
 */
#include "common/interp_filter.h"

#include <cstddef>
#include <cstring>

#include "vek_dsp/arith.h"

namespace vek {

// clang-format off
alignas(kKernelBankBytes) constexpr KernelBank sub_pel_filters_8 = {{
    {0, 0,   0, 128,   0,   0, 0, 0},
    {0, 2,  -6, 126,   8,  -2, 0, 0},
    {0, 2, -10, 122,  18,  -4, 0, 0},
    {0, 2, -12, 116,  28,  -8, 2, 0},
    {0, 2, -14, 110,  38, -10, 2, 0},
    {0, 2, -14, 102,  48, -12, 2, 0},
    {0, 2, -16,  94,  58, -12, 2, 0},
    {0, 2, -14,  84,  66, -12, 2, 0},
    {0, 2, -14,  76,  76, -14, 2, 0},
    {0, 2, -12,  66,  84, -14, 2, 0},
    {0, 2, -12,  58,  94, -16, 2, 0},
    {0, 2, -12,  48, 102, -14, 2, 0},
    {0, 2, -10,  38, 110, -14, 2, 0},
    {0, 2,  -8,  28, 116, -12, 2, 0},
    {0, 0,  -4,  18, 122, -10, 2, 0},
    {0, 0,  -2,   8, 126,  -6, 2, 0},
}};

// Phase 0 copies the sample, but phase 1 already drops the centre weight from 128 to 62, so this
// bank blurs at the smallest displacement. Row p is row 16 - p reversed; an edit to one must be
// mirrored in the other.
alignas(kKernelBankBytes) constexpr KernelBank sub_pel_filters_8smooth = {{
    {0,  0,  0, 128,  0,  0,  0, 0},
    {0,  2, 28,  62, 34,  2,  0, 0},
    {0,  0, 26,  62, 36,  4,  0, 0},
    {0,  0, 22,  62, 40,  4,  0, 0},
    {0,  0, 20,  60, 42,  6,  0, 0},
    {0,  0, 18,  58, 44,  8,  0, 0},
    {0,  0, 16,  56, 46, 10,  0, 0},
    {0, -2, 16,  54, 48, 12,  0, 0},
    {0, -2, 14,  52, 52, 14, -2, 0},
    {0,  0, 12,  48, 54, 16, -2, 0},
    {0,  0, 10,  46, 56, 16,  0, 0},
    {0,  0,  8,  44, 58, 18,  0, 0},
    {0,  0,  6,  42, 60, 20,  0, 0},
    {0,  0,  4,  40, 62, 22,  0, 0},
    {0,  0,  4,  36, 62, 26,  0, 0},
    {0,  0,  2,  34, 62, 28,  2, 0},
}};

// The negative weights are large here: at phase 8 the positive ones add up to 184 and the negative
// ones to -56. A sum can therefore leave the pixel range in both directions before it is clipped.
alignas(kKernelBankBytes) constexpr KernelBank sub_pel_filters_8sharp = {{
    { 0,  0,   0, 128,   0,   0,  0,  0},
    {-2,  2,  -6, 126,   8,  -2,  2,  0},
    {-2,  6, -12, 124,  16,  -6,  4, -2},
    {-2,  8, -18, 120,  26, -10,  6, -2},
    {-4, 10, -22, 116,  38, -14,  6, -2},
    {-4, 10, -22, 108,  48, -18,  8, -2},
    {-4, 10, -24, 100,  60, -20,  8, -2},
    {-4, 10, -24,  90,  70, -22, 10, -2},
    {-4, 12, -24,  80,  80, -24, 12, -4},
    {-2, 10, -22,  70,  90, -24, 10, -4},
    {-2,  8, -20,  60, 100, -24, 10, -4},
    {-2,  8, -18,  48, 108, -22, 10, -4},
    {-2,  6, -14,  38, 116, -22, 10, -4},
    {-2,  6, -10,  26, 120, -18,  8, -2},
    {-2,  4,  -6,  16, 124, -12,  6, -2},
    { 0,  2,  -2,   8, 126,  -6,  2, -2},
}};

// Twelve weights of two bytes in 16 phases take 384 bytes. That is no power of two, so this table
// cannot be aligned to its own size as the 8-tap banks are.
constexpr int16_t sub_pel_filters_temporalfilter_12[kSubpelPhases][kTemporalFilterTaps] = {
    { 0, 0,  0,  0,   0, 128,   0,   0,  0,  0, 0,  0},
    { 0, 1, -1,  3,  -7, 127,   8,  -4,  2, -1, 0,  0},
    { 0, 1, -3,  5, -12, 124,  18,  -8,  4, -2, 1,  0},
    {-1, 2, -4,  8, -17, 120,  28, -11,  6, -3, 1, -1},
    {-1, 2, -4, 10, -21, 114,  38, -15,  8, -4, 2, -1},
    {-1, 3, -5, 11, -23, 107,  49, -18,  9, -5, 2, -1},
    {-1, 3, -6, 12, -25,  99,  60, -21, 11, -6, 3, -1},
    {-1, 3, -6, 12, -25,  90,  70, -23, 12, -6, 3, -1},
    {-1, 3, -6, 12, -24,  80,  80, -24, 12, -6, 3, -1},
    {-1, 3, -6, 12, -23,  70,  90, -25, 12, -6, 3, -1},
    {-1, 3, -6, 11, -21,  60,  99, -25, 12, -6, 3, -1},
    {-1, 2, -5,  9, -18,  49, 107, -23, 11, -5, 3, -1},
    {-1, 2, -4,  8, -15,  38, 114, -21, 10, -4, 2, -1},
    {-1, 1, -3,  6, -11,  28, 120, -17,  8, -4, 2, -1},
    { 0, 1, -2,  4,  -8,  18, 124, -12,  5, -3, 1,  0},
    { 0, 0, -1,  2,  -4,   8, 127,  -7,  3, -1, 1,  0},
};
// clang-format on

alignas(kKernelBankBytes) constexpr KernelBank bilinear_filters = [] {
  KernelBank bank{};
  for (int phase = 0; phase < kSubpelPhases; ++phase) {
    // Spreads the 16 phases evenly over a total weight of 128. Phase 4 gives 4 << 3 = 32 to the
    // next sample and leaves 96 for the centre one; the other six taps stay zero from the
    // initialisation.
    const int next_weight = phase << (kFilterBits - kSubpelBits);
    bank[phase][kSubpelCentreTap] = static_cast<int16_t>((1 << kFilterBits) - next_weight);
    bank[phase][kSubpelCentreTap + 1] = static_cast<int16_t>(next_weight);
  }
  return bank;
}();

// Indexed directly by InterpFilterKind, so the entries must keep the order of the enum. The 12-tap
// filter is not here because zq5_get_interp_filter_params builds its entry itself.
constexpr InterpFilterParams zq5_interp_filter_params_list[] = {
    {sub_pel_filters_8[0], kSubpelTaps, kSubpelPhases, FILT_REGULAR},
    {sub_pel_filters_8smooth[0], kSubpelTaps, kSubpelPhases, FILT_SMOOTH},
    {sub_pel_filters_8sharp[0], kSubpelTaps, kSubpelPhases, FILT_SHARP},
    {bilinear_filters[0], kSubpelTaps, kSubpelPhases, FILT_BILINEAR},
};

namespace {

// Kernel weights must add up to 128, or a flat area would change brightness: 100 * 128 >> 7 gives
// 100 again. Run in the static_assert below, this turns a mistyped weight into a build error.
template <typename Bank>
constexpr bool has_unit_gain(const Bank& bank) {
  for (const auto& kernel : bank) {
    int sum = 0;
    for (const int tap : kernel) sum += tap;
    if (sum != 1 << kFilterBits) return false;
  }
  return true;
}
static_assert(has_unit_gain(sub_pel_filters_8) && has_unit_gain(sub_pel_filters_8smooth) &&
              has_unit_gain(sub_pel_filters_8sharp) && has_unit_gain(bilinear_filters) &&
              has_unit_gain(sub_pel_filters_temporalfilter_12));

// Enough for the first pass of a 64-row block at step 32 under the longest filter.
constexpr int kIntermediateRows = 160;

// The step of the direction that a one-pass kernel does not filter.
constexpr int kNoStep = -1;

// How many samples a filter reads before the integer position.
constexpr int taps_before(const InterpFilterParams& filter) { return filter.taps / 2 - 1; }

// The value at `position` (1/16 pel) of the line that starts at `line` and has a sample every
// `pitch` bytes.
inline uint8_t interpolate(const uint8_t* line, ptrdiff_t pitch, int position,
                           const InterpFilterParams& filter) {
  // Splits the position into a whole sample and a phase. With 8 taps, position 37 is sample 2 at
  // phase 5, and the samples read are -1 to 6, so the caller must have readable pixels on both
  // sides of the block.
  const uint8_t* samples = line + ((position >> kSubpelBits) - taps_before(filter)) * pitch;
  const int16_t* kernel = kernel_at_phase(filter, position & kSubpelMask);
  int sum = 0;
  for (int k = 0; k < filter.taps; ++k) sum += kernel[k] * samples[k * pitch];
  return clip_pixel(round_shift(sum, kFilterBits));
}

// Averaging reads the destination, so the first prediction must already be there: 10 in place and
// 14 coming in give 12.
inline void put_pixel(uint8_t& dst, uint8_t value, bool average) {
  dst = average ? static_cast<uint8_t>(round_shift(dst + value, 1)) : value;
}

void copy_block(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int width,
                int height, bool average) {
  for (int y = 0; y < height; ++y, src += src_stride, dst += dst_stride) {
    if (average) {
      for (int x = 0; x < width; ++x) put_pixel(dst[x], src[x], true);
    } else {
      std::memcpy(dst, src, width);
    }
  }
}

}  // namespace

void zq5_convolve_init_c() {}

// Each position is computed from x and not accumulated. With phase 8 and step 32, pixel 3 lies at
// 104, which is sample 6 at phase 8.
void zq5_convolve_horiz_c(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
                          int width, int height, InterpFilterParams filter, int phase, int step,
                          int average) {
  for (int y = 0; y < height; ++y, src += src_stride, dst += dst_stride) {
    for (int x = 0; x < width; ++x) {
      put_pixel(dst[x], interpolate(src, 1, phase + x * step, filter), average);
    }
  }
}

void zq5_convolve_vert_c(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
                         int width, int height, InterpFilterParams filter, int phase, int step,
                         int average) {
  // `src` stays on the first row, unlike in the horizontal pass, because y already enters through
  // the position. Advancing it as well would count the rows twice.
  for (int y = 0; y < height; ++y, dst += dst_stride) {
    for (int x = 0; x < width; ++x) {
      put_pixel(dst[x], interpolate(src + x, src_stride, phase + y * step, filter), average);
    }
  }
}

void zq5_convolve_horiz_facade(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
                               int width, int height, InterpFilterParams filter, int phase,
                               int step, int average) {
  // The 8-tap functions have separate entry points for averaging and take kernels for both
  // directions. The unused direction gets a null kernel and kNoStep.
  if (filter.taps == kSubpelTaps) {
    const ConvolveFn convolve = average ? vek_convolve8_avg_horiz : vek_convolve8_horiz;
    convolve(src, src_stride, dst, dst_stride, kernel_at_phase(filter, phase), step, nullptr,
             kNoStep, width, height);
  } else {
    zq5_convolve_horiz(src, src_stride, dst, dst_stride, width, height, filter, phase, step,
                       average);
  }
}

void zq5_convolve_vert_facade(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
                              int width, int height, InterpFilterParams filter, int phase, int step,
                              int average) {
  // The column kernel and its step go in the second pair of arguments here; the row pair is the
  // unused one.
  if (filter.taps == kSubpelTaps) {
    const ConvolveFn convolve = average ? vek_convolve8_avg_vert : vek_convolve8_vert;
    convolve(src, src_stride, dst, dst_stride, nullptr, kNoStep, kernel_at_phase(filter, phase),
             step, width, height);
  } else {
    zq5_convolve_vert(src, src_stride, dst, dst_stride, width, height, filter, phase, step,
                      average);
  }
}

void zq5_convolve(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int width,
                  int height, InterpFilterKind kind, int phase_x, int step_x, int phase_y,
                  int step_y, int average) {
  const InterpFilterParams filter = zq5_get_interp_filter_params(kind);
  // Phase 0 alone does not allow a copy. At step 20 the second pixel falls on phase 4, and at step
  // 32 every other sample has to be skipped.
  const bool filters_x = phase_x != 0 || step_x != kUnitStep;
  const bool filters_y = phase_y != 0 || step_y != kUnitStep;

  if (!filters_x && !filters_y) {
    copy_block(src, src_stride, dst, dst_stride, width, height, average);
  } else if (!filters_y) {
    zq5_convolve_horiz_facade(src, src_stride, dst, dst_stride, width, height, filter, phase_x,
                              step_x, average);
  } else if (!filters_x) {
    zq5_convolve_vert_facade(src, src_stride, dst, dst_stride, width, height, filter, phase_y,
                             step_y, average);
  } else {
    alignas(32) uint8_t intermediate[kIntermediateRows][kMaxConvolveSize];
    // The integer row of the last output line, plus one filter length. Height 8, step 16 and phase
    // 8 under 8 taps need 7 + 8 = 15 rows. The largest case, height 64, step 32 and phase 15 under
    // 12 taps, needs 126 + 12 = 138, which fits the buffer.
    const int rows = (((height - 1) * step_y + phase_y) >> kSubpelBits) + filter.taps;
    const int rows_above = taps_before(filter);
    // Starts above the block so that the vertical filter has its leading rows. This pass must not
    // average: the buffer is uninitialised, and the destination is to be blended just once, by the
    // second pass.
    zq5_convolve_horiz_facade(src - rows_above * src_stride, src_stride, intermediate[0],
                              kMaxConvolveSize, width, rows, filter, phase_x, step_x, false);
    // Row `rows_above` of the buffer corresponds to the first row of `src`; the vertical pass
    // reaches back from there to row 0.
    zq5_convolve_vert_facade(intermediate[rows_above], kMaxConvolveSize, dst, dst_stride, width,
                             height, filter, phase_y, step_y, average);
  }
}

}  // namespace vek
