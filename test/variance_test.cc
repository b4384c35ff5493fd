// The variance, squared-error and sub-pixel variance kernels against sums written out here.

#include "vek_dsp/variance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

#include "codec_api/vek_mem.h"
#include "test/kernel_params.h"
#include "test/random_blocks.h"
#include "test/test_random.h"

using namespace vek;

namespace {

using Get4x4SseFn = decltype(&vek_get4x4sse_cs_c);
using MbSumSquaresFn = MacroblockSquaresKernel*;

// Checks the variance, squared-error and sub-pixel kernels against plain reference sums over the
// same buffers, or against a closed formula for constant blocks. For the block kernels, sizes and
// function pointers travel as TestParams into a fixture that allocates in SetUp. A test fills the
// blocks, then compares Measure with Reference. Changed strides must be set before the fill, since
// filling, measuring and reference all use them.
constexpr unsigned kMaxSquare = 255 * 255;

template <typename Kernel>
struct TestParams {
  int log2_width;
  int log2_height;
  Kernel kernel;
  int bit_depth = 8;
  // From here on the members are computed from those above, in declaration order, so they must
  // stay below them. {2, 2, kernel} gives a 4x4 block, 16 pixels and a mask of 255.
  int width = 1 << log2_width;
  int height = 1 << log2_height;
  int pixel_count = width * height;
  uint8_t mask = static_cast<uint8_t>((1 << bit_depth) - 1);
};

// GoogleTest finds this by argument-dependent lookup. Streamed without the cast, a function
// pointer would convert to bool and print 1.
template <typename Kernel>
void PrintTo(const TestParams<Kernel>& params, std::ostream* out) {
  *out << "log2width/height:" << params.log2_width << "/" << params.log2_height
       << " function:" << reinterpret_cast<const void*>(params.kernel)
       << " bit-depth:" << params.bit_depth;
}

template <typename Kernel>
using SubpelVarianceParam = TestParams<Kernel>;

// Both results of one kernel call, compared together so that a right variance cannot hide a wrong
// sse.
struct Measured {
  unsigned variance;
  unsigned sse;

  bool operator==(const Measured&) const = default;
};

void PrintTo(const Measured& measured, std::ostream* out) {
  *out << "variance " << measured.variance << ", sse " << measured.sse;
}

// Variance here is sse minus the squared sum over the pixel count; the shift by both logarithms is
// that division, rounded down. A 4x4 block with a single difference of 3 has sse 9 and 9 >> 4 = 0,
// so its variance is 9.
Measured variance_ref(const uint8_t* src, const uint8_t* ref, int log2_width, int log2_height,
                      int src_stride, int ref_stride) {
  // 64 bits, because sum * sum outgrows int: a 16x16 block that differs by 255 throughout sums to
  // 65280, whose square is 4261478400.
  int64_t sum = 0;
  int64_t sse = 0;
  for (int y = 0; y < 1 << log2_height; ++y) {
    for (int x = 0; x < 1 << log2_width; ++x) {
      const int diff = src[y * src_stride + x] - ref[y * ref_stride + x];
      sum += diff;
      sse += diff * diff;
    }
  }
  return {static_cast<unsigned>(sse - ((sum * sum) >> (log2_width + log2_height))),
          static_cast<unsigned>(sse)};
}

// `ref` has one more column and row than the packed `src`. `second_pred` may be null.
Measured subpel_variance_ref(const uint8_t* ref, const uint8_t* src, const uint8_t* second_pred,
                             int log2_width, int log2_height, int x_offset, int y_offset) {
  // Goes from a towards b by that many eighths, rounded to nearest. From 10 to 20 by 3 it adds (60
  // + 8) >> 4 = 4, giving 14; from 20 to 10 it adds (-60 + 8) >> 4 = -4, giving 16.
  const auto between = [](int a, int b, int eighths) {
    return a + (((b - a) * 2 * eighths + 8) >> 4);
  };
  const int width = 1 << log2_width;
  std::vector<uint8_t> prediction(width << log2_height);
  for (int i = 0; i < std::ssize(prediction); ++i) {
    // Rows of ref are width + 1 apart: in a 4x4 block, pixel 5 has above at ref + 6 and below at
    // ref + 11. The right and lower neighbours are read even at offset 0, so the extra column and
    // row must exist.
    const uint8_t* const above = ref + i / width * (width + 1) + i % width;
    const uint8_t* const below = above + width + 1;
    // Across first, then down, rounding after each pass; another order or a single rounding could
    // give a different pixel.
    const int pixel = between(between(above[0], above[1], x_offset),
                              between(below[0], below[1], x_offset), y_offset);
    prediction[i] = static_cast<uint8_t>(second_pred ? (pixel + second_pred[i] + 1) >> 1 : pixel);
  }
  // The prediction stands on the src side. Swapping sides only flips the sign of the sum, which
  // squaring removes.
  return variance_ref(prediction.data(), src, log2_width, log2_height, width, width);
}

template <typename Kernel>
class MainTestClass : public testing::TestWithParam<TestParams<Kernel>> {
 protected:
  void SetUp() override {
    src_ = static_cast<uint8_t*>(vek_memalign(16, params.pixel_count));
    ref_ = new uint8_t[params.pixel_count];
    // After a fatal failure here GoogleTest skips the test body but still runs TearDown, which is
    // why the pointers start out null.
    ASSERT_TRUE(src_ != nullptr);
  }

