// The decisions about block sizes that are made without a mode search. A wrong one still gives a
// valid stream, so round trips cannot see it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "encoder/encoder_instance.h"
#include "encoder/search/block_setup.h"
#include "encoder/search/given_partition.h"
#include "encoder/search/partition_range.h"
#include "test/unit/owned_frame.h"

using namespace vek;

namespace {

using libvek_test::OwnedFrame;

constexpr Square kFirstSuperblock = {0, 0, kSuperblockSize};

// As much of an encoder as partitioning reads: a source, one reference and two grids.
struct Scene {
  static constexpr int kBorder = 160;
  static constexpr int kQIndex = 60;

  Scene(int width, int height, FrameType kind, int sub_x = 1, int sub_y = 1)
      : source(width, height, sub_x, sub_y, kBorder),
        last(width, height, sub_x, sub_y, kBorder),
        recon(width, height, sub_x, sub_y, kBorder) {
    cm.width = width;
    cm.height = height;
    cm.subsampling_x = sub_x;
    cm.subsampling_y = sub_y;
    cm.frame_kind = kind;
    // This derives mi_rows, mi_cols and mi_stride from the picture's size. The tile and all the
    // grids below are sized from them, so it has to come before them.
    zq5_set_mb_mi(cm, width, height);
    tile = {0, cm.mi_rows, 0, cm.mi_cols};

    const size_t units = cm.mi_stride * cm.mi_rows;
    records.resize(units);
    grid.resize(units);
    prev_grid.resize(units);
    extensions.resize(units);
    above_flags.resize(2 * cm.mi_stride);
    cm.mi_visible = records.data();
    cm.mi_grid_visible = grid.data();
    cm.prev_mi_grid_visible = prev_grid.data();
    cpi.mode_info_ext = extensions.data();
    // All planes share one zero-filled array, which has two entries for each 8-pixel column of the
    // stride, that is one for each 4 pixels.
    for (uint8_t*& context : xd.above_context) context = above_flags.data();
    zq5_setup_block_planes(xd, sub_x, sub_y);

    cpi.source = &source;
    cm.pool = &pool;
    // These assignments copy the buffer's description, not its pixels: the OwnedFrame members keep
    // the ownership, and what a test paints into `last` after construction is what the encoder
    // reads through the pool.
    pool.frames[0].buf = recon;
    pool.frames[1].buf = last;
    cm.slot_map[0] = 1;  // Behind all three references.
    std::fill_n(cpi.scaled_ref_index, kRefsPerFrame, kNoFrame);
    zq5_setup_scale_factors_for_frame(cm.frame_references[0].scale, width, height, width, height);

    fill_block_metrics(cpi.metric_fns);
    zq5_init_quantizer(cpi);
    zq5_setup_var_tree(cm, cpi.td);
    cpi.sf.partition_search = PST_VARIANCE_BASED;
    // The thresholds come from one fixed quantizer index. The layouts that the variance tests
    // expect hold for that index, so a change to kQIndex may move them.
    zq5_set_variance_partition_thresholds(cpi, kQIndex);
  }
  ~Scene() { zq5_free_var_tree(cpi.td); }

  // The blocks that the grid lays down in a square, in coding order; quarters are bracketed.
  std::string layout(Square square = kFirstSuperblock) const {
    // A quarter whose corner lies outside the frame has no block, so it is written as a dash
    // instead of being looked up in the grid.
    if (!square.in_frame(cm)) return "-";
    const BlockModeInfo* mi = grid[square.mi_row * cm.mi_stride + square.mi_col];
    if (!mi) return "unset";
    const BlockSize size = mi->block_size;
    // A block larger than a quarter means that the square is not cut into four. This relies on
    // BlockSize values growing with size: in a square of 32, a 16x32 block compares greater than
    // 16x16 and is printed once, although it covers only half the square. An 8x8 square ends the
    // recursion, so its 4x4 blocks are written once as "4x4".
    if (square.size == BSZ_8X8 || size > square.quarter(0).size) {
      return std::to_string(block_size_wide[size]) + "x" + std::to_string(block_size_high[size]);
    }
    std::string text;
    for (int i = 0; i < 4; ++i) text.append(i == 0 ? "[" : " ").append(layout(square.quarter(i)));
    return text + "]";
  }

