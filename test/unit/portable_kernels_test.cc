// Hand-computed results for the portable kernels that the kernel suites only use as their
// reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "common/staged_txfm.h"
#include "test/block_compare.h"
#include "test/random_blocks.h"
#include "test/test_random.h"
#include "vek_dsp/fwd_txfm.h"
#include "vek_dsp/intra_pred.h"
#include "vek_dsp/inv_txfm.h"
#include "vek_dsp/loop_filter.h"
#include "vek_dsp/quantize.h"

using namespace vek;

namespace {

using libvek_test::draw_pixels;
using libvek_test::same_block;
using libvek_test::TestRandom;

// The 16 pixels across an edge, which lies in their middle.
using Line = std::array<int, 16>;

// A 16x16 picture of equal lines across a horizontal or vertical edge.
class EdgePicture {
 public:
  static constexpr int kSize = 16;

  // `across_` is the distance between neighbouring pixels of a line and `along_` the distance from
  // one line to the next. For a vertical edge the lines are rows, with 1 and 16; for a horizontal
  // edge they are columns, with 16 and 1.
  EdgePicture(const Line& line, bool vertical)
      : along_(vertical ? kSize : 1), across_(vertical ? 1 : kSize) {
    for (int i = 0; i < kSize; ++i) {
      for (int j = 0; j < kSize; ++j) pixels_[i * along_ + j * across_] = line[j];
    }
  }

  uint8_t* edge() { return pixels_ + kSize / 2 * across_; }

  Line line(int i) const {
    Line line;
    for (int j = 0; j < kSize; ++j) line[j] = pixels_[i * along_ + j * across_];
    return line;
  }

