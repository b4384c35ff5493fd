// The vector arithmetic of the SIMD transforms: 16-bit lanes, rounded rotations and transposes,
// under the same names for 128 and 256 bits. What is available, and which instructions it takes,
// follows the including file's -m flag, so everything here has internal linkage.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "vek_dsp/txfm_common.h"

namespace {

// Lane operations. Sums wrap unless their name says otherwise, and right shifts are arithmetic.
// Interleaves and packs work on each 128-bit half by itself, so a pack undoes an interleave's
// order.

// __m128i without its aliasing attribute, which a template argument cannot carry.
using Vec128 [[gnu::vector_size(16)]] = long long;

template <typename V>
constexpr int kLanes = sizeof(V) / sizeof(int16_t);

template <typename V>
V splat32(int32_t value);
template <typename V>
V load_unaligned(const int16_t* source);

template <>
VEK_TXFM_INLINE Vec128 splat32<Vec128>(int32_t value) {
  return _mm_set1_epi32(value);
}
template <>
VEK_TXFM_INLINE Vec128 load_unaligned<Vec128>(const int16_t* source) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
}
VEK_TXFM_INLINE Vec128 load_aligned(const int16_t* source) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(source));
}
// Four samples into lanes 0-3; the others are zero.
VEK_TXFM_INLINE Vec128 load_four(const int16_t* source) { return _mm_loadu_si64(source); }
VEK_TXFM_INLINE void store_aligned(int16_t* dest, Vec128 x) {
  _mm_store_si128(reinterpret_cast<__m128i*>(dest), x);
}
VEK_TXFM_INLINE void store_unaligned(int16_t* dest, Vec128 x) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dest), x);
}

VEK_TXFM_INLINE Vec128 add16(Vec128 a, Vec128 b) { return _mm_add_epi16(a, b); }
VEK_TXFM_INLINE Vec128 sub16(Vec128 a, Vec128 b) { return _mm_sub_epi16(a, b); }
VEK_TXFM_INLINE Vec128 add16_saturated(Vec128 a, Vec128 b) { return _mm_adds_epi16(a, b); }
VEK_TXFM_INLINE Vec128 sub16_saturated(Vec128 a, Vec128 b) { return _mm_subs_epi16(a, b); }
VEK_TXFM_INLINE Vec128 multiply_low16(Vec128 a, Vec128 b) { return _mm_mullo_epi16(a, b); }
VEK_TXFM_INLINE Vec128 multiply_high16(Vec128 a, Vec128 b) { return _mm_mulhi_epi16(a, b); }
VEK_TXFM_INLINE Vec128 greater16(Vec128 a, Vec128 b) { return _mm_cmpgt_epi16(a, b); }
VEK_TXFM_INLINE Vec128 add32(Vec128 a, Vec128 b) { return _mm_add_epi32(a, b); }
VEK_TXFM_INLINE Vec128 sub32(Vec128 a, Vec128 b) { return _mm_sub_epi32(a, b); }
VEK_TXFM_INLINE Vec128 multiply_add(Vec128 a, Vec128 b) { return _mm_madd_epi16(a, b); }
VEK_TXFM_INLINE Vec128 pack_saturated(Vec128 a, Vec128 b) { return _mm_packs_epi32(a, b); }
VEK_TXFM_INLINE Vec128 interleave_low16(Vec128 a, Vec128 b) { return _mm_unpacklo_epi16(a, b); }
VEK_TXFM_INLINE Vec128 interleave_high16(Vec128 a, Vec128 b) { return _mm_unpackhi_epi16(a, b); }
VEK_TXFM_INLINE Vec128 interleave_low32(Vec128 a, Vec128 b) { return _mm_unpacklo_epi32(a, b); }
VEK_TXFM_INLINE Vec128 interleave_high32(Vec128 a, Vec128 b) { return _mm_unpackhi_epi32(a, b); }
VEK_TXFM_INLINE Vec128 interleave_low64(Vec128 a, Vec128 b) { return _mm_unpacklo_epi64(a, b); }
VEK_TXFM_INLINE Vec128 interleave_high64(Vec128 a, Vec128 b) { return _mm_unpackhi_epi64(a, b); }
VEK_TXFM_INLINE Vec128 shift_left16(Vec128 x, int bits) { return _mm_slli_epi16(x, bits); }
VEK_TXFM_INLINE Vec128 shift_right16(Vec128 x, int bits) { return _mm_srai_epi16(x, bits); }
VEK_TXFM_INLINE Vec128 shift_right32(Vec128 x, int bits) { return _mm_srai_epi32(x, bits); }

