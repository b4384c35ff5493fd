// The trellis, by its properties: a poor choice of levels would still decode.
#include "encoder/search/trellis.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "common/inverse_transform.h"
#include "encoder/bitstream/token_costs.h"
#include "encoder/search/rd.h"

namespace {

// One luma transform block of an inter block, for which the trellis weighs rate 4 times.
class Trellis : public testing::TestWithParam<TX_SIZE> {
 protected:
  static constexpr int kRateWeight = 4;
  static constexpr int16_t kSteps[2] = {37, 45};  // Odd, so that half scale has a bit to drop.

  Trellis() {
    mi_.ref_frames[0] = RF_LAST;
    block_->block_ctx.mode_info = &grid_;
    block_->block_ctx.planes[0].dequant = kSteps;
    block_->block_ctx.planes[0].dqcoeff = dqcoeff_.data();
    block_->planes[0].coeff = coeff_.data();
    block_->planes[0].qcoeff = qcoeff_.data();
    block_->planes[0].eobs = &eob_;
    block_->rd_mult = 5000;
    block_->rd_div = 7;
  }

  // The trellis reckons with a level's effect on one context only, so its sums are exact when all
  // contexts cost the same.
  void draw_rates() {
    for (auto& band : block_->token_costs[size_][PLT_LUMA][1]) {
      for (auto& variant : band) {
        for (int token = 0; token < kTokenKinds; ++token) {
          const int rate = 100 + random_() % 3000;
          for (auto& context : variant) context[token] = rate;
        }
      }
    }
  }

  // Mostly small levels. Each coefficient lies within `spread` of its dequantized value.
  void draw_block(int spread) {
    eob_ = 1 + (random_() % 4 == 0 ? count_ - 1 : random_() % count_);
    for (int position = 0; position < count_; ++position) {
      const int raster = order_.scan[position];
      int level = random_() % 3 ? 0 : 1 + random_() % (random_() % 8 ? 3 : 80);
      if (position >= eob_ - 1) level = position < eob_;
      if (random_() % 2) level = -level;
      qcoeff_[raster] = level;
      dqcoeff_[raster] = dequantized(level, raster);
      coeff_[raster] = dqcoeff_[raster] + int(random_() % (2 * spread + 1)) - spread;
    }
  }

  int dequantized(int level, int raster) const {
    return level * kSteps[raster != 0] / (1 << scale_);
  }

  int64_t cost(const std::vector<tran_low_t>& rounded) const {
    int64_t error = 0;
    for (int i = 0; i < count_; ++i) {
      // Lowering is taken to move a value by one whole step.
      const int shift = (rounded[i] - qcoeff_[i]) * kSteps[i != 0];
      const int difference = (dequantized(rounded[i], i) - coeff_[i]) * (1 << scale_) - shift;
      error += difference * difference;
    }
    return rd_cost(kRateWeight * block_->rd_mult, block_->rd_div,
                   zq5_cost_coeffs(*block_, 0, 0, 1, size_, order_, false), error);
  }

  int optimize() { return zq5_optimize_b(*block_, 0, 0, size_, 1); }

  const TX_SIZE size_ = GetParam();
  const int count_ = tx_size_2d[size_];
  const int scale_ = get_tx_scale(size_);
  const ScanOrder& order_ = zq5_default_scan_orders[size_];
  const std::unique_ptr<EncoderBlock> block_ = std::make_unique<EncoderBlock>();
  BlockModeInfo mi_{};
  BlockModeInfo* grid_ = &mi_;
  std::vector<tran_low_t> coeff_ = std::vector<tran_low_t>(count_);
  std::vector<tran_low_t> qcoeff_ = coeff_;
  std::vector<tran_low_t> dqcoeff_ = coeff_;
  uint16_t eob_ = 0;
  std::minstd_rand random_;
};

TEST_P(Trellis, NeverRaisesTheCostAndStaysDecodable) {
  constexpr int kRounds = 300;
  int improved = 0;
  for (int round = 0; round < kRounds; ++round) {
    draw_rates();
    draw_block(18 >> scale_);
    const std::vector<tran_low_t> rounded = qcoeff_;
    const int64_t before = cost(rounded);
    const int eob = optimize();
    ASSERT_LE(cost(rounded), before) << "round " << round;
    improved += cost(rounded) < before;

    int end = 0;
    for (int position = 0; position < count_; ++position) {
      const int raster = order_.scan[position];
      ASSERT_EQ(dqcoeff_[raster], dequantized(qcoeff_[raster], raster)) << "round " << round;
      if (qcoeff_[raster] != 0) end = position + 1;
    }
    ASSERT_EQ(eob, end);
    ASSERT_EQ(eob_, end);
  }
  EXPECT_GT(improved, kRounds / 4);
}

TEST_P(Trellis, LeavesExactLevelsAloneAtAnyPrice) {
  block_->rd_mult = 1 << 24;
  for (int round = 0; round < 20; ++round) {
    draw_rates();
    draw_block(0);
    for (int i = 0; i < count_; ++i) {
      // At half scale an odd level has no exact coefficient; take the one above it.
      if (scale_ && qcoeff_[i] % 2) coeff_[i] += qcoeff_[i] < 0 ? -1 : 1;
    }
    const std::vector<tran_low_t> exact = qcoeff_;
    const int eob = eob_;
    ASSERT_EQ(optimize(), eob);
    ASSERT_EQ(qcoeff_, exact);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Trellis, testing::Values(TXS_4X4, TXS_8X8, TXS_16X16, TXS_32X32));

}  // namespace