 private:
  int along_, across_;
  uint8_t pixels_[kSize * kSize];
};

// `line` with its middle replaced.
Line with_middle(Line line, const std::vector<int>& middle) {
  // The replacement is centred on the edge, so its length has to be even: 4 values land on
  // positions 6 to 9, and 14 on positions 1 to 14. An empty one leaves the line as it is, which is
  // how the tables express that a kernel must not filter.
  std::copy(middle.begin(), middle.end(), line.begin() + (line.size() - middle.size()) / 2);
  return line;
}

Line step(int before, int after) {
  Line line;
  std::fill_n(std::fill_n(line.begin(), 8, before), 8, after);
  return line;
}

// For a step from 100 to 110 the 4-tap filter starts from 3 * 10 = 30. The inner pixels move by
// (30 + 4) >> 3 = 4, to 104 and 106, and the next ones by half of that, to 102 and 108.
const std::vector<int> kStepBy4 = {102, 104, 106, 108};
// These are averages of 8 samples, and each position nearer to the edge takes in one more from the
// far side: (7 * 100 + 110 + 4) >> 3 = 101 at the outermost, (5 * 100 + 3 * 110 + 4) >> 3 = 104
// just before the edge.
const std::vector<int> kStepBy8 = {101, 103, 104, 106, 108, 109};
// The same with 16 samples: the outermost value is (15 * 100 + 110 + 8) >> 4 = 101, and the one
// before the edge is (9 * 100 + 7 * 110 + 8) >> 4 = 104.
const std::vector<int> kStepBy16 = {101, 101, 102, 103, 103, 104, 104,
                                    106, 106, 107, 108, 108, 109, 109};

// The flat step measures 2 * 10 + 10 / 2 = 25 against the block limit, so 25 lets it be filtered
// and 24 does not. A difference of 2 from the pixel at the edge ends flatness: at position 15 it
// rules out only the 16-wide filter, while at position 4 it rules out the 8-tap one too and also
// counts against the limit, which passes at 2 and fails at 1.
TEST(PortableLoopFilterTest, FiltersEachLineAsWidelyAsItIsFlat) {
  const Line flat = step(100, 110);
  Line rough_far_out = flat;
  rough_far_out[15] = 112;
  Line rough_nearby = flat;
  rough_nearby[4] = 102;
  // Between positions 6 and 7 the ridge jumps by 20, above the threshold of 19, so only the two
  // pixels at the edge change: the filter value is 20 + 3 * 10 = 50, and (50 + 4) >> 3 = 6 turns
  // 100 and 110 into 106 and 104.
  const Line ridge = with_middle(step(120, 100), {100, 110});
  // The outer difference of 255 is clamped to 127, and so is the sum after rounding is added. The
  // step is then 127 >> 3 = 15, giving 250 - 15 = 235 on one side and 265, clamped to 255, on the
  // other.
  const Line cliff = with_middle(step(255, 0), {250, 250});
  const struct {
    const char* name;
    Line line;
    uint8_t blimit, limit, thresh;
    std::vector<int> middle[3];  // After the 4-tap, 8-tap and 16-wide kernels.
  } cases[] = {
      {"flat", flat, 25, 0, 10, {kStepBy4, kStepBy8, kStepBy16}},
      {"over the block limit", flat, 24, 0, 10, {}},
      {"rough far out", rough_far_out, 25, 0, 10, {kStepBy4, kStepBy8, kStepBy8}},
      {"rough nearby", rough_nearby, 25, 2, 10, {kStepBy4, kStepBy4, kStepBy4}},
      {"over the limit", rough_nearby, 25, 1, 10, {}},
      {"high variance", ridge, 60, 30, 19, {{106, 104}, {106, 104}, {106, 104}}},
      {"saturating", cliff, 255, 255, 0, {{255, 235}, {255, 235}, {255, 235}}},
  };
  const struct {
    LoopFilterFn filter;
    bool vertical;
    // `width_index` selects the entry of `middle`, and `lines` tells how many lines one call
    // filters. The lines after those must come back untouched.
    int width_index, lines;
  } kernels[] = {
      {vek_lpf_horizontal_4_c, false, 0, 8},        {vek_lpf_vertical_4_c, true, 0, 8},
      {vek_lpf_horizontal_8_c, false, 1, 8},        {vek_lpf_vertical_8_c, true, 1, 8},
      {vek_lpf_horizontal_edge_8_c, false, 2, 8},   {vek_lpf_vertical_16_c, true, 2, 8},
      {vek_lpf_horizontal_edge_16_c, false, 2, 16}, {vek_lpf_vertical_16_dual_c, true, 2, 16},
  };
  for (const auto& c : cases) {
    for (const auto& kernel : kernels) {
      // The kernels filter in place, so each one gets a fresh picture.
      EdgePicture picture(c.line, kernel.vertical);
      kernel.filter(picture.edge(), EdgePicture::kSize, &c.blimit, &c.limit, &c.thresh);
      const Line filtered = with_middle(c.line, c.middle[kernel.width_index]);
      for (int i = 0; i < EdgePicture::kSize; ++i) {
        ASSERT_EQ(picture.line(i), i < kernel.lines ? filtered : c.line)
            << c.name << ", kernel " << &kernel - kernels << ", line " << i;
      }
    }
  }
}

// One segment of 8 lines gets a block limit of 25, which the step just meets, and the other gets
// 0, which stops the filter. Swapped or shared thresholds would therefore change the wrong half.
// Limits and high-variance thresholds of 0 do no harm, since the lines are constant on either side
// of the edge.
TEST(PortableLoopFilterTest, DualKernelsGiveEachSegmentItsOwnThresholds) {
  const struct {
    LoopFilterDualFn filter;
    bool vertical;
    std::vector<int> middle;
  } kernels[] = {
      {vek_lpf_horizontal_4_dual_c, false, kStepBy4},
      {vek_lpf_vertical_4_dual_c, true, kStepBy4},
      {vek_lpf_horizontal_8_dual_c, false, kStepBy8},
      {vek_lpf_vertical_8_dual_c, true, kStepBy8},
  };
  const Line line = step(100, 110);
  const uint8_t zero = 0;
  for (const auto& kernel : kernels) {
    for (const int open_segment : {0, 1}) {
      uint8_t blimits[2] = {};
      blimits[open_segment] = 25;
      EdgePicture picture(line, kernel.vertical);
      kernel.filter(picture.edge(), EdgePicture::kSize, &blimits[0], &zero, &zero, &blimits[1],
                    &zero, &zero);
      for (int i = 0; i < EdgePicture::kSize; ++i) {
        ASSERT_EQ(picture.line(i), i / 8 == open_segment ? with_middle(line, kernel.middle) : line)
            << "kernel " << &kernel - kernels << ", line " << i;
      }
    }
  }
}

using Rows = std::vector<std::vector<int>>;

// The block is stored without gaps, its stride being its size. The rows are widened to int so that
// they compare directly with the literals in the tables.
Rows predict(IntraPredFn predictor, int size, const uint8_t* above, const uint8_t* left) {
  std::vector<uint8_t> block(size * size);
  predictor(block.data(), size, above, left);
  Rows rows;
  for (auto row = block.begin(); row != block.end(); row += size)
    rows.emplace_back(row, row + size);
  return rows;
}

TEST(PortableIntraPredTest, SmallBlocksMatchHandCalculation) {
  // The corner comes first because the predictors read it as above[-1], which is why they are
  // given the address one further on. The 4x4 forms also read above right of the block, up to
  // above[7]: the last sample of "d45e" is (20 + 2 * 255 + 255 + 2) >> 2 = 196.
  const uint8_t corner_and_above[] = {100, 0, 40, 200, 80, 160, 240, 20, 255};
  // Samples beyond the block's own rows are read too: "he" at 2x2 smooths its second row with
  // left[2], (60 + 2 * 180 + 20 + 2) >> 2 = 110, and "d207e" at 4x4 reads down to left[6]. The 4x4
  // form of "he" instead repeats left[3] in its last row, which gives 170.
  const uint8_t left[] = {60, 180, 20, 220, 120, 0, 240};
  const struct {
    const char* name;
    IntraPredFn predictor;
    Rows expected;
  } cases[] = {
      {"v", vek_v_predictor_2x2_c, {{0, 40}, {0, 40}}},
      {"h", vek_h_predictor_2x2_c, {{60, 60}, {180, 180}}},
      {"dc", vek_dc_predictor_2x2_c, {{70, 70}, {70, 70}}},
      {"dc_top", vek_dc_top_predictor_2x2_c, {{20, 20}, {20, 20}}},
      {"dc_left", vek_dc_left_predictor_2x2_c, {{120, 120}, {120, 120}}},
      {"dc_128", vek_dc_128_predictor_2x2_c, {{128, 128}, {128, 128}}},
      {"ve", vek_ve_predictor_2x2_c, {{35, 70}, {35, 70}}},
      {"ve",
       vek_ve_predictor_4x4_c,
       {{35, 70, 130, 130}, {35, 70, 130, 130}, {35, 70, 130, 130}, {35, 70, 130, 130}}},
      {"he", vek_he_predictor_2x2_c, {{100, 100}, {110, 110}}},
      {"he",
       vek_he_predictor_4x4_c,
       {{100, 100, 100, 100}, {110, 110, 110, 110}, {110, 110, 110, 110}, {170, 170, 170, 170}}},
      {"tm",
       vek_tm_predictor_4x4_c,
       {{0, 0, 160, 40}, {80, 120, 255, 160}, {0, 0, 120, 0}, {120, 160, 255, 200}}},
      {"d45e",
       vek_d45e_predictor_4x4_c,
       {{70, 130, 130, 160}, {130, 130, 160, 165}, {130, 160, 165, 134}, {160, 165, 134, 196}}},
      {"d45",
       vek_d45_predictor_4x4_c,
       {{70, 130, 130, 160}, {130, 130, 160, 165}, {130, 160, 165, 134}, {160, 165, 134, 255}}},
      {"d63e",
       vek_d63e_predictor_4x4_c,
       {{20, 120, 140, 120}, {70, 130, 130, 160}, {120, 140, 120, 200}, {130, 130, 160, 165}}},
      {"d63f",
       vek_d63f_predictor_4x4_c,
       {{20, 120, 140, 120}, {70, 130, 130, 160}, {120, 140, 120, 165}, {130, 130, 160, 134}}},
      {"d207e",
       vek_d207e_predictor_4x4_c,
       {{120, 110, 100, 110}, {100, 110, 120, 145}, {120, 145, 170, 115}, {170, 115, 60, 90}}},
      {"d207",
       vek_d207_predictor_4x4_c,
       {{120, 110, 100, 110}, {100, 110, 120, 170}, {120, 170, 220, 220}, {220, 220, 220, 220}}},
      {"d117",
       vek_d117_predictor_4x4_c,
       {{50, 20, 120, 140}, {65, 35, 70, 130}, {100, 50, 20, 120}, {110, 65, 35, 70}}},
      {"d135",
       vek_d135_predictor_4x4_c,
       {{65, 35, 70, 130}, {100, 65, 35, 70}, {110, 100, 65, 35}, {110, 110, 100, 65}}},
      {"d153",
       vek_d153_predictor_4x4_c,
       {{80, 65, 35, 70}, {120, 100, 80, 65}, {100, 110, 120, 100}, {120, 110, 100, 110}}},
  };
  for (const auto& c : cases) {
    // The block size is taken from the number of expected rows, so a table entry must have as many
    // rows as its predictor writes.
    EXPECT_EQ(predict(c.predictor, c.expected.size(), corner_and_above + 1, left), c.expected)
        << c.name;
  }
}

// On edges that climb by 2 per sample through the corner, smoothing changes nothing and halfway
// values are exact, so each sample tells which position of the edge it came from.
TEST(PortableIntraPredTest, LargeBlocksFollowTheirDirection) {
  static constexpr int kSize = 32;
  static constexpr int kCorner = 100;
  static constexpr int kFirst = kCorner + 2;              // above[0]
  static constexpr int kLast = kFirst + 2 * (kSize - 1);  // above[kSize - 1]
  uint8_t corner_and_above[1 + 2 * kSize];
  // "d207e" reads furthest down: in the last row and column it starts at 31 + 15 = 46 and needs
  // two samples more, up to left[48]. The values run from 228 at the far right of the row above
  // down to 2 here, so none wraps in a byte.
  uint8_t left[kSize + kSize / 2 + 1];
  for (int i = 0; i < std::ssize(corner_and_above); ++i) corner_and_above[i] = kCorner + 2 * i;
  for (int i = 0; i < std::ssize(left); ++i) left[i] = kCorner - 2 * (i + 1);

  const struct {
    const char* name;
    IntraPredFn predictor;
    // The factors of 2 and 1 in "d117" and "d153" come from the two edges. In "d117" one row down
    // moves a whole sample, worth 2, where the left column is projected, but half a sample, worth
    // 1, where the row above is. At row 5, column 0 this gives 100 - 4 * 2 = 92, which is left[3].
    // In "d153" the roles of the edges are exchanged.
    int (*expected)(int r, int c);
  } cases[] = {
      {"d45e", vek_d45e_predictor_32x32_c, [](int r, int c) { return kFirst + 2 * (r + c + 1); }},
      {"d45", vek_d45_predictor_32x32_c,
       [](int r, int c) { return std::min(kFirst + 2 * (r + c + 1), kLast); }},
      {"d63e", vek_d63e_predictor_32x32_c, [](int r, int c) { return kFirst + 2 * c + r + 1; }},
      {"d63", vek_d63_predictor_32x32_c,
       [](int r, int c) { return std::min(kFirst + 2 * c + r + 1, r < 2 ? 255 : kLast); }},
      {"d207e", vek_d207e_predictor_32x32_c, [](int r, int c) { return kCorner - 3 - 2 * r - c; }},
      {"d135", vek_d135_predictor_32x32_c, [](int r, int c) { return kCorner + 2 * (c - r); }},
      {"d117", vek_d117_predictor_32x32_c,
       [](int r, int c) { return kCorner + (2 * c - r + 1) * (2 * c + 1 < r ? 2 : 1); }},
      {"d153", vek_d153_predictor_32x32_c,
       [](int r, int c) { return kCorner + (c - 2 * r - 1) * (c > 2 * r ? 2 : 1); }},
  };
  for (const auto& test : cases) {
    const Rows rows = predict(test.predictor, kSize, corner_and_above + 1, left);
    for (int r = 0; r < kSize; ++r) {
      for (int c = 0; c < kSize; ++c) {
        ASSERT_EQ(rows[r][c], test.expected(r, c))
            << test.name << " at row " << r << ", column " << c;
      }
    }
  }
}

// The predictors as their rules read, over the edges A[-1 .. 2N-1] and L[0 .. 2N-1].
class IntraModel {
 public:
  // The model keeps the pointers and copies nothing, so both edges must outlive it, and `above`
  // must have the corner in front of it.
  IntraModel(int size, const uint8_t* above, const uint8_t* left)
      : n(size), above_(above), left_(left) {}