#ifdef __AVX2__
using Vec256 [[gnu::vector_size(32)]] = long long;

template <>
VEK_TXFM_INLINE Vec256 splat32<Vec256>(int32_t value) {
  return _mm256_set1_epi32(value);
}
template <>
VEK_TXFM_INLINE Vec256 load_unaligned<Vec256>(const int16_t* source) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
}
VEK_TXFM_INLINE void store_unaligned(int16_t* dest, Vec256 x) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest), x);
}

VEK_TXFM_INLINE Vec256 add16(Vec256 a, Vec256 b) { return _mm256_add_epi16(a, b); }
VEK_TXFM_INLINE Vec256 sub16(Vec256 a, Vec256 b) { return _mm256_sub_epi16(a, b); }
VEK_TXFM_INLINE Vec256 add16_saturated(Vec256 a, Vec256 b) { return _mm256_adds_epi16(a, b); }
VEK_TXFM_INLINE Vec256 sub16_saturated(Vec256 a, Vec256 b) { return _mm256_subs_epi16(a, b); }
VEK_TXFM_INLINE Vec256 multiply_low16(Vec256 a, Vec256 b) { return _mm256_mullo_epi16(a, b); }
VEK_TXFM_INLINE Vec256 multiply_high16(Vec256 a, Vec256 b) { return _mm256_mulhi_epi16(a, b); }
VEK_TXFM_INLINE Vec256 greater16(Vec256 a, Vec256 b) { return _mm256_cmpgt_epi16(a, b); }
VEK_TXFM_INLINE Vec256 add32(Vec256 a, Vec256 b) { return _mm256_add_epi32(a, b); }
VEK_TXFM_INLINE Vec256 sub32(Vec256 a, Vec256 b) { return _mm256_sub_epi32(a, b); }
VEK_TXFM_INLINE Vec256 multiply_add(Vec256 a, Vec256 b) { return _mm256_madd_epi16(a, b); }
VEK_TXFM_INLINE Vec256 pack_saturated(Vec256 a, Vec256 b) { return _mm256_packs_epi32(a, b); }
VEK_TXFM_INLINE Vec256 interleave_low16(Vec256 a, Vec256 b) { return _mm256_unpacklo_epi16(a, b); }
VEK_TXFM_INLINE Vec256 interleave_high16(Vec256 a, Vec256 b) { return _mm256_unpackhi_epi16(a, b); }
VEK_TXFM_INLINE Vec256 interleave_low32(Vec256 a, Vec256 b) { return _mm256_unpacklo_epi32(a, b); }
VEK_TXFM_INLINE Vec256 interleave_high32(Vec256 a, Vec256 b) { return _mm256_unpackhi_epi32(a, b); }
VEK_TXFM_INLINE Vec256 interleave_low64(Vec256 a, Vec256 b) { return _mm256_unpacklo_epi64(a, b); }
VEK_TXFM_INLINE Vec256 interleave_high64(Vec256 a, Vec256 b) { return _mm256_unpackhi_epi64(a, b); }
VEK_TXFM_INLINE Vec256 shift_left16(Vec256 x, int bits) { return _mm256_slli_epi16(x, bits); }
VEK_TXFM_INLINE Vec256 shift_right16(Vec256 x, int bits) { return _mm256_srai_epi16(x, bits); }
VEK_TXFM_INLINE Vec256 shift_right32(Vec256 x, int bits) { return _mm256_srai_epi32(x, bits); }
#endif

// `even` and `odd` in alternate 16-bit lanes: the multipliers of an interleave.
template <typename V>
VEK_TXFM_INLINE V splat_pair(int even, int odd) {
  return splat32<V>(wrap32(int64_t{odd} * 0x10000 + (even & 0xffff)));
}

template <typename V>
VEK_TXFM_INLINE V splat16(int value) {
  return splat_pair<V>(value, value);
}

