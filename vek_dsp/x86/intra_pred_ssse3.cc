// The SSSE3 directional intra predictors. Each computes one or two lines of samples in registers
// and cuts its rows out of them.

#include "vek_dsp/intra_pred.h"
#include "vek_dsp/x86/intra_pred_simd.h"

namespace vek {

namespace {

template <int Vectors>
struct InterpolatedLines {
  SampleLine<Vectors> halfway, smoothed;

  // Fills vector i from 16 samples of an edge and those that follow.
  VEK_SIMD_INLINE void set(int i, Vec128 edge, Vec128 following) {
    const Vec128 next = _mm_alignr_epi8(following, edge, 1);
    halfway.vector[i] = average8(edge, next);
    smoothed.vector[i] = mean3(edge, next, _mm_alignr_epi8(following, edge, 2));
  }

  // The two lines sample by sample, for the directions that move two columns per row.
  VEK_SIMD_INLINE SampleLine<2 * Vectors> interleaved() const {
    SampleLine<2 * Vectors> line;
    VEK_SIMD_UNROLL
    for (int i = 0; i < Vectors; ++i) {
      line.vector[2 * i] = interleave_low8(halfway.vector[i], smoothed.vector[i]);
      line.vector[2 * i + 1] = interleave_high8(halfway.vector[i], smoothed.vector[i]);
    }
    return line;
  }
};

// 2N samples along an edge of N (8 or more) whose last one repeats.
template <int N>
VEK_SIMD_INLINE InterpolatedLines<N / 8> interpolate_running_out(const uint8_t* samples) {
  constexpr int kChunk = Block<N>::kChunk;
  const Vec128 tail = load_pixels<kChunk>(samples + N - kChunk);
  const Vec128 last = shuffle8(tail, splat8(kChunk - 1));
  InterpolatedLines<N / 8> lines;
  if constexpr (N == 8) {
    lines.set(0, interleave_low64(tail, last), last);
  } else {
    if constexpr (N == 32) lines.set(0, load_pixels<16>(samples), tail);
    lines.set(N / 16 - 1, tail, last);
    VEK_SIMD_UNROLL
    for (int i = N / 16; i < N / 8; ++i) lines.halfway.vector[i] = lines.smoothed.vector[i] = last;
  }
  return lines;
}

template <int N>
VEK_SIMD_INLINE void predict_d45(Block<N> block, const uint8_t* above, const uint8_t*) {
  block.template slide<0, 1>(interpolate_running_out<N>(above).smoothed);
}

template <int N>
VEK_SIMD_INLINE void predict_d63(Block<N> block, const uint8_t* above, const uint8_t*) {
  InterpolatedLines<(N + 7) / 8> lines;
  if constexpr (N == 4) {
    lines.set(0, load_pixels<8>(above), Vec128{});
  } else {
    lines = interpolate_running_out<N>(above);
  }
  block.template slide<0, 1, 0, 2>(lines.halfway);
  block.template slide<0, 1, 1, 2>(lines.smoothed);
}

template <int N>
VEK_SIMD_INLINE void predict_d207(Block<N> block, const uint8_t*, const uint8_t* left) {
  block.template slide<0, 2>(interpolate_running_out<N>(left).interleaved());
}

template <int Count>
VEK_SIMD_INLINE Vec128 load_reversed(const uint8_t* samples) {
  const Vec128 ascending = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return shuffle8(load_pixels<Count>(samples), _mm_sub_epi8(splat8(Count - 1), ascending));
}

// The edge runs up the left column, through the corner and along the row above. Its left part gives
// two samples for each row and the rest the top row.
template <int N>
VEK_SIMD_INLINE void predict_d153(Block<N> block, const uint8_t* above, const uint8_t* left) {
  constexpr int kTopRowStart = 2 * (N - 1);
  if constexpr (N < 16) {
    const Vec128 top = load_pixels<N>(above - 1);
    const Interpolated edge = interpolate(load_reversed<N>(left) | _mm_slli_si128(top, N));
    const Vec128 left_part = interleave_low8(edge.halfway, edge.smoothed);
    const Vec128 top_part = _mm_srli_si128(edge.smoothed, N);
    block.template slide<kTopRowStart, -2>(
        SampleLine<2>{N == 4 ? interleave_low64(left_part, top_part) : left_part, top_part});
  } else {
    constexpr int kChunks = Block<N>::kChunks;
    Vec128 edge[2 * kChunks + 1] = {};
    VEK_SIMD_UNROLL
    for (int i = 0; i < kChunks; ++i) {
      edge[kChunks - 1 - i] = load_reversed<16>(left + 16 * i);
      edge[kChunks + i] = load_pixels<16>(above - 1 + 16 * i);
    }
    InterpolatedLines<2 * kChunks> lines;
    VEK_SIMD_UNROLL
    for (int i = 0; i < 2 * kChunks; ++i) lines.set(i, edge[i], edge[i + 1]);
    auto line = lines.interleaved();
    VEK_SIMD_UNROLL
    for (int i = kChunks; i < 2 * kChunks; ++i) line.vector[kChunks + i] = lines.smoothed.vector[i];
    block.template slide<kTopRowStart, -2>(line);
  }
}

}  // namespace

VEK_DEFINE_INTRA_PRED(vek_d45_predictor_16x16_ssse3, predict_d45, 16)
VEK_DEFINE_INTRA_PRED(vek_d45_predictor_32x32_ssse3, predict_d45, 32)

VEK_DEFINE_INTRA_PRED(vek_d63_predictor_4x4_ssse3, predict_d63, 4)
VEK_DEFINE_INTRA_PRED(vek_d63_predictor_8x8_ssse3, predict_d63, 8)
VEK_DEFINE_INTRA_PRED(vek_d63_predictor_16x16_ssse3, predict_d63, 16)
VEK_DEFINE_INTRA_PRED(vek_d63_predictor_32x32_ssse3, predict_d63, 32)

VEK_DEFINE_INTRA_PRED(vek_d153_predictor_4x4_ssse3, predict_d153, 4)
VEK_DEFINE_INTRA_PRED(vek_d153_predictor_8x8_ssse3, predict_d153, 8)
VEK_DEFINE_INTRA_PRED(vek_d153_predictor_16x16_ssse3, predict_d153, 16)
VEK_DEFINE_INTRA_PRED(vek_d153_predictor_32x32_ssse3, predict_d153, 32)

VEK_DEFINE_INTRA_PRED(vek_d207_predictor_8x8_ssse3, predict_d207, 8)
VEK_DEFINE_INTRA_PRED(vek_d207_predictor_16x16_ssse3, predict_d207, 16)
VEK_DEFINE_INTRA_PRED(vek_d207_predictor_32x32_ssse3, predict_d207, 32)

}  // namespace vek
