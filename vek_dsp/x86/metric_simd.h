// What the SIMD block metrics share: filling a vector with the rows of a block, and adding up the
// lanes at the end. It has internal linkage because files for several instruction sets include it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek_dsp/x86/pixel_simd.h"

namespace {

// A block is walked in slices of one vector: a part of one row, or several whole rows in order.
template <typename V, int W>
constexpr int kSliceRows = sizeof(V) > W ? sizeof(V) / W : 1;
template <typename V>
constexpr int kSlicePixels = sizeof(V);

// Reads no pixel outside the slice.
template <typename V, int W>
VEK_SIMD_INLINE V load_slice(const uint8_t* pixels, ptrdiff_t stride) {
  if constexpr (kSlicePixels<V> == 32) {
#ifdef __AVX2__
    return W == 16 ? load_two_rows_of_16(pixels, stride) : load_32_pixels(pixels);
#endif
  } else if constexpr (W == 4) {
    return interleave_low64(load_two_rows<4>(pixels, stride),
                            load_two_rows<4>(pixels + 2 * stride, stride));
  } else if constexpr (W == 8) {
    return load_two_rows<8>(pixels, stride);
  } else {
    return load_pixels<16>(pixels);
  }
}

// A slice of a block whose stride is its width.
template <typename V>
VEK_SIMD_INLINE V load_packed_slice(const uint8_t* pixels) {
  return load_slice<V, kSlicePixels<V>>(pixels, 0);
}

VEK_SIMD_INLINE Vec128 average16(Vec128 a, Vec128 b) { return _mm_avg_epu16(a, b); }
VEK_SIMD_INLINE Vec128 shift_right_unsigned16(Vec128 x, int bits) {
  return _mm_srli_epi16(x, bits);
}
VEK_SIMD_INLINE Vec128 shift_right_unsigned64(Vec128 x, int bits) {
  return _mm_srli_epi64(x, bits);
}
VEK_SIMD_INLINE Vec128 add64(Vec128 a, Vec128 b) { return _mm_add_epi64(a, b); }
// Each 64-bit lane gets the sum of the absolute differences of its eight bytes.
VEK_SIMD_INLINE Vec128 sad_by_eights(Vec128 a, Vec128 b) { return _mm_sad_epu8(a, b); }

#ifdef __SSSE3__
// x times a fraction of 2^15, rounded.
VEK_SIMD_INLINE Vec128 multiply_fraction16(Vec128 x, Vec128 f) { return _mm_mulhrs_epi16(x, f); }
#endif

// The sum of the 128-bit halves, of which this vector has one.
VEK_SIMD_INLINE Vec128 fold_halves32(Vec128 x) { return x; }
VEK_SIMD_INLINE Vec128 fold_halves64(Vec128 x) { return x; }

#ifdef __AVX2__
VEK_SIMD_INLINE Vec256 average16(Vec256 a, Vec256 b) { return _mm256_avg_epu16(a, b); }
VEK_SIMD_INLINE Vec256 shift_right_unsigned16(Vec256 x, int bits) {
  return _mm256_srli_epi16(x, bits);
}
VEK_SIMD_INLINE Vec256 shift_right_unsigned64(Vec256 x, int bits) {
  return _mm256_srli_epi64(x, bits);
}
VEK_SIMD_INLINE Vec256 add64(Vec256 a, Vec256 b) { return _mm256_add_epi64(a, b); }
VEK_SIMD_INLINE Vec256 sad_by_eights(Vec256 a, Vec256 b) { return _mm256_sad_epu8(a, b); }
VEK_SIMD_INLINE Vec256 multiply_fraction16(Vec256 x, Vec256 f) { return _mm256_mulhrs_epi16(x, f); }

VEK_SIMD_INLINE Vec128 fold_halves32(Vec256 x) { return add32(low_half(x), high_half(x)); }
VEK_SIMD_INLINE Vec128 fold_halves64(Vec256 x) { return add64(low_half(x), high_half(x)); }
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

// Each 32-bit lane gets the sum of the squares of its two 16-bit lanes: at most 2^31, unsigned.
template <typename V>
VEK_SIMD_INLINE V square_pairs(V x) {
  return multiply_add(x, x);
}

// Adds up unsigned 32-bit lanes in 64 bits. They are not widened: pairs are added as 64-bit
// numbers, and the odd lanes' weight of 2^32 is taken out at the end.
template <typename V>
struct LongSum {
  V pairs = {};
  V odd_lanes = {};

  VEK_SIMD_INLINE void add(V lanes) {
    pairs = add64(pairs, lanes);
    odd_lanes = add64(odd_lanes, shift_right_unsigned64(lanes, 32));
  }

  VEK_SIMD_INLINE uint64_t total() const {
    return total64(pairs) - total64(odd_lanes) * UINT32_MAX;
  }
};

}  // namespace