// The two kinds of 16-bit sum, as template arguments.
struct Wrapping {
  template <typename V>
  VEK_TXFM_INLINE static V add(V a, V b) {
    return add16(a, b);
  }
  template <typename V>
  VEK_TXFM_INLINE static V sub(V a, V b) {
    return sub16(a, b);
  }
};

struct Saturating {
  template <typename V>
  VEK_TXFM_INLINE static V add(V a, V b) {
    return add16_saturated(a, b);
  }
  template <typename V>
  VEK_TXFM_INLINE static V sub(V a, V b) {
    return sub16_saturated(a, b);
  }
};

// The lanes of one 16-bit vector at 32 bits each: lanes 0-3 of every 128-bit half, and lanes 4-7.
template <typename V>
struct Wide {
  V low, high;
};

template <typename V>
VEK_TXFM_INLINE Wide<V> operator+(Wide<V> a, Wide<V> b) {
  return {add32(a.low, b.low), add32(a.high, b.high)};
}

template <typename V>
VEK_TXFM_INLINE Wide<V> operator-(Wide<V> a, Wide<V> b) {
  return {sub32(a.low, b.low), sub32(a.high, b.high)};
}

template <typename V>
VEK_TXFM_INLINE Wide<V> sign_extend(V x) {
  return {shift_right32(interleave_low16(x, x), 16), shift_right32(interleave_high16(x, x), 16)};
}

// a x ca + b x cb, exactly. Calls on the same a and b share their interleaves once inlined.
template <typename V>
VEK_TXFM_INLINE Wide<V> dot(V a, V b, int ca, int cb) {
  const V pair = splat_pair<V>(ca, cb);
  return {multiply_add(interleave_low16(a, b), pair), multiply_add(interleave_high16(a, b), pair)};
}

// txfm_round() of every 32-bit lane.
template <typename V>
VEK_TXFM_INLINE V round32(V sum) {
  return shift_right32(add32(sum, splat32<V>(kTxfmConstHalf)), kTxfmConstBits);
}

// Rounds sums of products and packs them into 16 bits, saturating.
template <typename V>
VEK_TXFM_INLINE V round_pack(Wide<V> sum) {
  return pack_saturated(round32(sum.low), round32(sum.high));
}

// One output of a rotation: a x ca + b x cb, rounded and saturated.
template <typename V>
VEK_TXFM_INLINE V round_dot(V a, V b, int ca, int cb) {
  return round_pack(dot(a, b, ca, cb));
}

// x x c, rounded, for |c| < 1.0. It equals round_dot() with a zero partner and cannot overflow.
VEK_TXFM_INLINE Vec128 round_multiply(Vec128 x, int c) {
#ifdef __SSSE3__
  return _mm_mulhrs_epi16(x, splat16<Vec128>(2 * c));
#else
  // The result is the high half of x x 4c plus the top bit of the low half. Where 4c wraps in its
  // lane, the high half is off by exactly x.
  const int16_t wrapped = wrap16(4 * c);
  const Vec128 factor = splat16<Vec128>(wrapped);
  const Vec128 product =
      sub16(multiply_high16(x, factor), shift_right16(multiply_low16(x, factor), 15));
  return wrapped == 4 * c ? product : c > 0 ? add16(product, x) : sub16(product, x);
#endif
}

#ifdef __AVX2__
VEK_TXFM_INLINE Vec256 round_multiply(Vec256 x, int c) {
  return _mm256_mulhrs_epi16(x, splat16<Vec256>(2 * c));
}
#endif

// x x sqrt(2), rounded and saturated.
template <typename V>
VEK_TXFM_INLINE V scale_by_sqrt2(V x) {
  const V low = multiply_low16(x, splat16<V>(kTxfmSqrt2));
  const V high = multiply_high16(x, splat16<V>(kTxfmSqrt2));
  return round_pack(Wide<V>{interleave_low16(low, high), interleave_high16(low, high)});
}

// (x + 2^(bits - 1)) >> bits.
template <typename Sum, typename V>
VEK_TXFM_INLINE V round_shift16(V x, int bits) {
  return shift_right16(Sum::add(x, splat16<V>(1 << (bits - 1))), bits);
}