  // The instance lives on the heap, and the three references after it are bound through one
  // another, so the order of these four declarations matters. The destructor's body runs before
  // any member goes, so the tree is freed while the instance is still alive.
  std::unique_ptr<EncoderInstance> instance = std::make_unique<EncoderInstance>();
  EncoderInstance& cpi = *instance;
  CommonState& cm = cpi.cm;
  BlockContext& xd = cpi.td.block.block_ctx;
  OwnedFrame source;
  OwnedFrame last;
  OwnedFrame recon;
  FrameBufferPool pool{};
  TileGeometry tile{};
  std::vector<BlockModeInfo> records;
  std::vector<BlockModeInfo*> grid;
  std::vector<BlockModeInfo*> prev_grid;
  std::vector<BlockModeInfoExt> extensions;
  std::vector<uint8_t> above_flags;
};

// A block that does not fit in the frame is replaced by the largest square that does. With 48x32
// pixels and 64x64 asked for, the first quarter holds a 32x32 block, the second has only 16
// columns left and takes two 16x16 blocks, and the lower two lie outside the frame.
TEST(PartitioningTest, FixedBlocksShrinkAtTheFrameEdge) {
  const struct {
    int width;
    int height;
    BlockSize size;
    const char* layout;
  } cases[] = {
      {64, 64, BSZ_64X64, "64x64"},
      {64, 64, BSZ_32X32, "[32x32 32x32 32x32 32x32]"},
      {48, 32, BSZ_64X64, "[32x32 [16x16 - 16x16 -] - -]"},
      {32, 24, BSZ_32X32, "[[16x16 16x16 [8x8 8x8 - -] [8x8 8x8 - -]] - - -]"},
  };
  for (const auto& c : cases) {
    Scene scene(c.width, c.height, FT_INTER);
    set_fixed_partitioning(scene.cm, kFirstSuperblock, c.size);
    EXPECT_EQ(scene.layout(), c.layout);
  }
}

// The superblock tested starts at unit 8, which is pixel 64. A frame of 192 leaves it whole, while
// one of 88 leaves 88 - 64 = 24 pixels, so that the largest block is 16x16. The relaxed mode
// widens the range by one square size each way, here from 16x16 to 8x8 and 32x32.
TEST(PartitioningTest, RangeFollowsTheLastFrame) {
  const struct {
    const char* name;
    NeighbourPartitionRange mode;
    BlockSize used;
    int frame_side;
    BlockSizeRange range;
  } cases[] = {
      {"strict", kRangeStrict, BSZ_16X16, 192, {BSZ_16X16, BSZ_16X16}},
      {"relaxed", kRangeRelaxed, BSZ_16X16, 192, {BSZ_8X8, BSZ_32X32}},
      {"minimum limited", kRangeStrict, BSZ_64X64, 192, {BSZ_16X16, BSZ_64X64}},
      {"8x8 stays possible", kRangeStrict, BSZ_4X4, 192, {BSZ_4X4, BSZ_8X8}},
      {"cut by the frame's edge", kRangeStrict, BSZ_64X64, 88, {BSZ_4X4, BSZ_16X16}},
  };
  for (const auto& c : cases) {
    Scene scene(c.frame_side, c.frame_side, FT_INTER);
    scene.cpi.sf.neighbour_partition_range = c.mode;
    scene.cpi.sf.partition_range_min_limit = BSZ_16X16;
    BlockModeInfo used{};
    used.block_size = c.used;
    // Every cell of the previous frame's grid points to the same record, so the last frame looks
    // as if it had been coded in one block size throughout.
    std::fill(scene.prev_grid.begin(), scene.prev_grid.end(), &used);

    set_offsets(scene.cpi, scene.tile, scene.cpi.td.block, 8, 8, kSuperblockSize);
    const BlockSizeRange range = superblock_partition_range(scene.cpi, scene.xd, 8, 8);
    EXPECT_EQ(range.min, c.range.min) << c.name;
    EXPECT_EQ(range.max, c.range.max) << c.name;
  }
}

// What counts in an inter frame is the difference from the last frame, which is 100 everywhere.
// `step` differs by 0 left of column 16 and by 2 from there on, so only the two left 32x32
// quarters contain the edge and are cut, and their 16x16 blocks are uniform again. A key frame is
// cut to 32x32 even when flat.
TEST(PartitioningTest, VarianceCutsAlongEdgesOfTheSource) {
  using Picture = int (*)(int x, int y);
  const Picture flat = [](int, int) { return 100; };
  const Picture step = [](int x, int) { return x < 16 ? 100 : 102; };
  const Picture speck = [](int x, int y) { return x < 4 && y < 4 ? 255 : 100; };
  const struct {
    FrameType kind;
    int width;
    int sub_y;
    Picture picture;
    const char* layout;
  } cases[] = {
      {FT_KEY, 64, 1, flat, "[32x32 32x32 32x32 32x32]"},
      {FT_KEY, 64, 1, speck, "[[[4x4 8x8 8x8 8x8] 16x16 16x16 16x16] 32x32 32x32 32x32]"},
      {FT_INTER, 64, 1, flat, "64x64"},
      {FT_INTER, 64, 1, step, "[[16x16 16x16 16x16 16x16] 32x32 [16x16 16x16 16x16 16x16] 32x32]"},
      // At the right edge a left half will do, except in 4:2:2, where its chroma has no size.
      {FT_INTER, 16, 1, flat, "[16x32 - 16x32 -]"},
      {FT_INTER, 16, 0, flat, "[[16x16 - 16x16 -] - [16x16 - 16x16 -] -]"},
  };
  for (const auto& c : cases) {
    Scene scene(c.width, 64, c.kind, 1, c.sub_y);
    scene.source.paint([&c](int, int x, int y) { return c.picture(x, y); });
    scene.last.paint([](int, int, int) { return 100; });
    // In the cases that are 16 pixels wide, 48 of the superblock's 64 columns lie in the border,
    // which therefore has to continue the edge pixels.
    vek_extend_frame_borders_c(scene.source);
    vek_extend_frame_borders_c(scene.last);
    choose_variance_partitioning(scene.cpi, scene.cpi.td, scene.tile, 0, 0);
    EXPECT_EQ(scene.layout(), c.layout);
  }
}

// The golden frame equals the source and the last frame does not. One block of 64x64 therefore
// shows that golden was the reference, and a cut superblock shows that the last frame was. A
// golden side of 256 is four times the frame's, too much for scaling.
TEST(PartitioningTest, VarianceUsesAGoldenFrameOnlyIfItCanBeScaled) {
  const auto step = [](int, int x, int) { return x < 16 ? 100 : 102; };
  for (const int golden_side : {64, 256}) {
    Scene scene(64, 64, FT_INTER);
    OwnedFrame golden(golden_side, golden_side, 1, 1, Scene::kBorder);
    golden.paint(step);
    scene.source.paint(step);
    scene.last.paint([](int, int, int) { return 100; });
    vek_extend_frame_borders_c(scene.last);
    scene.pool.frames[2].buf = golden;
    // A reference is found in two steps: golden uses slot 1, and slot 1 holds pool frame 2. Slot 0
    // with frame 1 stays with the last frame.
    slot_of(scene.cpi, RF_GOLDEN) = 1;
    scene.cm.slot_map[1] = 2;
    zq5_setup_scale_factors_for_frame(scene.cm.frame_references[RF_GOLDEN - RF_LAST].scale,
                                      golden_side, golden_side, 64, 64);
    choose_variance_partitioning(scene.cpi, scene.cpi.td, scene.tile, 0, 0);
    EXPECT_EQ(scene.layout() == "64x64", golden_side == 64) << golden_side;
  }
}

TEST(PartitioningTest, ProjectionsFindTheMotionOfASuperblock) {
  // The peak lies at the centre of the superblock that covers pixels 64 to 127. With the shifts
  // used here the values stay between 34 and 250, so nothing wraps in a byte and the source is an
  // exact displaced copy.
  const auto hill = [](int x, int y) { return 250 - std::abs(x - 96) - std::abs(y - 96); };
  for (const MotionVector shift : {MotionVector{0, 0}, {5, -11}, {-18, 7}}) {
    Scene scene(192, 192, FT_INTER);
    scene.last.paint([&](int, int x, int y) { return hill(x, y); });
    scene.source.paint([&](int, int x, int y) { return hill(x + shift.col, y + shift.row); });
    choose_variance_partitioning(scene.cpi, scene.cpi.td, scene.tile, 8, 8);

    const MotionVector found = scene.cpi.td.block.pred_mv[RF_LAST];
    // Vectors count eighths of a pixel, so a shift of 5 rows is found as 40. Once the motion is
    // compensated no difference remains, hence the single 64x64 block below.
    EXPECT_EQ(found.row, 8 * shift.row);
    EXPECT_EQ(found.col, 8 * shift.col);
    EXPECT_EQ(scene.layout({8, 8, kSuperblockSize}), "64x64");
  }
}

// Where several offsets match equally well, the earliest wins: a pattern that repeats every 16
// pixels matches at every coarse offset, and the search keeps the first, half the superblock up and
// to the left.
TEST(PartitioningTest, ProjectionTiesGoToTheEarliestOffset) {
  Scene scene(192, 192, FT_INTER);
  // The stripes do not depend on the row, so all vertical offsets tie as well, and the earliest
  // one wins in both directions.
  const auto stripes = [](int, int x, int) { return 60 + 8 * (x % 16); };
  scene.last.paint(stripes);
  scene.source.paint(stripes);
  choose_variance_partitioning(scene.cpi, scene.cpi.td, scene.tile, 8, 8);

  const MotionVector found = scene.cpi.td.block.pred_mv[RF_LAST];
  EXPECT_EQ(found.row, 8 * -32);
  EXPECT_EQ(found.col, 8 * -32);
}

}  // namespace
