// Hand-computed results for the portable kernels that the kernel suites only use as their
// reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "test/block_compare.h"
#include "test/test_random.h"
#include "vek_dsp/fwd_txfm.h"
#include "vek_dsp/intra_pred.h"
#include "vek_dsp/inv_txfm.h"
#include "vek_dsp/loop_filter.h"
#include "vek_dsp/quantize.h"

namespace {

// The 16 pixels across an edge, which lies in their middle.
using Line = std::array<int, 16>;

// A 16x16 picture of equal lines across a horizontal or vertical edge.
class EdgePicture {
 public:
  static constexpr int kSize = 16;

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
  std::copy(middle.begin(), middle.end(), line.begin() + (line.size() - middle.size()) / 2);
  return line;
}

Line step(int before, int after) {
  Line line;
  std::fill_n(std::fill_n(line.begin(), 8, before), 8, after);
  return line;
}

const std::vector<int> kStepBy4 = {102, 104, 106, 108};
const std::vector<int> kStepBy8 = {101, 103, 104, 106, 108, 109};
const std::vector<int> kStepBy16 = {101, 101, 102, 103, 103, 104, 104,
                                    106, 106, 107, 108, 108, 109, 109};

TEST(PortableLoopFilterTest, FiltersEachLineAsWidelyAsItIsFlat) {
  const Line flat = step(100, 110);
  Line rough_far_out = flat;
  rough_far_out[15] = 112;
  Line rough_nearby = flat;
  rough_nearby[4] = 102;
  const Line ridge = with_middle(step(120, 100), {100, 110});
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
    int width_index, lines;
  } kernels[] = {
      {vek_lpf_horizontal_4_c, false, 0, 8},        {vek_lpf_vertical_4_c, true, 0, 8},
      {vek_lpf_horizontal_8_c, false, 1, 8},        {vek_lpf_vertical_8_c, true, 1, 8},
      {vek_lpf_horizontal_edge_8_c, false, 2, 8},   {vek_lpf_vertical_16_c, true, 2, 8},
      {vek_lpf_horizontal_edge_16_c, false, 2, 16}, {vek_lpf_vertical_16_dual_c, true, 2, 16},
  };
  for (const auto& c : cases) {
    for (const auto& kernel : kernels) {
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

Rows predict(IntraPredFn predictor, int size, const uint8_t* above, const uint8_t* left) {
  std::vector<uint8_t> block(size * size);
  predictor(block.data(), size, above, left);
  Rows rows;
  for (auto row = block.begin(); row != block.end(); row += size)
    rows.emplace_back(row, row + size);
  return rows;
}

TEST(PortableIntraPredTest, SmallBlocksMatchHandCalculation) {
  const uint8_t corner_and_above[] = {100, 0, 40, 200, 80, 160, 240, 20, 255};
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
  uint8_t left[kSize + kSize / 2 + 1];
  for (int i = 0; i < std::ssize(corner_and_above); ++i) corner_and_above[i] = kCorner + 2 * i;
  for (int i = 0; i < std::ssize(left); ++i) left[i] = kCorner - 2 * (i + 1);

  const struct {
    const char* name;
    IntraPredFn predictor;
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
  const int16_t quant[] = {1, 49933 - 65536};
  const int16_t quant_shift[] = {4096, 4096};
  const int16_t quant_fp[] = {4096, 3120};
  const int16_t scan[] = {0, 2, 1, 4, 3, 5};
  const Coeffs coeff = {32767, -30, 18, 4, -19, 9};
  const struct {
    const char* name;
    QuantizeFn quantizer;
    const int16_t* quant;
    Coeffs levels, dequantized;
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
      Coeffs levels = coeff, dequantized = coeff;
      uint16_t eob = 99;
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
      std::copy_n(input, kernel.points, in_place);
      kernel.kernel(input, apart);
      kernel.kernel(in_place, in_place);
      ASSERT_TRUE(libvek_test::same_block(in_place, apart, kernel.points, 1))
          << kernel.name << ", line " << line;
    }
  }
}

// The 32x32 DCTs are the 32-point one over each column and then over each row, with the roundings
// of each pass.
TEST(PortableTransformTest, Dct32x32TransformsColumnsFirst) {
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
        for (int r = 0; r < 32; ++r) column[r] = residual[r * 32 + c] * 4;
        vek_fdct32(column, frequencies, 0);
        for (int r = 0; r < 32; ++r) rows[r][c] = quarter(frequencies[r], true);
      }
      tran_low_t expected[32 * 32];
      for (int r = 0; r < 32; ++r) {
        int32_t frequencies[32];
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
