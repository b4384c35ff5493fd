// Writer and reader share these contexts, so a round trip cannot find a mistake in them. The
// expected values are worked by hand.
#include "common/neighbor_contexts.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "common/inter_mode_context.h"

using namespace vek;

namespace {

using Neighbor = std::optional<BlockModeInfo>;

// The block is value-initialized, so a field that a test does not set reads as zero. Leaving
// `second` at RF_NONE makes a single-reference block.
constexpr Neighbor with_refs(RefFrame first, RefFrame second = RF_NONE) {
  BlockModeInfo mi{};
  mi.ref_frames[0] = first;
  mi.ref_frames[1] = second;
  return mi;
}

// An empty optional becomes a null pointer in with_neighbors, which is how a neighbour that does
// not exist reaches the context functions.
constexpr Neighbor kNone;
constexpr Neighbor kIntra = with_refs(RF_INTRA);
constexpr Neighbor kLast = with_refs(RF_LAST);
constexpr Neighbor kGolden = with_refs(RF_GOLDEN);
constexpr Neighbor kAlt = with_refs(RF_ALTREF);
constexpr Neighbor kLastAlt = with_refs(RF_LAST, RF_ALTREF);
constexpr Neighbor kGoldenAlt = with_refs(RF_GOLDEN, RF_ALTREF);

// gtest builds a new fixture for each test, so sign biases and left contexts set in one do not
// carry over to the next.
class NeighborContextTest : public ::testing::Test {
 protected:
  // Runs `check` with the two neighbours either way round.
  template <typename Check>
  void with_neighbors(Neighbor a, Neighbor b, Check check) {
    // The pointers refer to this function's own copies, so `check` must use them before it
    // returns. The swap after the first turn means an expected value has to hold for both orders.
    for (int turn = 0; turn < 2; ++turn, std::swap(a, b)) {
      xd_.above_mode_info = a ? &*a : nullptr;
      xd_.left_mode_info = b ? &*b : nullptr;
      check();
    }
  }

  // The compound setup is derived from the sign biases, so it is run again after each change.
  // Called for two references in turn, the last call sees both biases.
  void set_future_reference(RefFrame ref) {
    cm_->ref_sign_bias[ref] = 1;
    zq5_setup_compound_references(*cm_);
  }

