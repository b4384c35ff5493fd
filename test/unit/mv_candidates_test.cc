// Motion-vector candidates of hand-worked neighbourhoods.

#include "common/mv_candidates.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <tuple>
#include <vector>

#include "test/unit/block_scene.h"

using namespace vek;

namespace {

using libvek_test::BlockScene;
using libvek_test::TestRandom;

using Mv = std::pair<int, int>;           // Row, column.
using Entry = std::tuple<int, int, int>;  // Row, column, weight.
using Entries = std::vector<Entry>;
using List = std::array<Mv, 2>;

Mv plain(MotionVector mv) { return {mv.row, mv.col}; }

// What one search returns. The defaulted comparison covers all three members, so a single
// EXPECT_EQ checks the weights, the list and the context word together.
struct Found {
  Entries stack;
  List list;
  int16_t word;

  bool operator==(const Found&) const = default;
};

// A frame of 24x20 units.
class MotionScene : public BlockScene {
 public:
  MotionScene() : BlockScene(192, 160), previous_(cm.mi_rows * cm.mi_cols) {
    cm.high_precision_mv = cm.frame_shown = cm.last_frame_shown = true;
    cm.ref_sign_bias[RF_ALTREF] = 1;
    // cm points at records inside this object, so a copied scene would still read those of the
    // first one.
    previous_frame_.mvs = previous_.data();
    cm.prev_frame = &previous_frame_;
  }

  // Intra 8x8 blocks everywhere.
  void Fill() {
    for (int row = 0; row < cm.mi_rows; ++row) {
      for (int col = 0; col < cm.mi_cols; ++col) Put(row, col, BSZ_8X8);
    }
  }

  // Returns the block so that a test can add a second reference or subblock vectors.
  BlockModeInfo& PutInter(int mi_row, int mi_col, BlockSize size, MotionVector mv,
                          RefFrame ref = RF_LAST, PredictionMode mode = PM_NEAREST_MV) {
    BlockModeInfo& mi = Put(mi_row, mi_col, size);
    mi.ref_frames[0] = ref;
    mi.motion_vectors[0] = mv;
    mi.luma_mode = mode;
    return mi;
  }

  void SetPrevious(int mi_row, int mi_col, MotionVector mv) {
    // Also turns on the use of the previous frame for the rest of the scene.
    cm.use_prev_frame_mvs = true;
    previous_[mi_row * cm.mi_cols + mi_col] = {{mv}, {}, {RF_LAST, RF_NONE}};
  }

  // Puts a fresh block at the position first, replacing what was there, and leaves it in the scene
  // for later searches. The stack also stays, so a test can look at members that Found leaves out,
  // such as comp_mv.
  Found Find(int mi_row, int mi_col, BlockSize size, RefTypeIndex type = RTI_LAST) {
    const BlockModeInfo& mi = Put(mi_row, mi_col, size);
    MotionVector list[2] = {};
    int16_t words[kRefTypes];
    uint8_t count;
    // Notes the row instead of waiting for it; only the last row asked for is kept.
    const auto sync = [](void* row, int mi_row) { *static_cast<int*>(row) = mi_row; };
    Poison();
    zq5_find_mv_refs(cm, xd, mi, type, count, stack, list, mi_row, mi_col, sync, &synced_row,
                     words);
    ExpectZeroPast(count);

    Found found = {{}, {plain(list[0]), plain(list[1])}, words[type]};
    for (int i = 0; i < count; ++i) {
      found.stack.emplace_back(stack[i].this_mv.row, stack[i].this_mv.col, stack[i].weight);
    }
    return found;
  }

  // Whatever a search leaves in the stack past its count must not be left over from before.
  void Poison() { std::memset(stack, 0x5a, sizeof(stack)); }
  void ExpectZeroPast(int count) const {
    for (int i = count; i < kMaxRefMvStackSize; ++i) {
      EXPECT_TRUE(stack[i].weight == 0 && is_zero_mv(stack[i].this_mv) &&
                  is_zero_mv(stack[i].comp_mv) && stack[i].diff_class[0] == 0 &&
                  stack[i].diff_class[1] == 0)
          << "entry " << i << " of " << count;
    }
  }

  RefMvCandidate stack[kMaxRefMvStackSize];
  int synced_row = -1;

