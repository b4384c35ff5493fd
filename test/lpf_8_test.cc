// The SIMD loop-filter edge kernels against the portable ones, over whole 32x32 blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <tuple>

#include "codec_api/vek_mem.h"
#include "test/test_random.h"
#include "vek_dsp/arith.h"
#include "vek_dsp/loop_filter.h"

namespace {

using libvek_test::TestRandom;

constexpr int kIterations = 10000;
constexpr int kPitch = 32;
constexpr int kPixels = kPitch * kPitch;
constexpr int kEdge = 8;  // The row and the column at which the kernels are called.

using Block = std::array<uint8_t, kPixels>;

struct alignas(16) Thresholds {
  explicit Thresholds(TestRandom& random) {
    std::ranges::fill(blimit, random.Generate(193));
    std::ranges::fill(limit, random.Generate(63));
    std::ranges::fill(thresh, random.Draw8());
  }

  uint8_t blimit[16];
  uint8_t limit[16];
  uint8_t thresh[16];
};

// The generators below lay their pattern along the rows. `limit` is the smallest in force.
using BlockGenerator = Block (*)(TestRandom& random, int limit);

Block noise(TestRandom& random, int) {
  Block block;
  for (uint8_t& pixel : block) pixel = static_cast<uint8_t>(random.Draw16());
  return block;
}

// Runs that rise or fall by just under the limit, wrapping around, between random pixels.
Block ramps(TestRandom& random, int limit) {
  Block block;
  for (int j = 0; j < kPixels;) {
    const uint8_t val = random.Draw8();
    if (val & 0x80) {
      block[j++] = static_cast<uint8_t>(random.Draw16());
      continue;
    }
    const int slope = val & 0x20 ? limit - 1 : 1 - limit;
    for (const int end = std::min(j + (val & 0x1f) + 1, kPixels); j < end; ++j) {
      block[j] = static_cast<uint8_t>(j == 0 ? random.Draw16() : block[j - 1] + slope);
    }
  }
  return block;
}

// Two almost level sides and a step between them. Spikes end the flatness, each at its own distance
// from the edge; they are so rare in some blocks, and so common in others, that all lines or none
// take each of the wider filters.
Block near_flat_sides(TestRandom& random, int) {
  const auto within = [&](int bound) {
    return static_cast<int>(random.Below(2 * bound + 1)) - bound;
  };
  const uint32_t spike_rarity = 2u << random.Below(7);
  const int largest_step = random.Coin() ? 8 : 80;

  Block block;
  for (int row = 0; row < kPitch; ++row) {
    const int before = random.Draw8();
    const int after = before + within(largest_step);
    for (int x = 0; x < kPitch; ++x) {
      const bool beside_edge = x == kEdge - 1 || x == kEdge;
      int deviation = beside_edge ? 0 : within(1);
      if (random.Below(spike_rarity) == 0) deviation += within(4);
      block[row * kPitch + x] = clip_pixel((x < kEdge ? before : after) + deviation);
    }
  }
  return block;
}

Block transposed(const Block& block) {
  Block result;
  for (int j = 0; j < kPixels; ++j) result[j] = block[kPitch * (j % kPitch) + j / kPitch];
  return result;
}

void apply(LoopFilterFn filter, uint8_t* s, const Thresholds& t, const Thresholds&) {
  filter(s, kPitch, t.blimit, t.limit, t.thresh);
}

void apply(LoopFilterDualFn filter, uint8_t* s, const Thresholds& t0, const Thresholds& t1) {
  filter(s, kPitch, t0.blimit, t0.limit, t0.thresh, t1.blimit, t1.limit, t1.thresh);
}

// The parameter is the kernel under test, its reference and the bit depth.
template <typename Filter, bool kDual>
class LoopFilterFixture : public testing::TestWithParam<std::tuple<Filter, Filter, int>> {
 protected:
  void SetUp() override {
    std::tie(test_filter, ref_filter, bit_depth) = this->GetParam();
    mask = (1 << bit_depth) - 1;
  }

  void TearDown() override { vek_reset_mmx_state(); }

