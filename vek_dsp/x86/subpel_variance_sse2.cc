/*
 * Measures blocks from 4x4 to 64x64 against a bilinearly interpolated reference with SSE2 alone.
 * Each block function walks columns of 16, 8 or 4 pixels, and the column kernel picks one filter
 * per direction. Offsets 0 and 4 bypass Filter, whose 16-bit products stand in for the byte
 * multiply-add that comes with SSSE3.
 */
#include "vek_dsp/variance.h"
#include "vek_dsp/x86/subpel_variance_simd.h"

namespace vek {

namespace {

// Per offset, the near tap in every lane and the far tap in every lane.
struct alignas(16) TapLanes {
  // A row fills exactly one 16-byte vector, so the alignment of the struct holds for every row, as
  // the aligned loads in Filter require.
  int16_t near[kSubpelOffsets][kLanes<Vec128>];
  int16_t far[kSubpelOffsets][kLanes<Vec128>];
};

// Offset 3 gets 10 in every near lane and 6 in every far lane.
constexpr TapLanes bilin_filter_m_sse2 = [] {
  TapLanes taps = {};
  for (int offset = 0; offset < kSubpelOffsets; ++offset) {
    for (int16_t& lane : taps.near[offset]) lane = wrap16(near_tap(offset));
    for (int16_t& lane : taps.far[offset]) lane = wrap16(far_tap(offset));
  }
  return taps;
}();

class Filter {
 public:
  // Makes the column loop read one pixel further: a 16x16 block filtered in both directions
  // touches 17x17 reference pixels.
  static constexpr bool kReadsNext = true;

  VEK_SIMD_INLINE explicit Filter(int offset)
      : near_(load_aligned(bilin_filter_m_sse2.near[offset])),
        far_(load_aligned(bilin_filter_m_sse2.far[offset])) {}

  VEK_SIMD_INLINE WideSlice<Vec128> across(Vec128 pixels, Vec128 next) const {
    const auto [even, odd] = widen_slice(pixels);
    // An even pixel's right neighbour is the odd one in the same lane. An odd pixel's is the next
    // even one, found in the odd bytes of `next`, so the last pixel of a row never pairs with the
    // row packed behind it.
    return {between(even, odd), between(odd, widen_slice(next).odd)};
  }

  template <typename Slice>
  VEK_SIMD_INLINE WideSlice<Vec128> down(Slice above, Slice below) const {
    // The rows are still bytes after a whole-pel or half-pel step across, but already wide after
    // across().
    const WideSlice<Vec128> from = widen_slice(above);
    const WideSlice<Vec128> to = widen_slice(below);
    return {between(from.even, to.even), between(from.odd, to.odd)};
  }

 private:
  VEK_SIMD_INLINE Vec128 between(Vec128 from, Vec128 to) const {
    const Vec128 pw_8 = splat16<Vec128>(1 << (kBilinearBits - 1));
    // The taps add up to 16, so the rounded sum is at most 255 * 16 + 8 = 4088 and fits a signed
    // lane. At offset 3, pixels 100 and 50 give (1000 + 300 + 8) >> 4 = 81.
    const Vec128 weighted = add16(multiply_low16(from, near_), multiply_low16(to, far_));
    return shift_right16(add16(weighted, pw_8), kBilinearBits);
  }

  Vec128 near_;
  Vec128 far_;
};

}  // namespace

// Columns of 8 and 4 pack two and four rows into a vector, which is why heights come in multiples
// of 4.
VEK_DEFINE_SUBPEL_COLUMN(vek_sub_pixel_variance16xh_sse2, Vec128, Filter, 16)
VEK_DEFINE_SUBPEL_COLUMN(vek_sub_pixel_variance8xh_sse2, Vec128, Filter, 8)
VEK_DEFINE_SUBPEL_COLUMN(vek_sub_pixel_variance4xh_sse2, Vec128, Filter, 4)

VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance64x64_sse2, 64, 64, 16, sse2)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance64x32_sse2, 64, 32, 16, sse2)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance32x64_sse2, 32, 64, 16, sse2)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance32x32_sse2, 32, 32, 16, sse2)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance32x16_sse2, 32, 16, 16, sse2)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance16x32_sse2, 16, 32, 16, sse2)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance16x16_sse2, 16, 16, 16, sse2)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance16x8_sse2, 16, 8, 16, sse2)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance8x16_sse2, 8, 16, 8, sse2)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance8x8_sse2, 8, 8, 8, sse2)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance8x4_sse2, 8, 4, 8, sse2)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance4x8_sse2, 4, 8, 4, sse2)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance4x4_sse2, 4, 4, 4, sse2)

VEK_DEFINE_SUBPEL_AVG_COLUMN(vek_sub_pixel_avg_variance16xh_sse2, Vec128, Filter, 16)
VEK_DEFINE_SUBPEL_AVG_COLUMN(vek_sub_pixel_avg_variance8xh_sse2, Vec128, Filter, 8)
VEK_DEFINE_SUBPEL_AVG_COLUMN(vek_sub_pixel_avg_variance4xh_sse2, Vec128, Filter, 4)

VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance64x64_sse2, 64, 64, 16, sse2)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance64x32_sse2, 64, 32, 16, sse2)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance32x64_sse2, 32, 64, 16, sse2)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance32x32_sse2, 32, 32, 16, sse2)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance32x16_sse2, 32, 16, 16, sse2)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance16x32_sse2, 16, 32, 16, sse2)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance16x16_sse2, 16, 16, 16, sse2)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance16x8_sse2, 16, 8, 16, sse2)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance8x16_sse2, 8, 16, 8, sse2)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance8x8_sse2, 8, 8, 8, sse2)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance8x4_sse2, 8, 4, 8, sse2)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance4x8_sse2, 4, 8, 4, sse2)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance4x4_sse2, 4, 4, 4, sse2)

}  // namespace vek
