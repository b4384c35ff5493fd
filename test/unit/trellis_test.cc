// The trellis, by its properties and against a plain search that keeps every state.
#include "encoder/search/trellis.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "common/inverse_transform.h"
#include "encoder/bitstream/token_costs.h"
#include "encoder/search/rd.h"

using namespace vek;

namespace {

// The trellis written out plainly: every state of every node is kept, and each choice is made on
// the full costs. The optimised search must choose the same levels.
struct PlainState {
  // Rate from this node to the end of the block. The node's own token is left out until the
  // position before it is decided, because that one sets its context.
  int rate;
  int64_t error;
  // Scan position of the following node. Zeros get no node, so this can skip several positions.
  int next;
  int token;
  int level;
  int dequantized;
};

// Works from the last level back to the first. State 0 of a node keeps the rounded level, state 1
// lowers it by one towards zero, and best records which state of the following node each of them
// continues with. A forward walk then writes the chosen levels over qcoeff and dqcoeff. Returns
// the new end of block, which is 0 if every level was lowered to zero.
int plain_trellis(const EncoderBlock& block, TX_SIZE tx_size, int context, const ScanOrder& order,
                  const int16_t dequant[2], const tran_low_t* coeff, tran_low_t* qcoeff,
                  tran_low_t* dqcoeff, int eob) {
  constexpr int kInterLuma = 8;  // Twice the weight of rate for inter luma.
  const int count = tx_size_2d[tx_size];
  const int scale = get_tx_scale(tx_size);
  const int mult = block.rd_mult * kInterLuma >> 1;
  const auto rd = [&](int64_t rate, int64_t error) {
    // With a mult of 20000 and an rd_div of 7, a rate of 512 counts 20000 and an error of 1 counts
    // 128.
    return ((rate * mult + 256) >> 9) + (error << block.rd_div);
  };
  const auto& costs = block.token_costs[txsize_sqr_map[tx_size]][PLT_LUMA][1];
  const uint8_t* bands = get_band_table(tx_size);
  const int16_t* scan = order.scan;
  const int16_t* nb = order.neighbors;

  // One entry more than there are coefficients, as the end node sits at eob, which equals count in
  // a full block.
  std::vector<std::array<PlainState, 2>> states(count + 1);
  std::vector<std::array<int, 2>> best(count + 1);
  std::vector<uint8_t> cache(count);
  const auto ctx = [&](int position) {
    return (1 + cache[nb[2 * position]] + cache[nb[2 * position + 1]]) >> 1;
  };
  const auto energy = [](int token) { return zq5_pt_energy_class[token]; };

  // Band of the position after the one being decided.
  int band = bands[eob < count ? eob : eob - 1];
  // The value b must occur in the table, since nothing else stops the search.
  const auto band_start = [&](int b) {
    int position = 0;
    while (bands[position] != b) ++position;
    return position;
  };
  // Positions of this band from its start up to eob. If the band starts at 3 and eob is 4, this is
  // 2: the rounds for i = 3 and i = 2 price positions 4 and 3 in it, and then the band steps down.
  int band_left = eob + 1 - band_start(band);

  states[eob][0] = states[eob][1] = {0, 0, count, TOK_EOB, 0, 0};
  for (int i = 0; i < eob; ++i) {
    const LevelCost own = level_cost(qcoeff[scan[i]]);
    states[i][0].rate = own.extra_rate;
    states[i][0].token = own.token;
    cache[scan[i]] = energy(own.token);
  }

  int next = eob;
  // Set while the two states of the following node have to be compared. While it is clear, state 0
  // alone is carried on.
  bool shortcut = false;
  for (int i = eob - 1; i >= 0; --i) {
    const int rc = scan[i];
    const int x = qcoeff[rc];
    const int c = coeff[rc];
    const int q = dequant[rc != 0];
    const bool p = shortcut;
    const auto cost = [&](int variant, int token) {
      return costs[band][variant][ctx(i + 1)][token];
    };
    std::array<PlainState, 2>& after = states[next];
    if (x != 0) {
      int r0 = after[0].rate, r1 = after[1].rate;
      const int64_t e0 = after[0].error, e1 = after[1].error;
      int b = 0;
      // The token after is priced only now that its context is known. In a full block nothing
      // follows the last level, not even an end token, so next == count adds no rate.
      if (next < count) r0 += cost(0, after[0].token);
      if (p) {
        if (next < count) r1 += cost(0, after[1].token);
        b = rd(r1, e1) < rd(r0, e0);
      }
      const int d = (dqcoeff[rc] - c) * (1 << scale);
      PlainState& kept = states[i][0];
      kept = {kept.rate + (b ? r1 : r0),
              int64_t{d} * d + (b ? e1 : e0),
              next,
              kept.token,
              x,
              dqcoeff[rc]};
      best[i][0] = b;

      const int magnitude = std::abs(x);
      const int target = std::abs(c) * (1 << scale);
      // Lowering is tried only for levels up to 3 whose value overshoots the coefficient by less
      // than one step. With a step of 45 and a coefficient of 100, level 3 gives 135, between 100
      // and 145, and is tried; level 2 gives 90 and is left alone.
      if (magnitude > 3 || magnitude * q <= target || magnitude * q >= target + q) {
        states[i][1] = kept;
        best[i][1] = b;
        next = i;
        shortcut = false;
      } else {
        const int lowered = x > 0 ? x - 1 : x + 1;
        int t0, t1, base = 0;
        if (lowered == 0) {
          // A level lowered to zero with nothing after it becomes the end of the block itself, and
          // then no later token is priced.
          t0 = after[0].token == TOK_EOB ? TOK_EOB : TOK_ZERO;
          t1 = after[1].token == TOK_EOB ? TOK_EOB : TOK_ZERO;
        } else {
          const LevelCost own = level_cost(lowered);
          t0 = t1 = own.token;
          base = own.extra_rate;
        }
        r0 = after[0].rate;
        r1 = after[1].rate;
        const int v = lowered == 0;
        int b1 = 0;
        if (next < count && t0 != TOK_EOB) {
          // The context of the next position depends on this token, so the cache takes the lowered
          // one. The kept level had to be priced before this, with the rounded token still in
          // place.
          cache[rc] = energy(t0);
          r0 += cost(v, after[0].token);
        }
        if (p) {
          if (next < count && t1 != TOK_EOB) {
            cache[rc] = energy(t1);
            r1 += cost(v, after[1].token);
          }
          b1 = rd(r0, e0) > rd(r1, e1);
        }
        const int d1 = x > 0 ? d - q : d + q;
        // At half scale the dropped bit has to be made up when the lowered level is odd. With q =
        // 45, going from 3 to 2 takes 67 to 45, a step of 22, but going from 2 to 1 takes 45 to
        // 22, a step of 23.
        const int step = (q >> scale) + ((scale & lowered) ? (q & 1) : 0);
        const int dq1 = lowered == 0 ? 0 : x > 0 ? dqcoeff[rc] - step : dqcoeff[rc] + step;
        states[i][1] = {base + (b1 ? r1 : r0),
                        int64_t{d1} * d1 + (b1 ? e1 : e0),
                        next,
                        b1 ? t1 : t0,
                        lowered,
                        dq1};
        best[i][1] = b1;
        next = i;
        shortcut = true;
      }
    } else {
      // A zero creates no node. It is charged to the following node in place, whose token then
      // reads as a zero to the position before. Zeros after the end of the block cost nothing.
      for (PlainState& state : after) {
        if (state.token == TOK_EOB) continue;
        state.rate += cost(1, state.token);
        state.token = TOK_ZERO;
      }
      best[i][0] = best[i][1] = 0;
      shortcut = after[0].rate != after[1].rate;
    }
    if (--band_left == 0 && band > 0) {
      --band;
      band_left = band_start(band + 1) - band_start(band);
    }
  }

  const std::array<PlainState, 2>& first = states[next];
  // The first token has no level before it in the block, so the caller's context prices it.
  const int r0 = first[0].rate + costs[0][0][context][first[0].token];
  const int r1 = first[1].rate + costs[0][0][context][first[1].token];
  int b = rd(r1, first[1].error) < rd(r0, first[0].error);
  int last = -1;
  for (int i = next; i < eob;) {
    const PlainState& state = states[i][b];
    qcoeff[scan[i]] = state.level;
    dqcoeff[scan[i]] = state.dequantized;
    if (state.level != 0) last = i;
    // Has to precede the move to state.next, as the choice is stored under the current position.
    b = best[i][b];
    i = state.next;
  }
  return last + 1;
}

// One luma transform block of an inter block, for which the trellis weighs rate 4 times.
class Trellis : public testing::TestWithParam<TX_SIZE> {
 protected:
  static constexpr int kRateWeight = 4;
  static constexpr int16_t kSteps[2] = {37, 45};  // Odd, so that half scale has a bit to drop.

