// The residual kernels against the differences written out, for every block size.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec_api/vek_mem.h"
#include "common/block_geometry.h"
#include "test/block_compare.h"
#include "test/kernel_params.h"
#include "test/test_random.h"
#include "vek_dsp/block_stats.h"

using namespace vek;

namespace {

using SubtractBlockFn = SubtractKernel*;

// The test body fills `src` and `pred`, and CheckDifferences only reads them. Both must already
// hold at least height * stride samples for the block size and stride it is given.
class ZQ5SubtractBlockTest : public testing::TestWithParam<SubtractBlockFn> {
 protected:
  void TearDown() override { vek_reset_mmx_state(); }

  // Compares the whole output buffer, so that a write outside the block shows too.
  void CheckDifferences(int size, int stride) const {
    // Differences of 8-bit samples lie in -255..255, so 32767 can't be a real result: a skipped
    // sample and a stray write both show.
    constexpr int16_t kUnwritten = INT16_MAX;
    const int width = block_size_wide[size];
    const int height = block_size_high[size];
    std::vector<int16_t> diff(src.size(), kUnwritten);
    std::vector<int16_t> expected = diff;
    // `row` is the offset of a row's first sample, not its number. At width 4 and stride 8 it
    // takes 0, 8, 16 and so on, and samples 4..7 of the first row stay unwritten.
    for (int row = 0; row < height * stride; row += stride) {
      for (int i = row; i < row + width; ++i) expected[i] = static_cast<int16_t>(src[i] - pred[i]);
    }

    GetParam()(height, width, diff.data(), stride, src.data(), stride, pred.data(), stride);
    EXPECT_TRUE(libvek_test::same_block(diff.data(), expected.data(), stride, diff.size() / stride))
        << "bs = " << size;
  }

  std::vector<uint8_t> src;
  std::vector<uint8_t> pred;
};

TEST_P(ZQ5SubtractBlockTest, SimpleSubtract) {
  libvek_test::TestRandom random;
  for (int size = 0; size < kBlockSizes; ++size) {
    const int width = block_size_wide[size];
    // Twice the block's area serves both strides. At stride `width` the spare half lies below the
    // block; at 2 * `width` it lies to its right.
    src.resize(2 * width * block_size_high[size]);
    pred.resize(src.size());
    for (int repeat = 0; repeat < 100; ++repeat) {
      for (size_t i = 0; i < src.size(); ++i) {
        src[i] = random.Draw8();
        pred[i] = random.Draw8();
      }
      CheckDifferences(size, width);
      CheckDifferences(size, 2 * width);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(C, ZQ5SubtractBlockTest,
                         testing::ValuesIn(forms_of(kSubtractKernels, Isa::kC)));
INSTANTIATE_TEST_SUITE_P(SSE2, ZQ5SubtractBlockTest,
                         testing::ValuesIn(forms_of(kSubtractKernels, Isa::kSse2)));

}  // namespace
