/*
 * Builds the portable predictors from one template per rule, which the macro at the end
 * instantiates for each named size. A wrapper packs its raw pointers into a Block and an Edges and
 * passes both to the rule. The flat rules fill whole rows or the whole block, while the
 * directional ones first compute a local line of interpolated samples and then let Block copy a
 * shifted window of it into each row. Nothing is kept between calls. Several rules go on reading
 * the edges after they have begun writing, so an edge that overlapped the block would change the
 * result.
 */
#include "vek_dsp/intra_pred.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <numeric>

#include "vek_dsp/arith.h"

namespace vek {

namespace {

constexpr int kMidGrey = 128;

// Borrowed pointers to the first sample of each edge. Indexing goes outside 0..N-1 in many rules,
// with above[-1] as the corner, so the memory around the pointers matters too.
struct Edges {
  const uint8_t* above;
  const uint8_t* left;
};

template <int N>
struct Block {
  // The block is written through this pointer and never read back, so its earlier contents have no
  // effect on a prediction.
  uint8_t* dst;
  ptrdiff_t stride;

  uint8_t* row(int r) const { return dst + r * stride; }
  void copy_row(int r, const uint8_t* samples) const { std::memcpy(row(r), samples, N); }
  // memset keeps just the low byte of value, so callers must pass 0..255.
  void fill_row(int r, int value) const { std::memset(row(r), value, N); }
  void fill(int value) const {
    for (int r = 0; r < N; ++r) fill_row(r, value);
  }

  // A directional prediction is a window that slides along a line of samples, `shift` per row.
  void slide(const uint8_t* line, int shift) const {
    // Sample (r, c) is line[c + r * shift]. A positive shift therefore needs (N - 1) * shift
    // samples after the first N, and a negative one needs as many before `line`, which is why
    // callers with a negative shift pass a pointer into the middle of their array.
    for (int r = 0; r < N; ++r) copy_row(r, line + r * shift);
  }

  // The steep directions take half a sample per row, so even and odd rows each have their line.
  void slide_pairs(const uint8_t* even, const uint8_t* odd, int shift) const {
    // Both rows of a pair use the same offset, so a shift of 1 needs N / 2 - 1 samples beyond the
    // first N in each line. N must be even, or the last row would stay unwritten.
    for (int pair = 0; pair < N / 2; ++pair) {
      copy_row(2 * pair, even + pair * shift);
      copy_row(2 * pair + 1, odd + pair * shift);
    }
  }
};

uint8_t mean2(int a, int b) { return static_cast<uint8_t>(round_shift(a + b, 1)); }
// The weights add up to 4, so the largest sum is 4 * 255 = 1020 and the result fits a byte after
// the shift by 2.
uint8_t mean3(int a, int b, int c) { return static_cast<uint8_t>(round_shift(a + 2 * b + c, 2)); }

// The value halfway between samples k and k + 1 of an edge, and the smoothed sample k.
uint8_t halfway(const uint8_t* edge, int k) { return mean2(edge[k], edge[k + 1]); }
// Reads a neighbour on both sides, so k = 0 needs edge[-1] and the last k needs one sample more
// than it names.
uint8_t smoothed(const uint8_t* edge, int k) { return mean3(edge[k - 1], edge[k], edge[k + 1]); }

// The edges as one sequence: up the left column, through the corner and along the row above.
template <int kLeftSamples, int kAboveSamples>
struct JoinedEdge {
  explicit JoinedEdge(Edges edges) {
    // Reversal puts left[0] next to the corner. With three left samples the array starts left[2],
    // left[1], left[0], corner, above[0], so neighbours in the array are also neighbours along the
    // border.
    std::reverse_copy(edges.left, edges.left + kLeftSamples, samples);
    std::memcpy(samples + kLeftSamples, edges.above - 1, 1 + kAboveSamples);
  }
  // Index 0 is the corner, index -1 - i is left[i] and index 1 + i is above[i]. The pointer refers
  // into this object and is valid only while it lives.
  const uint8_t* corner() const { return samples + kLeftSamples; }