  // The block keeps pointers into this fixture's vectors, so tests may overwrite their elements
  // but must not resize them.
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
      // Puts a level of 1 at the last coded position and zeros after it, so that eob_ is right for
      // the block drawn.
      if (position >= eob_ - 1) level = position < eob_;
      if (random_() % 2) level = -level;
      qcoeff_[raster] = level;
      dqcoeff_[raster] = dequantized(level, raster);
      coeff_[raster] = dqcoeff_[raster] + int(random_() % (2 * spread + 1)) - spread;
    }
  }

  int dequantized(int level, int raster) const {
    // Division truncates towards zero, so both signs give the same size: 3 and -3 with a step of
    // 45 at half scale give 67 and -67.
    return level * kSteps[raster != 0] / (1 << scale_);
  }

  // Cost of the levels now in the block, where rounded holds those before the search. With a step
  // of 45, a level lowered from 2 to 1 and a coefficient of 80, the difference is 90 - 80 - 45 =
  // -35.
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

  // Members are initialised in this order, and each of the next ones builds on those above it.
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
    // Just under half of the smaller step, 37, so that each drawn level is the nearest one to its
    // coefficient.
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
  // A search that left every block as it was would pass the checks above, but not this one.
  EXPECT_GT(improved, kRounds / 4);
}