  int A(int i) const { return above_[i]; }
  int L(int i) const { return left_[i]; }

  // At least one of the edges has to be chosen, since the number of samples is the divisor. Half
  // of it is added first, so the mean is rounded to nearest.
  int dc(bool with_above, bool with_left) const {
    int sum = 0;
    for (int i = 0; i < n; ++i) sum += (with_above ? A(i) : 0) + (with_left ? L(i) : 0);
    const int count = n * (with_above + with_left);
    return (sum + count / 2) / count;
  }
  int d45e(int r, int c) const {
    const int k = r + c;
    // The third index stops at the last sample of the edge. In the bottom-right pixel of a 4x4
    // block k is 6, and both the second and the third sample are A(7).
    return mean3(A(k), A(k + 1), A(std::min(k + 2, 2 * n - 1)));
  }
  int d45(int r, int c) const {
    const int k = r + c;
    // The 4x4 form uses the samples above right of the block and ends on A(7) in one pixel only.
    // Larger sizes change to A(n - 1) from the diagonal k = n - 1 on, though the diagonal before
    // it still reads A(n) in its smoothing.
    if (n == 4) return k <= 5 ? mean3(A(k), A(k + 1), A(k + 2)) : A(7);
    return k <= n - 2 ? mean3(A(k), A(k + 1), A(k + 2)) : A(n - 1);
  }
  int d63e(int r, int c) const {
    const int k = (r >> 1) + c;
    return r % 2 ? mean3(A(k), A(k + 1), A(k + 2)) : mean2(A(k), A(k + 1));
  }
  int d63(int r, int c) const {
    // The first two rows are not cut off at larger sizes and so read past A(n - 1) at the right.
    // From the third row on, pixels whose position passes n - 2 take the block's last above
    // sample.
    return n == 4 || r < 2 || (r >> 1) + c <= n - 2 ? d63e(r, c) : A(n - 1);
  }
  // The plain form takes every sample below the block as its last one.
  int d207(int r, int c, bool extended) const {
    const auto l = [&](int i) { return L(extended ? i : std::min(i, n - 1)); };
    const int k = r + (c >> 1);
    return c % 2 ? mean3(l(k), l(k + 1), l(k + 2)) : mean2(l(k), l(k + 1));
  }
  // Two rows down and one column to the right follow the direction, so all but the first two rows
  // and the first column are copies: d117(3, 1) is d117(1, 0), the smoothed corner.
  int d117(int r, int c) const {
    if (r == 0) return mean2(A(c - 1), A(c));
    if (r == 1) return c == 0 ? mean3(L(0), A(-1), A(0)) : mean3(A(c - 2), A(c - 1), A(c));
    // Row 2 is a case of its own because its first sample is the corner, which is stored in front
    // of the row above and not at L(-1).
    if (c == 0) return r == 2 ? mean3(A(-1), L(0), L(1)) : mean3(L(r - 3), L(r - 2), L(r - 1));
    return d117(r - 2, c - 1);
  }
  // The pixels of a diagonal share c - r. The main diagonal centres on E(0), the corner, and E(-1)
  // is L(0), so the smoothing passes from one edge to the other without a special case.
  int d135(int r, int c) const { return mean3(E(c - r - 1), E(c - r), E(c - r + 1)); }
  // One row down and two columns to the right follow the direction, so the recursion ends in
  // column 0, column 1 or row 0: d153(3, 3) is d153(2, 1), the mean of L(0), L(1) and L(2).
  int d153(int r, int c) const {
    if (c == 0) return r == 0 ? mean2(A(-1), L(0)) : mean2(L(r - 1), L(r));
    if (c == 1 && r < 2) return r == 0 ? mean3(L(0), A(-1), A(0)) : mean3(A(-1), L(0), L(1));
    if (c == 1) return mean3(L(r - 2), L(r - 1), L(r));
    if (r == 0) return mean3(A(c - 3), A(c - 2), A(c - 1));
    return d153(r - 1, c - 2);
  }

