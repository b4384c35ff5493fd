// The SIMD quantizers and metrics that have no suite of their own, against their portable forms.
// Inputs end where their kernels may stop reading, so that the sanitizer sees a stray load.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <vector>

#include "common/block_geometry.h"
#include "common/quant_lookup.h"
#include "common/scan.h"
#include "encoder/encoder_instance.h"
#include "encoder/quantizer.h"
#include "test/random_blocks.h"
#include "test/test_random.h"
#include "vek_dsp/block_stats.h"
#include "vek_dsp/quantize.h"
#include "vek_dsp/sad.h"
#include "vek_dsp/variance.h"

namespace {

using libvek_test::TestRandom;
using Pixels = std::vector<uint8_t>;
using Coeffs = std::vector<tran_low_t>;

struct Quantizer {
  QuantizeFn portable;
  bool fast;
  bool half_scale;
};

constexpr Quantizer kRegular = {vek_quantize_b_c, false, false};
constexpr Quantizer kRegular32x32 = {vek_quantize_b_32x32_c, false, true};
constexpr Quantizer kFast = {zq5_quantize_fp_c, true, false};
constexpr Quantizer kFast32x32 = {zq5_quantize_fp_32x32_c, true, true};

constexpr int kGroup = 16;

// Each group has a bound of its own: mostly 0 or at an edge of the dead zone, sometimes the
// largest.
Coeffs random_coeffs(TestRandom& random, int count, int dead_zone) {
  const int bounds[] = {0, dead_zone - 1, dead_zone, dead_zone + 1, 8 * dead_zone, INT16_MAX};
  Coeffs coeff(count);
  int bound = 0;
  for (int i = 0; i < count; ++i) {
    if (i % kGroup == 0) bound = bounds[random.Below(std::size(bounds))];
    const int magnitude = random.Below(8) == 0 ? bound : random.Below(bound + 1);
    coeff[i] = wrap16(random.Coin() ? magnitude : -magnitude);
  }
  return coeff;
}

// What the fast SIMD forms do, and the portable ones do not.
Coeffs without_quiet_groups(Coeffs coeff, int limit) {
  for (auto group = coeff.begin() + kGroup; group != coeff.end(); group += kGroup) {
    if (std::all_of(group, group + kGroup, [=](int value) { return std::abs(value) <= limit; })) {
      std::fill_n(group, kGroup, 0);
    }
  }
  return coeff;
}

struct Quantized {
  Coeffs levels;
  Coeffs dequantized;
  uint16_t eob;
};

Quantized quantize(QuantizeFn kernel, bool fast, const Coeffs& coeff, bool skip,
                   const QuantizerRows& rows, const ScanOrder& order) {
  Quantized out = {Coeffs(coeff.size(), -1), Coeffs(coeff.size(), -1), UINT16_MAX};
  kernel(coeff.data(), std::ssize(coeff), skip, rows.zero_bin,
         fast ? rows.fp_round : rows.quant_round, fast ? rows.fp_quant : rows.quant_mult,
         rows.quant_shift, out.levels.data(), out.dequantized.data(), rows.dequant, &out.eob,
         order.scan, order.iscan);
  return out;
}

void check_quantizer(Quantizer quantizer, QuantizeFn simd) {
  const auto [portable, fast, half_scale] = quantizer;
  const auto encoder = std::make_unique<EncoderInstance>();
  zq5_init_quantizer(*encoder);
  TestRandom random;
  for (const QuantizerRows& rows : encoder->quantizers.luma) {
    const int dead_zone = (fast ? rows.dequant[1] / 2 : rows.zero_bin[1]) >> half_scale;
    for (int repeat = 0; repeat < 24; ++repeat) {
      const int size = half_scale ? TXS_32X32 : repeat % TXS_32X32;
      const ScanOrder& order = zq5_intra_scan_orders[size][random.Below(kTxTypes)];
      const Coeffs coeff = random_coeffs(random, kGroup << 2 * size, dead_zone);
      const Coeffs heard = fast ? without_quiet_groups(coeff, dead_zone) : coeff;
      const bool skip = random.Below(16) == 0;
      const Quantized expected = quantize(portable, fast, heard, skip, rows, order);
      const Quantized actual = quantize(simd, fast, coeff, skip, rows, order);
      ASSERT_EQ(expected.levels, actual.levels) << "step " << rows.dequant[1];
      ASSERT_EQ(expected.dequantized, actual.dequantized) << "step " << rows.dequant[1];
      ASSERT_EQ(expected.eob, actual.eob) << "step " << rows.dequant[1];
    }
  }
}

void check_upsampled_pred() {
  TestRandom random;
  for (int size = 0; size < kBlockSizes; ++size) {
    const int width = block_size_wide[size];
    const int height = block_size_high[size];
    const int stride = kUpsampleFactor * width + random.Below(16);
    const Pixels ref = random_pixels(random, kUpsampleFactor * ((height - 1) * stride + width));
    const Pixels second = random_pixels(random, width * height);
    Pixels expected(second.size());
    Pixels actual(second.size());

    vek_upsampled_pred_c(expected.data(), width, height, ref.data(), stride);
    vek_upsampled_pred_sse2(actual.data(), width, height, ref.data(), stride);
    EXPECT_EQ(expected, actual) << width << "x" << height;

    vek_comp_avg_upsampled_pred_c(expected.data(), second.data(), width, height, ref.data(),
                                  stride);
    vek_comp_avg_upsampled_pred_sse2(actual.data(), second.data(), width, height, ref.data(),
                                     stride);
    EXPECT_EQ(expected, actual) << "compound " << width << "x" << height;
  }
}

void check_vector_var() {
  constexpr int16_t kMaxProjection = 2 * 255;
  TestRandom random;
  for (const int bwl : {2, 3, 4}) {
    std::vector<int16_t> ref(4 << bwl, 0);
    std::vector<int16_t> src(4 << bwl, kMaxProjection);
    for (int repeat = 0; repeat < 20; ++repeat) {
      EXPECT_EQ(vek_vector_var_c(ref.data(), src.data(), bwl),
                vek_vector_var_sse2(ref.data(), src.data(), bwl));
      for (int16_t& value : ref) value = wrap16(random.Below(kMaxProjection + 1));
      for (int16_t& value : src) value = wrap16(random.Below(kMaxProjection + 1));
    }
  }
}

// The suites see these sums only through a variance, which hides the sign.
void check_tile_sums(GetVarianceFn portable, GetVarianceFn simd, int side) {
  TestRandom random;
  const Pixels bright = random_pixels(random, side * side);
  const Pixels black(side, 0);
  unsigned sse[2];
  int sum[2];
  portable(black.data(), 0, bright.data(), side, &sse[0], &sum[0]);
  simd(black.data(), 0, bright.data(), side, &sse[1], &sum[1]);
  EXPECT_EQ(sse[0], sse[1]);
  EXPECT_EQ(sum[0], sum[1]);
}

// At every alignment of the reference, on noise and at the largest difference.
void check_sads(SadMultiFn portable, SadMultiFn simd, int width, int height) {
  constexpr int kRefStride = 48;
  TestRandom random;
  for (const bool extreme : {false, true}) {
    for (int offset = 0; offset < 16; ++offset) {
      Pixels src = random_pixels(random, width * height);
      Pixels ref = random_pixels(random, (height - 1) * kRefStride + offset + width + 16);
      if (extreme) {
        std::ranges::fill(src, 255);
        std::ranges::fill(ref, 0);
      }
      alignas(16) std::array<uint32_t, 8> expected;
      expected.fill(UINT32_MAX);
      alignas(16) std::array<uint32_t, 8> actual = expected;
      portable(src.data(), width, &ref[offset], kRefStride, expected.data());
      simd(src.data(), width, &ref[offset], kRefStride, actual.data());
      ASSERT_EQ(expected, actual) << "offset " << offset;
    }
  }
}

struct Row {
  const char* name;
  void (*check)();
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

using SimdMetricsTest = testing::TestWithParam<Row>;

TEST_P(SimdMetricsTest, MatchesPortableForm) { GetParam().check(); }

const Row kSse2Rows[] = {
    {"quantize_b", [] { check_quantizer(kRegular, vek_quantize_b_sse2); }},
    {"quantize_fp", [] { check_quantizer(kFast, zq5_quantize_fp_sse2); }},
    {"upsampled_pred", check_upsampled_pred},
    {"vector_var", check_vector_var},
    {"get8x8var", [] { check_tile_sums(vek_get8x8var_c, vek_get8x8var_sse2, 8); }},
    {"get16x16var", [] { check_tile_sums(vek_get16x16var_c, vek_get16x16var_sse2, 16); }},
};
const Row kSse3Rows[] = {
    {"sad16x16x3", [] { check_sads(vek_sad16x16x3_c, vek_sad16x16x3_sse3, 16, 16); }},
    {"sad16x8x3", [] { check_sads(vek_sad16x8x3_c, vek_sad16x8x3_sse3, 16, 8); }},
    {"sad8x16x3", [] { check_sads(vek_sad8x16x3_c, vek_sad8x16x3_sse3, 8, 16); }},
    {"sad8x8x3", [] { check_sads(vek_sad8x8x3_c, vek_sad8x8x3_sse3, 8, 8); }},
    {"sad4x4x3", [] { check_sads(vek_sad4x4x3_c, vek_sad4x4x3_sse3, 4, 4); }},
};
const Row kSsse3Rows[] = {
    {"quantize_b", [] { check_quantizer(kRegular, vek_quantize_b_ssse3); }},
    {"quantize_b_32x32", [] { check_quantizer(kRegular32x32, vek_quantize_b_32x32_ssse3); }},
    {"quantize_fp", [] { check_quantizer(kFast, zq5_quantize_fp_ssse3); }},
    {"quantize_fp_32x32", [] { check_quantizer(kFast32x32, zq5_quantize_fp_32x32_ssse3); }},
    {"sad16x16x3", [] { check_sads(vek_sad16x16x3_c, vek_sad16x16x3_ssse3, 16, 16); }},
    {"sad16x8x3", [] { check_sads(vek_sad16x8x3_c, vek_sad16x8x3_ssse3, 16, 8); }},
};
const Row kSse4_1Rows[] = {
    {"sad16x16x8", [] { check_sads(vek_sad16x16x8_c, vek_sad16x16x8_sse4_1, 16, 16); }},
    {"sad16x8x8", [] { check_sads(vek_sad16x8x8_c, vek_sad16x8x8_sse4_1, 16, 8); }},
    {"sad8x16x8", [] { check_sads(vek_sad8x16x8_c, vek_sad8x16x8_sse4_1, 8, 16); }},
    {"sad8x8x8", [] { check_sads(vek_sad8x8x8_c, vek_sad8x8x8_sse4_1, 8, 8); }},
    {"sad4x4x8", [] { check_sads(vek_sad4x4x8_c, vek_sad4x4x8_sse4_1, 4, 4); }},
};
const Row kAvxRows[] = {
    {"quantize_b", [] { check_quantizer(kRegular, vek_quantize_b_avx); }},
    {"quantize_b_32x32", [] { check_quantizer(kRegular32x32, vek_quantize_b_32x32_avx); }},
};
const Row kAvx2Rows[] = {
    {"get16x16var", [] { check_tile_sums(vek_get16x16var_c, vek_get16x16var_avx2, 16); }},
};

const testing::PrintToStringParamName kRowName;
INSTANTIATE_TEST_SUITE_P(SSE2, SimdMetricsTest, testing::ValuesIn(kSse2Rows), kRowName);
INSTANTIATE_TEST_SUITE_P(SSE3, SimdMetricsTest, testing::ValuesIn(kSse3Rows), kRowName);
INSTANTIATE_TEST_SUITE_P(SSSE3, SimdMetricsTest, testing::ValuesIn(kSsse3Rows), kRowName);
INSTANTIATE_TEST_SUITE_P(SSE4_1, SimdMetricsTest, testing::ValuesIn(kSse4_1Rows), kRowName);
INSTANTIATE_TEST_SUITE_P(AVX, SimdMetricsTest, testing::ValuesIn(kAvxRows), kRowName);
INSTANTIATE_TEST_SUITE_P(AVX2, SimdMetricsTest, testing::ValuesIn(kAvx2Rows), kRowName);

}  // namespace