  void TearDown() override {
    vek_free(src_);
    delete[] ref_;
    // MMX registers overlap the x87 floating-point stack, so state left by a kernel could upset
    // later floating-point code.
    vek_reset_mmx_state();
  }

  void FillConstant(uint8_t src, uint8_t ref) {
    std::fill_n(src_, params.pixel_count, src);
    std::fill_n(ref_, params.pixel_count, ref);
  }

  // Writes through the current strides. With a stride of 0 the rows all land on the first one, and
  // the last row drawn remains.
  void FillRandom() {
    for (int y = 0; y < params.height; ++y) {
      for (int x = 0; x < params.width; ++x) {
        src_[y * src_stride + x] = random.Draw8();
        ref_[y * ref_stride + x] = random.Draw8();
      }
    }
  }

  Measured Reference() const {
    return variance_ref(src_, ref_, params.log2_width, params.log2_height, src_stride, ref_stride);
  }

  // Fits kernels that return the variance and write sse through a fifth argument. The
  // four-argument kernel of ZqxSseTest does not, which still compiles because members of a class
  // template are instantiated only when used.
  Measured Measure() const {
    Measured measured = {};
    measured.variance = params.kernel(src_, src_stride, ref_, ref_stride, &measured.sse);
    return measured;
  }

  // Must precede the strides, whose initialisers read params.width.
  const TestParams<Kernel> params = this->GetParam();
  libvek_test::TestRandom random;
  uint8_t* src_ = nullptr;
  uint8_t* ref_ = nullptr;
  int src_stride = params.width;
  int ref_stride = params.width;
};

using ZqxSseTest = MainTestClass<Get4x4SseFn>;
using ZqxMseTest = MainTestClass<VarianceFn>;
using ZqxVarianceTest = MainTestClass<VarianceFn>;

constexpr int kRandomBlocks = 10;

TEST_P(ZqxSseTest, RefSse) {
  for (int i = 0; i < kRandomBlocks; ++i) {
    FillRandom();
    EXPECT_EQ(params.kernel(src_, src_stride, ref_, ref_stride), Reference().sse);
  }
}

// The largest possible sum: 16 pixels that differ by 255 give 16 * 65025 = 1040400. The formula
// relies on a mask of 255, hence on a bit depth of 8.
TEST_P(ZqxSseTest, MaxSse) {
  FillConstant(params.mask, 0);
  EXPECT_EQ(params.pixel_count * kMaxSquare, params.kernel(src_, src_stride, ref_, ref_stride));
}

TEST_P(ZqxMseTest, RefMse) {
  for (int i = 0; i < kRandomBlocks; ++i) {
    FillRandom();
    EXPECT_EQ(Measure().sse, Reference().sse);
  }
}

TEST_P(ZqxMseTest, MaxMse) {
  FillConstant(params.mask, 0);
  EXPECT_EQ(params.pixel_count * kMaxSquare, Measure().sse);
}

// Flat blocks differ by one value d everywhere, so sse and the squared sum over N are both N * d *
// d and cancel. The counters are int because a uint8_t would wrap after 255 and never end the
// loop.
TEST_P(ZqxVarianceTest, Zero) {
  for (int i = 0; i <= params.mask; ++i) {
    std::fill_n(src_, params.pixel_count, static_cast<uint8_t>(i));
    for (int j = 0; j <= params.mask; ++j) {
      std::fill_n(ref_, params.pixel_count, static_cast<uint8_t>(j));
      EXPECT_EQ(0u, Measure().variance) << "src values: " << i << " ref values: " << j;
    }
  }
}

TEST_P(ZqxVarianceTest, Ref) {
  for (int i = 0; i < kRandomBlocks; ++i) {
    FillRandom();
    EXPECT_EQ(Measure(), Reference()) << "Error at test index: " << i;
  }
}

TEST_P(ZqxVarianceTest, RefStride) {
  for (int i = 0; i < kRandomBlocks; ++i) {
    // Cycles through four stride pairs: both 0, then ref alone at full width, then src alone, then
    // both. At stride 0 the kernel has to read the first row again for each row of the block.
    ref_stride = (i & 1) * params.width;
    src_stride = ((i >> 1) & 1) * params.width;
    FillRandom();
    EXPECT_EQ(Measure(), Reference()) << "Error at test index: " << i;
  }
}

// Half the pixels differ by 255, the rest not at all. For 16 pixels sse is 520200 and the sum
// 2040, so the variance is 520200 - 260100 = 260100, a quarter of the maximum sse.
TEST_P(ZqxVarianceTest, OneQuarter) {
  const int half = params.pixel_count / 2;
  FillConstant(params.mask, params.mask);
  std::fill_n(ref_ + half, half, 0);
  EXPECT_EQ(params.pixel_count * kMaxSquare / 4, Measure().variance);
}

class SumOfSquaresTest : public testing::TestWithParam<MbSumSquaresFn> {
 protected:
  ~SumOfSquaresTest() override { vek_reset_mmx_state(); }

