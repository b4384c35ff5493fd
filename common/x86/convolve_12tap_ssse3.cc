// The SSSE3 forms of the described-filter convolution. They serve the 12-tap temporal filter at the
// unit step, for widths of 2, 4, 8 and multiples of 16.

#include <pthread.h>

#include "common/interp_filter.h"
#include "vek_dsp/x86/tap_pairs_simd.h"

namespace vek {

namespace {

constexpr int kTaps = kTemporalFilterTaps;
// Phase 0 is a whole-pixel position and has no table entry, so phase p is found at p - 1.
constexpr int kFractionalPhases = kSubpelPhases - 1;

// The taps as bytes in a row, from byte 0 and from byte 2 on: for the outputs at both those places
// of one load.
struct TapRows {
  Vec128 from_byte[2];
};
using Pairs = TapPairs<Vec128, kTaps>;

// Both are indexed by phase - 1.
TapRows sub_pel_filters_temporalfilter_12_signal_dir[kFractionalPhases];
Pairs sub_pel_filters_temporalfilter_12_ver_signal_dir[kFractionalPhases];

// The one filter that has tables.
constexpr struct {
  InterpFilterKind kind;
  const TapRows* rows;
  const Pairs* pairs;
} temporal_simd_filter = {FILT_TEMPORAL_12TAP, sub_pel_filters_temporalfilter_12_signal_dir,
                          sub_pel_filters_temporalfilter_12_ver_signal_dir};

void build_tables() {
  for (int phase = 1; phase < kSubpelPhases; ++phase) {
    const int16_t* kernel = sub_pel_filters_temporalfilter_12[phase];
    // The pack saturates to signed bytes, so the taps must lie in -128..127 to survive it. Twelve
    // taps leave the top four bytes free.
    const Vec128 bytes = _mm_packs_epi16(load_unaligned<Vec128>(kernel), load_four(kernel + 8));
    // Moving the taps up two bytes lines them up with the output two pixels further on; they then
    // end at byte 13, still inside the register.
    sub_pel_filters_temporalfilter_12_signal_dir[phase - 1] = {bytes, _mm_slli_si128(bytes, 2)};
    // The pair form holds taps 2k and 2k + 1 side by side in each lane, to be multiplied with
    // pixels interleaved the same way.
    for (int k = 0; k < Pairs::kCount; ++k) {
      sub_pel_filters_temporalfilter_12_ver_signal_dir[phase - 1].pair[k] =
          repeat_pair(bytes, 2 * k);
    }
  }
}

// The phase test also guards the tables: phase 0 would index entry -1.
bool has_simd_form(InterpFilterKind kind, int phase, int step) {
  return kind == temporal_simd_filter.kind && phase != 0 && step == kUnitStep;
}

// Four pixels of one row. Each output's products come out side by side and are then transposed.
VEK_SIMD_INLINE Vec128 horiz_w4_ssse3(const uint8_t* src, const TapRows& taps) {
  // Rows 4 to 7 stay zero; they only fill up the 8x8 transpose.
  Vec128 products[8] = {};
  VEK_SIMD_UNROLL
  for (int x = 0; x < 2; ++x) {
    // The window at x serves outputs x and x + 2, so two loads cover four outputs: x = 0 gives 0
    // and 2, x = 1 gives 1 and 3.
    const Vec128 window = load_pixels<16>(src + x - taps_before(kTaps));
    products[x] = multiply_add8(window, taps.from_byte[0]);
    // The taps began one 16-bit lane late, so the products do too. Shifting them down puts pair k
    // in lane k, as in the unshifted rows.
    products[x + 2] = _mm_srli_si128(multiply_add8(window, taps.from_byte[1]), 2);
  }
  // Afterwards row k holds the products of tap pair k for all outputs, one output to a lane, so
  // adding the rows finishes the filter.
  transpose_8x8(products, products);
  const Vec128 values = round_shift_exact16(sum_products<Pairs::kCount>(products), kFilterBits);
  return pack_pixels(values, values);
}

template <Output Out>
void filter_horiz_ssse3(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                        ptrdiff_t dst_stride, int width, int height, int phase) {
  const Pairs& taps = temporal_simd_filter.pairs[phase - 1];
  if (width == 2) {
    for (; height > 0; --height, src += src_stride, dst += dst_stride) {
      // Four pixels are computed and two are stored.
      put_pixels<2, Out>(dst, horiz_w4_ssse3(src, temporal_simd_filter.rows[phase - 1]));
    }
  } else if (width == 4) {
    filter_across<4, Out>(src, src_stride, dst, dst_stride, height, taps);
  } else if (width == 8) {
    filter_across<8, Out>(src, src_stride, dst, dst_stride, height, taps);
  } else {
    // Each pass writes 16 columns, so any width that gets here must be a multiple of 16.
    for (int x = 0; x < width; x += 16) {
      filter_across<16, Out>(src + x, src_stride, dst + x, dst_stride, height, taps);
    }
  }
}

// The window of twelve rows fits the registers for 8 columns, but not for 16.
template <Output Out>
void filter_vert_ssse3(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                       int width, int height, int phase) {
  const Pairs& taps = temporal_simd_filter.pairs[phase - 1];
  if (width == 2) {
    for (; height > 0; --height, src += src_stride, dst += dst_stride) {
      const auto row = [&](int tap) {
        return load_pixels<2>(src + (tap - taps_before(kTaps)) * src_stride);
      };
      // Interleaving rows 2k and 2k + 1 puts the two pixels of a column next to each other,
      // matching the layout of the tap pairs.
      const Vec128 values =
          apply_taps(taps, [&](int k) { return interleave_low8(row(2 * k), row(2 * k + 1)); });
      put_pixels<2, Out>(dst, pack_pixels(values, values));
    }
  } else if (width == 4) {
    filter_down<4, Out>(src, src_stride, dst, dst_stride, height, taps);
  } else {
    // Width 8 takes one pass, and multiples of 16 take two for each 16 columns.
    for (int x = 0; x < width; x += 8) {
      filter_down<8, Out>(src + x, src_stride, dst + x, dst_stride, height, taps);
    }
  }
}

}  // namespace

// Must run before either convolution below takes its SIMD path, since the tables are all zero
// until then. Concurrent and repeated calls are fine: one thread builds the tables and the others
// wait for it.
void zq5_convolve_init_ssse3() {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, build_tables);
}

void zq5_convolve_horiz_ssse3(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
                              int width, int height, InterpFilterParams filter, int phase, int step,
                              int average) {
  // Only the kind of `filter` is examined here; the SIMD path takes its taps from the prepared
  // tables. Other kinds, phase 0 and scaled steps go to the C form, which has the same arguments.
  if (!has_simd_form(filter.kind, phase, step)) {
    return zq5_convolve_horiz_c(src, src_stride, dst, dst_stride, width, height, filter, phase,
                                step, average);
  }
  // Choosing between storing and averaging once per call keeps that test out of the pixel loops.
  const auto pass = average ? filter_horiz_ssse3<kAverage> : filter_horiz_ssse3<kStore>;
  pass(src, src_stride, dst, dst_stride, width, height, phase);
}

void zq5_convolve_vert_ssse3(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
                             int width, int height, InterpFilterParams filter, int phase, int step,
                             int average) {
  if (!has_simd_form(filter.kind, phase, step)) {
    return zq5_convolve_vert_c(src, src_stride, dst, dst_stride, width, height, filter, phase, step,
                               average);
  }
  const auto pass = average ? filter_vert_ssse3<kAverage> : filter_vert_ssse3<kStore>;
  pass(src, src_stride, dst, dst_stride, width, height, phase);
}

}  // namespace vek
