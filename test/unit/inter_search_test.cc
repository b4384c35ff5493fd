// Rules of the inter mode decision that no round trip notices when they go wrong.
#include <gtest/gtest.h>

#include <memory>

#include "encoder/encoder_instance.h"
#include "encoder/search/active_area.h"
#include "encoder/search/inter_candidates.h"
#include "encoder/search/inter_search.h"
#include "encoder/search/new_mv_search.h"

using namespace vek;

namespace {

// A mode whose vectors are zero for each reference in use says the same as the zero mode, so only
// the cheaper one is worth a search. On a tie the zero mode gives way: at a rate of 100
// PM_NEAREST_MV is tried and PM_ZERO_MV is not.
TEST(InterSearchTest, OnlyTheCheapestWayToSayNoMotionIsTried) {
  constexpr MotionVector kStill = {0, 0};
  constexpr MotionVector kMoving = {2, -4};
  const struct {
    int zero_rate;  // PM_NEAREST_MV costs 100 and PM_NEAR_MV 300.
    int16_t word;
    RefFrame second;  // All vectors of RF_ALTREF but its zero one move.
    MotionVector nearest, near;
    bool tries_nearest, tries_near, tries_zero;
  } cases[] = {
      {50, 0, RF_NONE, kStill, kStill, false, false, true},
      {100, 0, RF_NONE, kStill, kStill, true, false, false},
      {200, 0, RF_NONE, kMoving, kStill, true, false, true},
      {300, 0, RF_NONE, kMoving, kStill, true, true, false},
      {50, kAllZeroCandidatesBit, RF_NONE, kStill, kStill, true, true, false},
      {400, 0, RF_ALTREF, kStill, kStill, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    // Rates not set below stay 0, so a mode's cost is just the number given for it.
    SymbolRates rates = {};
    rates.zero_mv_flag_rates[0][0] = c.zero_rate;
    rates.ref_mv_flag_rates[0][0] = 100;
    rates.ref_mv_flag_rates[0][1] = 300;
    CandidateMvs mvs = {};
    mvs[PM_NEAREST_MV][RF_LAST] = c.nearest;
    mvs[PM_NEAR_MV][RF_LAST] = c.near;
    // Zero vectors for RF_LAST are not enough in a compound pair: with these moving ones the
    // nearest and near modes differ from the zero mode, so the last case tries all three, even at
    // a zero rate of 400.
    mvs[PM_NEAREST_MV][RF_ALTREF] = mvs[PM_NEAR_MV][RF_ALTREF] = kMoving;

    const RefPair refs = {RF_LAST, c.second};
    EXPECT_EQ(check_best_zero_mv(rates, c.word, mvs, PM_NEAREST_MV, refs), c.tries_nearest);
    EXPECT_EQ(check_best_zero_mv(rates, c.word, mvs, PM_NEAR_MV, refs), c.tries_near);
    EXPECT_EQ(check_best_zero_mv(rates, c.word, mvs, PM_ZERO_MV, refs), c.tries_zero);
  }
}

// The components of the first pair differ by 16376, which still passes; those of the second differ
// by 18000 and are refused. The invalid marker is refused even beside a vector that is itself far
// out.
TEST(InterSearchTest, VectorsBeyondTheRateTablesAreNotCodable) {
  EXPECT_TRUE(mv_is_codable({8188, 0}, {-8188, 0}));
  EXPECT_FALSE(mv_is_codable({0, 9000}, {0, -9000}));
  EXPECT_FALSE(mv_is_codable(kInvalidMv, {-16376, -16376}));
}

TEST(InterSearchTest, SkippedSegmentPredictsFromTheReferenceThatTheDecoderInfers) {
  const auto cpi = std::make_unique<EncoderInstance>();
  const auto tile = std::make_unique<TileEncodeData>();
  ProbabilityContext fc = {};
  init_mode_probs(fc);
  cpi->cm.fc = &fc;
  cpi->reference_flags = REFF_LAST | REFF_GOLDEN | REFF_ALTREF;
  cpi->cm.seg.enabled = true;
  // The feature is set for segment 1 alone, so segment 0 shows the free choice made from the same
  // state.
  zq5_enable_segfeature(cpi->cm.seg, 1, SEGF_REF_FRAME);
  zq5_set_segdata(cpi->cm.seg, 1, SEGF_REF_FRAME, RF_ALTREF);

  BlockModeInfo mi = {};
  // The block reaches its mode info through a pointer to a pointer, so a grid of one entry is
  // enough. These locals must outlive the calls that follow.
  BlockModeInfo* grid = &mi;
  BlockModeInfoExt ext = {};
  EncoderBlock& block = cpi->td.block;
  block.block_ctx.mode_info = &grid;
  block.mode_info_ext = &ext;

  for (const int segment : {0, 1}) {
    mi.segment = static_cast<uint8_t>(segment);
    BlockChoiceContext choice = {};
    // INT64_MAX as the best cost so far keeps any bound from ending the choice early.
    zq5_rd_pick_inter_mode_sb_seg_skip(*cpi, *tile, block, BSZ_16X16, choice, INT64_MAX);
    EXPECT_EQ(choice.chosen_mode_info.ref_frames[0], segment == 1 ? RF_ALTREF : RF_LAST);
    EXPECT_TRUE(choice.skip);
  }
}

// The references hold pictures shown earlier or later, the same one twice, or a hidden alt-ref;
// only those that the frame may use count, and the block pays for the one that it names. With none
// left it is predicted from its neighbours.
TEST(InterSearchTest, SkippedSegmentShowsTheNewestPictureOfAUsableReference) {
  constexpr int kAll = REFF_LAST | REFF_GOLDEN | REFF_ALTREF;
  constexpr int kNotLast = REFF_GOLDEN | REFF_ALTREF;
  constexpr int kNotGolden = REFF_LAST | REFF_ALTREF;
  // An order of 0 marks a picture that has not been shown, so the shown pictures in the table
  // count from 7.
  constexpr unsigned kHidden = 0;
  const struct {
    const char* what;
    // Equal indices mean one picture held by two references. Their entries in shown must then
    // agree, because the order is stored by pool index and the later write replaces the earlier
    // one.
    int pool[3];        // Of last, golden and alt-ref.
    unsigned shown[3];  // The order in which their pictures were shown.
    int usable;
    RefFrame expected;
  } cases[] = {
      {"newest in the last frame", {1, 2, 3}, {9, 7, 8}, kAll, RF_LAST},
      {"newest in the golden frame after an overlay", {1, 2, 3}, {8, 9, 7}, kAll, RF_GOLDEN},
      {"newest in the alt-ref only", {1, 2, 3}, {7, 8, 9}, kAll, RF_ALTREF},
      {"newest in the last and golden frames", {1, 1, 3}, {9, 9, 8}, kAll, RF_LAST},
      {"newest in a last frame ruled out", {1, 2, 3}, {9, 7, 8}, kNotLast, RF_ALTREF},
      {"golden newest but ruled out, last next", {1, 2, 3}, {8, 9, 7}, kNotGolden, RF_LAST},
      {"golden newest but ruled out, alt-ref next", {1, 2, 3}, {7, 9, 8}, kNotGolden, RF_ALTREF},
      {"golden newest but ruled out, its twin", {1, 2, 2}, {8, 9, 9}, kNotGolden, RF_ALTREF},
      {"a hidden alt-ref, an older golden frame", {1, 2, 3}, {9, 7, kHidden}, kNotLast, RF_GOLDEN},
      {"a hidden alt-ref alone", {1, 2, 3}, {9, 7, kHidden}, REFF_ALTREF, RF_ALTREF},
      {"every reference ruled out", {1, 2, 3}, {9, 7, 8}, 0, RF_INTRA},
  };
  for (const auto& c : cases) {
    // A new encoder for each case keeps the orders and flags of one from reaching the next.
    const auto cpi = std::make_unique<EncoderInstance>();
    const auto tile = std::make_unique<TileEncodeData>();
    ProbabilityContext fc = {};
    init_mode_probs(fc);
    cpi->cm.fc = &fc;
    for (int i = 0; i < 3; ++i) {
      cpi->cm.frame_references[i].pool_index = c.pool[i];
      cpi->shown_order[c.pool[i]] = c.shown[i];
    }
    cpi->reference_flags = c.usable;

    BlockModeInfo mi = {};
    BlockModeInfo* grid = &mi;
    BlockModeInfoExt ext = {};
    EncoderBlock& block = cpi->td.block;
    block.block_ctx.mode_info = &grid;
    block.mode_info_ext = &ext;
    BlockChoiceContext choice = {};
    const RdCost rd =
        zq5_rd_pick_inter_mode_sb_seg_skip(*cpi, *tile, block, BSZ_16X16, choice, INT64_MAX);
    const BlockModeInfo& chosen = choice.chosen_mode_info;
    EXPECT_EQ(int(chosen.ref_frames[0]), int(c.expected)) << c.what;
    EXPECT_EQ(int(chosen.luma_mode), int(c.expected == RF_INTRA ? PM_DC : PM_ZERO_MV)) << c.what;
    EXPECT_TRUE(choice.skip) << c.what;
    const ReferenceRates rates = estimate_ref_frame_costs(cpi->cm, block.block_ctx, 0);
    // The rate is that of naming the reference and nothing more: no mode, vector or residual is
    // charged, and the intra fallback pays its own entry of the same table.
    EXPECT_EQ(rd.rate, rates.single_ref_rates[c.expected]) << c.what;
  }
}

// The bars are counted in units of two mode info rows: 1.5 gives 3, so the edges of 20 rows lie at
// 3 and 20 - 3 = 17. With 6.0 the top is 12 and the bottom would be 8, above it, so it is held at
// 12.
TEST(ActiveAreaTest, LetterboxMovesTheEdgesInwardsInTheLastPassOnly) {
  const struct {
    vek_rc_pass pass;
    double inactive_rows;
    int top, bottom;
  } cases[] = {
      {VEK_RC_ONE_PASS, 1.5, 0, 20},
      {VEK_RC_LAST_PASS, 1.5, 3, 17},
      {VEK_RC_LAST_PASS, 6.0, 12, 12},
  };
  const auto cpi = std::make_unique<EncoderInstance>();
  cpi->cm.mi_rows = 20;
  for (const auto& c : cases) {
    cpi->config.pass = c.pass;
    cpi->twopass.current_stats.inactive_rows = c.inactive_rows;
    EXPECT_EQ(zq5_internal_image_edge(*cpi), c.top > 0);
    // Row 20 is one past the last and is included because the bottom edge of a frame without bars
    // lies there. With a step of 1 a row matches only when an edge lies exactly on it.
    for (int row = 0; row <= 20; ++row) {
      EXPECT_EQ(zq5_active_h_edge(*cpi, row, 1), row == c.top || row == c.bottom)
          << "row " << row << " of case " << &c - cases;
    }
  }
}

}  // namespace
