// The smallest and largest absolute difference of two 8x8 blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "test/kernel_params.h"
#include "test/test_random.h"
#include "vek_dsp/block_stats.h"

using namespace vek;

namespace {

using MinMax = std::pair<int, int>;

// Holds each kernel to a pair of smallest and largest absolute differences, either known from how
// the blocks were filled or worked out by Reference. A test fills a and b first and then calls
// Measure, which runs the kernel on them. Reference and Measure must be given the same strides, or
// they look at different samples.
class MinMaxTest : public testing::TestWithParam<MinMaxKernel*> {
 protected:
  static constexpr int kSide = 8;
  static constexpr int kPixels = kSide * kSide;

  void FillRandom(int count) {
    for (int i = 0; i < count; ++i) {
      a.push_back(random.Draw8());
      b.push_back(random.Draw8());
    }
  }

  // The differences are `background` everywhere but at `position`, whose number they take.
  void FillWithOneOutlier(uint8_t background, uint8_t position) {
    // With background 255 and position 5, b[5] is 5 and the rest 255; as a is all zero, the
    // differences are 5 and 255. The position must be below 64.
    a.assign(kPixels, 0);
    b.assign(kPixels, background);
    b[position] = position;
  }

  MinMax Reference(int a_stride = kSide, int b_stride = kSide) const {
    // Starting from the opposite ends lets the first difference set both.
    MinMax range = {255, 0};
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const int diff = std::abs(a[y * a_stride + x] - b[y * b_stride + x]);
        range = {std::min(range.first, diff), std::max(range.second, diff)};
      }
    }
    return range;
  }

  MinMax Measure(int a_stride = kSide, int b_stride = kSide) const {
    // No absolute difference is -1, so an output that the kernel leaves unwritten fails the
    // comparison.
    MinMax range = {-1, -1};
    GetParam()(a.data(), a_stride, b.data(), b_stride, &range.first, &range.second);
    return range;
  }

  std::vector<uint8_t> a;
  std::vector<uint8_t> b;
  libvek_test::TestRandom random;
};

TEST_P(MinMaxTest, MinValue) {
  for (uint8_t i = 0; i < kPixels; ++i) {
    FillWithOneOutlier(255, i);
    EXPECT_EQ(MinMax(i, 255), Measure());
  }
}

TEST_P(MinMaxTest, MaxValue) {
  for (uint8_t i = 0; i < kPixels; ++i) {
    FillWithOneOutlier(0, i);
    EXPECT_EQ(MinMax(0, i), Measure());
  }
}

TEST_P(MinMaxTest, CompareReference) {
  FillRandom(kPixels);
  EXPECT_EQ(Reference(), Measure());
}

TEST_P(MinMaxTest, CompareReferenceAndVaryStride) {
  constexpr int kMaxStride = 64;
  // Eight rows at the widest stride of 64 take 512 values; the last one read is at 7 * 64 + 7 =
  // 455.
  FillRandom(kSide * kMaxStride);
  for (int a_stride = kSide; a_stride <= kMaxStride; a_stride += kSide) {
    for (int b_stride = kSide; b_stride <= kMaxStride; b_stride += kSide) {
      EXPECT_EQ(Reference(a_stride, b_stride), Measure(a_stride, b_stride))
          << "when a_stride = " << a_stride << " and b_stride = " << b_stride;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(C, MinMaxTest, testing::ValuesIn(forms_of(kMinMaxKernels, Isa::kC)));
INSTANTIATE_TEST_SUITE_P(SSE2, MinMaxTest, testing::ValuesIn(forms_of(kMinMaxKernels, Isa::kSse2)));

}  // namespace
