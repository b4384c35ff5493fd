// The encoder's rate estimates and quantizer tables, whose faults no round trip would show.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "encoder/bitstream/mv_costs.h"
#include "encoder/bitstream/token_costs.h"
#include "encoder/encoder_instance.h"
#include "encoder/quantizer.h"

using namespace vek;

namespace {

// Checks cost tables and quantizer rows against values worked out by hand. Rates are in units of
// 1/512 bit, and `zq5_prob_cost[n]` is the rate of an event whose probability is n/256, so a
// decision at 128 costs 512 and one at 64 costs 1024. The expected sums spell out one term per
// decision, so a wrong entry shows up as a difference in that term. The tests share no state.
TEST(CodingCosts, LevelsHaveTheirTokensAndExtraRates) {
  const auto& p = zq5_prob_cost;
  // A set bit costs p[256 - probability], so each of the five terms is the rate of a 1.
  const int cat5_all_ones = p[76] + p[99] + p[115] + p[122] + p[126];
  // `extra` is the offset within the token's range, doubled, plus 1 for a negative level. Level 9
  // is 2 above the start of its range at 7, hence 4; -66 is 31 above 35, hence 63. The 512 in the
  // rates is the sign. An offset of 257 sets bits 0 and 8, and each swaps the rate of a 0 for that
  // of a 1.
  const struct {
    int level;
    TokenKind token;
    int extra;
    int rate;
  } cases[] = {
      {0, TOK_ZERO, 0, 0},
      {-1, TOK_ONE, 1, 512},
      {4, TOK_FOUR, 0, 512},
      {9, TOK_CAT2, 4, 512 + p[91] + p[145]},
      {66, TOK_CAT5, 62, 512 + cat5_all_ones},
      {-66, TOK_CAT5, 63, 512 + cat5_all_ones},
      {67, TOK_CAT6, 0, 3378 + 88},
      {-67, TOK_CAT6, 1, 3378 + 88},
      {67 + 257, TOK_CAT6, 514, 3378 - p[129] + p[127] + 88 - p[243] + p[13]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(level_token(c.level).token, c.token);
    EXPECT_EQ(level_token(c.level).extra, c.extra);
    EXPECT_EQ(level_cost(c.level).token, c.token);
    EXPECT_EQ(level_cost(c.level).extra_rate, c.rate);
  }
}

TEST(CodingCosts, SkippingTheRootSparesAllLeavesButTheFirst) {
  const uint8_t probs[] = {64, 128, 32};
  const auto& p = zq5_prob_cost;
  std::array<int, 4> costs;
  zq5_cost_tokens(costs.data(), probs, zq5_partition_tree);
  // The root sends 64/256 to the first leaf, which costs two bits; the others pay p[192] for
  // passing it. Skipping the root drops just that term.
  EXPECT_EQ(costs, (std::array{1024, p[192] + 512, p[192] + 2048, p[192] + 512 + p[224]}));
  zq5_cost_tokens_skip(costs.data(), probs, zq5_partition_tree);
  EXPECT_EQ(costs, (std::array{1024, 512, 2048, 512 + p[224]}));
}

TEST(CodingCosts, CoefficientsAreChargedToTheirBandVariantAndContext) {
  const auto block = std::make_unique<EncoderBlock>();
  BlockModeInfo mi{};
  mi.ref_frames[0] = RF_LAST;
  BlockModeInfo* grid = &mi;
  tran_low_t levels[16] = {2, 0, 0, -1};
  uint16_t eob;
  block->block_ctx.mode_info = &grid;
  block->planes[1].qcoeff = levels;
  block->planes[1].eobs = &eob;

  TokenCostTable& t = block->token_costs[TXS_4X4][PLT_CHROMA][1];
  // Each entry gets a cost of its own, so a sum betrays a wrong band, variant, context or token.
  int serial = 0;
  for (auto& band : t) {
    for (auto& variant : band) {
      for (auto& context : variant) {
        for (int& cost : context) cost = ++serial;
      }
    }
  }

  // Raster order, each position taking its context from the first and from the one before it.
  int16_t scan[16], neighbors[2 * 17] = {};
  std::iota(scan, scan + 16, 0);
  // The second neighbour stays 0, which is the first coefficient.
  for (int position = 1; position < 16; ++position) neighbors[2 * position] = position - 1;
  const auto rate = [&](int end, bool fast) {
    eob = end;
    return zq5_cost_coeffs(*block, 1, 0, 2, TXS_4X4, {scan, scan, neighbors}, fast);
  };

  EXPECT_EQ(rate(0, false), t[0][0][2][TOK_EOB]);
  const int first_and_signs = t[0][0][2][TOK_TWO] + 2 * 512;
  // Variant 1 applies after a zero, where no end of block can follow. The context is the rounded
  // mean of the two neighbours' classes: 2 after the leading level, then (0 + 2 + 1) >> 1 = 1.
  EXPECT_EQ(rate(4, false), first_and_signs + t[1][0][2][TOK_ZERO] + t[1][1][1][TOK_ZERO] +
                                t[2][1][1][TOK_ONE] + t[2][0][2][TOK_EOB]);
  // The fast estimate looks only at the token before: context 1 after a zero, otherwise 0.
  EXPECT_EQ(rate(4, true), first_and_signs + t[1][0][0][TOK_ZERO] + t[1][1][1][TOK_ZERO] +
                               t[2][1][1][TOK_ONE] + t[2][0][0][TOK_EOB]);

  // A block that runs to its last coefficient has no end-of-block token.
  levels[14] = levels[15] = 1;
  for (const bool fast : {false, true}) {
    // Position 15 follows a level of 1, so its context is (1 + 2 + 1) >> 1 = 2, or 0 in the fast
    // estimate.
    const auto& last = t[5][0][fast ? 0 : 2];
    EXPECT_EQ(rate(16, fast) - rate(15, fast), last[TOK_ONE] + 512 - last[TOK_EOB]);
  }
}

TEST(CodingCosts, LastTransformBlockDecidesWhetherAPlaneIsEmptyOrDetailed) {
  const auto block = std::make_unique<EncoderBlock>();
  BlockModeInfo mi{};
  BlockModeInfo* grid = &mi;
  block->block_ctx.mode_info = &grid;
  // End positions are indexed in units of 4x4 blocks. A 16x16 plane has its last 4x4 transform at
  // 15 and its last 8x8 one at 12. A plane counts as detailed from an end position above 3 or 10.
  const struct {
    TX_SIZE size;
    int last_index;
    uint16_t eob;
    bool detailed;
  } cases[] = {{TXS_4X4, 15, 0, false},
               {TXS_4X4, 15, 3, false},
               {TXS_4X4, 15, 4, true},
               {TXS_8X8, 12, 10, false},
               {TXS_8X8, 12, 11, true}};
  for (const auto& c : cases) {
    uint16_t eobs[16] = {};
    eobs[c.last_index] = c.eob;
    block->planes[0].eobs = eobs;
    mi.transform_size = c.size;
    EXPECT_EQ(zq5_is_skippable_in_plane(*block, BSZ_16X16, 0), c.eob == 0) << c.eob;
    EXPECT_EQ(zq5_has_high_freq_in_plane(*block, BSZ_16X16, 0), c.detailed) << c.eob;
  }
}

TEST(CodingCosts, VectorRatesCountEveryDecision) {
  MvProbabilityContext probs;
  // Filling with the even probability makes each decision cost one bit; the two fields set to 64
  // below then stand out in the column table alone.
  std::memset(&probs, kEvenProb, sizeof(probs));
  probs.comps[1].sign = 64;
  probs.comps[1].bits[1] = 64;
  const auto storage = std::make_unique<MvComponentCostStorage>();
  const MvComponentCosts costs = centred(*storage);
  int joint_costs[kMvJoints];

  // Decisions of the sign, the class, the integer part and the fraction.
  const struct {
    int difference;
    int bits;
  } cases[] = {{1, 1 + 1 + 1 + 1},
               {-16, 1 + 1 + 1 + 3},
               {19, 1 + 2 + 1 + 2},
               {8193, 1 + 7 + 10 + 1},
               {-16383, 1 + 7 + 10 + 3}};
  // High precision adds one more decision, and so one bit, to each case.
  for (const bool high_precision : {false, true}) {
    zq5_build_nmv_cost_table(joint_costs, costs, probs, high_precision);
    for (const auto& c : cases) {
      EXPECT_EQ(costs.row[c.difference], (c.bits + high_precision) * 512) << c.difference;
    }
  }
  // A zero difference costs nothing here, as the joint already says which components are zero.
  EXPECT_EQ(costs.row[0], 0);
  EXPECT_EQ(joint_costs[MVJ_COL_ONLY], 2 * 512);
  // Class 2 starts at 33; the integer part's second bit is set from 49 on.
  EXPECT_EQ(costs.col[49] - costs.col[33], zq5_prob_cost[192] - 1024);
  // A sign of 0, for positive, has probability 64/256 and costs 1024.
  EXPECT_EQ(costs.col[-49] - costs.col[49], zq5_prob_cost[192] - 1024);
}

TEST(QuantizerTables, RowsFollowTheStep) {
  const auto cpi = std::make_unique<EncoderInstance>();
  zq5_init_quantizer(*cpi);
  const auto entries = [](const QuantizerRows& r, int i) {
    return std::vector<int>{r.dequant[i],     r.quant_mult[i], r.quant_shift[i], r.zero_bin[i],
                            r.quant_round[i], r.fp_quant[i],   r.fp_round[i]};
  };
  // The multiplier is stored less 65536. For step 8 it is 1 + 2^19 / 8 = 65537, stored as 1, with
  // a shift factor of 2^13; for step 1828 it is 1 + 2^26 / 1828 = 36712, which leaves a negative
  // number.
  EXPECT_EQ(entries(cpi->quantizers.luma[0], 0), (std::vector{4, 1, 16384, 2, 2, 16384, 2}));
  EXPECT_EQ(entries(cpi->quantizers.luma[1], 0), (std::vector{8, 1, 8192, 5, 3, 8192, 4}));
  EXPECT_EQ(entries(cpi->quantizers.chroma[255], 7),
            (std::vector{1828, 36712 - 65536, 64, 1143, 685, 35, 914}));
}

TEST(QuantizerTables, PublicScaleRoundsUp) {
  // An index between two public steps takes the higher one: 245 lies past 244, so it becomes 62,
  // which maps back to 249.
  const int cases[][3] = {{0, 0, 0}, {1, 1, 4}, {244, 61, 244}, {245, 62, 249}, {250, 63, 255}};
  for (const auto& [qindex, quantizer, back] : cases) {
    EXPECT_EQ(zq5_qindex_to_quantizer(qindex), quantizer);
    EXPECT_EQ(zq5_quantizer_to_qindex(quantizer), back);
  }
}

}  // namespace
