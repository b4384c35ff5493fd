// The forward transforms that no conformance suite reaches, and worked values that pin the
// roundings which portable and SIMD forms share through their flow graphs.
#include "vek_dsp/fwd_txfm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/fwd_txfm_1d.h"
#include "test/kernel_params.h"
#include "test/staged_txfm_tables.h"
#include "test/transform_test_base.h"

using namespace vek;

namespace {

using namespace libvek_test;

constexpr int kStride = 40;

struct alignas(16) Residuals : std::array<int16_t, 32 * kStride> {};
struct alignas(16) Coefficients : std::array<tran_low_t, 32 * 32> {};

Residuals flat_block(int value) {
  Residuals block;
  block.fill(static_cast<int16_t>(value));
  return block;
}

// Alternately noise within the amplitude, and the amplitude with random signs.
Residuals random_block(TestRandom& random, int index, int amplitude) {
  Residuals block;
  for (int16_t& sample : block) {
    const int noise = random.Within(amplitude);
    sample = static_cast<int16_t>(index % 2 == 0 ? noise : noise < 0 ? -amplitude : amplitude);
  }
  return block;
}

Coefficients transform(HybridFwdTxfmFn kernel, const Residuals& block, int tx_type = TXT_DCT_DCT) {
  Coefficients coeffs = {};
  kernel(block.data(), coeffs.data(), kStride, tx_type);
  return coeffs;
}

struct SimdCase {
  std::string name;
  HybridFwdTxfmFn kernel;
  HybridFwdTxfmFn portable;
  int tx_types;
  int amplitude = 255;
  int tolerance = 0;
};

void PrintTo(const SimdCase& row, std::ostream* out) { *out << row.name; }

class FwdTxfmSimdTest : public testing::TestWithParam<SimdCase> {};

TEST_P(FwdTxfmSimdTest, MatchesPortable) {
  const SimdCase& row = GetParam();
  TestRandom random;
  for (int index = 0; index < 400; ++index) {
    // On a flat block, differences in rounding would all add up in one direction.
    const bool flat = index < 2 && row.tolerance == 0;
    const Residuals block = flat ? flat_block(index == 0 ? row.amplitude : -row.amplitude)
                                 : random_block(random, index, row.amplitude);
    for (int type = 0; type < row.tx_types; ++type) {
      const Coefficients actual = transform(row.kernel, block, type);
      const Coefficients expected = transform(row.portable, block, type);
      ASSERT_TRUE(near_block(actual.data(), expected.data(), actual.size(), row.tolerance))
          << "type " << type << ", block " << index;
    }
  }
}

// Each form for `isa` of a hybrid transform of a rectangle, at every transform type. Those with a
// side of 32 round apart from the portable ones by a few units, and overflow beyond 90.
std::vector<SimdCase> rectangles_of(Isa isa) {
  std::vector<SimdCase> cases;
  for_each_rectangle(kHybridFwdTxfmKernels, isa, [&](const auto& row, HybridFwdTxfmFn form) {
    const auto [width, height] = row.shape;
    const bool long_side = std::max(width, height) == 32;
    cases.push_back({std::to_string(width) + "x" + std::to_string(height), form, row.forms.c,
                     kTxTypes, long_side ? 90 : 255, long_side ? 3 : 0});
  });
  return cases;
}

const std::vector<SimdCase> kSse2Cases = [] {
  std::vector<SimdCase> cases = rectangles_of(Isa::kSse2);
  cases.insert(cases.end(),
               {{"4x4 DC", as_hybrid<vek_fdct4x4_1_sse2>, as_hybrid<vek_fdct4x4_1_c>, 1, 32767},
                {"8x8 DC", as_hybrid<vek_fdct8x8_1_sse2>, as_hybrid<vek_fdct8x8_1_c>, 1, 32767},
                {"32x32 rd", as_hybrid<vek_fdct32x32_rd_sse2>, as_hybrid<vek_fdct32x32_rd_c>, 1}});
  return cases;
}();
INSTANTIATE_TEST_SUITE_P(SSE2, FwdTxfmSimdTest, testing::ValuesIn(kSse2Cases));

// Both 32x32 hybrids choose a path by the largest residual: the limits are 15 and 63.
const SimdCase kAvx2Cases[] = {
    {"32x32 to 15", zq5_fht32x32_avx2, zq5_fht32x32_c, 1, 15},
    {"32x32 to 63", zq5_fht32x32_avx2, zq5_fht32x32_c, 1, 63},
    {"32x32 to 64", zq5_fht32x32_avx2, zq5_fht32x32_c, 1, 64},
    {"32x32", zq5_fht32x32_avx2, zq5_fht32x32_c, 1},
    {"32x32 rd", as_hybrid<vek_fdct32x32_rd_avx2>, as_hybrid<vek_fdct32x32_rd_c>, 1},
};
INSTANTIATE_TEST_SUITE_P(AVX2, FwdTxfmSimdTest, testing::ValuesIn(kAvx2Cases));

struct FusedCase {
  FwdTxfmQuantFn kernel;
  bool skips_quiet_groups;
};

void PrintTo(const FusedCase& row, std::ostream* out) { *out << row.skips_quiet_groups; }

class FusedDctQuantTest : public testing::TestWithParam<FusedCase> {
 protected:
  struct Result {
    Coefficients levels = {};
    Coefficients dequantized = {};
    uint16_t eob = 99;
  };

