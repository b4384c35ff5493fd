// Probability trees, their distributions, and the coding of probability updates.
#include "vek_dsp/prob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "test/test_random.h"
#include "vek_dsp/prob_cost.h"
#include "vek_dsp/prob_update.h"

using namespace vek;

namespace {

using libvek_test::TestRandom;
using Tree = std::vector<TreeIndex>;

// Two entries form a node. A positive entry is the index of the next pair; any other is a negated
// leaf, so 0 means leaf 0. Here leaf 2 has code 0, leaf 0 has 10, leaf 1 has 110 and leaf 3 has
// 111.
const Tree kFourLeaves = {-2, 2, 0, 4, -1, -3};

// Appends a subtree in which every node has a leaf on its left.
void append_chain(Tree& tree, int first_leaf, int leaves) {
  for (int leaf = first_leaf; leaf < first_leaf + leaves - 1; ++leaf) {
    tree.push_back(-leaf);
    // Size is taken after the leaf went in, so size + 1 is where the next pair starts. The last
    // link is overwritten with the final leaf, which needs at least two leaves; three from 0 give
    // {0, 2, -1, -2}.
    tree.push_back(tree.size() + 1);
  }
  tree.back() = -(first_leaf + leaves - 1);
}

Tree chain(int leaves) {
  Tree tree;
  append_chain(tree, 0, leaves);
  return tree;
}

// Two chains of 12 leaves below one root: too many for one CDF.
Tree two_chains() {
  // Twelve leaves take 11 nodes or 22 entries, so the first chain fills entries 2 to 23 and the
  // second starts at 24.
  Tree tree = {2, 24};
  append_chain(tree, 0, 12);
  append_chain(tree, 12, 12);
  return tree;
}

// A stream with a reader on what `write` puts into it.
struct Stream {
  template <typename Write>
  explicit Stream(Write write) : bytes(1 << 17) {
    BoolWriter writer;
    vek_merth_start_encode(writer, bytes.data(), bytes.size());
    write(writer);
    EXPECT_EQ(vek_merth_stop_encode(writer), kWriterOk);
    // The length is read only after the encoder has stopped, and the buffer is a member so that it
    // lives as long as the reader.
    vek_merth_reader_init(reader, bytes.data(), writer.bytes_written);
  }