  const int n;

 private:
  static int mean2(int a, int b) { return (a + b + 1) >> 1; }
  static int mean3(int a, int b, int c) { return (a + 2 * b + c + 2) >> 2; }
  // The left column bottom-up, the corner and the above row as one edge.
  int E(int j) const { return j < 0 ? L(-j - 1) : A(j - 1); }

  const uint8_t* above_;
  const uint8_t* left_;
};

using IntraRule = int (*)(const IntraModel& model, int r, int c);

struct IntraCase {
  const char* name;
  IntraPredFn kernel;
  int size;
  IntraRule rule;
};

// Each mode at the sizes the codec binds it to, and the plain forms that are dispatch defaults.
std::vector<IntraCase> intra_cases() {
  const struct {
    const char* name;
    IntraPredFn kernels[4];  // 4x4 to 32x32; null where the rule does not hold.
    IntraRule rule;
  } kModes[] = {
      {"v",
       {vek_v_predictor_4x4_c, vek_v_predictor_8x8_c, vek_v_predictor_16x16_c,
        vek_v_predictor_32x32_c},
       [](const IntraModel& m, int, int c) { return m.A(c); }},
      {"h",
       {vek_h_predictor_4x4_c, vek_h_predictor_8x8_c, vek_h_predictor_16x16_c,
        vek_h_predictor_32x32_c},
       [](const IntraModel& m, int r, int) { return m.L(r); }},
      {"tm",
       {vek_tm_predictor_4x4_c, vek_tm_predictor_8x8_c, vek_tm_predictor_16x16_c,
        vek_tm_predictor_32x32_c},
       [](const IntraModel& m, int r, int c) {
         return std::clamp(m.L(r) + m.A(c) - m.A(-1), 0, 255);
       }},
      {"dc",
       {vek_dc_predictor_4x4_c, vek_dc_predictor_8x8_c, vek_dc_predictor_16x16_c,
        vek_dc_predictor_32x32_c},
       [](const IntraModel& m, int, int) { return m.dc(true, true); }},
      {"dc_top",
       {vek_dc_top_predictor_4x4_c, vek_dc_top_predictor_8x8_c, vek_dc_top_predictor_16x16_c,
        vek_dc_top_predictor_32x32_c},
       [](const IntraModel& m, int, int) { return m.dc(true, false); }},
      {"dc_left",
       {vek_dc_left_predictor_4x4_c, vek_dc_left_predictor_8x8_c, vek_dc_left_predictor_16x16_c,
        vek_dc_left_predictor_32x32_c},
       [](const IntraModel& m, int, int) { return m.dc(false, true); }},
      {"dc_128",
       {vek_dc_128_predictor_4x4_c, vek_dc_128_predictor_8x8_c, vek_dc_128_predictor_16x16_c,
        vek_dc_128_predictor_32x32_c},
       [](const IntraModel&, int, int) { return 128; }},
      {"d45e",
       {vek_d45e_predictor_4x4_c, vek_d45e_predictor_8x8_c, vek_d45e_predictor_16x16_c,
        vek_d45e_predictor_32x32_c},
       [](const IntraModel& m, int r, int c) { return m.d45e(r, c); }},
      {"d45",
       {vek_d45_predictor_4x4_c, vek_d45_predictor_8x8_c, vek_d45_predictor_16x16_c,
        vek_d45_predictor_32x32_c},
       [](const IntraModel& m, int r, int c) { return m.d45(r, c); }},
      {"d63e",
       {vek_d63e_predictor_4x4_c, vek_d63e_predictor_8x8_c, vek_d63e_predictor_16x16_c,
        vek_d63e_predictor_32x32_c},
       [](const IntraModel& m, int r, int c) { return m.d63e(r, c); }},
      {"d63",
       {vek_d63_predictor_4x4_c, vek_d63_predictor_8x8_c, vek_d63_predictor_16x16_c,
        vek_d63_predictor_32x32_c},
       [](const IntraModel& m, int r, int c) { return m.d63(r, c); }},
      {"d207e",
       {vek_d207e_predictor_4x4_c, vek_d207e_predictor_8x8_c, vek_d207e_predictor_16x16_c,
        vek_d207e_predictor_32x32_c},
       [](const IntraModel& m, int r, int c) { return m.d207(r, c, true); }},
      {"d207",
       {vek_d207_predictor_4x4_c, vek_d207_predictor_8x8_c, vek_d207_predictor_16x16_c,
        vek_d207_predictor_32x32_c},
       [](const IntraModel& m, int r, int c) { return m.d207(r, c, false); }},
      {"d117",
       {vek_d117_predictor_4x4_c, vek_d117_predictor_8x8_c, vek_d117_predictor_16x16_c,
        vek_d117_predictor_32x32_c},
       [](const IntraModel& m, int r, int c) { return m.d117(r, c); }},
      {"d135",
       {vek_d135_predictor_4x4_c, vek_d135_predictor_8x8_c, vek_d135_predictor_16x16_c,
        vek_d135_predictor_32x32_c},
       [](const IntraModel& m, int r, int c) { return m.d135(r, c); }},
      {"d153",
       {vek_d153_predictor_4x4_c, vek_d153_predictor_8x8_c, vek_d153_predictor_16x16_c,
        vek_d153_predictor_32x32_c},
       [](const IntraModel& m, int r, int c) { return m.d153(r, c); }},
  };
  std::vector<IntraCase> cases;
  for (const auto& mode : kModes) {
    // The position in the table gives the size, 4 << i, so the four kernels of a mode must stay in
    // the order 4x4, 8x8, 16x16, 32x32.
    for (int i = 0; i < 4; ++i) cases.push_back({mode.name, mode.kernels[i], 4 << i, mode.rule});
  }
  return cases;
}

// On random edges, with a margin right of the block that no predictor may write.
TEST(PortableIntraPredTest, EveryModeFollowsItsRule) {
  static constexpr int kMaxSize = 32;
  static constexpr int kStride = kMaxSize + 5;
  TestRandom random;
  for (const IntraCase& c : intra_cases()) {
    for (int trial = 0; trial < 50; ++trial) {
      uint8_t corner_and_above[1 + 2 * kMaxSize], left[2 * kMaxSize];
      draw_pixels(random, corner_and_above, sizeof(corner_and_above));
      draw_pixels(random, left, sizeof(left));
      // The first trial forces the top of the range: with 255 on the left and 0 in the corner,
      // "tm" adds up to at least 255 in every pixel and has to saturate.
      if (trial == 0) std::fill_n(left, c.size, 255), std::fill_n(corner_and_above, 1, 0);
      const IntraModel model(c.size, corner_and_above + 1, left);
      uint8_t expected[kMaxSize * kStride], actual[kMaxSize * kStride];
      // Both buffers start with the same value and the model fills only the block itself. Since
      // whole rows of the stride and all 32 rows are compared, a write beside or below a smaller
      // block shows up too.
      std::fill_n(expected, std::size(expected), 211);
      std::fill_n(actual, std::size(actual), 211);
      for (int r = 0; r < c.size; ++r) {
        for (int col = 0; col < c.size; ++col) expected[r * kStride + col] = c.rule(model, r, col);
      }
      c.kernel(actual, kStride, corner_and_above + 1, left);
      ASSERT_TRUE(same_block(actual, expected, kStride, kMaxSize))
          << c.name << " " << c.size << "x" << c.size << ", trial " << trial;
    }
  }
}

// This fixes the scale at compile time, so that a quantizer with an extra argument fits the
// function type that the table holds.
template <int kLogScale>
void quantize_b_at_scale(const tran_low_t* coeff, intptr_t count, int skip, const int16_t* zbin,
                         const int16_t* round, const int16_t* quant, const int16_t* quant_shift,
                         tran_low_t* qcoeff, tran_low_t* dqcoeff, const int16_t* dequant,
                         uint16_t* eob, const int16_t* scan, const int16_t* iscan) {
  zq5_quantize_b_c(coeff, count, skip, zbin, round, quant, quant_shift, qcoeff, dqcoeff, dequant,
                   eob, scan, iscan, kLogScale);
}

TEST(PortableQuantizeTest, BlocksMatchHandCalculation) {
  using Coeffs = std::array<tran_low_t, 6>;
  // The step is 16 for DC and 21 for AC.
  const int16_t dequant[] = {16, 21};
  const int16_t zbin[] = {12, 19};
  const int16_t round[] = {6, 13};
  // A multiplier above 32767 is stored as a negative number, and the quantizer makes up for it by
  // adding the value itself after the multiplication. With the shift of 4096 that gives 49933 /
  // 65536 / 16, close to 1 / 21. The DC multiplier adds nearly nothing, which leaves 1 / 16.
  const int16_t quant[] = {1, 49933 - 65536};
  const int16_t quant_shift[] = {4096, 4096};
  const int16_t quant_fp[] = {4096, 3120};
  const int16_t scan[] = {0, 2, 1, 4, 3, 5};
  // The values probe the limits. 32767 saturates when the rounding is added: 32767 >> 4 = 2047,
  // while without the clamp 32773 >> 4 = 2048, and 2048 * 16 wraps to -32768. 18 lies just under
  // the dead zone of 19 and becomes 0 in "b", while -19 lies on it and becomes -1. The "fp"
  // quantizers do not use that zone and keep 18 as 1.
  const Coeffs coeff = {32767, -30, 18, 4, -19, 9};
  const struct {
    const char* name;
    QuantizeFn quantizer;
    const int16_t* quant;
    Coeffs levels, dequantized;
    // One more than the last nonzero level's place in scan order, not in the block. In "b" that
    // level is at index 4, which the scan visits fourth, so the result is 4.
    int eob;
  } cases[] = {
      {"b", vek_quantize_b_c, quant, {2047, -2, 0, 0, -1, 0}, {32752, -42, 0, 0, -21, 0}, 4},
      {"b 32x32",
       vek_quantize_b_32x32_c,
       quant,
       {4095, -3, 2, 0, -2, 0},
       {32760, -31, 21, 0, -21, 0},
       4},
      {"b unclamped",
       quantize_b_at_scale<0>,
       quant,
       {2048, -2, 0, 0, -1, 0},
       {-32768, -42, 0, 0, -21, 0},
       4},
      {"b quarter scale",
       quantize_b_at_scale<2>,
       quant,
       {8192, -6, 4, 0, -4, 2},
       {-32768, -31, 21, 0, -21, 10},
       6},
      {"fp", zq5_quantize_fp_c, quant_fp, {2047, -2, 1, 0, -1, 1}, {32752, -42, 21, 0, -21, 21}, 6},
      {"fp 32x32",
       zq5_quantize_fp_32x32_c,
       quant_fp,
       {4095, -3, 2, 0, -2, 1},
       {32760, -31, 21, 0, -21, 10},
       6},
  };
  for (const auto& c : cases) {
    for (const int skip : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.name << ", skip " << skip);
      // The outputs start with the coefficients instead of zeros, so a position that a quantizer
      // fails to write or clear is noticed.
      Coeffs levels = coeff, dequantized = coeff;
      uint16_t eob = 99;
      // These kernels find the end of the block by following `scan`, so the inverse scan may be
      // null here.
      c.quantizer(coeff.data(), coeff.size(), skip, zbin, round, c.quant, quant_shift,
                  levels.data(), dequantized.data(), dequant, &eob, scan, nullptr);
      EXPECT_EQ(levels, skip ? Coeffs{} : c.levels);
      EXPECT_EQ(dequantized, skip ? Coeffs{} : c.dequantized);
      EXPECT_EQ(eob, skip ? 0 : c.eob);
    }
  }
}