  std::unique_ptr<CommonState> cm_ = std::make_unique<CommonState>();
  BlockContext xd_{};
  BlockModeInfo block_{};
  // The grid and `mode_info` hold pointers to block pointers, so tests pass the address of this
  // cell rather than that of the block.
  BlockModeInfo* cell_ = &block_;
};

TEST_F(NeighborContextTest, ReferenceContextsOfEveryNeighborPair) {
  struct Case {
    Neighbor a, b;
    int intra_inter, reference_mode, comp_ref, single_p1, single_p2;
  };
  // clang-format off
  const Case cases[] = {
      {kNone,      kNone,      0, 1, 2, 2, 2},
      {kNone,      kIntra,     2, 0, 2, 2, 2},
      {kNone,      kLast,      0, 0, 3, 4, 2},
      {kNone,      kGolden,    0, 0, 0, 0, 4},
      {kNone,      kAlt,       0, 1, 3, 0, 0},
      {kNone,      kLastAlt,   0, 3, 4, 2, 0},
      {kNone,      kGoldenAlt, 0, 3, 0, 1, 3},
      {kIntra,     kIntra,     3, 0, 2, 2, 2},
      {kIntra,     kLast,      1, 0, 3, 4, 3},
      {kIntra,     kGolden,    1, 0, 1, 0, 4},
      {kIntra,     kAlt,       1, 1, 3, 0, 0},
      {kIntra,     kLastAlt,   1, 3, 3, 2, 1},
      {kIntra,     kGoldenAlt, 1, 3, 1, 1, 3},
      {kLast,      kLast,      0, 0, 3, 4, 3},
      {kLast,      kGolden,    0, 0, 1, 2, 4},
      {kLast,      kAlt,       0, 1, 4, 2, 0},
      {kLast,      kLastAlt,   0, 2, 4, 4, 1},
      {kLast,      kGoldenAlt, 0, 2, 1, 3, 3},
      {kGolden,    kGolden,    0, 0, 0, 0, 4},
      {kGolden,    kAlt,       0, 1, 1, 0, 2},
      {kGolden,    kLastAlt,   0, 2, 2, 1, 3},
      {kGolden,    kGoldenAlt, 0, 2, 0, 0, 4},
      {kAlt,       kAlt,       0, 0, 3, 0, 0},
      {kAlt,       kLastAlt,   0, 3, 4, 1, 0},
      {kAlt,       kGoldenAlt, 0, 3, 1, 0, 1},
      {kLastAlt,   kLastAlt,   0, 4, 4, 2, 0},
      {kLastAlt,   kGoldenAlt, 0, 4, 2, 2, 2},
      {kGoldenAlt, kGoldenAlt, 0, 4, 0, 1, 3},
  };
  // clang-format on
  set_future_reference(RF_ALTREF);
  for (const Case& c : cases) {
    // The row number is a pointer difference, which needs `c` to be a reference into the array and
    // not a copy.
    SCOPED_TRACE(testing::Message() << "row " << &c - cases);
    with_neighbors(c.a, c.b, [&] {
      EXPECT_EQ(zq5_get_intra_inter_context(xd_), c.intra_inter);
      // With ALTREF fixed, two single-reference neighbours give 1 if just one of them uses it:
      // kLast with kAlt is 1, kAlt twice is 0. One compound neighbour beside a single one gives 2,
      // or 3 if the other is intra or uses ALTREF, and two compound ones give 4.
      EXPECT_EQ(zq5_get_reference_mode_context(*cm_, xd_), c.reference_mode);
      EXPECT_EQ(zq5_get_pred_context_comp_ref_p(*cm_, xd_), c.comp_ref);
      // The first bit parts LAST from the other two, so kLast twice gives 4 and kGolden twice 0.
      // The second parts GOLDEN from ALTREF, so kGolden twice gives 4 and kAlt twice 0.
      EXPECT_EQ(zq5_get_pred_context_single_ref_p1(xd_), c.single_p1);
      EXPECT_EQ(zq5_get_pred_context_single_ref_p2(xd_), c.single_p2);
    });
  }
}

TEST_F(NeighborContextTest, FixedReferenceInThePastComesFirstInAPair) {
  set_future_reference(RF_GOLDEN);
  set_future_reference(RF_ALTREF);
  // The expectations below hold only with LAST fixed, so the test stops here otherwise. LAST then
  // fills slot 0 of both pairs, and only slot 1 can tell them apart: ALTREF gives 0 and GOLDEN 4.
  ASSERT_EQ(cm_->comp_fixed_ref, RF_LAST);
  with_neighbors(kNone, kLastAlt,
                 [&] { EXPECT_EQ(zq5_get_pred_context_comp_ref_p(*cm_, xd_), 0); });
  with_neighbors(kNone, with_refs(RF_LAST, RF_GOLDEN),
                 [&] { EXPECT_EQ(zq5_get_pred_context_comp_ref_p(*cm_, xd_), 4); });
}

TEST_F(NeighborContextTest, FilterIsTheOneInterNeighborsAgreeOn) {
  // The neighbour is taken by value, so the shared constants stay as they are. It must not be
  // empty, since it is dereferenced.
  const auto filtered = [](Neighbor mi, InterpFilterKind kind) {
    mi->filter_kind = kind;
    return mi;
  };
  const Neighbor sharp = filtered(kLast, FILT_SHARP);
  const struct {
    Neighbor a, b;
    int context;
  } cases[] = {
      {kNone, kNone, 3},
      {kNone, sharp, 2},
      {sharp, sharp, 2},
      {filtered(kIntra, FILT_SMOOTH), sharp, 2},
      {filtered(kGolden, FILT_SMOOTH), sharp, 3},
  };
  // An intra neighbour's filter is ignored: smooth on kIntra beside sharp still gives 2. On
  // kGolden it counts, and the disagreement gives 3, the same as no neighbours.
  for (const auto& c : cases) {
    with_neighbors(c.a, c.b, [&] {
      EXPECT_EQ(zq5_get_pred_context_switchable_interp(xd_), c.context) << "row " << &c - cases;
    });
  }
}

TEST_F(NeighborContextTest, TransformSizeOfA16x16Block) {
  const auto coded = [](TX_SIZE size, bool skip = false) {
    Neighbor mi = kIntra;
    mi->transform_size = size;
    mi->skip_flag = skip;
    return mi;
  };
  const struct {
    Neighbor a, b;
    int context;
  } cases[] = {
      {kNone, kNone, 1},
      {kNone, coded(TXS_8X8), 0},
      {kNone, coded(TXS_16X16), 1},
      {coded(TXS_4X4), coded(TXS_16X16), 0},
      {coded(TXS_4X4), coded(TXS_32X32), 1},
      {coded(TXS_4X4), coded(TXS_32X32, true), 0},
      {coded(TXS_8X8), coded(TXS_4X4, true), 1},
  };
  // The block size caps the transform at 16x16, index 2, and the context is 1 when the neighbours'
  // indices add up to more than that. 4x4 with 32x32 is 0 + 3, so 1. A skipped neighbour counts as
  // the cap, so 4x4 with a skipped 32x32 is 0 + 2, so 0. A lone neighbour counts twice: 8x8 is 1 +
  // 1, so 0.
  block_.block_size = BSZ_16X16;
  xd_.mode_info = &cell_;
  for (const auto& c : cases) {
    with_neighbors(c.a, c.b,
                   [&] { EXPECT_EQ(get_tx_size_context(xd_), c.context) << "row " << &c - cases; });
  }
}

TEST_F(NeighborContextTest, PartitionSeesFinerNeighbors) {
  // One entry stands for 8 pixels of width, and zero means nothing finer was coded there. The left
  // contexts start at zero too, as `xd_` is value-initialized.
  uint8_t above[16] = {};
  xd_.above_partition_context = above;
  // The first 32x32 of the second superblock row, coded as two 16x32.
  update_partition_context(xd_, 8, 0, BSZ_16X32, BSZ_32X32);
  // Each block size has four contexts, from 4 for 16x16, 8 for 32x32 and 12 for 64x64. A narrower
  // block above adds 1 and a lower one to the left adds 2, so this is 8 + 1 and the 64x64 case
  // below is 12 + 2.
  EXPECT_EQ(get_partition_context(xd_, 12, 0, BSZ_32X32), 9);  // Below: narrower than 32,
  EXPECT_EQ(get_partition_context(xd_, 12, 2, BSZ_16X16), 4);  // but not than 16.
  EXPECT_EQ(get_partition_context(xd_, 8, 4, BSZ_32X32), 8);   // Beside: not lower than 32,
  EXPECT_EQ(get_partition_context(xd_, 8, 8, BSZ_64X64), 14);  // but lower than 64.
}

TEST_F(NeighborContextTest, IntraModesBesideEachSubblock) {
  const auto split = [](std::array<PredictionMode, 4> modes) {
    BlockModeInfo mi = *kIntra;
    mi.block_size = BSZ_4X4;
    for (int i = 0; i < 4; ++i) mi.subblocks[i].mode = modes[i];
    return mi;
  };
  const BlockModeInfo block = split({PM_V, PM_H, PM_D45, PM_D135});
  const BlockModeInfo small = split({PM_D117, PM_D153, PM_D207, PM_D63});
  // The sub-block modes stay in place, but at 8x8 the expected mode is `luma_mode`, so a lookup
  // that still read the sub-blocks would show up.
  BlockModeInfo large = small;
  large.block_size = BSZ_8X8;
  large.luma_mode = PM_TM;
  // This keeps PM_TM as its luma mode, yet an inter neighbour has to count as PM_DC, just as a
  // missing one does.
  BlockModeInfo inter = large;
  inter.ref_frames[0] = RF_LAST;

  const struct {
    const BlockModeInfo* neighbor;
    PredictionMode left[4], above[4];
  } cases[] = {
      {&small, {PM_D153, PM_V, PM_D63, PM_D45}, {PM_D207, PM_D63, PM_V, PM_H}},
      {&large, {PM_TM, PM_V, PM_TM, PM_D45}, {PM_TM, PM_TM, PM_V, PM_H}},
      {&inter, {PM_DC, PM_V, PM_DC, PM_D45}, {PM_DC, PM_DC, PM_V, PM_H}},
      {nullptr, {PM_DC, PM_V, PM_DC, PM_D45}, {PM_DC, PM_DC, PM_V, PM_H}},
  };
  // Sub-blocks are numbered in raster order. For sub-block 0 the left mode is the neighbour's
  // sub-block 1 (PM_D153 in `small`) and the above mode its sub-block 2 (PM_D207). Sub-block 3
  // takes both from the block itself, PM_D45 and PM_H, whatever the neighbour is.
  for (const auto& c : cases) {
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message() << "row " << &c - cases << ", sub-block " << i);
      EXPECT_EQ(zq5_left_block_mode(block, c.neighbor, i), c.left[i]);
      EXPECT_EQ(zq5_above_block_mode(block, c.neighbor, i), c.above[i]);
    }
  }
}