  static Result Quantize(FwdTxfmQuantFn kernel, const Residuals& block, int dc_step, int ac_step,
                         bool skip_block, int rounding_halves = 1) {
    alignas(16) int16_t rounding[8], quant[8], dequant[8], scan[64];
    for (int i = 0; i < 8; ++i) {
      dequant[i] = static_cast<int16_t>(i == 0 ? dc_step : ac_step);
      rounding[i] = static_cast<int16_t>(dequant[i] * rounding_halves / 2);
      quant[i] = static_cast<int16_t>(65536 / dequant[i]);
    }
    // Column by column, an order that is its own inverse.
    for (int i = 0; i < 64; ++i) scan[i] = static_cast<int16_t>(i % 8 * 8 + i / 8);
    Coefficients coeffs;
    Result result;
    result.levels.fill(1);
    result.dequantized.fill(1);
    kernel(block.data(), kStride, coeffs.data(), 64, skip_block, nullptr, rounding, quant, nullptr,
           result.levels.data(), result.dequantized.data(), dequant, &result.eob, scan, scan);
    return result;
  }
};

TEST_P(FusedDctQuantTest, MatchesPortable) {
  TestRandom random;
  for (int index = 0; index < 2000; ++index) {
    const Residuals block = random_block(random, index, 255 >> random.Below(8));
    // With an odd step, a quiet group quantizes to zeros whether it is skipped or not.
    const int ac_step = 5 + 2 * random.Below(200);
    const int dc_step = 4 + random.Below(200);
    const bool skip = index % 100 == 0;
    const Result actual = Quantize(GetParam().kernel, block, dc_step, ac_step, skip);
    const Result expected = Quantize(zq5_fdct8x8_quant_c, block, dc_step, ac_step, skip);
    ASSERT_TRUE(same_block(actual.levels.data(), expected.levels.data(), 8, 9));
    ASSERT_TRUE(same_block(actual.dequantized.data(), expected.dequantized.data(), 8, 9));
    ASSERT_EQ(actual.eob, expected.eob);
  }
}

TEST_P(FusedDctQuantTest, HalfAStepInAQuietGroup) {
  Residuals block = {};
  block[3 * kStride + 6] = -20;  // Makes coefficient 45 the largest of its group, at -32.
  EXPECT_EQ(Quantize(GetParam().kernel, block, 64, 64, false).levels[45],
            GetParam().skips_quiet_groups ? 0 : -1);
}

TEST_P(FusedDctQuantTest, ZeroRoundsUpToAPositiveLevel) {
  EXPECT_EQ(Quantize(GetParam().kernel, Residuals{}, 64, 64, false, 2).levels[0], 1);
}

INSTANTIATE_TEST_SUITE_P(SSE2, FusedDctQuantTest,
                         testing::Values(FusedCase{zq5_fdct8x8_quant_sse2, false}));
INSTANTIATE_TEST_SUITE_P(SSSE3, FusedDctQuantTest,
                         testing::Values(FusedCase{zq5_fdct8x8_quant_ssse3, true}));

TEST(FwdTxfmTest, FlatBlocksHaveOnlyADc) {
  const struct {
    HybridFwdTxfmFn kernel;
    int value;
    int dc;
  } kRows[] = {
      {zq5_fht4x4_c, 1, 32},
      {zq5_fht8x8_c, 1, 65},
      {zq5_fht16x16_c, 1, 124},
      {zq5_fht32x32_c, 1, 130},
      {zq5_fht32x32_c, 63, 8066},
      {zq5_fht4x8_c, 1, 48},
      {zq5_fht8x4_c, 1, 48},
      {zq5_fht4x16_c, 1, 62},
      {zq5_fht16x4_c, 1, 62},
      {zq5_fht8x16_c, 1, 102},
      {zq5_fht16x8_c, 1, 102},
      {zq5_fht8x32_c, 1, 130},
      {zq5_fht32x8_c, 1, 130},
      {zq5_fht16x32_c, 3, 272},
      {zq5_fht32x16_c, 3, 272},
      {zq5_fht16x32_sse2, 3, 271},
      {zq5_fht32x16_sse2, 3, 271},
      {as_hybrid<zq5_fwht4x4_c>, 1, 16},
      {as_hybrid<vek_fdct32x32_rd_c>, 10, 1278},
      {as_hybrid<vek_fdct4x4_1_c>, 1, 32},
      {as_hybrid<vek_fdct8x8_1_c>, 1, 64},
      // Beyond 16 bits, rotations saturate and sums wrap.
      {zq5_fht16x32_sse2, 91, 8191},
      {zq5_fht16x32_sse2, 255, -99},
      {zq5_fht32x16_sse2, 255, -102},
      {as_hybrid<vek_fdct8x8_sse2>, 256, 16383},
      {as_hybrid<vek_fdct16x16_sse2>, 257, 32767},
      {as_hybrid<vek_fdct32x32_rd_sse2>, 400, -32768},
      {as_hybrid<vek_fdct32x32_rd_c>, 256, -32767},
  };
  for (const auto& row : kRows) {
    Coefficients expected = {};
    expected[0] = static_cast<tran_low_t>(row.dc);
    EXPECT_TRUE(
        same_block(transform(row.kernel, flat_block(row.value)).data(), expected.data(), 1024, 1))
        << "case " << &row - kRows;
  }
}

TEST(FwdTxfmTest, FirstSampleOf4x4IsNudged) {
  const struct {
    int tx_type;
    int16_t sample;
    tran_low_t expected[16];
  } kRows[] = {
      {TXT_DCT_DCT, -1, {-2, -3, -2, -1, -3, -3, -3, -1, -2, -3, -2, -1, -1, -2, -1, -1}},
      {TXT_ADST_ADST, 1, {0, 1, 1, 1, 1, 3, 3, 2, 1, 3, 4, 2, 1, 2, 2, 1}},
      {TXT_ADST_ADST, 0, {}},
  };
  for (const auto& row : kRows) {
    Residuals block = {};
    block[0] = row.sample;
    EXPECT_TRUE(same_block(transform(zq5_fht4x4_c, block, row.tx_type).data(), row.expected, 4, 4));
  }
}

TEST(FwdTxfmTest, WorkedValuesOf32Points) {
  std::array<tran_low_t, 32> input, output;
  input.fill(20000);
  fdct32(input.data(), output.data());
  EXPECT_EQ(output[0], 16283) << "the even stages keep 32 bits";

  for (int i = 0; i < 32; ++i) input[i] = static_cast<tran_low_t>(i);
  fhalfright32(input.data(), output.data());
  EXPECT_EQ(output[0], 376);
  EXPECT_EQ(output[19], 12);
}

TEST(FwdTxfmTest, WorkedValuesOfStagedTransforms) {
  using Line = std::array<int32_t, 4>;
  const struct {
    StagedTxfm1dFn kernel;
    Line input, expected;
  } kRows[] = {
      {zq5_fdct4_new, {100, -37, 55, 7}, {88, 51, 63, 121}},
      {zq5_idct4_new, {88, 51, 63, 121}, {200, -74, 110, 14}},
      {zq5_fadst4_new, {100, -37, 55, 7}, {51, 25, 26, 158}},
      {zq5_iadst4_new, {51, 25, 26, 158}, {200, -74, 109, 13}},
  };
  for (const auto& row : kRows) {
    Line output;
    row.kernel(row.input.data(), output.data(), cos_bit, range_bit);
    EXPECT_EQ(output, row.expected);
  }
}

// In the 8-point DCT and in its inverse, stage 3 rotates the even frequencies and no others.
TEST(FwdTxfmTest, EachStageHasItsOwnPrecision) {
  const int8_t coarse_third_stage[] = {0, 0, 14, 10, 14};
  const int32_t impulse[8] = {16384};
  int32_t output[8];
  zq5_fdct8_new(impulse, output, coarse_third_stage, range_bit);
  EXPECT_EQ(output[0], 724 * 16);
  EXPECT_EQ(output[1], 16069);

  zq5_idct8_new(impulse, output, coarse_third_stage, range_bit);
  EXPECT_EQ(output[0], 724 * 16);
  const int32_t first_frequency[8] = {0, 16384};
  zq5_idct8_new(first_frequency, output, coarse_third_stage, range_bit);
  EXPECT_EQ(output[0], 16069);
}

// ---- The DC-only forms ----

struct DcOnlyCase {
  std::string name;
  FwdTxfmFn kernel;
  int side;
};

void PrintTo(const DcOnlyCase& row, std::ostream* out) { *out << row.name; }

// Towards minus infinity, as an arithmetic shift is.
int64_t floor_divide(int64_t numerator, int64_t divisor) {
  const int64_t remainder = (numerator % divisor + divisor) % divisor;
  return (numerator - remainder) / divisor;
}

// The coefficient that a DC-only form of a side owes the exact sum of its block: twice the sum at
// 4x4, the sum at 8x8, half of it at 16x16 and an eighth at 32x32, each kept to 16 bits.
tran_low_t expected_dc(int side, int64_t sum) {
  const int64_t scaled = side == 4    ? sum * 2
                         : side == 8  ? sum
                         : side == 16 ? floor_divide(sum, 2)
                                      : floor_divide(sum, 8);
  return static_cast<tran_low_t>(static_cast<int16_t>(scaled));
}

// A block of one value with a few samples set apart, and every sample beside it in the buffer at
// kOutside, which no form may add in.
struct DcBlock {
  const char* name;
  int value;
  std::vector<std::pair<int, int>> changes = {};  // (index from the top left row by row, sample)
  bool checkerboard = false;                      // `value` and -`value` alternate.
};

constexpr int16_t kOutside = 99;

Residuals dc_block(const DcBlock& shape, int side) {
  Residuals block;
  block.fill(kOutside);
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) {
      const bool negated = shape.checkerboard && (r + c) % 2;
      block[r * kStride + c] = static_cast<int16_t>(negated ? -shape.value : shape.value);
    }
  }
  for (const auto& [index, sample] : shape.changes) {
    const int at = index < 0 ? side * side + index : index;  // Negative counts from the end.
    block[at / side * kStride + at % side] = static_cast<int16_t>(sample);
  }
  return block;
}