TEST(PortableQuantizeTest, DcQuantizersClearEverythingElse) {
  using Coeffs = std::vector<tran_low_t>;
  const auto dc_only = [](tran_low_t dc) {
    Coeffs block(32 * 32);
    block[0] = dc;
    return block;
  };
  // The other coefficients are as large as the DC, so they would give nonzero levels if they were
  // quantized and not cleared.
  const Coeffs coeff(32 * 32, -100);
  const int16_t round = 10;
  for (const bool half_scale : {false, true}) {
    Coeffs levels = coeff, dequantized = coeff;
    uint16_t eob = 99;
    if (half_scale) {
      vek_quantize_dc_32x32(coeff.data(), 0, &round, 20000, levels.data(), dequantized.data(), 40,
                            &eob);
    } else {
      vek_quantize_dc(coeff.data(), coeff.size(), 0, &round, 20000, levels.data(),
                      dequantized.data(), 40, &eob);
    }
    // At full scale the level is (100 + 10) * 20000 >> 16 = 33, and 33 * 40 = 1320. At half scale
    // the rounding is halved and one bit less is shifted out: (100 + 5) * 20000 >> 15 = 64, and 64
    // * 40 / 2 = 1280. The sign is put back at the end.
    EXPECT_EQ(levels, dc_only(half_scale ? -64 : -33));
    EXPECT_EQ(dequantized, dc_only(half_scale ? -1280 : -1320));
    EXPECT_EQ(eob, 1);
  }
}

