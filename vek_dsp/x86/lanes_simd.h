// The vocabulary of all SIMD kernels: operations on lanes of 16, 32 and 64 bits, under the same
// names for vectors of 128 and 256 bits. What is available, and which instructions it takes,
// follows the including file's -m flag, so everything here has internal linkage.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "vek_dsp/arith.h"
#include "vek_dsp/txfm_common.h"

namespace vek {

// All kernels rely on flattening as the transforms do: their small arrays must become registers.
#define VEK_SIMD_INLINE VEK_TXFM_INLINE
#define VEK_SIMD_UNROLL VEK_TXFM_UNROLL

namespace {

// Sums wrap and right shifts are arithmetic, unless their name says otherwise. Interleaves and
// packs work on each 128-bit half by itself, so a pack undoes an interleave's order.

// __m128i without its aliasing attribute, which a template argument cannot carry.
using Vec128 [[gnu::vector_size(16)]] = long long;

template <typename V>
constexpr int kLanes = sizeof(V) / sizeof(int16_t);

template <typename V>
V splat32(int32_t value);
template <typename V>
V load_unaligned(const int16_t* source);

template <>
VEK_SIMD_INLINE Vec128 splat32<Vec128>(int32_t value) {
  return _mm_set1_epi32(value);
}
template <>
VEK_SIMD_INLINE Vec128 load_unaligned<Vec128>(const int16_t* source) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
}
VEK_SIMD_INLINE Vec128 load_aligned(const int16_t* source) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(source));
}
// Four samples into lanes 0-3; the others are zero.
VEK_SIMD_INLINE Vec128 load_four(const int16_t* source) { return _mm_loadu_si64(source); }
VEK_SIMD_INLINE void store_aligned(int16_t* dest, Vec128 x) {
  _mm_store_si128(reinterpret_cast<__m128i*>(dest), x);
}
VEK_SIMD_INLINE void store_unaligned(int16_t* dest, Vec128 x) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dest), x);
}

VEK_SIMD_INLINE Vec128 add16(Vec128 a, Vec128 b) { return _mm_add_epi16(a, b); }
VEK_SIMD_INLINE Vec128 sub16(Vec128 a, Vec128 b) { return _mm_sub_epi16(a, b); }
VEK_SIMD_INLINE Vec128 add16_saturated(Vec128 a, Vec128 b) { return _mm_adds_epi16(a, b); }
VEK_SIMD_INLINE Vec128 sub16_saturated(Vec128 a, Vec128 b) { return _mm_subs_epi16(a, b); }
VEK_SIMD_INLINE Vec128 multiply_low16(Vec128 a, Vec128 b) { return _mm_mullo_epi16(a, b); }
VEK_SIMD_INLINE Vec128 multiply_high16(Vec128 a, Vec128 b) { return _mm_mulhi_epi16(a, b); }
VEK_SIMD_INLINE Vec128 greater16(Vec128 a, Vec128 b) { return _mm_cmpgt_epi16(a, b); }
VEK_SIMD_INLINE Vec128 add32(Vec128 a, Vec128 b) { return _mm_add_epi32(a, b); }
VEK_SIMD_INLINE Vec128 sub32(Vec128 a, Vec128 b) { return _mm_sub_epi32(a, b); }
VEK_SIMD_INLINE Vec128 multiply_add(Vec128 a, Vec128 b) { return _mm_madd_epi16(a, b); }
VEK_SIMD_INLINE Vec128 pack_saturated(Vec128 a, Vec128 b) { return _mm_packs_epi32(a, b); }
VEK_SIMD_INLINE Vec128 interleave_low16(Vec128 a, Vec128 b) { return _mm_unpacklo_epi16(a, b); }
VEK_SIMD_INLINE Vec128 interleave_high16(Vec128 a, Vec128 b) { return _mm_unpackhi_epi16(a, b); }
VEK_SIMD_INLINE Vec128 interleave_low32(Vec128 a, Vec128 b) { return _mm_unpacklo_epi32(a, b); }
VEK_SIMD_INLINE Vec128 interleave_high32(Vec128 a, Vec128 b) { return _mm_unpackhi_epi32(a, b); }
VEK_SIMD_INLINE Vec128 interleave_low64(Vec128 a, Vec128 b) { return _mm_unpacklo_epi64(a, b); }
VEK_SIMD_INLINE Vec128 interleave_high64(Vec128 a, Vec128 b) { return _mm_unpackhi_epi64(a, b); }
VEK_SIMD_INLINE Vec128 shift_left16(Vec128 x, int bits) { return _mm_slli_epi16(x, bits); }
VEK_SIMD_INLINE Vec128 shift_right16(Vec128 x, int bits) { return _mm_srai_epi16(x, bits); }
VEK_SIMD_INLINE Vec128 shift_right32(Vec128 x, int bits) { return _mm_srai_epi32(x, bits); }
VEK_SIMD_INLINE Vec128 shift_right_unsigned16(Vec128 x, int bits) {
  return _mm_srli_epi16(x, bits);
}
VEK_SIMD_INLINE Vec128 shift_right_unsigned64(Vec128 x, int bits) {
  return _mm_srli_epi64(x, bits);
}
VEK_SIMD_INLINE Vec128 average16(Vec128 a, Vec128 b) { return _mm_avg_epu16(a, b); }
VEK_SIMD_INLINE Vec128 add64(Vec128 a, Vec128 b) { return _mm_add_epi64(a, b); }

