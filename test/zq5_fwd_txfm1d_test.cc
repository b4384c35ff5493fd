// The staged forward 1-D transforms and their helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "common/staged_txfm.h"
#include "test/block_compare.h"
#include "test/staged_txfm_tables.h"

using namespace vek;

namespace {

using namespace libvek_test;

TEST(zq5_fwd_txfm1d, round_shift) {
  EXPECT_EQ(round_shift(7, 1), 4);
  EXPECT_EQ(round_shift(-7, 1), -3);
  EXPECT_EQ(round_shift(7, 2), 2);
  EXPECT_EQ(round_shift(-7, 2), -2);
  EXPECT_EQ(round_shift(8, 2), 2);
  EXPECT_EQ(round_shift(-8, 2), -2);
}

TEST(zq5_fwd_txfm1d, get_max_bit) { EXPECT_EQ(get_max_bit(13), 3); }

TEST(zq5_fwd_txfm1d, cospi_arr) {
  for (int i = 0; i < 7; ++i) {
    for (int j = 0; j < 64; ++j) {
      // Row i holds cosines scaled by 1 << (cos_bit_min + i), one more bit of precision per row.
      // Column j stands for the angle pi * j / 128, which stays below a quarter turn.
      const double cosine = std::cos(std::numbers::pi * j / 128);
      EXPECT_EQ(cospi_arr[i][j], std::lround(cosine * (1 << (cos_bit_min + i))))
          << "row " << i << ", column " << j;
    }
  }
}

TEST(zq5_fwd_txfm1d, clamp_block) {
  int16_t block[5 * 5] = {
      7, -5, 6, -3, 9,  //
      7, -5, 6, -3, 9,  //
      7, -5, 6, -3, 9,  //
      7, -5, 6, -3, 9,  //
      7, -5, 6, -3, 9,
  };
  const int16_t ref_block[5 * 5] = {
      7, -5, 6, -3, 9,  //
      7, -5, 6, -3, 9,  //
      7, -4, 2, -3, 9,  //
      7, -4, 2, -3, 9,  //
      7, -4, 2, -3, 9,
  };
  // The 3 by 3 region starts at row 2, column 1 of a block 5 wide. Inside it 6 drops to 2, -5
  // rises to -4 and -3 stays; the pixels around it must keep their values.
  clamp_block(block + 2 * 5 + 1, 3, 3, 5, -4, 2);
  EXPECT_TRUE(same_block(block, ref_block, 5, 5));
}

TEST(zq5_fwd_txfm1d, accuracy) {
  constexpr int max_error = 7;
  TestRandom random;
  for (int s = 0; s < kStagedSizes; ++s) {
    const int size = txfm_size_ls[s];
    std::vector<int32_t> output(size);
    std::vector<double> ref_output(size);
    for (const TYPE_TXFM type : txfm_type_ls) {
      const StagedTxfm1dFn kernel = fwd_txfm_func_ls[type][s];
      // A null entry means there is no kernel to check for this type and size.
      if (kernel == nullptr) continue;
      long largest_error = 0;
      for (int block = 0; block < 5000; ++block) {
        const std::vector<int32_t> input = draw_staged_input(random, size);
        const std::vector<double> ref_input(input.begin(), input.end());
        kernel(input.data(), output.data(), cos_bit, range_bit);
        reference_hybrid_1d(ref_input.data(), ref_output.data(), size, type);
        for (int n = 0; n < size; ++n) {
          largest_error = std::max(largest_error, std::abs(output[n] - std::lround(ref_output[n])));
        }
      }
      EXPECT_LE(largest_error, max_error) << size << " points, type " << type;
    }
  }
}

}  // namespace