TEST(PortableQuantizeTest, BlockErrorSumsSquaresOf32Bits) {
  const tran_low_t coeff[] = {3, -32768, 30000};
  const tran_low_t dqcoeff[] = {-1, 0, -16341};
  int64_t energy = 0;
  EXPECT_EQ(zq5_block_error_c(coeff, dqcoeff, 2, &energy), 16 + (1 << 30));
  EXPECT_EQ(energy, 9 + (1 << 30));
  // The difference is 30000 + 16341 = 46341, the smallest whose square, 2147488281, no longer fits
  // in a signed 32-bit integer. The kernel's product wraps, so 2^32 is subtracted from the
  // expected value and the sum is negative.
  EXPECT_EQ(zq5_block_error_fp_c(coeff + 2, dqcoeff + 2, 1),
            int64_t{46341} * 46341 - (int64_t{1} << 32));
}

// The hybrid transforms run the 1-D inverses on their own buffers, in place.
TEST(PortableTransformTest, InverseLinesMayBeTransformedInPlace) {
  const struct {
    const char* name;
    InvTxfm1dFn kernel;
    int points;
  } kernels[] = {
      {"idct4", vek_idct4_c, 4},      {"idct8", vek_idct8_c, 8},   {"idct16", vek_idct16_c, 16},
      {"idct32", vek_idct32_c, 32},   {"iadst4", vek_iadst4_c, 4}, {"iadst8", vek_iadst8_c, 8},
      {"iadst16", vek_iadst16_c, 16},
  };
  libvek_test::TestRandom random;
  for (const auto& kernel : kernels) {
    for (int line = 0; line < 1000; ++line) {
      tran_low_t input[32], apart[32], in_place[32];
      for (int i = 0; i < kernel.points; ++i) {
        // Full-scale lines as well, where intermediate values wrap.
        const int value = random.Draw16();
        input[i] = static_cast<tran_low_t>(line % 2 ? value : value % 512 - 256);
      }
      // The copy for the second run is made first, and the run into a separate buffer then gives
      // the result that the in-place run has to match.
      std::copy_n(input, kernel.points, in_place);
      kernel.kernel(input, apart);
      kernel.kernel(in_place, in_place);
      ASSERT_TRUE(libvek_test::same_block(in_place, apart, kernel.points, 1))
          << kernel.name << ", line " << line;
    }
  }
}

