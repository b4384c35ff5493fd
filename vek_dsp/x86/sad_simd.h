// Sums of absolute differences for any block size and either vector width.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek_dsp/x86/metric_simd.h"

namespace vek {

namespace {

// With `kCompound`, against the rounded mean of `ref` and the packed `second_pred`.
template <typename V, int W, int H, bool kCompound>
VEK_SIMD_INLINE unsigned block_sad(const uint8_t* src, ptrdiff_t src_stride, const uint8_t* ref,
                                   ptrdiff_t ref_stride, const uint8_t* second_pred) {
  // Rows that one slice covers. H must be a multiple of it, or the last slice would take in rows
  // below the block.
  constexpr int kRows = kSliceRows<V, W>;
  V sum = {};
#pragma GCC unroll 8
  for (int y = 0; y < H; y += kRows, src += kRows * src_stride, ref += kRows * ref_stride) {
    // Starting from zero for each slice row leaves one addition per pass in the chain through
    // `sum`, so passes can overlap.
    V row_sum = {};
    VEK_SIMD_UNROLL
    for (int x = 0; x < W; x += kSlicePixels<V>) {
      V pred = load_slice<V, W>(ref + x, ref_stride);
      // The second prediction has no stride of its own: row y starts at y * W. Without `kCompound`
      // this line is discarded, so the null pointer from VEK_DEFINE_SAD is never used.
      if constexpr (kCompound) pred = average8(pred, load_packed_slice<V>(second_pred + y * W + x));
      row_sum = add64(row_sum, sad_by_eights(pred, load_slice<V, W>(src + x, src_stride)));
    }
    sum = add64(sum, row_sum);
  }
  // The narrowing loses nothing: even a 64x64 block totals at most 64 * 64 * 255 = 1044480.
  return static_cast<unsigned>(total64(sum));
}

// Adds to sums[k] the differences against refs[k]. Each slice of the source is loaded once.
template <int W, int H, typename V, int N>
VEK_SIMD_INLINE void add_candidate_sads(const uint8_t* src, ptrdiff_t src_stride,
                                        const uint8_t* const (&refs)[N], ptrdiff_t ref_stride,
                                        V (&sums)[N]) {
  constexpr int kRows = kSliceRows<V, W>;
  // One offset advances all the references, which is why they must share a stride; the pointers in
  // `refs` stay as passed.
  ptrdiff_t row = 0;
#pragma GCC unroll 4
  for (int y = 0; y < H; y += kRows, src += kRows * src_stride, row += kRows * ref_stride) {
    VEK_SIMD_UNROLL
    for (int x = 0; x < W; x += kSlicePixels<V>) {
      const V source = load_slice<V, W>(src + x, src_stride);
      VEK_SIMD_UNROLL
      for (int k = 0; k < N; ++k) {
        sums[k] =
            add64(sums[k], sad_by_eights(load_slice<V, W>(refs[k] + row + x, ref_stride), source));
      }
    }
  }
}

// The totals of four vectors of 64-bit sums, each below 2^32, in the four 32-bit lanes.
template <typename V>
VEK_SIMD_INLINE Vec128 four_totals(V a, V b, V c, V d) {
  // Each sum leaves the upper half of its 64-bit lane zero, so b fits there. With a = {3, 5} and b
  // = {10, 20}, the 32-bit lanes of ab are 3, 10, 5, 20.
  const V ab = a | b << 32;
  const V cd = c | d << 32;
  // Interleaving puts ab in the lower and cd in the upper 64 bits of both operands, so the
  // addition gives a, b, c, d in order: 3 + 5 = 8 and 10 + 20 = 30 in the example above.
  return fold_halves32(add32(interleave_low64(ab, cd), interleave_high64(ab, cd)));
}

// Writes exactly 12 bytes, two totals and then the third, so `sads` needs room for only three. The
// zero fourth total is dropped.
VEK_SIMD_INLINE void store_three_totals(uint32_t* sads, const Vec128 (&sums)[3]) {
  const Vec128 totals = four_totals(sums[0], sums[1], sums[2], Vec128{});
  _mm_storeu_si64(sads, totals);
  sads[2] = _mm_cvtsi128_si32(high_half(totals));
}

}  // namespace

#define VEK_DEFINE_SAD(name, V, W, H)                                                     \
  unsigned name(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride) { \
    return block_sad<V, W, H, false>(src, src_stride, ref, ref_stride, nullptr);          \
  }

#define VEK_DEFINE_SAD_AVG(name, V, W, H)                                               \
  unsigned name(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride, \
                const uint8_t* second_pred) {                                           \
    return block_sad<V, W, H, true>(src, src_stride, ref, ref_stride, second_pred);     \
  }

// N is deduced as 4 from both the braced list and `sums`, so the two must keep the same length.
// The result is one unaligned 16-byte store, in the order of `refs`.
#define VEK_DEFINE_SAD_X4D(name, V, W, H)                                                       \
  void name(const uint8_t* src, int src_stride, const uint8_t* const refs[], int ref_stride,    \
            uint32_t* sads) {                                                                   \
    V sums[4] = {};                                                                             \
    add_candidate_sads<W, H>(src, src_stride, {refs[0], refs[1], refs[2], refs[3]}, ref_stride, \
                             sums);                                                             \
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sads),                                          \
                     four_totals(sums[0], sums[1], sums[2], sums[3]));                          \
  }

}  // namespace vek