  uint8_t samples[kLeftSamples + 1 + kAboveSamples];
};

template <int N>
int edge_sum(const uint8_t* edge) {
  // The initial 0 makes the running total an int; a uint8_t total would wrap. The largest edge
  // here sums to at most 32 * 255 = 8160.
  return std::accumulate(edge, edge + N, 0);
}

template <int N>
void predict_v(Block<N> block, Edges edges) {
  // A local copy cannot alias the block, so it stays in registers.
  uint8_t line[N];
  std::memcpy(line, edges.above, N);
  block.slide(line, 0);
}

template <int N>
void predict_h(Block<N> block, Edges edges) {
  for (int r = 0; r < N; ++r) block.fill_row(r, edges.left[r]);
}

template <int N>
void predict_tm(Block<N> block, Edges edges) {
  for (int r = 0; r < N; ++r) {
    // Lies in -255..255, so adding a sample can leave the byte range. With left 200, corner 50 and
    // above 150 the gradient is 150 and the sum 300, which has to be clipped to 255.
    const int gradient = edges.left[r] - edges.above[-1];
    for (int c = 0; c < N; ++c) block.row(r)[c] = clip_pixel(edges.above[c] + gradient);
  }
}

template <int N>
void predict_dc(Block<N> block, Edges edges) {
  // 2N samples are summed and 2N is a power of two, so a shift replaces the division: for N = 4
  // there are 8 samples and the shift is 3.
  block.fill(round_shift(edge_sum<N>(edges.above) + edge_sum<N>(edges.left), get_msb(2 * N)));
}

template <int N>
void predict_dc_top(Block<N> block, Edges edges) {
  block.fill(round_shift(edge_sum<N>(edges.above), get_msb(N)));
}

template <int N>
void predict_dc_left(Block<N> block, Edges edges) {
  block.fill(round_shift(edge_sum<N>(edges.left), get_msb(N)));
}

template <int N>
void predict_dc_128(Block<N> block, Edges) {
  block.fill(kMidGrey);
}

template <int N>
void predict_ve(Block<N> block, Edges edges) {
  uint8_t line[N];
  for (int c = 0; c < N; ++c) line[c] = smoothed(edges.above, c);
  block.slide(line, 0);
}

template <int N>
void predict_he(Block<N> block, Edges edges) {
  // In the 4x4 form the last row uses left[3] twice over: with left[2] = 40 and left[3] = 80 it
  // becomes (40 + 2 * 80 + 80) / 4 = 70. The 2x2 form reads left[2] instead.
  constexpr int kLastRead = N == 2 ? N : N - 1;  // Only the 2x2 form looks below the block.
  const uint8_t* left = edges.left;
  for (int r = 0; r < N; ++r) {
    const int previous = r == 0 ? edges.above[-1] : left[r - 1];
    block.fill_row(r, mean3(previous, left[r], left[std::min(r + 1, kLastRead)]));
  }
}

template <int N>
void predict_d45e(Block<N> block, Edges edges) {
  constexpr int kLast = 2 * N - 2;
  const uint8_t* above = edges.above;
  uint8_t line[kLast + 1];
  for (int k = 0; k < kLast; ++k) line[k] = smoothed(above, k + 1);
  // A smoothed sample here would need above[2N], so the last one stands in for its missing
  // neighbour. Just the bottom right sample of the block, where r + c = 2N - 2, uses this entry.
  line[kLast] = mean3(above[kLast], above[kLast + 1], above[kLast + 1]);
  block.slide(line, 1);
}

template <int N>
void predict_d45(Block<N> block, Edges edges) {
  // For N = 4 the line is smoothed up to index 5 and ends in a plain above[7]. For N = 8 it is
  // smoothed up to index 6, which reads above[8], and indices 7 to 14 are all above[7].
  constexpr int kSmoothed = N == 4 ? 2 * N - 2 : N - 1;
  constexpr int kRepeated = N == 4 ? 2 * N - 1 : N - 1;  // The sample that fills the rest.
  uint8_t line[2 * N - 1];
  for (int k = 0; k < kSmoothed; ++k) line[k] = smoothed(edges.above, k + 1);
  std::fill(line + kSmoothed, std::end(line), edges.above[kRepeated]);
  block.slide(line, 1);
}

// How many samples of an edge a block spans along a slope of one half.
template <int N>
constexpr int kHalfSlopeSpan = N + N / 2 - 1;

template <int N>
void predict_d63e(Block<N> block, Edges edges) {
  uint8_t even[kHalfSlopeSpan<N>];
  uint8_t odd[kHalfSlopeSpan<N>];
  for (int k = 0; k < kHalfSlopeSpan<N>; ++k) {
    even[k] = halfway(edges.above, k);
    // At the last k this reads above[3N / 2], the furthest sample the rule needs: above[6] for N =
    // 4.
    odd[k] = smoothed(edges.above, k + 1);
  }
  block.slide_pairs(even, odd, 1);
}

template <int N>
void predict_d63(Block<N> block, Edges edges) {
  uint8_t even[kHalfSlopeSpan<N>];
  uint8_t odd[kHalfSlopeSpan<N>];
  for (int k = 0; k < N - 1; ++k) {
    even[k] = halfway(edges.above, k);
    odd[k] = smoothed(edges.above, k + 1);
  }
  // The constant tails start at index N - 1, so from the third row on each pair of rows shows one
  // more column of above[N - 1] at its right end.
  std::fill(even + N - 1, std::end(even), edges.above[N - 1]);
  std::fill(odd + N - 1, std::end(odd), edges.above[N - 1]);
  block.slide_pairs(even, odd, 1);
  // Only the first two rows are interpolated up to their last column.
  block.row(0)[N - 1] = halfway(edges.above, N - 1);
  // These two samples are written into the block after the slide, not into the lines, because
  // index N - 1 of a line also appears in later rows, where it must remain above[N - 1]. This one
  // reads as far as above[N + 1].
  block.row(1)[N - 1] = smoothed(edges.above, N);
}

template <int N>
void predict_d63f(Block<N> block, Edges edges) {
  static_assert(N == 4);
  predict_d63e(block, edges);
  // Replaces halfway(above, 4), which the slide put here; the next line likewise moves from
  // smoothed sample 5 to sample 6 and so reads above[7]. Both must follow the call, which writes
  // the whole block.
  block.row(2)[3] = smoothed(edges.above, 5);
  block.row(3)[3] = smoothed(edges.above, 6);
}

template <int N>
void predict_d207e(Block<N> block, Edges edges) {
  // Halfway and smoothed samples alternate, so a step of two entries is one sample down the left
  // edge. The last row ends at index 2 * (N - 1) + N - 1 = 3N - 3, exactly the last entry.
  uint8_t line[2 * kHalfSlopeSpan<N>];
  for (int k = 0; k < kHalfSlopeSpan<N>; ++k) {
    line[2 * k] = halfway(edges.left, k);
    line[2 * k + 1] = smoothed(edges.left, k + 1);
  }
  block.slide(line, 2);
}

template <int N>
void predict_d207(Block<N> block, Edges edges) {
  uint8_t padded_left[2 * N];
  std::memcpy(padded_left, edges.left, N);
  // The called rule reads up to left[3N / 2], which this padding covers. All of the last row comes
  // from the padded part and equals left[N - 1].
  std::memset(padded_left + N, edges.left[N - 1], N);
  predict_d207e(block, {edges.above, padded_left});
}

template <int N>
void predict_d117(Block<N> block, Edges edges) {
  const JoinedEdge<N - 1, N> edge(edges);
  // Each line is a top row, led in by the first column of the rows of the same parity.
  constexpr int kLead = N / 2 - 1;
  uint8_t even[kLead + N];
  uint8_t odd[kLead + N];
  for (int pair = 1; pair <= kLead; ++pair) {
    // Row 2 * pair starts here, centred on left[2 * pair - 2], and the row after it starts one
    // sample further down. For pair = 1 the centres are left[0] and left[1]. With N = 2 there is
    // no lead and the loop does not run.
    even[kLead - pair] = smoothed(edge.corner(), 1 - 2 * pair);
    odd[kLead - pair] = smoothed(edge.corner(), -2 * pair);
  }
  for (int c = 0; c < N; ++c) {
    even[kLead + c] = halfway(edge.corner(), c);
    odd[kLead + c] = smoothed(edge.corner(), c);
  }
  block.slide_pairs(even + kLead, odd + kLead, -1);
}

template <int N>
void predict_d135(Block<N> block, Edges edges) {
  const JoinedEdge<N, N> edge(edges);
  constexpr int kLead = N - 1;
  uint8_t line[kLead + N];
  // k = 0 is centred on the corner and fills the main diagonal. Negative k come from the left
  // column and lie below that diagonal, positive k from the row above.
  for (int k = -kLead; k < N; ++k) line[kLead + k] = smoothed(edge.corner(), k);
  block.slide(line + kLead, -1);
}

template <int N>
void predict_d153(Block<N> block, Edges edges) {
  const JoinedEdge<N, N - 1> edge(edges);
  // The line is the top row, led in by the first two columns of the other rows.
  constexpr int kLead = 2 * (N - 1);
  uint8_t line[kLead + N];
  for (int r = 0; r < N; ++r) {
    // Row r starts with the mean of left[r] and the sample above it, which for r = 0 is the
    // corner. Its second entry is the smoothed sample centred one place up from left[r].
    line[kLead - 2 * r] = halfway(edge.corner(), -r - 1);
    line[kLead - 2 * r + 1] = smoothed(edge.corner(), -r);
  }
  // Starts at 2 because the loop before has already written the first two samples of the top row
  // at r = 0.
  for (int c = 2; c < N; ++c) line[kLead + c] = smoothed(edge.corner(), c - 1);
  block.slide(line + kLead, -2);
}

}  // namespace

// The rule's N is deduced from the Block argument. Nothing checks that the size in the name
// matches N, so a wrong pair would compile and write a block of the wrong size.
#define VEK_DEFINE_INTRA_PRED(name, rule, N)                                             \
  void name(uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t* left) { \
    rule(Block<N>{dst, stride}, {above, left});                                          \
  }

// The rule is chosen per size and need not match the name: the d63 entry at 4x4 runs predict_d63e,
// and the one at 8x8 runs predict_d63.
VEK_DEFINE_INTRA_PRED(vek_v_predictor_2x2_c, predict_v, 2)
VEK_DEFINE_INTRA_PRED(vek_v_predictor_4x4_c, predict_v, 4)
VEK_DEFINE_INTRA_PRED(vek_v_predictor_8x8_c, predict_v, 8)
VEK_DEFINE_INTRA_PRED(vek_v_predictor_16x16_c, predict_v, 16)
VEK_DEFINE_INTRA_PRED(vek_v_predictor_32x32_c, predict_v, 32)

VEK_DEFINE_INTRA_PRED(vek_h_predictor_2x2_c, predict_h, 2)
VEK_DEFINE_INTRA_PRED(vek_h_predictor_4x4_c, predict_h, 4)
VEK_DEFINE_INTRA_PRED(vek_h_predictor_8x8_c, predict_h, 8)
VEK_DEFINE_INTRA_PRED(vek_h_predictor_16x16_c, predict_h, 16)
VEK_DEFINE_INTRA_PRED(vek_h_predictor_32x32_c, predict_h, 32)

VEK_DEFINE_INTRA_PRED(vek_tm_predictor_2x2_c, predict_tm, 2)
VEK_DEFINE_INTRA_PRED(vek_tm_predictor_4x4_c, predict_tm, 4)
VEK_DEFINE_INTRA_PRED(vek_tm_predictor_8x8_c, predict_tm, 8)
VEK_DEFINE_INTRA_PRED(vek_tm_predictor_16x16_c, predict_tm, 16)
VEK_DEFINE_INTRA_PRED(vek_tm_predictor_32x32_c, predict_tm, 32)

VEK_DEFINE_INTRA_PRED(vek_dc_predictor_2x2_c, predict_dc, 2)
VEK_DEFINE_INTRA_PRED(vek_dc_predictor_4x4_c, predict_dc, 4)
VEK_DEFINE_INTRA_PRED(vek_dc_predictor_8x8_c, predict_dc, 8)
VEK_DEFINE_INTRA_PRED(vek_dc_predictor_16x16_c, predict_dc, 16)
VEK_DEFINE_INTRA_PRED(vek_dc_predictor_32x32_c, predict_dc, 32)

VEK_DEFINE_INTRA_PRED(vek_dc_top_predictor_2x2_c, predict_dc_top, 2)
VEK_DEFINE_INTRA_PRED(vek_dc_top_predictor_4x4_c, predict_dc_top, 4)
VEK_DEFINE_INTRA_PRED(vek_dc_top_predictor_8x8_c, predict_dc_top, 8)
VEK_DEFINE_INTRA_PRED(vek_dc_top_predictor_16x16_c, predict_dc_top, 16)
VEK_DEFINE_INTRA_PRED(vek_dc_top_predictor_32x32_c, predict_dc_top, 32)

VEK_DEFINE_INTRA_PRED(vek_dc_left_predictor_2x2_c, predict_dc_left, 2)
VEK_DEFINE_INTRA_PRED(vek_dc_left_predictor_4x4_c, predict_dc_left, 4)
VEK_DEFINE_INTRA_PRED(vek_dc_left_predictor_8x8_c, predict_dc_left, 8)
VEK_DEFINE_INTRA_PRED(vek_dc_left_predictor_16x16_c, predict_dc_left, 16)
VEK_DEFINE_INTRA_PRED(vek_dc_left_predictor_32x32_c, predict_dc_left, 32)

VEK_DEFINE_INTRA_PRED(vek_dc_128_predictor_2x2_c, predict_dc_128, 2)
VEK_DEFINE_INTRA_PRED(vek_dc_128_predictor_4x4_c, predict_dc_128, 4)
VEK_DEFINE_INTRA_PRED(vek_dc_128_predictor_8x8_c, predict_dc_128, 8)
VEK_DEFINE_INTRA_PRED(vek_dc_128_predictor_16x16_c, predict_dc_128, 16)
VEK_DEFINE_INTRA_PRED(vek_dc_128_predictor_32x32_c, predict_dc_128, 32)

VEK_DEFINE_INTRA_PRED(vek_ve_predictor_2x2_c, predict_ve, 2)
VEK_DEFINE_INTRA_PRED(vek_ve_predictor_4x4_c, predict_ve, 4)

VEK_DEFINE_INTRA_PRED(vek_he_predictor_2x2_c, predict_he, 2)
VEK_DEFINE_INTRA_PRED(vek_he_predictor_4x4_c, predict_he, 4)

VEK_DEFINE_INTRA_PRED(vek_d45e_predictor_2x2_c, predict_d45e, 2)
VEK_DEFINE_INTRA_PRED(vek_d45e_predictor_4x4_c, predict_d45e, 4)
VEK_DEFINE_INTRA_PRED(vek_d45e_predictor_8x8_c, predict_d45e, 8)
VEK_DEFINE_INTRA_PRED(vek_d45e_predictor_16x16_c, predict_d45e, 16)
VEK_DEFINE_INTRA_PRED(vek_d45e_predictor_32x32_c, predict_d45e, 32)

VEK_DEFINE_INTRA_PRED(vek_d63e_predictor_2x2_c, predict_d63e, 2)
VEK_DEFINE_INTRA_PRED(vek_d63e_predictor_4x4_c, predict_d63e, 4)
VEK_DEFINE_INTRA_PRED(vek_d63e_predictor_8x8_c, predict_d63e, 8)
VEK_DEFINE_INTRA_PRED(vek_d63e_predictor_16x16_c, predict_d63e, 16)
VEK_DEFINE_INTRA_PRED(vek_d63e_predictor_32x32_c, predict_d63e, 32)

VEK_DEFINE_INTRA_PRED(vek_d207e_predictor_2x2_c, predict_d207e, 2)
VEK_DEFINE_INTRA_PRED(vek_d207e_predictor_4x4_c, predict_d207e, 4)
VEK_DEFINE_INTRA_PRED(vek_d207e_predictor_8x8_c, predict_d207e, 8)
VEK_DEFINE_INTRA_PRED(vek_d207e_predictor_16x16_c, predict_d207e, 16)
VEK_DEFINE_INTRA_PRED(vek_d207e_predictor_32x32_c, predict_d207e, 32)

VEK_DEFINE_INTRA_PRED(vek_d117_predictor_2x2_c, predict_d117, 2)
VEK_DEFINE_INTRA_PRED(vek_d117_predictor_4x4_c, predict_d117, 4)
VEK_DEFINE_INTRA_PRED(vek_d117_predictor_8x8_c, predict_d117, 8)
VEK_DEFINE_INTRA_PRED(vek_d117_predictor_16x16_c, predict_d117, 16)
VEK_DEFINE_INTRA_PRED(vek_d117_predictor_32x32_c, predict_d117, 32)

VEK_DEFINE_INTRA_PRED(vek_d135_predictor_2x2_c, predict_d135, 2)
VEK_DEFINE_INTRA_PRED(vek_d135_predictor_4x4_c, predict_d135, 4)
VEK_DEFINE_INTRA_PRED(vek_d135_predictor_8x8_c, predict_d135, 8)
VEK_DEFINE_INTRA_PRED(vek_d135_predictor_16x16_c, predict_d135, 16)
VEK_DEFINE_INTRA_PRED(vek_d135_predictor_32x32_c, predict_d135, 32)

VEK_DEFINE_INTRA_PRED(vek_d153_predictor_2x2_c, predict_d153, 2)
VEK_DEFINE_INTRA_PRED(vek_d153_predictor_4x4_c, predict_d153, 4)
VEK_DEFINE_INTRA_PRED(vek_d153_predictor_8x8_c, predict_d153, 8)
VEK_DEFINE_INTRA_PRED(vek_d153_predictor_16x16_c, predict_d153, 16)
VEK_DEFINE_INTRA_PRED(vek_d153_predictor_32x32_c, predict_d153, 32)

// At the smallest sizes the plain forms follow the rule of their extended-edge twins.
VEK_DEFINE_INTRA_PRED(vek_d45_predictor_2x2_c, predict_d45e, 2)
VEK_DEFINE_INTRA_PRED(vek_d45_predictor_4x4_c, predict_d45, 4)
VEK_DEFINE_INTRA_PRED(vek_d45_predictor_8x8_c, predict_d45, 8)
VEK_DEFINE_INTRA_PRED(vek_d45_predictor_16x16_c, predict_d45, 16)
VEK_DEFINE_INTRA_PRED(vek_d45_predictor_32x32_c, predict_d45, 32)

VEK_DEFINE_INTRA_PRED(vek_d63_predictor_2x2_c, predict_d63e, 2)
VEK_DEFINE_INTRA_PRED(vek_d63_predictor_4x4_c, predict_d63e, 4)
VEK_DEFINE_INTRA_PRED(vek_d63_predictor_8x8_c, predict_d63, 8)
VEK_DEFINE_INTRA_PRED(vek_d63_predictor_16x16_c, predict_d63, 16)
VEK_DEFINE_INTRA_PRED(vek_d63_predictor_32x32_c, predict_d63, 32)

VEK_DEFINE_INTRA_PRED(vek_d63f_predictor_2x2_c, predict_d63e, 2)
VEK_DEFINE_INTRA_PRED(vek_d63f_predictor_4x4_c, predict_d63f, 4)

VEK_DEFINE_INTRA_PRED(vek_d207_predictor_2x2_c, predict_d207e, 2)
VEK_DEFINE_INTRA_PRED(vek_d207_predictor_4x4_c, predict_d207, 4)
VEK_DEFINE_INTRA_PRED(vek_d207_predictor_8x8_c, predict_d207, 8)
VEK_DEFINE_INTRA_PRED(vek_d207_predictor_16x16_c, predict_d207, 16)
VEK_DEFINE_INTRA_PRED(vek_d207_predictor_32x32_c, predict_d207, 32)

}  // namespace vek