  std::vector<uint8_t> bytes;
  BoolReader reader;
};

TEST(ProbTree, KnownDistributions) {
  const struct {
    Tree tree;
    std::vector<uint8_t> probs;
    // Running totals out of 32768, with leaves in tree order. For {2, 173, 34} the first is 2 *
    // 128 = 256; 173/256 of the remaining 32512 is 21971, which makes 22227.
    std::vector<uint16_t> cdf;
  } kCases[] = {
      {chain(2), {1}, {128, 32768}},
      {chain(2), {255}, {32640, 32768}},
      {kFourLeaves, {2, 173, 34}, {256, 22227, 23627, 32768}},
      {chain(20),
       std::vector<uint8_t>(19, 200),
       {25600, 31200, 32425, 32693, 32752, 32758, 32759, 32760, 32761, 32762, 32763, 32764, 32765,
        32766, 32767, 32768}},
      // The two chains take turns, so each gets eight of the symbols.
      {two_chains(),
       std::vector<uint8_t>(23, 128),
       {8192, 12288, 14336, 15360, 15872, 16128, 16256, 16384, 24576, 28672, 30720, 31744, 32256,
        32512, 32640, 32768}},
  };
  for (const auto& test : kCases) {
    std::vector<uint16_t> cdf(kMaxCdfSymbols);
    // The buffer is filled before it is cut to the returned length, so the comparison checks the
    // symbol count too: 20 leaves give 16 entries.
    cdf.resize(tree_to_cdf(test.tree.data(), test.probs.data(), 0, cdf.data()));
    EXPECT_EQ(cdf, test.cdf);
  }
}

TEST(ProbTree, EveryLeafRoundTripsAtExtremeProbabilities) {
  TestRandom random;
  for (const Tree& tree : {kFourLeaves, chain(20), two_chains()}) {
    const int leaves = static_cast<int>(tree.size()) / 2 + 1;
    std::vector<TreeToken> tokens(leaves);
    zq5_tokens_from_tree(tokens.data(), tree.data());
    for (int trial = 0; trial < 200; ++trial) {
      std::vector<uint8_t> probs(leaves - 1);
      for (uint8_t& p : probs) p = random.Coin() ? 1 + random.Below(255) : random.Coin() ? 1 : 255;
      Stream stream([&](BoolWriter& writer) {
        for (const TreeToken& token : tokens) {
          vek_write_tree_symbol(writer, tree.data(), probs.data(), token.code, token.code_len);
        }
      });
      // Tokens were written in leaf order, so the counter is the expected symbol.
      for (int leaf = 0; leaf < leaves; ++leaf) {
        ASSERT_EQ(vek_read_tree_symbol(stream.reader, tree.data(), probs.data()), leaf);
      }
    }
  }
}

TEST(ProbTree, LeafOrderAndCounts) {
  std::array<int, 4> ind, inv;
  // inv lists the leaves from left to right and ind holds the place of each leaf: leaf 0 comes
  // second, so ind[0] is 1 and inv[1] is 0.
  zq5_indices_from_tree(ind.data(), inv.data(), 4, kFourLeaves.data());
  EXPECT_EQ(inv, (std::array{2, 0, 1, 3}));
  EXPECT_EQ(ind, (std::array{1, 2, 0, 3}));

  const uint32_t kCounts[] = {5, 0, 30, 0};
  uint32_t branches[3][2];
  zq5_tree_probs_from_distribution(kFourLeaves.data(), branches, kCounts);
  const uint32_t kBranches[3][2] = {{30, 5}, {5, 0}, {0, 0}};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(branches[i / 2][i % 2], kBranches[i / 2][i % 2]) << i;

  // Half of the way to 219, an eighth of the way to 255, and no move without counts.
  const uint8_t kBefore[] = {101, 95, 77};
  std::array<uint8_t, 3> after;
  vek_tree_merge_probs(kFourLeaves.data(), kBefore, kCounts, after.data());
  EXPECT_EQ(after, (std::array<uint8_t, 3>{160, 115, 77}));
}

TEST(ProbUpdate, CostsAreLogarithms) {
  for (int p = 1; p <= kMaxProb; ++p) {
    // The unit is 1/512 bit: a probability of 128 costs 512, and 64 costs 1024.
    EXPECT_EQ(cost_zero(p), std::lround(512 * std::log2(256.0 / p))) << p;
  }
}

TEST(ProbUpdate, KnownCodes) {
  const struct {
    uint8_t old_prob, new_prob;
    // The quote mark splits prefix from tail: 4 bits follow 0 or 10, 5 follow 110, and 7 or 8
    // follow 111. Length does not grow with distance: 1 to 8 takes fewer bits than 128 to 130.
    int code, bits;
  } kCases[] = {{128, 130, 0b10'0111, 6},      {200, 199, 0b10'0101, 6},
                {1, 255, 0b10'0011, 6},        {1, 8, 0b0'0000, 5},
                {1, 15, 0b110'00000, 8},       {1, 120, 0b111'1000001, 10},
                {1, 121, 0b111'1000010'0, 11}, {1, 254, 0b111'1111111'1, 11}};
  for (const auto& test : kCases) {
    Stream stream([&](BoolWriter& writer) {
      zq5_write_prob_diff_update(writer, test.new_prob, test.old_prob);
      // The position runs one ahead of the bits written, so a 6-bit code ends at 7.
      EXPECT_EQ(zy_ec_enc_tell(writer.coder), 1 + test.bits) << int{test.new_prob};
    });
    EXPECT_EQ(vek_read_raw_literal(stream.reader, test.bits), test.code) << int{test.new_prob};
  }

  Stream symmetric([](BoolWriter& writer) {
    // A nonzero flag, a sign and the magnitude less one in 3 bits: -3 gives 1 1 010, 8 gives 1 0
    // 111, and 0 is the flag alone.
    for (const int value : {-3, 0, 8}) vek_write_primitive_symmetric(writer, value, 3);
  });
  EXPECT_EQ(vek_read_raw_literal(symmetric.reader, 11), 0b11010'0'10111);
}

TEST(ProbUpdate, EveryChangeRoundTrips) {
  for (int old_prob = 1; old_prob <= kMaxProb; ++old_prob) {
    Stream stream([&](BoolWriter& writer) {
      for (int p = 1; p <= kMaxProb; ++p) {
        // The update writer does not emit the flag that the reader expects first, and an unchanged
        // probability is the flag alone.
        vek_write_bool(writer, p != old_prob, kDiffUpdateProb);
        if (p != old_prob) zq5_write_prob_diff_update(writer, p, old_prob);
      }
    });
    for (int p = 1; p <= kMaxProb; ++p) {
      uint8_t prob = old_prob;
      zq5_diff_update_prob_(stream.reader, prob);
      ASSERT_EQ(prob, p) << "from " << old_prob;
    }
  }
}

TEST(ProbUpdate, OnlyUpdatesThatPayAreWritten) {
  const struct {
    uint32_t counts[2];
    int weight, savings;
    // Counts of 300 and 100 suggest 192, but 190 has a 5-bit code: 204800 - 166100 - 5 * 512 -
    // 3060 = 33080. Where nothing pays, both sides stay at 128.
    uint8_t prob;
  } kCases[] = {{{100, 0}, 1, 44768, 255}, {{300, 100}, 1, 33080, 190}, {{300, 100}, 8, 0, 128},
                {{30, 10}, 1, 0, 128},     {{3, 1}, 1, 0, 128},         {{0, 0}, 1, 0, 128}};
  for (const auto& test : kCases) {
    SCOPED_TRACE(&test - kCases);
    EXPECT_EQ(zq5_cond_prob_diff_update_savings(128, test.counts, test.weight), test.savings);
    uint8_t written = 128, read = 128;
    Stream stream([&](BoolWriter& writer) {
      zq5_cond_prob_diff_update(writer, written, test.counts, test.weight);
    });
    zq5_diff_update_prob_(stream.reader, read);
    EXPECT_EQ(written, test.prob);
    EXPECT_EQ(read, test.prob);
  }
}

TEST(ProbUpdate, ModelSearchCostsTheTailAndKeepsToItsStep) {
  // Only the last tail node has counts, and only one pivot predicts them better than a coin.
  uint32_t counts[11][2] = {};
  counts[10][0] = 100;
  ModelTailTable tails;
  for (auto& row : tails) row.fill(128);
  tails[130 - 1].back() = 255;
  // 100 symbols fall from 512 to 3 each; the code takes 6 bits and the flag 3060.
  const int kCases[][4] = {
      {134, 1, 130, 44768}, {134, 4, 130, 44768}, {134, 3, 128, 0}, {120, 1, 128, 0}};
  for (const auto& [start, step, pivot, savings] : kCases) {
    // Goes in as the start and comes out as the best pivot, or the old 128 if none pays. The
    // search walks towards 128: from 134, step 3 visits 131 and misses 130, and from 120 it never
    // gets there.
    uint8_t best = start;
    EXPECT_EQ(zq5_prob_diff_update_savings_search_model(counts, 128, best, kDiffUpdateProb, step, 1,
                                                        tails),
              savings);
    EXPECT_EQ(best, pivot);
  }
}

}  // namespace
