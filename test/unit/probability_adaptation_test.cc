// The reset of the probabilities and their adaptation to symbol counts, against hand calculations.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/common_state.h"

using namespace vek;

namespace {

// Starts as an inter frame after an inter frame, with the defaults in every context.
class AdaptationTest : public ::testing::Test {
 protected:
  AdaptationTest() {
    cm_->fc = &fc_;
    cm_->frame_contexts = saved_;
    zq5_setup_past_independence(*cm_);
    cm_->frame_kind = cm_->last_frame_kind = FT_INTER;
    // Set after the setup because that call leaves the index at 0, as the test of past
    // independence expects. It has to name the slot that pre_ refers to, since the adaptation
    // starts from that context.
    cm_->frame_context_index = 2;
  }

  std::unique_ptr<CommonState> cm_ = std::make_unique<CommonState>();
  ProbabilityContext fc_{};
  ProbabilityContext saved_[kFrameContexts] = {};
  ProbabilityContext& pre_ = saved_[2];
  SymbolCounts& counts_ = cm_->counts;
};

// The 1s stand for updates read from a header. With no counts to weigh, an adapted entry falls
// back to its value in pre_, while an entry whose symbol is switched off keeps the 1. The second
// run switches these on, so nothing of the updates may remain.
TEST_F(AdaptationTest, WithoutCountsHeaderUpdatesAreUndoneOnlyWhereTheSymbolIsCoded) {
  const auto update_and_adapt = [&] {
    fc_.skip_probs[0] = fc_.coef_probs[3][1][1][5][5][2] = fc_.mv[2].comps[1].bits[9] = 1;
    fc_.tx_size_probs[2][1][2] = fc_.switchable_interp_probs[3][1] = fc_.mv[2].comps[1].hp = 1;
    fc_.segment_pred_probs[2] = 1;
    zq5_adapt_frame_probs(*cm_);
  };
  update_and_adapt();
  EXPECT_EQ(fc_.skip_probs[0], 192);
  EXPECT_EQ(fc_.tx_size_probs[2][1][2], 1);
  EXPECT_EQ(fc_.switchable_interp_probs[3][1], 1);
  EXPECT_EQ(fc_.mv[2].comps[1].hp, 1);
  EXPECT_EQ(fc_.segment_pred_probs[2], 1);

  cm_->transform_mode = TXM_SELECT;
  cm_->frame_filter_kind = FILT_SWITCHABLE;
  cm_->high_precision_mv = cm_->seg.temporal_update = true;
  update_and_adapt();
  EXPECT_EQ(std::memcmp(&fc_, &pre_, sizeof(fc_)), 0);
}

TEST_F(AdaptationTest, CoefficientsMoveByTheFactorOfTheFrame) {
  // End of block: 30 of 30 gives 255 at the full factor. Zero: 3 against 9 gives 64 at half of it.
  // One: 6 against 3 gives 171 at 9/24 of it.
  std::memset(pre_.coef_probs[1][0][1][2][3], 128, kCoefModelNodes);
  const uint32_t tokens[kCoefCountClasses] = {3, 6, 3, 30};
  std::memcpy(counts_.coef[1][0][1][2][3], tokens, sizeof(tokens));
  counts_.eob_branch[1][0][1][2][3] = 30;

  // The full factor is 112/256, or 128/256 after a key frame unless this frame is intra only. Node
  // 0 thus goes from 128 to 128 + 127 x 112/256 = 183.6, or to 191.5 after a key frame.
  const struct {
    FrameType last;
    bool intra_only;
    uint8_t probs[kCoefModelNodes];
  } cases[] = {
      {FT_INTER, false, {184, 114, 135}},
      {FT_KEY, false, {192, 112, 136}},
      {FT_KEY, true, {184, 114, 135}},
  };
  for (const auto& c : cases) {
    cm_->last_frame_kind = c.last;
    cm_->intra_only_frame = c.intra_only;
    zq5_adapt_coef_probs(*cm_);
    for (int node = 0; node < kCoefModelNodes; ++node) {
      EXPECT_EQ(fc_.coef_probs[1][0][1][2][3][node], c.probs[node]) << "row " << &c - cases;
    }
  }
}

TEST_F(AdaptationTest, ModesFollowTheirCounts) {
  counts_.skip[1][0] = 20;                // From 128 halfway to 255.
  // The full factor of 128/256 needs 20 counts, so 10 give 64/256: 142 - 141/4 = 106.75, rounded
  // to 107.
  counts_.single_ref[2][1][1] = 10;       // From 142 a quarter of the way to 1.
  // A node weighs just the symbols that reach it: 0 against 20, then 5 against 15, then 0 against
  // 15. For the last, (141 x 160 + 1 x 96) / 256 = 88.5, which rounds to 89.
  counts_.partition[0][PART_HORZ] = 5;    // Node 0 from 199 halfway to 1, node 1 from 122 halfway
  counts_.partition[0][PART_SPLIT] = 15;  // to 64, node 2 from 141 by 96/256 to 1.
  // The two tallies pull node 0 in opposite directions from 128, so the result tells which one was
  // used: up to 192 from the totals, down to 65 from the mispredictions.
  counts_.segment_tree_total[0] = 20;
  counts_.segment_tree_mispredicted[7] = 20;

  zq5_adapt_frame_probs(*cm_);
  EXPECT_EQ(fc_.skip_probs[1], 192);
  EXPECT_EQ(fc_.single_ref_probs[2][1], 107);
  EXPECT_EQ(fc_.partition_probs[0][0], 100);
  EXPECT_EQ(fc_.partition_probs[0][1], 93);
  EXPECT_EQ(fc_.partition_probs[0][2], 89);
  EXPECT_EQ(fc_.segment_tree_probs[0], 192);

  cm_->seg.temporal_update = true;
  // Starts again from the 128 in pre_, not from the 192 just stored: (128 + 1) / 2 = 64.5 gives
  // 65.
  zq5_adapt_frame_probs(*cm_);
  EXPECT_EQ(fc_.segment_tree_probs[0], 65);
}

TEST_F(AdaptationTest, VectorIsCountedSymbolBySymbol) {
  // Row -1: class 0, offset 0. Column 54: z = 53 is class 2 at offset 0b10'10'1.
  MvCounts expected{};
  expected.joints[MVJ_BOTH] = 1;
  MvComponentCounts& row = expected.comps[0];
  row.sign[1] = row.classes[0] = row.class0[0] = row.class0_fp[0][0] = row.class0_hp[0] = 1;
  MvComponentCounts& col = expected.comps[1];
  // Class 2 begins at 32, which leaves 53 - 32 = 21 = 0b10101. The whole part 0b10 is counted from
  // its low bit up, then come the fraction 0b10 and the high-precision bit 1.
  col.sign[0] = col.classes[2] = col.bits[0][0] = col.bits[1][1] = col.fp[2] = col.hp[1] = 1;
  zq5_inc_mv({-1, 54}, &counts_.mv[0], true);
  EXPECT_EQ(std::memcmp(&counts_.mv[0], &expected, sizeof(expected)), 0);

  row.class0_hp[0] = col.hp[1] = 0;
  zq5_inc_mv({-1, 54}, &counts_.mv[1], false);
  EXPECT_EQ(std::memcmp(&counts_.mv[1], &expected, sizeof(expected)), 0);
}

TEST_F(AdaptationTest, PastIndependenceResetsTheNamedContexts) {
  const struct {
    FrameType kind;
    bool error_resilient;
    FrameContextReset reset;
    int reset_mask;
  } cases[] = {
      {FT_KEY, false, FCR_NONE, 0b1111},  {FT_INTER, true, FCR_NONE, 0b1111},
      {FT_INTER, false, FCR_ALL, 0b1111}, {FT_INTER, false, FCR_CURRENT, 0b0100},
      {FT_INTER, false, FCR_NONE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << &c - cases);
    std::fill_n(saved_, kFrameContexts, ProbabilityContext{});
    cm_->frame_kind = c.kind;
    cm_->error_resilient = c.error_resilient;
    cm_->context_reset = c.reset;
    // Needed in each row, because the call before it left 0 here and FCR_CURRENT would then reset
    // context 0 instead of 2.
    cm_->frame_context_index = 2;
    zq5_setup_past_independence(*cm_);
    for (int i = 0; i < kFrameContexts; ++i)
      EXPECT_EQ(saved_[i].initialized, c.reset_mask >> i & 1);
    EXPECT_EQ(cm_->frame_context_index, 0u);
  }
}

TEST_F(AdaptationTest, TokenCdfFollowsThePivot) {
  fc_.coef_probs[2][1][0][0][2][kPivotNode] = 128;
  // The distributions are derived data, so changing a pivot has no effect on them until this call.
  // A pivot of 128/256 gives the first token half of 32768, and the last entry must reach the
  // whole.
  zq5_coef_pareto_cdfs(fc_);
  const uint16_t* cdf = fc_.coef_cdfs[2][1][0][0][2];
  EXPECT_EQ(cdf[0], 16384);
  EXPECT_EQ(cdf[1], 24109);
  EXPECT_EQ(cdf[2], 27971);
  EXPECT_EQ(cdf[kNonzeroTokens - 1], 32768);
}

}  // namespace
