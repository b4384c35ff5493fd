/*
 * Builds a packed prediction block by keeping every eighth sample, across and down, of a reference
 * held at eight times the resolution, and can average it with a second prediction. The two entry
 * points fix the averaging at compile time, pick_block turns the width into a group size, and
 * pick_groups walks the rows and stores. Blocks 4 or 8 wide gather 16 pixels from several rows for
 * each store while enough rows remain.
 */
#include "vek_dsp/variance.h"
#include "vek_dsp/x86/pixel_simd.h"

namespace vek {

namespace {

// Samples 0, 8, 16 and 24, in 32-bit lanes.
VEK_SIMD_INLINE Vec128 pick_four(const uint8_t* samples) {
  // The shuffle keeps lanes 0 and 2 of two adjacent loads, which begin at bytes 0, 8, 16 and 24,
  // so it suits no other factor. All 32 bytes are read, seven past the last sample kept.
  static_assert(kUpsampleFactor == 8);
  const __m128 even_lanes =
      _mm_shuffle_ps(_mm_castsi128_ps(load_pixels<16>(samples)),
                     _mm_castsi128_ps(load_pixels<16>(samples + 16)), _MM_SHUFFLE(2, 0, 2, 0));
  // Each lane still carries the three samples after the wanted one; clearing them keeps the value
  // within 255, so the later packs cannot saturate.
  return _mm_castps_si128(even_lanes) & splat32<Vec128>(UINT8_MAX);
}

// N pixels (4, 8 or 16) into the first bytes of a vector.
template <int N>
VEK_SIMD_INLINE Vec128 pick_pixels(const uint8_t* samples) {
  const auto four = [=](int first) {
    return first < N ? pick_four(samples + kUpsampleFactor * first) : Vec128{};
  };
  const Vec128 low = pack_saturated(four(0), four(4));
  return pack_pixels(low, N == 16 ? pack_saturated(four(8), four(12)) : low);
}

// Sixteen pixels of a block 4 or 8 wide, from as many rows as they take. The output is packed, so
// they are consecutive there too.
template <int kWidth>
VEK_SIMD_INLINE Vec128 pick_rows(const uint8_t* ref, ptrdiff_t row_step) {
  if constexpr (kWidth == 4) {
    const auto row = [=](int y) { return pick_four(ref + y * row_step); };
    return pack_pixels(pack_saturated(row(0), row(1)), pack_saturated(row(2), row(3)));
  } else {
    static_assert(kWidth == 8);
    const auto half = [=](int y, int first) {
      return pick_four(ref + y * row_step + kUpsampleFactor * first);
    };
    return pack_pixels(pack_saturated(half(0, 0), half(0, 4)),
                       pack_saturated(half(1, 0), half(1, 4)));
  }
}

template <int kGroup, bool kCompound>
VEK_SIMD_INLINE void pick_groups(uint8_t* dst, const uint8_t* pred, int width, int height,
                                 const uint8_t* ref, ptrdiff_t ref_stride) {
  const ptrdiff_t row_step = kUpsampleFactor * ref_stride;
  ptrdiff_t at = 0;
  int y = 0;
  if constexpr (kGroup < 16) {
    // Narrow blocks fill whole vectors from several rows at once.
    constexpr int kRows = 16 / kGroup;
    // Needs width equal to kGroup. A 4x6 block takes one pass here, and the loop below finishes
    // its last two rows from the same y, ref and at.
    for (; y + kRows <= height; y += kRows, ref += kRows * row_step, at += 16) {
      Vec128 pixels = pick_rows<kGroup>(ref, row_step);
      if constexpr (kCompound) pixels = average8(pixels, load_pixels<16>(pred + at));
      store_pixels<16>(dst + at, pixels);
    }
  }
  for (; y < height; ++y, ref += row_step) {
    // Output rows abut only if width is a multiple of kGroup, since at moves by whole groups.
    for (ptrdiff_t x = 0; x < width; x += kGroup, at += kGroup) {
      Vec128 pixels = pick_pixels<kGroup>(ref + kUpsampleFactor * x);
      if constexpr (kCompound) pixels = average8(pixels, load_pixels<kGroup>(pred + at));
      store_pixels<kGroup>(dst + at, pixels);
    }
  }
}

template <bool kCompound>
VEK_SIMD_INLINE void pick_block(uint8_t* dst, const uint8_t* pred, int width, int height,
                                const uint8_t* ref, int ref_stride) {
  if (width >= 16) {
    pick_groups<16, kCompound>(dst, pred, width, height, ref, ref_stride);
  } else if (width >= 8) {
    pick_groups<8, kCompound>(dst, pred, 8, height, ref, ref_stride);
  } else if (width > 0) {
    pick_groups<4, kCompound>(dst, pred, 4, height, ref, ref_stride);
  }
}

}  // namespace

void vek_upsampled_pred_sse2(uint8_t* dst, int width, int height, const uint8_t* ref,
                             int ref_stride) {
  // A null pred is fine because the load from it is compiled out.
  pick_block<false>(dst, nullptr, width, height, ref, ref_stride);
}

void vek_comp_avg_upsampled_pred_sse2(uint8_t* dst, const uint8_t* pred, int width, int height,
                                      const uint8_t* ref, int ref_stride) {
  pick_block<true>(dst, pred, width, height, ref, ref_stride);
}

}  // namespace vek