TEST_P(Trellis, LeavesExactLevelsAloneAtAnyPrice) {
  // Makes rate so dear that any level open to lowering would be likely to go. Exact levels do not
  // overshoot their coefficients, so lowering is never considered.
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

// Rates that differ by context and by whether a zero came before, as in a real frame.
TEST_P(Trellis, ChoosesAsTheFullSearchDoes) {
  constexpr int kRounds = 400;
  for (int round = 0; round < kRounds; ++round) {
    block_->rd_mult = 200 + random_() % 20000;
    for (auto& band : block_->token_costs[size_][PLT_LUMA][1]) {
      for (auto& variant : band) {
        for (auto& context : variant) {
          for (int& rate : context) rate = 50 + random_() % 4000;
        }
      }
    }
    draw_block(18 >> scale_);
    // Both searches write over their levels, so the plain one gets copies. It also runs first,
    // while eob_ still holds the drawn end.
    std::vector<tran_low_t> qcoeff = qcoeff_;
    std::vector<tran_low_t> dqcoeff = dqcoeff_;
    const int context = random_() % 3;
    const int expected = plain_trellis(*block_, size_, context, order_, kSteps, coeff_.data(),
                                       qcoeff.data(), dqcoeff.data(), eob_);
    ASSERT_EQ(zq5_optimize_b(*block_, 0, 0, size_, context), expected) << "round " << round;
    for (int position = 0; position < count_; ++position) {
      const int raster = order_.scan[position];
      ASSERT_EQ(qcoeff_[raster], qcoeff[raster]) << "round " << round << " position " << position;
      ASSERT_EQ(dqcoeff_[raster], dqcoeff[raster]) << "round " << round << " position " << position;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Trellis, testing::Values(TXS_4X4, TXS_8X8, TXS_16X16, TXS_32X32));

}  // namespace
