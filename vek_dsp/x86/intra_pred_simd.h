// What the SSE2 and SSSE3 intra predictors share: blocks written by rows of vectors, and the lines
// of samples that the directional ones slide along. It has internal linkage because files for both
// instruction sets include it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek_dsp/x86/pixel_simd.h"

namespace vek {

namespace {

// `Vectors` x 16 consecutive samples.
template <int Vectors>
struct SampleLine {
  Vec128 vector[Vectors];

  // The 16 samples from `First` on, of which the first `Needed` matter.
  template <int First, int Needed = 16>
  VEK_SIMD_INLINE Vec128 window() const {
    constexpr int kIndex = First / 16;
    constexpr int kShift = First % 16;
    if constexpr (kShift + Needed <= 16) {
      return _mm_srli_si128(vector[kIndex], kShift);
    } else {
      return _mm_alignr_epi8(vector[kIndex + 1], vector[kIndex], kShift);
    }
  }
};

// A row of N pixels is kChunks vectors of kChunk.
template <int N>
struct Block {
  static constexpr int kChunk = N < 16 ? N : 16;
  static constexpr int kChunks = N / kChunk;

  uint8_t* dst;
  ptrdiff_t stride;

  VEK_SIMD_INLINE void store(int row, int chunk, Vec128 pixels) const {
    store_pixels<kChunk>(dst + row * stride + chunk * kChunk, pixels);
  }

  // Row `Row` is the line from sample `First` on. Every `RowStep` rows further down, the window has
  // moved on by `Shift` samples.
  template <int First, int Shift, int Row = 0, int RowStep = 1, int Vectors>
  VEK_SIMD_INLINE void slide(const SampleLine<Vectors>& line) const {
    store(Row, 0, line.template window<First, kChunk>());
    if constexpr (kChunks == 2) store(Row, 1, line.template window<First + 16>());
    if constexpr (Row + RowStep < N) slide<First + Shift, Shift, Row + RowStep, RowStep>(line);
  }
};

// (a + 2b + c + 2) >> 2: the mean of a and c rounded down, then with b rounded up.
VEK_SIMD_INLINE Vec128 mean3(Vec128 a, Vec128 b, Vec128 c) {
  return average8(_mm_sub_epi8(average8(a, c), (a ^ c) & splat8(1)), b);
}

// Sample k of `halfway` lies between samples k and k + 1 of an edge; sample k of `smoothed` is the
// edge's k + 1, smoothed.
struct Interpolated {
  Vec128 halfway, smoothed;
};

// For an edge that fits one vector.
VEK_SIMD_INLINE Interpolated interpolate(Vec128 edge) {
  const Vec128 next = _mm_srli_si128(edge, 1);
  return {average8(edge, next), mean3(edge, next, _mm_srli_si128(edge, 2))};
}

}  // namespace

#define VEK_DEFINE_INTRA_PRED(name, rule, N)                                             \
  void name(uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t* left) { \
    rule(Block<N>{dst, stride}, above, left);                                            \
  }

}  // namespace vek
