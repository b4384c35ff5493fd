// Loads, stores and byte-lane arithmetic for the SIMD kernels that work on pixels, on top of the
// wider lanes' operations. Pixels may lie at any address. What is available
// follows the including file's -m flag, so everything here has internal linkage.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vek_dsp/x86/lanes_simd.h"

namespace vek {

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

// Four pixels of four rows, one after the other.
VEK_SIMD_INLINE Vec128 load_pixels_4x4(const uint8_t* source, ptrdiff_t stride) {
  return interleave_low64(load_two_rows<4>(source, stride),
                          load_two_rows<4>(source + 2 * stride, stride));
}

VEK_SIMD_INLINE void store_pixels_4x4(uint8_t* dest, ptrdiff_t stride, Vec128 pixels) {
  store_pixels<4>(dest, pixels);
  store_pixels<4>(dest + stride, _mm_shuffle_epi32(pixels, 1));
  store_pixels<4>(dest + 2 * stride, _mm_shuffle_epi32(pixels, 2));
  store_pixels<4>(dest + 3 * stride, _mm_shuffle_epi32(pixels, 3));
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
// Each 64-bit lane gets the sum of the absolute differences of its eight bytes.
VEK_SIMD_INLINE Vec128 sad_by_eights(Vec128 a, Vec128 b) { return _mm_sad_epu8(a, b); }
// The 16-bit lanes of `a`, then those of `b`, clamped to 0..255.
VEK_SIMD_INLINE Vec128 pack_pixels(Vec128 a, Vec128 b) { return _mm_packus_epi16(a, b); }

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
#endif

#ifdef __AVX2__
VEK_SIMD_INLINE Vec256 load_32_pixels(const uint8_t* source) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
}

// 16 pixels of two rows, one row in each half.
VEK_SIMD_INLINE Vec256 load_two_rows_of_16(const uint8_t* source, ptrdiff_t stride) {
  return _mm256_set_m128i(load_pixels<16>(source + stride), load_pixels<16>(source));
}

VEK_SIMD_INLINE Vec256 interleave_low8(Vec256 a, Vec256 b) { return _mm256_unpacklo_epi8(a, b); }
VEK_SIMD_INLINE Vec256 interleave_high8(Vec256 a, Vec256 b) { return _mm256_unpackhi_epi8(a, b); }
VEK_SIMD_INLINE Vec256 average8(Vec256 a, Vec256 b) { return _mm256_avg_epu8(a, b); }
VEK_SIMD_INLINE Vec256 sad_by_eights(Vec256 a, Vec256 b) { return _mm256_sad_epu8(a, b); }
VEK_SIMD_INLINE Vec256 pack_pixels(Vec256 a, Vec256 b) { return _mm256_packus_epi16(a, b); }
// All of `a` in the low half and all of `b` in the high half.
VEK_SIMD_INLINE Vec256 pack_pixels_in_order(Vec256 a, Vec256 b) {
  return _mm256_permute4x64_epi64(pack_pixels(a, b), _MM_SHUFFLE(3, 1, 2, 0));
}
VEK_SIMD_INLINE Vec256 shuffle8(Vec256 x, Vec256 indices) {
  return _mm256_shuffle_epi8(x, indices);
}
VEK_SIMD_INLINE Vec256 multiply_add8(Vec256 pixels, Vec256 factors) {
  return _mm256_maddubs_epi16(pixels, factors);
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

}  // namespace vek
