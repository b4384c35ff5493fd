// The SSSE3 convolution at any step, where every column and row has a phase of its own.

#include "vek_dsp/x86/tap_pairs_simd.h"

namespace vek {

namespace {

constexpr int kPitch = kMaxConvolveSize;  // Of the first pass.
constexpr int kGroup = 8;                 // Columns filtered together.
constexpr int kPairs = kSubpelTaps / 2;

// The positions of one direction, in 1/16 pel.
struct Sampling {
  const SubpelKernel* bank;
  int start;
  int step;

  int pixel(int index) const { return (start + index * step) >> kSubpelBits; }
  int phase(int index) const { return (start + index * step) & kSubpelMask; }
};

// Eight columns from `x` on; those past the width repeat the last one. The taps are negated, as
// the whole-pel tap of 128 fits a signed byte only so, and the rounding turns the sign back.
void filter_column_group(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, Sampling across,
                         int x, int width, int rows) {
  int window_start[kGroup];
  Vec128 columns[kGroup];
  VEK_SIMD_UNROLL
  for (int i = 0; i < kGroup; ++i) {
    const int column = x + i < width ? x + i : width - 1;
    window_start[i] = across.pixel(column) - kSubpelCentreTap;
    const Vec128 negated = sub16(Vec128{}, load_aligned(across.bank[across.phase(column)]));
    columns[i] = _mm_packs_epi16(negated, negated);
  }
  Vec128 taps[kGroup];  // A column to a lane; only the first kPairs matter.
  transpose_8x8(columns, taps);

  const Vec128 minus_unit = splat16<Vec128>(-(1 << (15 - kFilterBits)));
  for (; rows > 0; --rows, src += src_stride, dst += kPitch) {
    VEK_SIMD_UNROLL
    for (int i = 0; i < kGroup; ++i) columns[i] = load_pixels<kSubpelTaps>(src + window_start[i]);
    Vec128 products[kGroup];
    transpose_8x8(columns, products);
    VEK_SIMD_UNROLL
    for (int k = 0; k < kPairs; ++k) products[k] = multiply_add8(products[k], taps[k]);
    const Vec128 values = multiply_fraction16(sum_products<kPairs>(products), minus_unit);
    store_pixels<kGroup>(dst + x, pack_pixels(values, values));
  }
}

// One output row from the eight rows at `window`, in units of `Unit` columns.
template <int Unit>
VEK_SIMD_INLINE void filter_row(const uint8_t* window, uint8_t* dst, const int16_t* kernel,
                                int width) {
  const auto taps = pair_taps<Vec128, kSubpelTaps>(kernel);
  for (int x = 0; x < width; x += Unit) {
    const auto row = [&](int tap) { return load_pixels<Unit>(window + tap * kPitch + x); };
    const Vec128 low =
        apply_taps(taps, [&](int k) { return interleave_low8(row(2 * k), row(2 * k + 1)); });
    const Vec128 high =
        apply_taps(taps, [&](int k) { return interleave_high8(row(2 * k), row(2 * k + 1)); });
    store_pixels<Unit>(dst + x, pack_pixels(low, Unit > 8 ? high : low));
  }
}

template <int Unit>
void filter_rows(const uint8_t* first_pass, uint8_t* dst, ptrdiff_t dst_stride, Sampling down,
                 int width, int height) {
  for (int y = 0; y < height; ++y, dst += dst_stride) {
    const uint8_t* window = first_pass + down.pixel(y) * kPitch;
    if (down.phase(y) != 0) {
      filter_row<Unit>(window, dst, down.bank[down.phase(y)], width);
    } else {
      const uint8_t* centre = window + kSubpelCentreTap * kPitch;
      for (int x = 0; x < width; x += Unit) {
        store_pixels<Unit>(dst + x, load_pixels<Unit>(centre + x));
      }
    }
  }
}

// `width` is 4, 8 or a multiple of 16. Only pixels under the taps are read.
void scaledconvolve2d(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                      Sampling across, Sampling down, int width, int height) {
  alignas(16) uint8_t first_pass[kMaxConvolveRows * kPitch];
  const int rows = down.pixel(height - 1) + kSubpelTaps;
  for (int x = 0; x < width; x += kGroup) {
    filter_column_group(src - kSubpelCentreTap * src_stride, src_stride, first_pass, across, x,
                        width, rows);
  }
  const auto filter = width >= 16 ? filter_rows<16> : width == 8 ? filter_rows<8> : filter_rows<4>;
  filter(first_pass, dst, dst_stride, down, width, height);
}

}  // namespace

void vek_scaled_2d_ssse3(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                         ptrdiff_t dst_stride, const int16_t* filter_x, int step_x,
                         const int16_t* filter_y, int step_y, int width, int height) {
  scaledconvolve2d(src, src_stride, dst, dst_stride,
                   {kernel_bank(filter_x), kernel_phase(filter_x), step_x},
                   {kernel_bank(filter_y), kernel_phase(filter_y), step_y}, width, height);
}

}  // namespace vek