  // Every other block has its pattern down the columns.
  void Compare(BlockGenerator generate, const char* message) const {
    TestRandom random;
    int err_count_total = 0;
    int first_failure = -1;
    for (int i = 0; i < kIterations; ++i) {
      const Thresholds first(random);
      const Thresholds second = kDual ? Thresholds(random) : first;
      alignas(16) Block s = generate(random, std::min(first.limit[0], second.limit[0]));
      if (i % 2 == 0) s = transposed(s);
      for (uint8_t& pixel : s) pixel &= mask;
      alignas(16) Block ref_s = s;

      apply(ref_filter, &ref_s[kEdge * kPitch + kEdge], first, second);
      apply(test_filter, &s[kEdge * kPitch + kEdge], first, second);
      if (s == ref_s) continue;
      for (int j = 0; j < kPixels; ++j) err_count_total += s[j] != ref_s[j];
      if (first_failure < 0) first_failure = i;
    }
    EXPECT_EQ(0, err_count_total) << message << "First failed at test case " << first_failure;
  }

  int bit_depth = 0;
  int mask = 0;
  Filter test_filter = nullptr;
  Filter ref_filter = nullptr;
};

using Loop8Test6Param = LoopFilterFixture<LoopFilterFn, false>;
using Loop8Test9Param = LoopFilterFixture<LoopFilterDualFn, true>;

constexpr char kSingleError[] =
    "Error: Loop8Test6Param, C output doesn't match SSE2 loopfilter output. ";
constexpr char kDualError[] =
    "Error: Loop8Test9Param, C output doesn't match SSE2 loopfilter output. ";

TEST_P(Loop8Test6Param, OperationCheck) {
  Compare(ramps, kSingleError);
  Compare(near_flat_sides, kSingleError);
}

TEST_P(Loop8Test6Param, ValueCheck) { Compare(noise, kSingleError); }

TEST_P(Loop8Test9Param, OperationCheck) {
  Compare(ramps, kDualError);
  Compare(near_flat_sides, kDualError);
}

TEST_P(Loop8Test9Param, ValueCheck) {
  Compare(noise, "Error: Loop8Test9Param, C output doesn't match SSE2loopfilter output. ");
}

constexpr Loop8Test6Param::ParamType kSingleSse2[] = {
    {vek_lpf_horizontal_4_sse2, vek_lpf_horizontal_4_c, 8},
    {vek_lpf_horizontal_8_sse2, vek_lpf_horizontal_8_c, 8},
    {vek_lpf_horizontal_edge_8_sse2, vek_lpf_horizontal_edge_8_c, 8},
    {vek_lpf_horizontal_edge_16_sse2, vek_lpf_horizontal_edge_16_c, 8},
    {vek_lpf_vertical_4_sse2, vek_lpf_vertical_4_c, 8},
    {vek_lpf_vertical_8_sse2, vek_lpf_vertical_8_c, 8},
    {vek_lpf_vertical_16_sse2, vek_lpf_vertical_16_c, 8},
    {vek_lpf_vertical_16_dual_sse2, vek_lpf_vertical_16_dual_c, 8},
};

constexpr Loop8Test6Param::ParamType kSingleAvx2[] = {
    {vek_lpf_horizontal_edge_8_avx2, vek_lpf_horizontal_edge_8_c, 8},
    {vek_lpf_horizontal_edge_16_avx2, vek_lpf_horizontal_edge_16_c, 8},
};

constexpr Loop8Test9Param::ParamType kDualSse2[] = {
    {vek_lpf_horizontal_4_dual_sse2, vek_lpf_horizontal_4_dual_c, 8},
    {vek_lpf_horizontal_8_dual_sse2, vek_lpf_horizontal_8_dual_c, 8},
    {vek_lpf_vertical_4_dual_sse2, vek_lpf_vertical_4_dual_c, 8},
    {vek_lpf_vertical_8_dual_sse2, vek_lpf_vertical_8_dual_c, 8},
};

INSTANTIATE_TEST_SUITE_P(SSE2, Loop8Test6Param, testing::ValuesIn(kSingleSse2));
INSTANTIATE_TEST_SUITE_P(AVX2, Loop8Test6Param, testing::ValuesIn(kSingleAvx2));
INSTANTIATE_TEST_SUITE_P(SSE2, Loop8Test9Param, testing::ValuesIn(kDualSse2));

}  // namespace
