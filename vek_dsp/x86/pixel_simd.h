// Loads, stores and byte-lane arithmetic for the SIMD kernels that work on pixels, on top of the
// 16-bit lane operations of the transforms. Pixels may lie at any address. What is available
// follows the including file's -m flag, so everything here has internal linkage.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vek_dsp/x86/txfm_simd.h"

// Pixel kernels rely on flattening as the transforms do: their small arrays must become registers.
#define VEK_SIMD_INLINE VEK_TXFM_INLINE
#define VEK_SIMD_UNROLL VEK_TXFM_UNROLL

namespace {

// Exactly N pixels (2, 4, 8 or 16) into the first bytes of a vector; the others are zero.
template <int N>
VEK_SIMD_INLINE Vec128 load_pixels(const uint8_t* source) {
  if constexpr (N == 16) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
  } else if constexpr (N == 8) {
    return _mm_loadu_si64(source);
  } else {
    static_assert(N == 2 || N == 4);
    int32_t word = 0;
    std::memcpy(&word, source, N);
    return _mm_cvtsi32_si128(word);
  }
}

// Exactly the first N bytes (2, 4, 8 or 16).
template <int N>
VEK_SIMD_INLINE void store_pixels(uint8_t* dest, Vec128 x) {
  if constexpr (N == 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest), x);
  } else if constexpr (N == 8) {
    _mm_storeu_si64(dest, x);
  } else {
    static_assert(N == 2 || N == 4);
    const int32_t word = _mm_cvtsi128_si32(x);
    std::memcpy(dest, &word, N);
  }
}

// Bytes 8 to 15.
VEK_SIMD_INLINE void store_high_pixels(uint8_t* dest, Vec128 x) {
  _mm_storeh_pi(reinterpret_cast<__m64*>(dest), _mm_castsi128_ps(x));
}

// N pixels (4 or 8) of two rows, one after the other.
template <int N>
VEK_SIMD_INLINE Vec128 load_two_rows(const uint8_t* source, ptrdiff_t stride) {
  static_assert(N == 4 || N == 8);
  const Vec128 first = load_pixels<N>(source);
  const Vec128 second = load_pixels<N>(source + stride);
  return N == 4 ? interleave_low32(first, second) : interleave_low64(first, second);
}

// Byte lanes are unsigned unless the name says otherwise.

VEK_SIMD_INLINE Vec128 splat8(int value) { return _mm_set1_epi8(static_cast<char>(value)); }
VEK_SIMD_INLINE Vec128 interleave_low8(Vec128 a, Vec128 b) { return _mm_unpacklo_epi8(a, b); }
VEK_SIMD_INLINE Vec128 interleave_high8(Vec128 a, Vec128 b) { return _mm_unpackhi_epi8(a, b); }
VEK_SIMD_INLINE Vec128 add8_saturated(Vec128 a, Vec128 b) { return _mm_adds_epu8(a, b); }
VEK_SIMD_INLINE Vec128 sub8_saturated(Vec128 a, Vec128 b) { return _mm_subs_epu8(a, b); }
VEK_SIMD_INLINE Vec128 max8(Vec128 a, Vec128 b) { return _mm_max_epu8(a, b); }
// (a + b + 1) >> 1.
VEK_SIMD_INLINE Vec128 average8(Vec128 a, Vec128 b) { return _mm_avg_epu8(a, b); }
VEK_SIMD_INLINE Vec128 abs_diff8(Vec128 a, Vec128 b) {
  return sub8_saturated(a, b) | sub8_saturated(b, a);
}
// The 16-bit lanes of `a`, then those of `b`, clamped to 0..255.
VEK_SIMD_INLINE Vec128 pack_pixels(Vec128 a, Vec128 b) { return _mm_packus_epi16(a, b); }

// Bytes 8 to 15 in both halves.
VEK_SIMD_INLINE Vec128 high_half(Vec128 x) { return _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 2, 3, 2)); }

// `a` in the bytes where `mask` is all ones, `b` where it is zero.
VEK_SIMD_INLINE Vec128 select8(Vec128 mask, Vec128 a, Vec128 b) {
#ifdef __SSE4_1__
  return _mm_blendv_epi8(b, a, mask);
#else
  return b ^ ((a ^ b) & mask);
#endif
}

#ifdef __SSSE3__
VEK_SIMD_INLINE Vec128 shuffle8(Vec128 x, Vec128 indices) { return _mm_shuffle_epi8(x, indices); }
// Pixels times signed 8-bit factors; each two neighbouring products add up in a saturated lane.
VEK_SIMD_INLINE Vec128 multiply_add8(Vec128 pixels, Vec128 factors) {
  return _mm_maddubs_epi16(pixels, factors);
}
// (x + 2^(bits - 1)) >> bits in 16-bit lanes, without overflow.
VEK_SIMD_INLINE Vec128 round_shift_exact16(Vec128 x, int bits) {
  return _mm_mulhrs_epi16(x, splat16<Vec128>(1 << (15 - bits)));
}
#endif

#ifdef __AVX2__
VEK_SIMD_INLINE Vec256 load_32_pixels(const uint8_t* source) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
}
VEK_SIMD_INLINE Vec256 join_halves(Vec128 low, Vec128 high) { return _mm256_set_m128i(high, low); }
VEK_SIMD_INLINE Vec128 low_half(Vec256 x) { return _mm256_castsi256_si128(x); }
VEK_SIMD_INLINE Vec128 high_half(Vec256 x) { return _mm256_extracti128_si256(x, 1); }

// 16 pixels of two rows, one row in each half.
VEK_SIMD_INLINE Vec256 load_two_rows_of_16(const uint8_t* source, ptrdiff_t stride) {
  return join_halves(load_pixels<16>(source), load_pixels<16>(source + stride));
}

VEK_SIMD_INLINE Vec256 interleave_low8(Vec256 a, Vec256 b) { return _mm256_unpacklo_epi8(a, b); }
VEK_SIMD_INLINE Vec256 interleave_high8(Vec256 a, Vec256 b) { return _mm256_unpackhi_epi8(a, b); }
VEK_SIMD_INLINE Vec256 average8(Vec256 a, Vec256 b) { return _mm256_avg_epu8(a, b); }
VEK_SIMD_INLINE Vec256 pack_pixels(Vec256 a, Vec256 b) { return _mm256_packus_epi16(a, b); }
VEK_SIMD_INLINE Vec256 shuffle8(Vec256 x, Vec256 indices) {
  return _mm256_shuffle_epi8(x, indices);
}
VEK_SIMD_INLINE Vec256 multiply_add8(Vec256 pixels, Vec256 factors) {
  return _mm256_maddubs_epi16(pixels, factors);
}
VEK_SIMD_INLINE Vec256 round_shift_exact16(Vec256 x, int bits) {
  return _mm256_mulhrs_epi16(x, splat16<Vec256>(1 << (15 - bits)));
}
#endif

// Bytes 0-7, or 8-15, of every 128-bit half in 16-bit lanes.
template <typename V>
VEK_SIMD_INLINE V widen_low8(V x) {
  return interleave_low8(x, V{});
}

template <typename V>
VEK_SIMD_INLINE V widen_high8(V x) {
  return interleave_high8(x, V{});
}

}  // namespace