// The upper 64 bits in both halves.
VEK_SIMD_INLINE Vec128 high_half(Vec128 x) { return _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 2, 3, 2)); }

// The sum of the 128-bit halves, of which this vector has one.
VEK_SIMD_INLINE Vec128 fold_halves32(Vec128 x) { return x; }
VEK_SIMD_INLINE Vec128 fold_halves64(Vec128 x) { return x; }

#ifdef __SSSE3__
// x times a fraction of 2^15, rounded.
VEK_SIMD_INLINE Vec128 multiply_fraction16(Vec128 x, Vec128 f) { return _mm_mulhrs_epi16(x, f); }
#endif

#ifdef __AVX2__
using Vec256 [[gnu::vector_size(32)]] = long long;

template <>
VEK_SIMD_INLINE Vec256 splat32<Vec256>(int32_t value) {
  return _mm256_set1_epi32(value);
}
template <>
VEK_SIMD_INLINE Vec256 load_unaligned<Vec256>(const int16_t* source) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
}
VEK_SIMD_INLINE void store_unaligned(int16_t* dest, Vec256 x) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest), x);
}

VEK_SIMD_INLINE Vec256 add16(Vec256 a, Vec256 b) { return _mm256_add_epi16(a, b); }
VEK_SIMD_INLINE Vec256 sub16(Vec256 a, Vec256 b) { return _mm256_sub_epi16(a, b); }
VEK_SIMD_INLINE Vec256 add16_saturated(Vec256 a, Vec256 b) { return _mm256_adds_epi16(a, b); }
VEK_SIMD_INLINE Vec256 sub16_saturated(Vec256 a, Vec256 b) { return _mm256_subs_epi16(a, b); }
VEK_SIMD_INLINE Vec256 multiply_low16(Vec256 a, Vec256 b) { return _mm256_mullo_epi16(a, b); }
VEK_SIMD_INLINE Vec256 multiply_high16(Vec256 a, Vec256 b) { return _mm256_mulhi_epi16(a, b); }
VEK_SIMD_INLINE Vec256 greater16(Vec256 a, Vec256 b) { return _mm256_cmpgt_epi16(a, b); }
VEK_SIMD_INLINE Vec256 add32(Vec256 a, Vec256 b) { return _mm256_add_epi32(a, b); }
VEK_SIMD_INLINE Vec256 sub32(Vec256 a, Vec256 b) { return _mm256_sub_epi32(a, b); }
VEK_SIMD_INLINE Vec256 multiply_add(Vec256 a, Vec256 b) { return _mm256_madd_epi16(a, b); }
VEK_SIMD_INLINE Vec256 pack_saturated(Vec256 a, Vec256 b) { return _mm256_packs_epi32(a, b); }
VEK_SIMD_INLINE Vec256 interleave_low16(Vec256 a, Vec256 b) { return _mm256_unpacklo_epi16(a, b); }
VEK_SIMD_INLINE Vec256 interleave_high16(Vec256 a, Vec256 b) { return _mm256_unpackhi_epi16(a, b); }
VEK_SIMD_INLINE Vec256 interleave_low32(Vec256 a, Vec256 b) { return _mm256_unpacklo_epi32(a, b); }
VEK_SIMD_INLINE Vec256 interleave_high32(Vec256 a, Vec256 b) { return _mm256_unpackhi_epi32(a, b); }
VEK_SIMD_INLINE Vec256 interleave_low64(Vec256 a, Vec256 b) { return _mm256_unpacklo_epi64(a, b); }
VEK_SIMD_INLINE Vec256 interleave_high64(Vec256 a, Vec256 b) { return _mm256_unpackhi_epi64(a, b); }
VEK_SIMD_INLINE Vec256 shift_left16(Vec256 x, int bits) { return _mm256_slli_epi16(x, bits); }
VEK_SIMD_INLINE Vec256 shift_right16(Vec256 x, int bits) { return _mm256_srai_epi16(x, bits); }
VEK_SIMD_INLINE Vec256 shift_right32(Vec256 x, int bits) { return _mm256_srai_epi32(x, bits); }
VEK_SIMD_INLINE Vec256 shift_right_unsigned16(Vec256 x, int bits) {
  return _mm256_srli_epi16(x, bits);
}
VEK_SIMD_INLINE Vec256 shift_right_unsigned64(Vec256 x, int bits) {
  return _mm256_srli_epi64(x, bits);
}
VEK_SIMD_INLINE Vec256 average16(Vec256 a, Vec256 b) { return _mm256_avg_epu16(a, b); }
VEK_SIMD_INLINE Vec256 add64(Vec256 a, Vec256 b) { return _mm256_add_epi64(a, b); }
VEK_SIMD_INLINE Vec256 multiply_fraction16(Vec256 x, Vec256 f) { return _mm256_mulhrs_epi16(x, f); }