  const MbSumSquaresFn kernel = GetParam();
  libvek_test::TestRandom random;
  alignas(16) int16_t values[256];
};

TEST_P(SumOfSquaresTest, Const) {
  for (int16_t v = 0; v <= 255; ++v) {
    std::ranges::fill(values, v);
    EXPECT_EQ(256u * (v * v), kernel(values));
  }
}

TEST_P(SumOfSquaresTest, Ref) {
  for (int i = 0; i < 100; ++i) {
    draw_differences(random, libvek_test::kHighByte, values, std::size(values));
    unsigned expected = 0;
    for (const int16_t value : values) expected += value * value;
    EXPECT_EQ(expected, kernel(values));
  }
}

template <typename Kernel>
class SubpelVarianceTest : public testing::TestWithParam<SubpelVarianceParam<Kernel>> {
 protected:
  // Offsets are in eighths of a pixel, so 0 to 7 stops short of the next whole pixel.
  static constexpr int kOffsets = 8;

  void SetUp() override {
    src_ = static_cast<uint8_t*>(vek_memalign(16, params.pixel_count));
    sec_ = static_cast<uint8_t*>(vek_memalign(16, params.pixel_count));
    ref_ = new uint8_t[ref_count];
    ASSERT_TRUE(src_ != nullptr);
    ASSERT_TRUE(sec_ != nullptr);
  }

  void TearDown() override {
    vek_free(src_);
    vek_free(sec_);
    delete[] ref_;
    vek_reset_mmx_state();
  }

  Measured Reference(int x, int y, const uint8_t* second_pred = nullptr) const {
    return subpel_variance_ref(ref_, src_, second_pred, params.log2_width, params.log2_height, x,
                               y);
  }

  // The pack is empty for plain kernels and holds one pointer for the averaging ones, so one
  // method serves both signatures. Here ref_ goes first, with its wider stride, and src_ second.
  template <typename... SecondPred>
  Measured Measure(int x, int y, SecondPred... second_pred) const {
    Measured measured = {};
    measured.variance = params.kernel(ref_, params.width + 1, x, y, src_, params.width,
                                      &measured.sse, second_pred...);
    return measured;
  }