int64_t sum_of(const Residuals& block, int side) {
  int64_t sum = 0;
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) sum += block[r * kStride + c];
  }
  return sum;
}

class DcOnlyFwdTxfmTest : public testing::TestWithParam<DcOnlyCase> {};

// Sums of either sign that are odd, or that leave a remainder of 1 or 7 eighths, where a shift
// that rounds toward zero or to the nearest would differ; and the extremes of 8-bit residuals.
TEST_P(DcOnlyFwdTxfmTest, GiveTheRoundedDownShareOfTheSum) {
  const DcOnlyCase& row = GetParam();
  const DcBlock kBlocks[] = {
      {"-1 in the last sample", 0, {{-1, -1}}},
      {"1 in the first sample", 0, {{0, 1}}},
      {"sum -3", 0, {{1, -1}, {-2, -2}}},
      {"sum 3", 0, {{2, 4}, {-1, -1}}},
      {"sum -7", 0, {{3, -5}, {-3, -2}}},
      {"sum 7", 0, {{0, 7}}},
      {"sum -9", 0, {{-1, -9}}},
      {"sum 9", 0, {{5, 10}, {-4, -1}}},
      {"all 255", 255},
      {"all -255", -255},
      {"all 255 but one 254", 255, {{-1, 254}}},
      {"all -255 but one -254", -255, {{-1, -254}}},
      {"all -255 but one 255", -255, {{0, 255}}},
      {"alternate signs of 255, sum -1", 255, {{0, 254}}, true},
      {"alternate signs of 255, sum 1", 255, {{1, -254}}, true},
  };
  for (const DcBlock& shape : kBlocks) {
    const Residuals block = dc_block(shape, row.side);
    Coefficients actual;
    actual.fill(0x5a5);
    row.kernel(block.data(), actual.data(), kStride);
    Coefficients expected;
    expected.fill(0x5a5);
    expected[0] = expected_dc(row.side, sum_of(block, row.side));
    ASSERT_TRUE(same_block(actual.data(), expected.data(), actual.size(), 1))
        << shape.name << ", sum " << sum_of(block, row.side);
  }

  // Random residuals, made odd in total by the last sample where the draw gave an even sum.
  TestRandom random;
  for (int index = 0; index < 400; ++index) {
    const int amplitude = index % 2 ? 255 : 255 >> random.Below(8);
    Residuals block = dc_block({"", 0}, row.side);
    for (int r = 0; r < row.side; ++r) {
      for (int c = 0; c < row.side; ++c) {
        block[r * kStride + c] = static_cast<int16_t>(random.Within(amplitude));
      }
    }
    int16_t& last = block[(row.side - 1) * kStride + row.side - 1];
    if (sum_of(block, row.side) % 2 == 0) {
      last = static_cast<int16_t>(last > 0 ? last - 1 : last + 1);
    }
    Coefficients actual = {};
    row.kernel(block.data(), actual.data(), kStride);
    ASSERT_EQ(actual[0], expected_dc(row.side, sum_of(block, row.side)))
        << "block " << index << ", sum " << sum_of(block, row.side);
  }
}

// Every DC-only form for `isa`.
std::vector<DcOnlyCase> dc_only_forms(Isa isa) {
  std::vector<DcOnlyCase> cases;
  for (const auto& row : kFwdTxfmKernels) {
    if (!std::string_view(row.name).ends_with("_1")) continue;
    if (const FwdTxfmFn form = row.forms.of(isa)) {
      cases.push_back({std::string(row.name).substr(std::strlen("vek_")), form, row.shape.width});
    }
  }
  return cases;
}

std::string dc_only_name(const testing::TestParamInfo<DcOnlyCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(C, DcOnlyFwdTxfmTest, testing::ValuesIn(dc_only_forms(Isa::kC)),
                         dc_only_name);
INSTANTIATE_TEST_SUITE_P(SSE2, DcOnlyFwdTxfmTest, testing::ValuesIn(dc_only_forms(Isa::kSse2)),
                         dc_only_name);
INSTANTIATE_TEST_SUITE_P(AVX2, DcOnlyFwdTxfmTest, testing::ValuesIn(dc_only_forms(Isa::kAvx2)),
                         dc_only_name);

}  // namespace