VEK_SIMD_INLINE Vec128 low_half(Vec256 x) { return _mm256_castsi256_si128(x); }
VEK_SIMD_INLINE Vec128 high_half(Vec256 x) { return _mm256_extracti128_si256(x, 1); }
VEK_SIMD_INLINE Vec128 fold_halves32(Vec256 x) { return add32(low_half(x), high_half(x)); }
VEK_SIMD_INLINE Vec128 fold_halves64(Vec256 x) { return add64(low_half(x), high_half(x)); }
#endif

// `even` and `odd` in alternate 16-bit lanes: the multipliers of an interleave.
template <typename V>
VEK_SIMD_INLINE V splat_pair(int even, int odd) {
  return splat32<V>(wrap32(int64_t{odd} * 0x10000 + (even & 0xffff)));
}

template <typename V>
VEK_SIMD_INLINE V splat16(int value) {
  return splat_pair<V>(value, value);
}

// The two kinds of 16-bit sum, as template arguments.
struct Wrapping {
  template <typename V>
  VEK_SIMD_INLINE static V add(V a, V b) {
    return add16(a, b);
  }
  template <typename V>
  VEK_SIMD_INLINE static V sub(V a, V b) {
    return sub16(a, b);
  }
};

struct Saturating {
  template <typename V>
  VEK_SIMD_INLINE static V add(V a, V b) {
    return add16_saturated(a, b);
  }
  template <typename V>
  VEK_SIMD_INLINE static V sub(V a, V b) {
    return sub16_saturated(a, b);
  }
};

// (x + 2^(bits - 1)) >> bits.
template <typename Sum, typename V>
VEK_SIMD_INLINE V round_shift16(V x, int bits) {
  return shift_right16(Sum::add(x, splat16<V>(1 << (bits - 1))), bits);
}

#ifdef __SSSE3__
// The same without a sum that could overflow.
template <typename V>
VEK_SIMD_INLINE V round_shift_exact16(V x, int bits) {
  return multiply_fraction16(x, splat16<V>(1 << (15 - bits)));
}
#endif

// The total of the 32-bit lanes, modulo 2^32.
template <typename V>
VEK_SIMD_INLINE uint32_t total32(V x) {
  Vec128 sum = fold_halves32(x);
  sum = add32(sum, high_half(sum));
  return _mm_cvtsi128_si32(add32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1))));
}

// The total of the 64-bit lanes, modulo 2^64.
template <typename V>
VEK_SIMD_INLINE uint64_t total64(V x) {
  const Vec128 sum = fold_halves64(x);
  return _mm_cvtsi128_si64(add64(sum, high_half(sum)));
}

// The exact total of the signed 16-bit lanes.
template <typename V>
VEK_SIMD_INLINE int32_t total16(V x) {
  return static_cast<int32_t>(total32(multiply_add(x, splat16<V>(1))));
}

// A vector from each of N rows.
template <int N, typename V>
VEK_SIMD_INLINE void load_rows(const int16_t* source, ptrdiff_t stride, V* rows) {
  VEK_SIMD_UNROLL
  for (int r = 0; r < N; ++r) rows[r] = load_unaligned<V>(source + r * stride);
}

template <int N, typename V>
VEK_SIMD_INLINE void store_rows(const V* rows, int16_t* dest, ptrdiff_t stride) {
  VEK_SIMD_UNROLL
  for (int r = 0; r < N; ++r) store_unaligned(dest + r * stride, rows[r]);
}

// Eight vectors of 16-bit lanes; at 256 bits, two blocks side by side, each within its half. `in`
// and `out` may be the same array.
template <typename V>
VEK_SIMD_INLINE void transpose_8x8(const V* in, V* out) {
  V quads[2][4];  // [h][k] holds columns 2k and 2k + 1 of rows 4h to 4h + 3.
  VEK_SIMD_UNROLL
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
  VEK_SIMD_UNROLL
  for (int k = 0; k < 4; ++k) {
    out[2 * k] = interleave_low64(quads[0][k], quads[1][k]);
    out[2 * k + 1] = interleave_high64(quads[0][k], quads[1][k]);
  }
}

}  // namespace

}  // namespace vek