TEST_F(NeighborContextTest, NonzeroFlagsStopAtTheFrameEdge) {
  // A 64x64 block with 32x32 transforms in a frame of 48x24.
  block_.block_size = BSZ_64X64;
  block_.transform_size = TXS_32X32;
  // One cell is enough for the grid because the block is placed at row 0, column 0.
  cm_->mi_grid_visible = &cell_;
  zq5_set_mb_mi(*cm_, 48, 24);
  std::vector<uint8_t> above[kPlanes];
  for (int plane = 0; plane < kPlanes; ++plane) {
    // The 9 is a marker that tells entries never written from entries cleared to 0.
    above[plane].assign(16, 9);
    xd_.above_context[plane] = above[plane].data();
  }
  zq5_setup_block_planes(xd_, 1, 1);
  place_block(xd_, *cm_, 0, 0, BSZ_64X64);

  using Visit = std::array<int, 4>;
  std::vector<Visit> visits;
  zq5_foreach_transformed_block(
      xd_, BSZ_64X64, [&](int plane, int index, int row, int col, BlockSize, TX_SIZE tx_size) {
        visits.push_back({plane, index, row, col});
        // Planes 0 and 1 are marked as having coefficients and plane 2 as having none. The column
        // comes before the row here, the reverse of the callback's order.
        zq5_set_contexts(xd_, plane, tx_size, plane != 2, col, row);
      });

  // Rows, columns and indices count 4x4 units, so the second luma transform starts at column 8
  // with index 64. The two at row 8 would start 32 pixels down, below the 24-pixel frame, and are
  // not visited.
  EXPECT_EQ(visits, (std::vector<Visit>{{0, 0, 0, 0}, {0, 64, 0, 8}, {1, 0, 0, 0}, {2, 0, 0, 0}}));
  using Flags = std::vector<uint8_t>;
  // 48 pixels make 12 flags; the rest of the transform's span is cleared, not left at 9. Chroma is
  // 24 pixels wide, which makes 6 flags, 2 cleared entries and 8 untouched.
  EXPECT_EQ(above[0], (Flags{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(above[1], (Flags{1, 1, 1, 1, 1, 1, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9}));
  EXPECT_EQ(above[2], (Flags{0, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9}));
  EXPECT_EQ(Flags(xd_.left_context[0], xd_.left_context[0] + 8), (Flags{1, 1, 1, 1, 1, 1, 0, 0}));
  EXPECT_EQ(Flags(xd_.left_context[1], xd_.left_context[1] + 8), (Flags{1, 1, 1, 0, 0, 0, 0, 0}));
  // The four entries above are all 0, while those to the left are 1, 1, 0, 0. One flag set
  // anywhere in the span counts for that side, so the sum is 0 + 1.
  EXPECT_EQ(get_entropy_context(TXS_16X16, &above[0][12], &xd_.left_context[0][4]), 1);
}

TEST(InterModeContextTest, SubblocksTakeTheLowBitsOfTheFirstReference) {
  constexpr RefFrame kPair[2] = {RF_GOLDEN, RF_ALTREF};
  int16_t words[kRefTypes] = {};
  words[RF_GOLDEN] = 0x15b;
  // A whole block reads the pair's word: 0x126 has 6 in its low three bits, 0 in bit 3, 2 in bits
  // 4 to 7 and 1 in bit 8.
  words[ref_type_index(kPair)] = 0x126;
  const struct {
    BlockSize size;
    int subblock;
    std::array<int, 4> contexts;  // New, all zero, zero, nearest.
  } cases[] = {
      {BSZ_8X8, -1, {6, 1, 0, 2}}, {BSZ_4X4, 3, {3, 0, 1, 5}}, {BSZ_8X4, 0, {3, 0, 1, 5}},
      {BSZ_8X4, 2, {3, 0, 1, 8}},  {BSZ_4X8, 1, {3, 0, 1, 8}},
  };
  for (const auto& c : cases) {
    // Sub-blocks read GOLDEN's word, 0x15b, without bit 8: new is 3, zero 1, nearest 5, and all
    // zero is 0 although the bit is set. The second half of an 8x4 or 4x8 split gets 8 for nearest
    // instead of 5.
    const int16_t word = mode_context_word(words, kPair, c.size, c.subblock);
    EXPECT_EQ((std::array<int, 4>{new_mv_context(word), all_candidates_zero(word),
                                  zero_mv_context(word), ref_mv_context(word)}),
              c.contexts)
        << int{c.size} << " " << c.subblock;
  }
}

}  // namespace
