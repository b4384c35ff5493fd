// Filtering with 8-bit taps, two to a multiplication, for SSSE3 and AVX2: filters of 2, 6, 8 and 12
// taps over strips, two rows at a time. It has internal linkage because files for both include it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek_dsp/x86/convolve_simd.h"

namespace vek {

namespace {

// Each vector repeats two neighbouring taps. A 6-tap filter is held at half scale.
template <typename V, int Taps>
struct TapPairs {
  static constexpr int kCount = Taps / 2;
  static constexpr int kBits = Taps == 6 ? kFilterBits - 1 : kFilterBits;

  V pair[kCount];
};

// The same 128 bits in every half.
template <typename V>
VEK_SIMD_INLINE V repeat_halves(Vec128 x) {
  if constexpr (sizeof(V) == sizeof(Vec128)) {
    return x;
  } else {
    return V{x[0], x[1], x[0], x[1]};
  }
}

// Bytes `first` and `first + 1` in every 16-bit lane.
template <typename V>
VEK_SIMD_INLINE V repeat_pair(V bytes, int first) {
  return shuffle8(bytes, splat16<V>(first | (first + 1) << 8));
}

// The middle `Taps` taps of an 8-tap kernel.
template <typename V, int Taps>
VEK_SIMD_INLINE TapPairs<V, Taps> pair_taps(const int16_t* filter) {
  Vec128 words = load_unaligned<Vec128>(filter);
  if (Taps == 6) words = shift_right16(words, 1);
  const V bytes = repeat_halves<V>(_mm_packs_epi16(words, words));
  TapPairs<V, Taps> taps;
  VEK_SIMD_UNROLL
  for (int k = 0; k < taps.kCount; ++k) {
    taps.pair[k] = repeat_pair(bytes, (kSubpelTaps - Taps) / 2 + 2 * k);
  }
  return taps;
}

// Adds up the products of `Count` tap pairs. Only the last addition may saturate, for then the
// pixel is 255 anyway, so the two pairs that hold the large centre taps meet last.
template <int Count, typename V>
VEK_SIMD_INLINE V sum_products(const V* p) {
  if constexpr (Count == 1) {
    return p[0];
  } else if constexpr (Count == 3) {
    return add16(add16(p[0], p[2]), p[1]);
  } else if constexpr (Count == 4) {
    return add16_saturated(add16_saturated(p[0], p[2]), add16_saturated(p[1], p[3]));
  } else {
    static_assert(Count == 6);
    const V outer = add16(add16(p[0], p[1]), add16(p[4], p[5]));
    return add16_saturated(add16_saturated(outer, _mm_min_epi16(p[2], p[3])),
                           _mm_max_epi16(p[2], p[3]));
  }
}

// The filtered values in 16-bit lanes, not yet clamped. `pixels_under(k)` gives each lane's two
// pixels under tap pair k.
template <typename V, int Taps, typename PixelsUnder>
VEK_SIMD_INLINE V apply_taps(const TapPairs<V, Taps>& taps, PixelsUnder pixels_under) {
  V products[Taps / 2];
  VEK_SIMD_UNROLL
  for (int k = 0; k < taps.kCount; ++k) products[k] = multiply_add8(pixels_under(k), taps.pair[k]);
  return round_shift_exact16(sum_products<Taps / 2>(products), taps.kBits);
}

// The filtered pixels of one step, each row from the first byte of its vector on.
struct TwoRows {
  Vec128 first, second;
};

// A last row on its own is filtered as two rows at pitch 0. The first is therefore written last,
// and both are read before either is written.
template <int Width, Output Out>
VEK_SIMD_INLINE void put_two_rows(uint8_t* dst, ptrdiff_t pitch, TwoRows rows) {
  if constexpr (Out == kAverage) {
    rows = {average8(rows.first, load_pixels<Width>(dst)),
            average8(rows.second, load_pixels<Width>(dst + pitch))};
  }
  store_pixels<Width>(dst + pitch, rows.second);
  store_pixels<Width>(dst, rows.first);
}

// How two rows of a strip lie in vectors. Each layout gives:
//   across(src, pitch, taps)     the two rows filtered horizontally;
//   interleave(src, down, next)  the pixel pairs of the rows at `src` and `src + down`, for the
//                                first output row, and of that row and the one `next` further, for
//                                the second, in kParts vectors;
//   pack(values)                 the two rows out of the kParts vectors filtered from such pairs.
template <typename V, int Width>
struct StripLayout;

template <typename V, int Parts>
struct RowPairs {
  V part[Parts];
};

// Horizontal loads start under the first tap. A 6-tap filter starts where its 8-tap form does, so
// that it reads no further to the right.
template <int Taps>
constexpr int kSkippedTaps = Taps == 6 ? 1 : 0;
template <int Taps>
constexpr int kLoadStart = -taps_before(Taps) - kSkippedTaps<Taps>;

// Shuffle indices for the pixel pairs of eight neighbouring outputs, from byte `first` on.
template <typename V>
VEK_SIMD_INLINE V sliding_pairs(int first) {
  const Vec128 from_zero = _mm_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8);
  return repeat_halves<V>(_mm_add_epi8(from_zero, splat8(first)));
}

// Both rows share one vector.
template <>
struct StripLayout<Vec128, 4> {
  static constexpr int kParts = 1;