 private:
  std::vector<FrameMvRef> previous_;
  RefCountedFrame previous_frame_{};
};

class MvCandidatesTest : public ::testing::Test, protected MotionScene {
 protected:
  // Intra blocks offer no vector, so each candidate in a result comes from a block that the test
  // itself placed.
  MvCandidatesTest() { Fill(); }
};

TEST_F(MvCandidatesTest, OtherTilesOfferNothing) {
  PutInter(8, 7, BSZ_8X8, {5, 5});
  PutInter(7, 8, BSZ_8X8, {6, 6});
  // The tile starts at row 8 and column 8, which puts both inter blocks just outside it.
  xd.tile = {8, 20, 8, 24};
  EXPECT_EQ(Find(8, 8, BSZ_8X8), (Found{{}, {}, 0x108}));
}

TEST_F(MvCandidatesTest, WeightsMergeAndOrderEachGroup) {
  PutInter(7, 8, BSZ_8X8, {1, 1}, RF_LAST, PM_NEW_MV);  // Above: 2.
  PutInter(7, 9, BSZ_8X8, {2, 2});                      // Above: 2, and 2 as the top-right.
  PutInter(7, 10, BSZ_8X8, {2, 2}, RF_LAST, PM_NEW_MV);
  PutInter(8, 6, BSZ_16X16, {3, 3});  // Left: 4, and 4 more in column -2.
  PutInter(7, 7, BSZ_8X8, {4, 4});    // The corner: 2.
  PutInter(5, 8, BSZ_8X8, {5, 5});    // Row -3: 2, after the corner.
  PutInter(8, 4, BSZ_16X16, {6, 6});  // Columns -3 and -4: 4 each.

  const Found found = Find(8, 8, BSZ_16X16);
  // Entries from the adjacent row and column get 255 on top: 4 + 4 + 255 = 263 for the left block.
  // Each group is sorted by itself, so {6, 6} with 8 stays behind {1, 1} with 2 + 255. Equal
  // weights keep the order in which they were found.
  EXPECT_EQ(found.stack,
            (Entries{{3, 3, 263}, {2, 2, 259}, {1, 1, 257}, {6, 6, 8}, {4, 4, 2}, {5, 5, 2}}));
  EXPECT_EQ(found.list, (List{Mv{3, 3}, Mv{2, 2}}));
  EXPECT_EQ(found.word, 0x5d);  // Only a PM_NEW_MV block that adds an entry counts.
  // Entries 0 and 1 both carry the 255, entry 2 is the last that does, and entries 3 and 4 lack
  // it; this gives 0, 2 and 3.
  EXPECT_EQ(std::tuple(drl_context(stack, 0), drl_context(stack, 2), drl_context(stack, 3)),
            std::tuple(0, 2, 3));
  EXPECT_EQ(mv_context(6, stack, 0, 2), 2);
}

TEST_F(MvCandidatesTest, SuperblockVisitsEverySecondUnitUntilTheStackIsFull) {
  for (int16_t row = 4; row < 16; ++row) {
    // Each vector names its own unit, so the stack shows which units were visited.
    for (int16_t col = 4; col < 17; ++col) PutInter(row, col, BSZ_8X8, {row, col});
  }
  // The corner {7, 7} is found before the outer rows and columns, and sinks to the end only by its
  // weight of 2. It takes one of the 16 places, so column 6 gets no further than row 10.
  const Entries expected = {{7, 8, 259},  {7, 10, 259}, {7, 12, 259}, {7, 14, 259},
                            {8, 7, 259},  {10, 7, 259}, {12, 7, 259}, {14, 7, 259},
                            {7, 16, 257}, {6, 8, 4},    {6, 10, 4},   {6, 12, 4},
                            {6, 14, 4},   {8, 6, 4},    {10, 6, 4},   {7, 7, 2}};
  EXPECT_EQ(Find(8, 8, BSZ_64X64).stack, expected);
}

TEST_F(MvCandidatesTest, ListFallsBackOnOtherReferences) {
  cm.high_precision_mv = false;
  PutInter(1, 0, BSZ_8X8, {3, -5});
  PutInter(0, 1, BSZ_8X8, {7, 900}, RF_ALTREF);
  // Only the stack is lowered. The future's vector is reversed, then clamped to -(64 + 64 + 64).
  EXPECT_EQ(Find(1, 1, BSZ_8X8), (Found{{{2, -4, 257}}, {Mv{2, -4}, Mv{-7, -192}}, 0x3b}));
}

TEST_F(MvCandidatesTest, PreviousFrameIsAwaitedAndSetsTheZeroContext) {
  cm.frame_parallel_decode = true;
  SetPrevious(8, 8, {15, 0});
  SetPrevious(9, 9, {99, 99});  // Between the samples.
  SetPrevious(10, 8, {0, 4});
  SetPrevious(10, 10, {0, 4});
  // A block of 4x4 units samples rows and columns 8 and 10 at weight 2 each. {0, 4} is found twice
  // and so comes before {15, 0}, which was found first.
  EXPECT_EQ(Find(8, 8, BSZ_32X32), (Found{{{0, 4, 4}, {15, 0, 2}}, {Mv{0, 4}, Mv{15, 0}}, 0x21}));
  EXPECT_EQ(std::pair(stack[0].diff_class[0], stack[1].diff_class[0]),
            std::pair(uint8_t{2}, uint8_t{1}));
  // The last row sampled, not the block's last row, 11.
  EXPECT_EQ(synced_row, 10);

  SetPrevious(8, 10, {0, -16});
  // A component of size 16 adds 0x08 to the word; the 15 above did not.
  EXPECT_EQ(Find(8, 8, BSZ_32X32).word, 0x29);

  // After a hidden frame only the list looks back.
  cm.last_frame_shown = false;
  EXPECT_EQ(Find(8, 8, BSZ_32X32), (Found{{}, {Mv{15, 0}, Mv{0, 0}}, 0x08}));

  // The wait happens although the neighbours fill the list, and stops at the frame's last row.
  PutInter(15, 8, BSZ_8X8, {1, 1});
  PutInter(15, 15, BSZ_8X8, {2, 2});
  PutInter(15, 11, BSZ_8X8, {3, 3});
  Find(16, 8, BSZ_64X64);
  // The block covers rows 16 to 23 but the frame ends at row 19, so 18 is the last row to ask for.
  EXPECT_EQ(synced_row, 18);
}

TEST_F(MvCandidatesTest, CompoundPairsMatchWholeAndAreClamped) {
  BlockModeInfo& pair = PutInter(0, 1, BSZ_8X8, {-500, 0});
  pair.ref_frames[1] = RF_ALTREF;
  pair.motion_vectors[1] = {8, -500};
  PutInter(1, 0, BSZ_8X8, {1, 1});

  Found found = Find(1, 1, BSZ_8X8, RTI_LAST_ALTREF);
  // Only the pair counts here; the single vector to the left has no second reference. Both halves
  // are clamped, -500 to -192.
  EXPECT_EQ(found, (Found{{{-192, 0, 257}}, {}, 0x13b}));
  EXPECT_EQ(plain(stack[0].comp_mv), Mv(8, -192));
  EXPECT_EQ(Find(1, 1, BSZ_8X8, RTI_GOLDEN_ALTREF).stack, Entries{});
  // A search for one reference also takes a matching second vector out of a pair, and the stack
  // holds it unclamped.
  EXPECT_EQ(Find(1, 1, BSZ_8X8, RTI_ALTREF).stack, (Entries{{8, -500, 257}}));

  const MotionVector zeros[2] = {};
  const MotionVector tiny[2] = {{}, {0, 1}};
  // Lowered to even, {0, 1} is zero, so with a last argument of false 0x100 stays in the word.
  // With true the 1 counts and the bit is cleared.
  refine_compound_word(found.word, 1, zeros, tiny, false);
  EXPECT_EQ(found.word, 0x13b);
  refine_compound_word(found.word, 1, zeros, tiny, true);
  EXPECT_EQ(found.word, 0x3b);
}

TEST_F(MvCandidatesTest, SubblocksPreferTheirPredecessors) {
  constexpr MotionVector kAbove = {2, 2};
  constexpr MotionVector kLeft = {4, 4};
  constexpr MotionVector kOwn = {6, 6};
  const struct {
    int subblock;
    MotionVector left;
    MotionVector earlier[3];
    MotionVector nearest, near;
  } cases[] = {
      {0, kLeft, {}, kAbove, kLeft},
      {1, kLeft, {kOwn}, kOwn, kAbove},
      {2, kLeft, {kAbove, kOwn}, kAbove, kLeft},
      {3, kLeft, {kOwn, kLeft, kLeft}, kLeft, kOwn},
      {3, kLeft, {kOwn, kLeft, kAbove}, kAbove, kLeft},
      {3, kAbove, {kAbove, kAbove, kAbove}, kAbove, {}},
  };
  for (const auto& c : cases) {
    PutInter(0, 1, BSZ_8X8, kAbove);
    PutInter(1, 0, BSZ_4X4, c.left);
    BlockModeInfo& mi = PutInter(1, 1, BSZ_4X4, {});
    for (int i = 0; i < 3; ++i) mi.subblocks[i].motion_vectors[0] = c.earlier[i];

    uint8_t count;
    MotionVector nearest, near;
    Poison();
    zq5_append_sub8x8_mvs_for_idx(cm, xd, c.subblock, 0, 1, 1, stack, count, nearest, near);
    ExpectZeroPast(count);
    EXPECT_EQ((List{plain(nearest), plain(near)}), (List{plain(c.nearest), plain(c.near)}))
        << "case " << &c - cases;
  }
}

// The encoder's grid holds trial blocks where the decoder's is still empty.
TEST_F(MvCandidatesTest, UncodedBlocksDoNotMatter) {
  TestRandom random;
  for (int round = 0; round < 20; ++round) {
    MotionScene clean;
    for (int row = 0; row < cm.mi_rows; ++row) {
      // The walk places only rows 0 to 2 with column 0, so a 77 in a result proves that an uncoded
      // unit was read. The fill is repeated each round because the last walk overwrote it, while
      // `clean` starts out empty.
      for (int col = 0; col < cm.mi_cols; ++col) PutInter(row, col, BSZ_8X8, {77, 77});
    }
    WalkRandomBlocks(random, [&](int row, int col, BlockSize size) {
      // Runs before the block gets a vector, when the two scenes differ only in units not yet
      // coded. Both searches leave an intra block behind, which about three blocks in four then
      // keep.
      ASSERT_EQ(Find(row, col, size), clean.Find(row, col, size))
          << "size " << int{size} << " at " << row << ", " << col;
      if (random.Below(4) != 0) return;  // Sparse, so that the search goes far.
      const MotionVector mv = make_mv(random.Below(3), 0);
      PutInter(row, col, size, mv);
      clean.PutInter(row, col, size, mv);
    });
  }
}

}  // namespace