  const SubpelVarianceParam<Kernel> params = this->GetParam();
  // One extra column and row for the interpolation: 25 pixels for a 4x4 block.
  const int ref_count = (params.width + 1) * (params.height + 1);
  libvek_test::TestRandom random;
  uint8_t* src_ = nullptr;
  uint8_t* ref_ = nullptr;
  uint8_t* sec_ = nullptr;
};

using ZqxSubpelVarianceTest = SubpelVarianceTest<SubpelVarianceFn>;
using ZqxSubpelAvgVarianceTest = SubpelVarianceTest<SubpelAvgVarianceFn>;

TEST_P(ZqxSubpelVarianceTest, Ref) {
  for (int x = 0; x < kOffsets; ++x) {
    for (int y = 0; y < kOffsets; ++y) {
      draw_pixels(random, src_, params.pixel_count);
      draw_pixels(random, ref_, ref_count);
      EXPECT_EQ(Measure(x, y), Reference(x, y)) << "at position " << x << ", " << y;
    }
  }
}

TEST_P(ZqxSubpelVarianceTest, ExtremeRef) {
  // Opposite edges across the middle; then none, so that the differences all add up, either way.
  for (const int edge : {params.pixel_count / 2, 0, ref_count}) {
    // In a 4x4 block the first edge is 8: two full rows of src_, but one row and three pixels of
    // the 5-wide ref_. With edge 0 each prediction is 0 against 255, so the sum is -4080 and the
    // variance 0; ref_count reverses the signs.
    for (int i = 0; i < params.pixel_count; ++i) src_[i] = i < edge ? 0 : params.mask;
    for (int i = 0; i < ref_count; ++i) ref_[i] = i < edge ? params.mask : 0;
    for (int x = 0; x < kOffsets; ++x) {
      for (int y = 0; y < kOffsets; ++y) {
        EXPECT_EQ(Measure(x, y), Reference(x, y)) << "for xoffset " << x << " and yoffset " << y;
      }
    }
  }
}

TEST_P(ZqxSubpelAvgVarianceTest, Ref) {
  for (int x = 0; x < kOffsets; ++x) {
    for (int y = 0; y < kOffsets; ++y) {
      for (int i = 0; i < params.pixel_count; ++i) {
        src_[i] = random.Draw8();
        sec_[i] = random.Draw8();
      }
      draw_pixels(random, ref_, ref_count);
      EXPECT_EQ(Measure(x, y, sec_), Reference(x, y, sec_)) << "at position " << x << ", " << y;
    }
  }
}

// The blocks of each family's table that have a form for the instance's instruction set.
template <typename Param, typename Rows>
std::vector<Param> log2_params(const Rows& rows, Isa isa) {
  // Only the first three members are given and the rest follow: a 16x8 shape yields 4 and 3, hence
  // 128 pixels.
  return params_of<Param>(rows, isa, [](BlockShape shape, auto form) {
    return Param{log2_of(shape.width), log2_of(shape.height), form};
  });
}

// The first argument becomes the prefix of the test names, as in C/SumOfSquaresTest.Ref/0, so a
// test filter can pick or leave out one instruction set.
INSTANTIATE_TEST_SUITE_P(C, SumOfSquaresTest,
                         testing::ValuesIn(forms_of(kMacroblockSquares, Isa::kC)));

INSTANTIATE_TEST_SUITE_P(C, ZqxSseTest,
                         testing::Values(TestParams<Get4x4SseFn>{2, 2, vek_get4x4sse_cs_c}));

const std::vector<TestParams<VarianceFn>> mse_c_tests =
    log2_params<TestParams<VarianceFn>>(kMseKernels, Isa::kC);
INSTANTIATE_TEST_SUITE_P(C, ZqxMseTest, testing::ValuesIn(mse_c_tests));

const std::vector<TestParams<VarianceFn>> variance_c_tests =
    log2_params<TestParams<VarianceFn>>(kVarianceKernels, Isa::kC);
INSTANTIATE_TEST_SUITE_P(C, ZqxVarianceTest, testing::ValuesIn(variance_c_tests));

const std::vector<SubpelVarianceParam<SubpelVarianceFn>> subpel_c_tests =
    log2_params<SubpelVarianceParam<SubpelVarianceFn>>(kSubpelVarianceKernels, Isa::kC);
INSTANTIATE_TEST_SUITE_P(C, ZqxSubpelVarianceTest, testing::ValuesIn(subpel_c_tests));

const std::vector<SubpelVarianceParam<SubpelAvgVarianceFn>> subpel_avg_c_tests =
    log2_params<SubpelVarianceParam<SubpelAvgVarianceFn>>(kSubpelAvgVarianceKernels, Isa::kC);
INSTANTIATE_TEST_SUITE_P(C, ZqxSubpelAvgVarianceTest, testing::ValuesIn(subpel_avg_c_tests));

INSTANTIATE_TEST_SUITE_P(SSE2, SumOfSquaresTest,
                         testing::ValuesIn(forms_of(kMacroblockSquares, Isa::kSse2)));

const std::vector<TestParams<VarianceFn>> mse_sse2_tests =
    log2_params<TestParams<VarianceFn>>(kMseKernels, Isa::kSse2);
INSTANTIATE_TEST_SUITE_P(SSE2, ZqxMseTest, testing::ValuesIn(mse_sse2_tests));

const std::vector<TestParams<VarianceFn>> variance_sse2_tests =
    log2_params<TestParams<VarianceFn>>(kVarianceKernels, Isa::kSse2);
INSTANTIATE_TEST_SUITE_P(SSE2, ZqxVarianceTest, testing::ValuesIn(variance_sse2_tests));

const std::vector<SubpelVarianceParam<SubpelVarianceFn>> subpel_sse2_tests =
    log2_params<SubpelVarianceParam<SubpelVarianceFn>>(kSubpelVarianceKernels, Isa::kSse2);
INSTANTIATE_TEST_SUITE_P(SSE2, ZqxSubpelVarianceTest, testing::ValuesIn(subpel_sse2_tests));

const std::vector<SubpelVarianceParam<SubpelAvgVarianceFn>> subpel_avg_sse2_tests =
    log2_params<SubpelVarianceParam<SubpelAvgVarianceFn>>(kSubpelAvgVarianceKernels, Isa::kSse2);
INSTANTIATE_TEST_SUITE_P(SSE2, ZqxSubpelAvgVarianceTest, testing::ValuesIn(subpel_avg_sse2_tests));

// For SSSE3 only the two sub-pixel families are instantiated.
const std::vector<SubpelVarianceParam<SubpelVarianceFn>> subpel_ssse3_tests =
    log2_params<SubpelVarianceParam<SubpelVarianceFn>>(kSubpelVarianceKernels, Isa::kSsse3);
INSTANTIATE_TEST_SUITE_P(SSSE3, ZqxSubpelVarianceTest, testing::ValuesIn(subpel_ssse3_tests));

const std::vector<SubpelVarianceParam<SubpelAvgVarianceFn>> subpel_avg_ssse3_tests =
    log2_params<SubpelVarianceParam<SubpelAvgVarianceFn>>(kSubpelAvgVarianceKernels, Isa::kSsse3);
INSTANTIATE_TEST_SUITE_P(SSSE3, ZqxSubpelAvgVarianceTest,
                         testing::ValuesIn(subpel_avg_ssse3_tests));

const std::vector<TestParams<VarianceFn>> mse_avx2_tests =
    log2_params<TestParams<VarianceFn>>(kMseKernels, Isa::kAvx2);
INSTANTIATE_TEST_SUITE_P(AVX2, ZqxMseTest, testing::ValuesIn(mse_avx2_tests));

const std::vector<TestParams<VarianceFn>> variance_avx2_tests =
    log2_params<TestParams<VarianceFn>>(kVarianceKernels, Isa::kAvx2);
INSTANTIATE_TEST_SUITE_P(AVX2, ZqxVarianceTest, testing::ValuesIn(variance_avx2_tests));

const std::vector<SubpelVarianceParam<SubpelVarianceFn>> subpel_avx2_tests =
    log2_params<SubpelVarianceParam<SubpelVarianceFn>>(kSubpelVarianceKernels, Isa::kAvx2);
INSTANTIATE_TEST_SUITE_P(AVX2, ZqxSubpelVarianceTest, testing::ValuesIn(subpel_avx2_tests));

const std::vector<SubpelVarianceParam<SubpelAvgVarianceFn>> subpel_avg_avx2_tests =
    log2_params<SubpelVarianceParam<SubpelAvgVarianceFn>>(kSubpelAvgVarianceKernels, Isa::kAvx2);
INSTANTIATE_TEST_SUITE_P(AVX2, ZqxSubpelAvgVarianceTest, testing::ValuesIn(subpel_avg_avx2_tests));

}  // namespace