// Lines whose rounding or range shows how the ADSTs hold their intermediate values.
TEST(PortableTransformTest, AdstsKeepTheirIntermediatesAndRoundings) {
  const struct {
    const char* name;
    InvTxfm1dFn kernel;
    // The 4-point case has only its first coefficient set, so the output is 100 times the
    // transform's four sine weights: 100 * 5283 / 16384 = 32.2 gives the 32, and the largest
    // weight gives 93.
    std::vector<int> input, output;
  } kCases[] = {
      // The last rotation negates its weights before rounding: -5792, not -5793, at output 7.
      {"iadst16",
       vek_iadst16_c,
       {0, 0, -7107, 0, 0, 0, 5767, 7614, 1290, 0, -3837, 0, 0, 0, 0, 0},
       {4486, 7353, -8526, -23141, -5457, 12146, 326, -5792, 5029, 9398, 10003, 6242, -4733, -3927,
        122, -9010}},
      // 32-bit intermediates; with 16-bit ones, outputs 1 to 6 differ.
      {"iadst8",
       vek_iadst8_c,
       {32767, -32768, 32767, -32768, 32767, -32768, 32767, -32768},
       {-16464, 17116, -18579, 21195, -25827, -30779, 9095, -29457}},
      {"iadst4", vek_iadst4_c, {100, 0, 0, 0}, {32, 61, 82, 93}},
  };
  for (const auto& c : kCases) {
    tran_low_t input[16], output[16];
    std::ranges::copy(c.input, input);
    c.kernel(input, output);
    // Only as many outputs as the case lists are compared. The rest of the array is not set by the
    // shorter transforms.
    EXPECT_EQ(std::vector<int>(output, output + c.output.size()), c.output) << c.name;
  }
}

// The lossless inverse as its lifting steps read, on any coefficients: a stream may hold values
// that no forward transform gives.
void reference_iwht_add(const tran_low_t* coeffs, bool dc_only, uint8_t* dest, int stride) {
  int rows[16] = {};
  // The parameters stand in the order a, c, d, b because the coefficients at positions 0 to 3 play
  // these parts, while the results leave in the order a, b, c, d. The steps depend on each other:
  // `e` must be taken after the first two lines, and `a` and `d` are finished with the new `b` and
  // `c`.
  const auto lift = [](int& a, int& c, int& d, int& b) {
    a += c;
    d -= b;
    const int e = (a - d) >> 1;
    b = e - b;
    c = e - c;
    a -= b;
    d += c;
  };
  if (dc_only) {
    // These are the lifting steps with c, d and b equal to 0: b, c and d all become e, and a keeps
    // the rest, so that an odd value loses nothing. The lower three rows stay 0.
    const int a = coeffs[0] >> 2, e = a >> 1;
    rows[0] = a - e;
    rows[1] = rows[2] = rows[3] = e;
  } else {
    for (int y = 0; y < 4; ++y) {
      int v[4];
      // The factor of 4 in the coefficients is removed once, before the row pass. The column pass
      // does not shift again.
      for (int x = 0; x < 4; ++x) v[x] = coeffs[4 * y + x] >> 2;
      lift(v[0], v[1], v[2], v[3]);
      // Positions 0 to 3 receive a, b, c, d.
      const int results[4] = {v[0], v[3], v[1], v[2]};
      for (int x = 0; x < 4; ++x) rows[4 * y + x] = static_cast<int16_t>(results[x]);
    }
  }
  for (int x = 0; x < 4; ++x) {
    int v[4] = {rows[x], rows[4 + x], rows[8 + x], rows[12 + x]};
    if (dc_only) {
      // Below the first row all values are 0, so every column is a DC-only line of its own and
      // splits in the same way.
      const int e = rows[x] >> 1;
      v[0] = rows[x] - e;
      v[1] = v[2] = v[3] = e;
    } else {
      lift(v[0], v[1], v[2], v[3]);
      const int results[4] = {v[0], v[3], v[1], v[2]};
      std::copy_n(results, 4, v);
    }
    for (int y = 0; y < 4; ++y) {
      uint8_t& pixel = dest[y * stride + x];
      pixel = static_cast<uint8_t>(std::clamp(pixel + v[y], 0, 255));
    }
  }
}