template <typename V>
VEK_TXFM_INLINE V halve_toward_zero(V x) {
  return shift_right16(sub16(x, shift_right16(x, 15)), 1);
}

// (x + 1) >> 2.
template <typename Sum, typename V>
VEK_TXFM_INLINE V quarter(V x) {
  return shift_right16(Sum::add(x, splat16<V>(1)), 2);
}

// (x + 1 + (x < 0)) >> 2: halves go toward zero.
template <typename Sum, typename V>
VEK_TXFM_INLINE V quarter_negative_corrected(V x) {
  return quarter<Sum>(sub16(x, shift_right16(x, 15)));
}

// (x + 1 + (x > 0)) >> 2: halves go away from zero.
template <typename Sum, typename V>
VEK_TXFM_INLINE V quarter_positive_corrected(V x) {
  return quarter<Sum>(Sum::sub(x, greater16(x, V{})));
}

// The exact total of the 16-bit lanes.
template <typename V>
VEK_TXFM_INLINE int32_t horizontal_sum(V x) {
  const V pairs = multiply_add(x, splat16<V>(1));
  Vec128 sum = {pairs[0], pairs[1]};
  if constexpr (kLanes<V> == 16) sum = add32(sum, Vec128{pairs[2], pairs[3]});
  sum = add32(sum, _mm_srli_si128(sum, 8));
  return _mm_cvtsi128_si32(add32(sum, _mm_srli_si128(sum, 4)));
}

// Transposes. `in` and `out` may be the same array.

// A block of two vectors, rows 0 and 1 in the first and rows 2 and 3 in the second.
VEK_TXFM_INLINE void transpose_4x4(const Vec128* in, Vec128* out) {
  const Vec128 even_rows = interleave_low16(in[0], in[1]);
  const Vec128 odd_rows = interleave_high16(in[0], in[1]);
  out[0] = interleave_low16(even_rows, odd_rows);
  out[1] = interleave_high16(even_rows, odd_rows);
}

// Eight vectors; at 256 bits, two blocks side by side, each within its half.
template <typename V>
VEK_TXFM_INLINE void transpose_8x8(const V* in, V* out) {
  V quads[2][4];  // [h][k] holds columns 2k and 2k + 1 of rows 4h to 4h + 3.
  VEK_TXFM_UNROLL
  for (int h = 0; h < 2; ++h) {
    const V* rows = in + 4 * h;
    const V left01 = interleave_low16(rows[0], rows[1]);
    const V right01 = interleave_high16(rows[0], rows[1]);
    const V left23 = interleave_low16(rows[2], rows[3]);
    const V right23 = interleave_high16(rows[2], rows[3]);
    quads[h][0] = interleave_low32(left01, left23);
    quads[h][1] = interleave_high32(left01, left23);
    quads[h][2] = interleave_low32(right01, right23);
    quads[h][3] = interleave_high32(right01, right23);
  }
  VEK_TXFM_UNROLL
  for (int k = 0; k < 4; ++k) {
    out[2 * k] = interleave_low64(quads[0][k], quads[1][k]);
    out[2 * k + 1] = interleave_high64(quads[0][k], quads[1][k]);
  }
}

// In place: `left` holds columns 0-7 of the 16 rows and `right` columns 8-15.
VEK_TXFM_INLINE void transpose_16x16(Vec128* left, Vec128* right) {
  Vec128 top_right[8];
  transpose_8x8(left, left);
  transpose_8x8(right, top_right);
  transpose_8x8(left + 8, right);
  VEK_TXFM_UNROLL
  for (int i = 0; i < 8; ++i) left[8 + i] = top_right[i];
  transpose_8x8(right + 8, right + 8);
}

#ifdef __AVX2__
VEK_TXFM_INLINE void transpose_16x16(const Vec256* in, Vec256* out) {
  Vec256 top[8], bottom[8];
  transpose_8x8(in, top);
  transpose_8x8(in + 8, bottom);
  VEK_TXFM_UNROLL
  for (int i = 0; i < 8; ++i) {
    out[i] = _mm256_permute2x128_si256(top[i], bottom[i], 0x20);
    out[8 + i] = _mm256_permute2x128_si256(top[i], bottom[i], 0x31);
  }
}
#endif

}  // namespace