  template <int Taps>
  VEK_SIMD_INLINE static TwoRows across(const uint8_t* src, ptrdiff_t pitch,
                                        const TapPairs<Vec128, Taps>& taps) {
    const Vec128 from_zero = _mm_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 8, 9, 9, 10, 10, 11, 11, 12);
    const Vec128 values = apply_taps(taps, [&](int k) {
      const int tap = kSkippedTaps<Taps> + 2 * k;
      const Vec128 rows = load_two_rows<8>(src + kLoadStart<Taps> + tap / 4 * 4, pitch);
      return shuffle8(rows, _mm_add_epi8(from_zero, splat8(tap % 4)));
    });
    return pack(&values);
  }

  VEK_SIMD_INLINE static RowPairs<Vec128, kParts> interleave(const uint8_t* src, ptrdiff_t down,
                                                             ptrdiff_t next) {
    return {interleave_low8(load_two_rows<4>(src, down), load_two_rows<4>(src + down, next))};
  }

  VEK_SIMD_INLINE static TwoRows pack(const Vec128* values) {
    const Vec128 pixels = pack_pixels(values[0], values[0]);
    return {pixels, shift_right_unsigned64(pixels, 32)};
  }
};

// One vector for each row.
template <>
struct StripLayout<Vec128, 8> {
  static constexpr int kParts = 2;

  template <int Taps>
  VEK_SIMD_INLINE static TwoRows across(const uint8_t* src, ptrdiff_t pitch,
                                        const TapPairs<Vec128, Taps>& taps) {
    const Vec128 values[kParts] = {across_row(src, taps), across_row(src + pitch, taps)};
    return pack(values);
  }

  template <int Taps>
  VEK_SIMD_INLINE static Vec128 across_row(const uint8_t* src, const TapPairs<Vec128, Taps>& taps) {
    return apply_taps(taps, [&](int k) {
      const int tap = kSkippedTaps<Taps> + 2 * k;
      const int start = tap < 8 ? 0 : 4;  // One load covers eight taps.
      const Vec128 row = load_pixels<16>(src + kLoadStart<Taps> + start);
      return shuffle8(row, sliding_pairs<Vec128>(tap - start));
    });
  }

  VEK_SIMD_INLINE static RowPairs<Vec128, kParts> interleave(const uint8_t* src, ptrdiff_t down,
                                                             ptrdiff_t next) {
    const Vec128 middle = load_pixels<8>(src + down);
    return {interleave_low8(load_pixels<8>(src), middle),
            interleave_low8(middle, load_pixels<8>(src + down + next))};
  }

  VEK_SIMD_INLINE static TwoRows pack(const Vec128* values) {
    const Vec128 pixels = pack_pixels(values[0], values[1]);
    return {pixels, high_half(pixels)};
  }
};

// Two vectors for each row.
template <>
struct StripLayout<Vec128, 16> {
  static constexpr int kParts = 4;

  template <int Taps>
  VEK_SIMD_INLINE static TwoRows across(const uint8_t* src, ptrdiff_t pitch,
                                        const TapPairs<Vec128, Taps>& taps) {
    return {across_row(src, taps), across_row(src + pitch, taps)};
  }

  // A row as it lies in memory already holds the pixel pairs of every other output.
  template <int Taps>
  VEK_SIMD_INLINE static Vec128 across_row(const uint8_t* src, const TapPairs<Vec128, Taps>& taps) {
    const uint8_t* window = src - taps_before(Taps);
    const Vec128 even = apply_taps(taps, [&](int k) { return load_pixels<16>(window + 2 * k); });
    const Vec128 odd = apply_taps(taps, [&](int k) { return load_pixels<16>(window + 2 * k + 1); });
    return shuffle8(pack_pixels(even, odd),
                    _mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
  }

  VEK_SIMD_INLINE static RowPairs<Vec128, kParts> interleave(const uint8_t* src, ptrdiff_t down,
                                                             ptrdiff_t next) {
    const Vec128 top = load_pixels<16>(src);
    const Vec128 middle = load_pixels<16>(src + down);
    const Vec128 bottom = load_pixels<16>(src + down + next);
    return {interleave_low8(top, middle), interleave_high8(top, middle),
            interleave_low8(middle, bottom), interleave_high8(middle, bottom)};
  }

  VEK_SIMD_INLINE static TwoRows pack(const Vec128* values) {
    return {pack_pixels(values[0], values[1]), pack_pixels(values[2], values[3])};
  }
};

#ifdef __AVX2__
// One row in each half; columns 0-7 in one vector and 8-15 in the other.
template <>
struct StripLayout<Vec256, 16> {
  static constexpr int kParts = 2;