TEST(PortableTransformTest, InverseWalshHadamardFollowsItsLifting) {
  // Three columns beside the 4x4 block hold random pixels that are equal in both buffers, and the
  // comparison covers them, so a kernel that writes beyond its block fails.
  constexpr int kStride = 7;
  const struct {
    const char* name;
    InvTxfmAddFn kernel;
    bool dc_only;
  } kKernels[] = {{"iwht 16", vek_iwht4x4_16_add_c, false}, {"iwht 1", vek_iwht4x4_1_add_c, true}};
  TestRandom random;
  for (const auto& kernel : kKernels) {
    for (int trial = 0; trial < 2000; ++trial) {
      tran_low_t coeffs[16] = {};
      // Small and full-scale values, not all multiples of 4.
      for (tran_low_t& coeff : coeffs) {
        coeff = static_cast<tran_low_t>(trial % 2 ? random.Draw16() : random.Within(300));
      }
      // The short kernel is meant for blocks with nothing but a DC, so the other coefficients are
      // cleared before either side runs.
      if (kernel.dc_only) std::fill_n(coeffs + 1, 15, 0);
      uint8_t expected[4 * kStride], actual[4 * kStride];
      draw_pixels(random, expected, sizeof(expected));
      std::ranges::copy(expected, actual);
      reference_iwht_add(coeffs, kernel.dc_only, expected, kStride);
      kernel.kernel(coeffs, actual, kStride);
      ASSERT_TRUE(same_block(actual, expected, kStride, 4)) << kernel.name << ", trial " << trial;
    }
  }
  // A DC of 4 adds 1 to the top-left pixel alone, one of 64 adds 4 to all.
  for (const auto& kernel : kKernels) {
    for (const int dc : {4, 64}) {
      const tran_low_t coeffs[16] = {static_cast<tran_low_t>(dc)};
      uint8_t pixels[4 * kStride] = {}, expected[4 * kStride] = {};
      // 64 becomes 16 after the shift, 8 in each pixel of the first row and 4 down each column. 4
      // becomes 1, whose half rounds down to 0, so the whole of it stays at the top left in both
      // passes.
      for (int i = 0; i < 16; ++i) expected[i / 4 * kStride + i % 4] = dc == 4 ? i == 0 : 4;
      kernel.kernel(coeffs, pixels, kStride);
      EXPECT_TRUE(same_block(pixels, expected, kStride, 4)) << kernel.name << ", dc " << dc;
    }
  }
}

// An inverse rounds its own stage k at cos_bit[k]: the inverse 4-point ADST rotates by the
// diagonal at stage 2 and by angles 8 and 40 at stage 4.
TEST(PortableTransformTest, StagedInverseRoundsEachStageAtItsOwnPrecision) {
  const int32_t input[4] = {1000, -3000, 777, 2345};
  // The entries are indexed by stage: 10 bits for stage 2 and 16 for stage 4. At stage 2, 3000 and
  // 777 combine to 3777 * 724 / 1024 = 2670.46, kept as 2670. At 16 bits it would be 2670.74,
  // rounded to 2671, and the last output would be 3450 instead of 3449.
  const int8_t coarse_then_fine[12] = {0, 0, 10, 0, 16};
  const int8_t range[12] = {32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32};
  int32_t output[4];
  zq5_iadst4_new(input, output, coarse_then_fine, range);
  EXPECT_EQ(std::vector<int32_t>(output, output + 4),
            std::vector<int32_t>({1474, -4185, 788, 3449}));
}

// The 32x32 DCTs are the 32-point one over each column and then over each row, with the roundings
// of each pass.
TEST(PortableTransformTest, Dct32x32TransformsColumnsFirst) {
  // Division by 4 that differs only in ties. With `up` halves go away from zero, so 2 gives 1 and
  // -2 gives -1. Without it they go towards zero, and both give 0. The column pass uses the first
  // form and the row pass the second.
  const auto quarter = [](int32_t x, bool up) {
    return static_cast<int32_t>((int64_t{x} + 1 + (up ? x > 0 : x < 0)) >> 2);
  };
  const struct {
    FwdTxfmFn kernel;
    bool rd;
  } kernels[] = {{vek_fdct32x32_c, false}, {vek_fdct32x32_rd_c, true}};
  libvek_test::TestRandom random;
  for (const auto& kernel : kernels) {
    for (int block = 0; block < 50; ++block) {
      int16_t residual[32 * 32];
      for (int16_t& sample : residual) sample = static_cast<int16_t>(random.Within(255));

      int32_t rows[32][32];
      for (int c = 0; c < 32; ++c) {
        int32_t column[32], frequencies[32];
        // Scaling by 4 before the column transform keeps two more bits of precision through it,
        // and the division by 4 after it takes them out again.
        for (int r = 0; r < 32; ++r) column[r] = residual[r * 32 + c] * 4;
        vek_fdct32(column, frequencies, 0);
        for (int r = 0; r < 32; ++r) rows[r][c] = quarter(frequencies[r], true);
      }
      tran_low_t expected[32 * 32];
      for (int r = 0; r < 32; ++r) {
        int32_t frequencies[32];
        // With the flag set the row transform does its division by 4 inside, between its stages,
        // so the results of the "rd" kernel are taken as they come. The full kernel divides at the
        // end. The columns are transformed without the flag in both.
        vek_fdct32(rows[r], frequencies, kernel.rd);
        for (int c = 0; c < 32; ++c) {
          expected[r * 32 + c] =
              static_cast<tran_low_t>(kernel.rd ? frequencies[c] : quarter(frequencies[c], false));
        }
      }

      alignas(16) tran_low_t actual[32 * 32];
      kernel.kernel(residual, actual, 32);
      ASSERT_TRUE(libvek_test::same_block(actual, expected, 32, 32))
          << (kernel.rd ? "rd" : "full") << ", block " << block;
    }
  }
}

}  // namespace
