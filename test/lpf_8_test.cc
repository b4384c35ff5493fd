// The SIMD loop-filter edge kernels against the portable ones, over whole 32x32 blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <tuple>
#include <vector>

#include "codec_api/vek_mem.h"
#include "test/test_random.h"
#include "test/uninstrumented.h"
#include "vek_dsp/arith.h"
#include "vek_dsp/loop_filter.h"

using namespace vek;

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
using BlockGenerator = void (*)(TestRandom& random, int limit, uint8_t* block);

VEK_UNINSTRUMENTED void noise(TestRandom& random, int, uint8_t* block) {
  for (int j = 0; j < kPixels; ++j) block[j] = static_cast<uint8_t>(random.Draw16());
}

// Runs that rise or fall by just under the limit, wrapping around, between random pixels.
VEK_UNINSTRUMENTED void ramps(TestRandom& random, int limit, uint8_t* block) {
  for (int j = 0; j < kPixels;) {
    const uint8_t val = random.Draw8();
    if (val & 0x80) {
      block[j++] = static_cast<uint8_t>(random.Draw16());
      continue;
    }
    const int slope = val & 0x20 ? limit - 1 : 1 - limit;
    for (const int end = j + (val & 0x1f) + 1; j < end && j < kPixels; ++j) {
      block[j] = static_cast<uint8_t>(j == 0 ? random.Draw16() : block[j - 1] + slope);
    }
  }
}

// Two almost level sides and a step between them. Spikes end the flatness, each at its own distance
// from the edge; they are so rare in some blocks, and so common in others, that all lines or none
// take each of the wider filters.
VEK_UNINSTRUMENTED void near_flat_sides(TestRandom& random, int, uint8_t* block) {
  const uint32_t spike_rarity = 2u << random.Below(7);
  const int largest_step = random.Coin() ? 8 : 80;
  for (int row = 0; row < kPitch; ++row, block += kPitch) {
    const int before = random.Draw8();
    const int after = before + random.Within(largest_step);
    for (int x = 0; x < 2 * kEdge; ++x) {
      const bool beside_edge = x == kEdge - 1 || x == kEdge;
      int deviation = beside_edge ? 0 : random.Within(1);
      if (random.Below(spike_rarity) == 0) deviation += random.Within(4);
      block[x] = clip_pixel((x < kEdge ? before : after) + deviation);
    }
    std::fill(block + 2 * kEdge, block + kPitch, random.Draw8());  // No filter reaches this far.
  }
}

VEK_UNINSTRUMENTED void transpose(const uint8_t* block, uint8_t* result) {
  for (int j = 0; j < kPixels; ++j) result[j] = block[kPitch * (j % kPitch) + j / kPitch];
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
    ASSERT_EQ(bit_depth, 8);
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
      alignas(16) Block s, ref_s;
      generate(random, std::min(first.limit[0], second.limit[0]), ref_s.data());
      s = ref_s;
      if (i % 2 == 0) {
        transpose(ref_s.data(), s.data());
        ref_s = s;
      }

      apply(ref_filter, &ref_s[kEdge * kPitch + kEdge], first, second);
      apply(test_filter, &s[kEdge * kPitch + kEdge], first, second);
      if (s == ref_s) continue;
      for (int j = 0; j < kPixels; ++j) err_count_total += s[j] != ref_s[j];
      if (first_failure < 0) first_failure = i;
    }
    EXPECT_EQ(0, err_count_total) << message << "First failed at test case " << first_failure;
  }

  int bit_depth = 0;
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

// Each form of the instruction set against the portable form of its kernel.
template <typename Fixture, typename Rows>
std::vector<typename Fixture::ParamType> filters_of(const Rows& rows, Isa isa) {
  std::vector<typename Fixture::ParamType> filters;
  for (const auto& row : rows) {
    if (const auto form = row.forms.of(isa)) filters.emplace_back(form, row.forms.c, 8);
  }
  return filters;
}

const auto kSingleSse2 = filters_of<Loop8Test6Param>(kLoopFilters, Isa::kSse2);
const auto kSingleAvx2 = filters_of<Loop8Test6Param>(kLoopFilters, Isa::kAvx2);
const auto kDualSse2 = filters_of<Loop8Test9Param>(kDualLoopFilters, Isa::kSse2);

INSTANTIATE_TEST_SUITE_P(SSE2, Loop8Test6Param, testing::ValuesIn(kSingleSse2));
INSTANTIATE_TEST_SUITE_P(AVX2, Loop8Test6Param, testing::ValuesIn(kSingleAvx2));
INSTANTIATE_TEST_SUITE_P(SSE2, Loop8Test9Param, testing::ValuesIn(kDualSse2));

}  // namespace