  template <int Taps>
  VEK_SIMD_INLINE static TwoRows across(const uint8_t* src, ptrdiff_t pitch,
                                        const TapPairs<Vec256, Taps>& taps) {
    Vec256 values[kParts];
    VEK_SIMD_UNROLL
    for (int part = 0; part < kParts; ++part) {
      const Vec256 rows = load_two_rows_of_16(src + kLoadStart<Taps> + 8 * part, pitch);
      values[part] = apply_taps(taps, [&](int k) {
        return shuffle8(rows, sliding_pairs<Vec256>(kSkippedTaps<Taps> + 2 * k));
      });
    }
    return pack(values);
  }

  VEK_SIMD_INLINE static RowPairs<Vec256, kParts> interleave(const uint8_t* src, ptrdiff_t down,
                                                             ptrdiff_t next) {
    const Vec256 upper = load_two_rows_of_16(src, down);
    const Vec256 lower = load_two_rows_of_16(src + down, next);
    return {interleave_low8(upper, lower), interleave_high8(upper, lower)};
  }

  VEK_SIMD_INLINE static TwoRows pack(const Vec256* values) {
    const Vec256 pixels = pack_pixels(values[0], values[1]);
    return {low_half(pixels), high_half(pixels)};
  }
};
#endif

// `src` lies under the first output in both functions.

template <int Width, Output Out, typename V, int Taps>
VEK_SIMD_INLINE void filter_across(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst,
                                   ptrdiff_t dst_pitch, uint32_t height, TapPairs<V, Taps> taps) {
  using Layout = StripLayout<V, Width>;
  for (; height >= 2; height -= 2, src += 2 * src_pitch, dst += 2 * dst_pitch) {
    put_two_rows<Width, Out>(dst, dst_pitch, Layout::across(src, src_pitch, taps));
  }
  if (height) put_two_rows<Width, Out>(dst, 0, Layout::across(src, 0, taps));
}

// The interleaved rows under the taps. Moving on by two rows renews only the last pair.
template <typename V, int Width, int Taps>
class RowWindow {
 public:
  VEK_SIMD_INLINE RowWindow(const uint8_t* first_row, ptrdiff_t pitch)
      : next_row_(first_row), pitch_(pitch) {
    VEK_SIMD_UNROLL
    for (int k = 0; k < kLast; ++k, next_row_ += 2 * pitch) {
      pairs_[k] = Layout::interleave(next_row_, pitch, pitch);
    }
  }

  // Unless `both` are wanted, the second row is void and nothing is read for it.
  VEK_SIMD_INLINE TwoRows filter_next_rows(const TapPairs<V, Taps>& taps, bool both) {
    pairs_[kLast] = Layout::interleave(next_row_, pitch_, both ? pitch_ : 0);
    next_row_ += 2 * pitch_;
    V values[Layout::kParts];
    VEK_SIMD_UNROLL
    for (int part = 0; part < Layout::kParts; ++part) {
      values[part] = apply_taps(taps, [&](int k) { return pairs_[k].part[part]; });
    }
    VEK_SIMD_UNROLL
    for (int k = 0; k < kLast; ++k) pairs_[k] = pairs_[k + 1];
    return Layout::pack(values);
  }

 private:
  using Layout = StripLayout<V, Width>;
  static constexpr int kLast = Taps / 2 - 1;

  RowPairs<V, Layout::kParts> pairs_[kLast + 1];
  const uint8_t* next_row_;
  ptrdiff_t pitch_;
};

template <int Width, Output Out, typename V, int Taps>
VEK_SIMD_INLINE void filter_down(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst,
                                 ptrdiff_t dst_pitch, uint32_t height, TapPairs<V, Taps> taps) {
  RowWindow<V, Width, Taps> window(src - taps_before(Taps) * src_pitch, src_pitch);
  for (; height >= 2; height -= 2, dst += 2 * dst_pitch) {
    put_two_rows<Width, Out>(dst, dst_pitch, window.filter_next_rows(taps, true));
  }
  if (height) put_two_rows<Width, Out>(dst, 0, window.filter_next_rows(taps, false));
}

// The strips of filter_block1d() in vectors of type V.
template <typename V, int Width, Direction Dir, int Taps, Output Out>
struct TapPairStrip {
  VEK_SIMD_INLINE static void filter(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst,
                                     ptrdiff_t dst_pitch, uint32_t height, const int16_t* kernel) {
    const TapPairs<V, Taps> taps = pair_taps<V, Taps>(kernel);
    if constexpr (Dir == kHorizontal) {
      filter_across<Width, Out>(src, src_pitch, dst, dst_pitch, height, taps);
    } else {
      filter_down<Width, Out>(src, src_pitch, dst, dst_pitch, height, taps);
    }
  }
};

}  // namespace

}  // namespace vek
