// The SSE2 intra predictors. None reads an edge sample that its result does not depend on.

#include <algorithm>

#include "vek_dsp/arith.h"
#include "vek_dsp/intra_pred.h"
#include "vek_dsp/x86/intra_pred_simd.h"

namespace vek {

namespace {

// Predicts square blocks of pixels from the row above and the column to the left, for sizes 4 to
// 32. Each rule receives a Block that knows its size and destination, loads what it needs of the
// edges into registers and writes whole rows through that Block. The mean, constant and vertical
// rules build one row and repeat it; the horizontal and corner-based ones work from a broadcast
// left sample per row; the directional ones slide a window along one line of samples. The macro
// lines at the end turn the rules into functions with external linkage.
constexpr int kMidGrey = 128;

// One vector for sizes up to 16 and two for 32, matching the chunks in which Block stores a row.
template <int N>
using Edge = SampleLine<Block<N>::kChunks>;

template <int N>
VEK_SIMD_INLINE Edge<N> load_edge(const uint8_t* samples) {
  Edge<N> edge;
  VEK_SIMD_UNROLL
  for (int i = 0; i < Block<N>::kChunks; ++i) {
    // The 16 * i offset suits every size, since a second chunk exists only when chunks are 16
    // wide.
    edge.vector[i] = load_pixels<Block<N>::kChunk>(samples + 16 * i);
  }
  return edge;
}

// Every row is `row`: nothing but stores, straight for the small blocks and a loop for 32x32.
template <int N>
VEK_SIMD_INLINE void repeat_row(Block<N> block, const Edge<N>& row) {
#pragma GCC unroll 16
  for (int y = 0; y < N; ++y) {
    VEK_SIMD_UNROLL
    for (int chunk = 0; chunk < Block<N>::kChunks; ++chunk)
      block.store(y, chunk, row.vector[chunk]);
  }
}

template <int N>
VEK_SIMD_INLINE void fill(Block<N> block, Vec128 pixels) {
  // Blocks narrower than 16 store only their first N bytes, so whatever `pixels` holds beyond
  // those never reaches the destination.
  Edge<N> row;
  std::ranges::fill(row.vector, pixels);
  repeat_row(block, row);
}

// The sums of an edge's samples, in the first 16-bit lane of each half.
template <int N>
VEK_SIMD_INLINE Vec128 edge_sums(const uint8_t* samples) {
  const Edge<N> edge = load_edge<N>(samples);
  // Each half adds up eight bytes. For 4x4 that is four more than the edge has, so the load must
  // leave them zero.
  Vec128 sums = sad_by_eights(edge.vector[0], Vec128{});
  if constexpr (N == 32) sums = add16(sums, sad_by_eights(edge.vector[1], Vec128{}));
  return sums;
}

// `samples` must be a power of two, because the division is a shift: the 8 samples around a 4x4
// block give a shift of 3. The largest total, 64 x 255 = 16320, fits a 16-bit lane.
template <int N>
VEK_SIMD_INLINE void fill_with_mean(Block<N> block, Vec128 sums, int samples) {
  // Up to 8x8 the low half already holds the whole sum; wider edges also have a share in the high
  // half.
  if (N > 8) sums = add16(sums, high_half(sums));
  const Vec128 mean = round_shift16<Wrapping>(sums, get_msb(samples));
  // The mean fits a byte, so doubling the low byte fills lane 0 with it, and the shuffle copies
  // that lane across the low eight bytes.
  const Vec128 eight = _mm_shufflelo_epi16(interleave_low8(mean, mean), 0);
  fill(block, N > 8 ? interleave_low64(eight, eight) : eight);
}

template <int N>
VEK_SIMD_INLINE void predict_dc(Block<N> block, const uint8_t* above, const uint8_t* left) {
  // Adding the edges before the fold is fine, as both keep their sums in the same lanes.
  fill_with_mean(block, add16(edge_sums<N>(above), edge_sums<N>(left)), 2 * N);
}

template <int N>
VEK_SIMD_INLINE void predict_dc_top(Block<N> block, const uint8_t* above, const uint8_t*) {
  fill_with_mean(block, edge_sums<N>(above), N);
}

template <int N>
VEK_SIMD_INLINE void predict_dc_left(Block<N> block, const uint8_t*, const uint8_t* left) {
  fill_with_mean(block, edge_sums<N>(left), N);
}

template <int N>
VEK_SIMD_INLINE void predict_dc_128(Block<N> block, const uint8_t*, const uint8_t*) {
  fill(block, splat8(kMidGrey));
}

template <int N>
VEK_SIMD_INLINE void predict_v(Block<N> block, const uint8_t* above, const uint8_t*) {
  repeat_row(block, load_edge<N>(above));
}

// Each chunk of row r is `pixels_of(left[r] in every byte, chunk)`.
template <int N, typename PixelsOf>
VEK_SIMD_INLINE void predict_from_left(Block<N> block, const uint8_t* left, PixelsOf pixels_of) {
  VEK_SIMD_UNROLL
  for (int row = 0; row < N; row += 4) {
    const Vec128 samples = load_pixels<4>(left + row);
    const Vec128 twice = interleave_low8(samples, samples);
    // Samples a b c d become aabbccdd and then aaaabbbbccccdddd, so each 32-bit lane holds one
    // sample and the shuffles below only have to broadcast a lane.
    const Vec128 words = interleave_low16(twice, twice);
    const Vec128 repeated[4] = {_mm_shuffle_epi32(words, 0x00), _mm_shuffle_epi32(words, 0x55),
                                _mm_shuffle_epi32(words, 0xaa), _mm_shuffle_epi32(words, 0xff)};
    VEK_SIMD_UNROLL
    for (int i = 0; i < 4; ++i) {
      VEK_SIMD_UNROLL
      for (int chunk = 0; chunk < block.kChunks; ++chunk) {
        block.store(row + i, chunk, pixels_of(repeated[i], chunk));
      }
    }
  }
}

template <int N>
VEK_SIMD_INLINE void predict_h(Block<N> block, const uint8_t*, const uint8_t* left) {
  predict_from_left(block, left, [](Vec128 beside, int) { return beside; });
}

// A column either rises or falls from the corner, so two saturating byte operations clamp exactly.
template <int N>
VEK_SIMD_INLINE void predict_tm(Block<N> block, const uint8_t* above, const uint8_t* left) {
  // The corner is the sample just before the row above, so above[-1] must be readable.
  const Vec128 corner = splat8(above[-1]);
  const Edge<N> top = load_edge<N>(above);
  predict_from_left(block, left, [&](Vec128 beside, int chunk) {
    // At least one of rise and fall is zero in each column. With corner 100 and left 240, a top of
    // 130 gives 240 + 30, held at 255; with left 20, a top of 60 gives 20 - 40, held at 0.
    const Vec128 rise = sub8_saturated(top.vector[chunk], corner);
    const Vec128 fall = sub8_saturated(corner, top.vector[chunk]);
    return sub8_saturated(add8_saturated(beside, rise), fall);
  });
}

// Both sizes run out into above[7]: 4x4 after six smoothed samples, 8x8 after seven.
template <int N>
VEK_SIMD_INLINE void predict_d45(Block<N> block, const uint8_t* above, const uint8_t*) {
  constexpr int kSmoothed = N == 4 ? 6 : 7;
  const Vec128 edge = load_pixels<8>(above);
  // The last smoothed sample of 8x8 takes in above[8], which needs a second load; 4x4 stops at
  // above[7].
  const Vec128 next = N == 4 ? _mm_srli_si128(edge, 1) : load_pixels<8>(above + 1);
  const Vec128 smoothed = mean3(edge, next, _mm_srli_si128(next, 1));
  // Leaves the low kSmoothed bytes set; the samples after them become above[7].
  const Vec128 is_smoothed = _mm_srli_si128(splat8(0xff), 16 - kSmoothed);
  block.template slide<0, 1>(SampleLine<1>{select8(is_smoothed, smoothed, splat8(above[7]))});
}

VEK_SIMD_INLINE void predict_d207(Block<4> block, const uint8_t*, const uint8_t* left) {
  // Repeating left[3] lets the filters run past the end of the column.
  const Interpolated edge = interpolate(interleave_low32(load_pixels<4>(left), splat8(left[3])));
  block.slide<0, 2>(SampleLine<1>{interleave_low8(edge.halfway, edge.smoothed)});
}

}  // namespace

VEK_DEFINE_INTRA_PRED(vek_dc_predictor_4x4_sse2, predict_dc, 4)
VEK_DEFINE_INTRA_PRED(vek_dc_predictor_8x8_sse2, predict_dc, 8)
VEK_DEFINE_INTRA_PRED(vek_dc_predictor_16x16_sse2, predict_dc, 16)
VEK_DEFINE_INTRA_PRED(vek_dc_predictor_32x32_sse2, predict_dc, 32)

VEK_DEFINE_INTRA_PRED(vek_dc_top_predictor_4x4_sse2, predict_dc_top, 4)
VEK_DEFINE_INTRA_PRED(vek_dc_top_predictor_8x8_sse2, predict_dc_top, 8)
VEK_DEFINE_INTRA_PRED(vek_dc_top_predictor_16x16_sse2, predict_dc_top, 16)
VEK_DEFINE_INTRA_PRED(vek_dc_top_predictor_32x32_sse2, predict_dc_top, 32)

VEK_DEFINE_INTRA_PRED(vek_dc_left_predictor_4x4_sse2, predict_dc_left, 4)
VEK_DEFINE_INTRA_PRED(vek_dc_left_predictor_8x8_sse2, predict_dc_left, 8)
VEK_DEFINE_INTRA_PRED(vek_dc_left_predictor_16x16_sse2, predict_dc_left, 16)
VEK_DEFINE_INTRA_PRED(vek_dc_left_predictor_32x32_sse2, predict_dc_left, 32)

VEK_DEFINE_INTRA_PRED(vek_dc_128_predictor_4x4_sse2, predict_dc_128, 4)
VEK_DEFINE_INTRA_PRED(vek_dc_128_predictor_8x8_sse2, predict_dc_128, 8)
VEK_DEFINE_INTRA_PRED(vek_dc_128_predictor_16x16_sse2, predict_dc_128, 16)
VEK_DEFINE_INTRA_PRED(vek_dc_128_predictor_32x32_sse2, predict_dc_128, 32)

VEK_DEFINE_INTRA_PRED(vek_v_predictor_4x4_sse2, predict_v, 4)
VEK_DEFINE_INTRA_PRED(vek_v_predictor_8x8_sse2, predict_v, 8)
VEK_DEFINE_INTRA_PRED(vek_v_predictor_16x16_sse2, predict_v, 16)
VEK_DEFINE_INTRA_PRED(vek_v_predictor_32x32_sse2, predict_v, 32)

VEK_DEFINE_INTRA_PRED(vek_h_predictor_4x4_sse2, predict_h, 4)
VEK_DEFINE_INTRA_PRED(vek_h_predictor_8x8_sse2, predict_h, 8)
VEK_DEFINE_INTRA_PRED(vek_h_predictor_16x16_sse2, predict_h, 16)
VEK_DEFINE_INTRA_PRED(vek_h_predictor_32x32_sse2, predict_h, 32)

VEK_DEFINE_INTRA_PRED(vek_tm_predictor_4x4_sse2, predict_tm, 4)
VEK_DEFINE_INTRA_PRED(vek_tm_predictor_8x8_sse2, predict_tm, 8)
VEK_DEFINE_INTRA_PRED(vek_tm_predictor_16x16_sse2, predict_tm, 16)
VEK_DEFINE_INTRA_PRED(vek_tm_predictor_32x32_sse2, predict_tm, 32)

VEK_DEFINE_INTRA_PRED(vek_d45_predictor_4x4_sse2, predict_d45, 4)
VEK_DEFINE_INTRA_PRED(vek_d45_predictor_8x8_sse2, predict_d45, 8)

VEK_DEFINE_INTRA_PRED(vek_d207_predictor_4x4_sse2, predict_d207, 4)

}  // namespace vek
