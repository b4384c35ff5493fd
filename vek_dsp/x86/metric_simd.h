// What the SIMD block metrics share: filling a vector with the rows of a block, and adding up the
// lanes at the end. It has internal linkage because files for several instruction sets include it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek_dsp/x86/pixel_simd.h"

namespace vek {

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
    return load_pixels_4x4(pixels, stride);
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

}  // namespace vek
