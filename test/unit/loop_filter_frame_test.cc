// The loop filter above its kernels: levels, masks, the choice of kernels, and the frame drivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "common/inter_pred.h"
#include "common/loop_filter.h"
#include "common/loop_filter_mask.h"
#include "common/loop_filter_mt.h"
#include "common/loop_filter_plane.h"
#include "test/test_random.h"
#include "vek_dsp/loop_filter.h"

using namespace vek;

namespace {

using libvek_test::TestRandom;

// Frame level for the scenes. A test that needs other levels passes its own to
// zq5_loop_filter_frame_init or fills the mask's levels by hand.
constexpr int kLevel = 30;
// The scene turns on the filter level feature for this segment with absolute values and leaves its
// value at zero, so blocks in it get level 0 and are not filtered. Segment 0 has no such feature
// and keeps the frame level.
constexpr int kUnfilteredSegment = 1;

// The mode information of a frame, sized in mode-info units.
class Scene {
 public:
  // The stride equals the number of columns, so the grid has no spare cells to the right or below.
  // Blocks must be clipped to the frame before they are entered.
  Scene(int mi_cols, int mi_rows) : grid_(mi_cols * mi_rows) {
    cm.mi_cols = cm.mi_stride = mi_cols;
    cm.mi_rows = mi_rows;
    cm.width = mi_cols * kMiSize;
    cm.mi_grid_visible = grid_.data();
    cm.seg.enabled = cm.seg.absolute_delta = true;
    zq5_enable_segfeature(cm.seg, kUnfilteredSegment, SEGF_ALT_LF);
    zq5_loop_filter_init(cm);
    // This comes after the segment setup because it turns the segment values into block levels.
    // The mask test calls zq5_setup_mask with no frame driver in between and depends on the levels
    // being ready here.
    zq5_loop_filter_frame_init(cm, kLevel);
  }

  // Enters one block in all the grid cells it covers inside the frame. A 64x64 block at column 8
  // of a frame 13 columns wide fills columns 8 to 12. The returned reference is the object the
  // grid points to, so a caller can still set its segment afterwards.
  BlockModeInfo& add(int row, int col, BlockSize size, TX_SIZE tx_size, bool skipped_inter) {
    BlockModeInfo& mi = blocks_.emplace_back();
    mi.block_size = size;
    mi.transform_size = tx_size;
    mi.skip_flag = skipped_inter;
    // A block counts as skipped for the filter when it is both skipped and inter, so the two are
    // set together. The other blocks are intra, and their inner transform edges stay.
    mi.ref_frames[0] = skipped_inter ? RF_LAST : RF_INTRA;
    for (int r = 0; r < visible_mi_rows(cm, size, row); ++r) {
      for (int c = 0; c < visible_mi_cols(cm, size, col); ++c) {
        grid_[(row + r) * cm.mi_stride + col + c] = &mi;
      }
    }
    return mi;
  }

  void fill_randomly(TestRandom& random) {
    for (int row = 0; row < cm.mi_rows; row += kSuperblockMi) {
      for (int col = 0; col < cm.mi_cols; col += kSuperblockMi) {
        partition_randomly(random, row, col, kSuperblockSize);
      }
    }
  }

  const BlockModeInfo* const* grid(int row, int col) const {
    return &grid_[row * cm.mi_stride + col];
  }

 private:
  // Splits a square at random and recurses on a split until the parts are smaller than 8x8. Parts
  // that start outside the frame are left out, and those that cross its edge are clipped by add().
  void partition_randomly(TestRandom& random, int row, int col, BlockSize square) {
    // Draws above PART_SPLIT are folded into it, which makes splits more likely and gives a good
    // mix of small blocks.
    const int partition = std::min<int>(random.Below(6), PART_SPLIT);
    const BlockSize size = subsize_lookup[partition][square];
    const int end_row = std::min(row + mi_size_high[square], cm.mi_rows);
    const int end_col = std::min(col + mi_size_wide[square], cm.mi_cols);
    for (int r = row; r < end_row; r += mi_size_high[size]) {
      for (int c = col; c < end_col; c += mi_size_wide[size]) {
        // A split 8x8 square yields 4x4 blocks, which fail the size check and are added directly.
        // Such a square is a single grid cell, so the loops add one block for it.
        if (partition == PART_SPLIT && size >= BSZ_8X8) {
          partition_randomly(random, r, c, size);
          continue;
        }
        const TX_SIZE tx_size = TX_SIZE(random.Below(max_txsize_lookup[size] + 1));
        BlockModeInfo& mi = add(r, c, size, tx_size, random.Below(4) == 0);
        // Segment 1 is among the draws, so random scenes also contain unfiltered blocks next to
        // filtered ones.
        mi.segment = random.Below(kMaxSegments);
      }
    }
  }

  std::unique_ptr<CommonState> state_ = std::make_unique<CommonState>();
  std::vector<BlockModeInfo*> grid_;
  // A deque, because emplace_back leaves the addresses of its elements alone. In a growing vector
  // the pointers in grid_ would dangle.
  std::deque<BlockModeInfo> blocks_;

 public:
  // Members are initialised in the order of their declaration, so this reference has to stay below
  // state_.
  CommonState& cm = *state_;
};

// Always the same faint noise, which every filter changes, and each in its own way.
struct Picture {
  // Two pictures made from the same scene and layout start out identical, since the generator is
  // created anew for each. The comparisons between pictures rest on that.
  Picture(const CommonState& cm, int sub_x, int sub_y) {
    // A constructor cannot use the ASSERT macros, as they return a value-less result, hence
    // EXPECT.
    EXPECT_EQ(kLayoutOk, vek_alloc_frame_buffer(&frame, cm.width, cm.mi_rows * kMiSize, sub_x,
                                                sub_y, VEK_ENC_BORDER, 0));
    TestRandom random;
    for (int plane = 0; plane < kPlanes; ++plane) {
      planes[plane].plane_kind = plane_type_of(plane);
      planes[plane].sub_x = plane ? sub_x : 0;
      planes[plane].sub_y = plane ? sub_y : 0;
      for (int y = 0; y < frame.height(plane); ++y) {
        for (int x = 0; x < frame.width(plane); ++x) {
          // The offsets are multiples of 4 from 0 to 24. Going right, neighbouring 8x8 cells
          // differ by +12 or -16; going down, by +20 or -8. So there is a step at each cell edge,
          // and with the noise the values stay within 100 to 128.
          const int cell_offset = (3 * (x / 8) + 5 * (y / 8)) % 7 * 4;
          *frame.pixel(plane, x, y) = 100 + cell_offset + random.Below(2) + 3 * !random.Below(40);
        }
      }
    }
    zq5_setup_dst_planes(planes, frame, 0, 0);
  }
  // The picture owns its buffer, so hand it on by reference or pointer, never by copy.
  ~Picture() { vek_free_frame_buffer(&frame); }

  Yv12Buffer frame = {};
  PlaneBlockContext planes[kPlanes] = {};
};

// Compares the frame area alone; the borders may differ. It reports the first differing pixel, and
// works under EXPECT_FALSE too, where a test must show that filtering changed something.
testing::AssertionResult same_pixels(const Picture& a, const Picture& b) {
  for (int plane = 0; plane < kPlanes; ++plane) {
    for (int y = 0; y < a.frame.height(plane); ++y) {
      for (int x = 0; x < a.frame.width(plane); ++x) {
        if (*a.frame.pixel(plane, x, y) == *b.frame.pixel(plane, x, y)) continue;
        return testing::AssertionFailure() << "plane " << plane << " differs at " << x << "," << y;
      }
    }
  }
  return testing::AssertionSuccess();
}

// The expected numbers follow one pattern. For sharpness 4 and level 16, the level is halved to 8
// and capped at 9 - 4 = 5, the block limit is 2 * (16 + 2) + 5 = 41, and the high edge variance
// threshold is 16 >> 4 = 1. Sharpness above 4 divides by four, and the limit is at least 1, as the
// last case shows.
TEST(LoopFilterLevelTest, ThresholdsFollowTheSharpness) {
  const struct {
    int sharpness, level, limit, block_limit, hev_threshold;
  } kCases[] = {{0, 0, 1, 5, 0},   {0, 63, 63, 193, 3}, {1, 15, 7, 41, 0},
                {4, 16, 5, 41, 1}, {5, 40, 4, 88, 2},   {5, 2, 1, 9, 0}};
  Scene scene(1, 1);
  for (const auto& c : kCases) {
    scene.cm.lf.sharpness = c.sharpness;
    zq5_loop_filter_frame_init(scene.cm, kLevel);
    const LoopFilterThresholds& t = scene.cm.lf_info.thresholds[c.level];
    // Element 15 is read instead of element 0, so a fill that stops after the first few elements
    // is noticed.
    EXPECT_EQ(std::tuple(c.limit, c.block_limit, c.hev_threshold),
              std::tuple(t.limit[15], t.block_limit[15], t.hev_threshold[15]))
        << "sharpness " << c.sharpness << " level " << c.level;
  }
}

// Deltas are doubled from frame level 32 on: intra gives 31 + 1 = 32, but 32 + 2 = 34. The
// doubling depends on the frame level, not the segment's: 10 + 3 * 2 = 16 at frame level 40. The
// segment level is clamped before the deltas are added, so 40 - 50 becomes 0 and then 6. The sum
// is clamped again to 0 to 63.
TEST(LoopFilterLevelTest, BlockLevelsAddSegmentReferenceAndModeDeltas) {
  const struct {
    int frame_level;
    bool absolute;
    int segment_value;
    RefFrame ref;
    PredictionMode mode;
    int level;
  } kCases[] = {
      {31, false, 0, RF_INTRA, PM_TM, 32},       {32, false, 0, RF_INTRA, PM_TM, 34},
      {20, false, 0, RF_GOLDEN, PM_ZERO_MV, 21}, {20, false, 0, RF_GOLDEN, PM_NEAR_MV, 13},
      {40, true, 10, RF_LAST, PM_ZERO_MV, 16},   {40, false, -50, RF_LAST, PM_ZERO_MV, 6},
      {60, false, 0, RF_LAST, PM_ZERO_MV, 63},   {3, false, 0, RF_ALTREF, PM_NEW_MV, 0},
  };
  Scene scene(1, 1);
  CommonState& cm = scene.cm;
  cm.lf.deltas_enabled = true;
  // The order is intra, last, golden, altref. In the mode deltas, the first entry is for zero
  // motion and the second for the other inter modes; intra blocks take no mode delta.
  std::ranges::copy(std::array<int8_t, 4>{1, 0, -2, -1}, cm.lf.ref_delta);
  std::ranges::copy(std::array<int8_t, 2>{3, -5}, cm.lf.mode_delta);
  for (const auto& c : kCases) {
    BlockModeInfo mi = {};
    mi.segment = kUnfilteredSegment;
    mi.ref_frames[0] = c.ref;
    mi.luma_mode = c.mode;
    cm.seg.absolute_delta = c.absolute;
    zq5_set_segdata(cm.seg, mi.segment, SEGF_ALT_LF, c.segment_value);
    // Must follow the changes to the segment data, because block_filter_level reads the levels
    // computed here.
    zq5_loop_filter_frame_init(cm, c.frame_level);
    EXPECT_EQ(c.level, block_filter_level(cm.lf_info, mi)) << "case " << &c - kCases;
  }
}

// The cells with the 4-tap, the 8-tap and the 16-wide filter, and those with an inner edge.
using Edges = std::array<uint64_t, 4>;

template <typename Bits>
Edges edges_of(const Bits* outer, Bits inner) {
  // The entry for 32x32 transforms is not compared. Their edges are expected with the 16-wide
  // filter, as in the first case below.
  return {outer[TXS_4X4], outer[TXS_8X8], outer[TXS_16X16], inner};
}

// Luma masks have 8 bits per row and chroma masks 4, lowest bit leftmost. So 0x11 in each luma row
// means columns 0 and 4, and 0x000f means the whole first chroma row. Where 4x4 transforms meet
// columns or rows 0 and 4 of the luma superblock, the 8-tap filter is expected in place of the
// 4-tap one.
TEST(LoopFilterMaskTest, MatchesHandWorkedSuperblocks) {
  enum Kind { kCoded, kSkipped, kLevelZero };
  struct Block {
    int row, col;
    BlockSize size;
    TX_SIZE tx_size;
    Kind kind;
  };
  const struct {
    const char* name;
    // Column 8 puts the superblock away from the frame's left edge, so its first column has edges
    // to filter. At column 0 these are absent. The top row stays in the masks, and the plane
    // filter leaves it out.
    int mi_col, cols, rows;  // Of the superblock, and how much of it is inside the frame.
    std::vector<Block> blocks;
    Edges vert_y, horz_y, vert_uv, horz_uv;
  } kCases[] = {
      {"32x32 transforms",
       8,
       8,
       8,
       {{0, 0, BSZ_64X64, TXS_32X32, kCoded}},
       {0, 0, 0x1111111111111111, 0},
       {0, 0, 0x000000ff000000ff, 0},
       {0, 0, 0x1111, 0},
       {0, 0, 0x000f, 0}},
      {"skipped, at the left edge, beside level 0",
       0,
       8,
       8,
       {{0, 0, BSZ_64X32, TXS_16X16, kSkipped}, {4, 0, BSZ_64X32, TXS_4X4, kLevelZero}},
       {},
       {0, 0, 0xff, 0},
       {},
       {0, 0, 0x000f, 0}},
      {"4x4 transforms, 3 rows and columns",
       8,
       3,
       3,
       {{0, 0, BSZ_32X32, TXS_4X4, kCoded}},
       {0x060606, 0x010101, 0, 0x070707},
       {0x070700, 0x07, 0, 0x070707},
       {0x22, 0x11, 0, 0x11},
       {0x30, 0x03, 0, 0x33}},
      // The inner horizontal chroma edges of the half column stay, the vertical ones go.
      {"4x4 transforms, 3 columns",
       8,
       3,
       8,
       {{0, 0, BSZ_32X32, TXS_4X4, kCoded}, {4, 0, BSZ_32X32, TXS_4X4, kCoded}},
       {0x0606060606060606, 0x0101010101010101, 0, 0x0707070707070707},
       {0x0707070007070700, 0x0000000700000007, 0, 0x0707070707070707},
       {0x2222, 0x1111, 0, 0x1111},
       {0x3330, 0x0003, 0, 0x3333}},
      {"16x16 transforms, 5 rows and columns",
       8,
       5,
       5,
       {{0, 0, BSZ_64X64, TXS_16X16, kCoded}},
       {0, 0, 0x1515151515, 0},
       {0, 0, 0x1f001f001f, 0},
       {0, 0x444, 0x111, 0},
       {0, 0x700, 0x007, 0}},
      {"one cell",
       8,
       1,
       1,
       {{0, 0, BSZ_32X32, TXS_32X32, kCoded}},
       {0, 0, 1, 0},
       {0, 0, 1, 0},
       {0, 1, 0, 0},
       {0, 1, 0, 0}},
      {"chroma follows the first block of 16x16",
       8,
       4,
       2,
       {{0, 0, BSZ_16X8, TXS_8X8, kSkipped},
        {1, 0, BSZ_16X8, TXS_4X4, kCoded},
        {0, 2, BSZ_4X8, TXS_4X4, kCoded},
        {0, 3, BSZ_8X8, TXS_8X8, kCoded},
        {1, 2, BSZ_8X8, TXS_8X8, kLevelZero},
        {1, 3, BSZ_4X4, TXS_4X4, kSkipped}},
       {0x0a04, 0x0109, 0, 0x0304},
       {0x0b00, 0x000f, 0, 0x0304},
       {0x2, 0x1, 0, 0x2},
       {0, 0x3, 0, 0x2}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The frame ends right after the part in use, which is what cuts the masks down.
    Scene scene(c.mi_col + c.cols, c.rows);
    for (const Block& b : c.blocks) {
      BlockModeInfo& mi = scene.add(b.row, c.mi_col + b.col, b.size, b.tx_size, b.kind == kSkipped);
      if (b.kind == kLevelZero) mi.segment = kUnfilteredSegment;
    }
    LoopFilterMask mask;
    zq5_setup_mask(scene.cm, 0, c.mi_col, scene.grid(0, c.mi_col), scene.cm.mi_stride, mask);
    EXPECT_EQ(c.vert_y, edges_of(mask.vert_y, mask.inner4x4_y));
    EXPECT_EQ(c.horz_y, edges_of(mask.horz_y, mask.inner4x4_y));
    EXPECT_EQ(c.vert_uv, edges_of(mask.vert_uv, mask.inner4x4_vert_uv));
    EXPECT_EQ(c.horz_uv, edges_of(mask.horz_uv, mask.inner4x4_horz_uv));
  }
}

TEST(LoopFilterPlaneTest, FiltersEachEdgeWithTheRightKernelAndLevel) {
  // The two levels make a wrong choice of thresholds visible in the pixels.
  constexpr int kWeak = 1, kStrong = 63;  // Only the strong level smooths the steps between cells.
  Scene scene(8, 8);
  const Picture actual(scene.cm, 0, 0), expected(scene.cm, 0, 0);
  // Runs a reference kernel on the expected picture. The calls must come in the order the filter
  // works in, as later ones read pixels changed by earlier ones.
  const auto expect_call = [&](LoopFilterFn kernel, int x, int y, int level) {
    const LoopFilterThresholds& t = scene.cm.lf_info.thresholds[level];
    kernel(expected.frame.pixel(0, x, y), expected.frame.luma_stride, t.block_limit, t.limit,
           t.hev_threshold);
  };
  // The constant is 64 bits wide because cells from row 4 on need shifts of 32 and more. cell(2,
  // 1) is bit 17.
  const auto cell = [](int row, int col) { return uint64_t{1} << (row * kLumaCells + col); };

  // Levels alternate like a chessboard.
  LoopFilterMask mask = {};
  for (int i = 0; i < 64; ++i) mask.levels_y[i] = (i / 8 + i) % 2 ? kWeak : kStrong;

  // The first two cells lie above each other and become one dual call at x 16. The third has no
  // partner and gets a single call at x 40, y 8.
  mask.vert_y[TXS_16X16] = cell(0, 2) | cell(1, 2) | cell(1, 5);
  expect_call(vek_lpf_vertical_16_dual_c, 16, 0, kStrong);  // A pair has the first cell's level.
  expect_call(vek_lpf_vertical_16_c, 40, 8, kStrong);
  mask.vert_y[TXS_8X8] = cell(2, 1) | cell(3, 1);
  expect_call(vek_lpf_vertical_8_c, 8, 16, kWeak);
  expect_call(vek_lpf_vertical_8_c, 8, 24, kStrong);
  zq5_filter_block_plane_ss00_ver(scene.cm, actual.planes[0], 0, mask);
  EXPECT_TRUE(same_pixels(expected, actual));

  mask.horz_y[TXS_8X8] = cell(0, 0) | cell(5, 2) | cell(5, 3);
  // Cells 0 and 1 of row 2 are joined into one 16 pixel wide call with the level of cell 0. Cell 2
  // is left over and takes the 8 pixel wide one.
  mask.horz_y[TXS_16X16] = cell(2, 0) | cell(2, 1) | cell(2, 2);
  // Cell (0, 0) shows that the inner edge at y 4 is filtered even though the outer edge above it,
  // on the frame's top, is not.
  mask.inner4x4_y = cell(0, 0) | cell(5, 3);
  expect_call(vek_lpf_horizontal_4_c, 0, 4, kStrong);  // But not the frame's top edge.
  expect_call(vek_lpf_horizontal_edge_16_c, 0, 16, kStrong);
  expect_call(vek_lpf_horizontal_edge_8_c, 16, 16, kStrong);
  expect_call(vek_lpf_horizontal_8_c, 16, 40, kWeak);
  expect_call(vek_lpf_horizontal_8_c, 24, 40, kStrong);
  expect_call(vek_lpf_horizontal_4_c, 24, 44, kStrong);
  zq5_filter_block_plane_ss00_hor(scene.cm, actual.planes[0], 0, mask);
  EXPECT_TRUE(same_pixels(expected, actual));
}

// The last mode-info row of a frame of odd height: its luma inner edges lie inside the frame, the
// inner edges of its chroma cells, in 4:2:0, below it.
TEST(LoopFilterPlaneTest, LastRowKeepsItsLumaInnerEdgesOnly) {
  constexpr int kRows = 3;
  Scene scene(8, kRows);
  Picture actual(scene.cm, 1, 1), expected(scene.cm, 1, 1), untouched(scene.cm, 1, 1),
      below(scene.cm, 1, 1);
  // A small step down the middle of every cell, which the 4-tap filter smooths; it goes on below
  // the frame.
  for (Picture* picture : {&actual, &expected, &untouched, &below}) {
    for (int plane = 0; plane < 2; ++plane) {
      // Eight more rows reach into the border, so that an edge filtered below the frame by mistake
      // would find a step to smooth there.
      for (int y = 0; y < picture->frame.height(plane) + 8; ++y) {
        for (int x = 0; x < picture->frame.width(plane); ++x) {
          *picture->frame.pixel(plane, x, y) = y % 8 < 4 ? 100 : 104;
        }
      }
    }
  }
  const auto apply_4_tap = [&](Picture& picture, int plane, int x, int y) {
    const LoopFilterThresholds& t = scene.cm.lf_info.thresholds[kLevel];
    vek_lpf_horizontal_4_c(picture.frame.pixel(plane, x, y), picture.frame.stride(plane),
                           t.block_limit, t.limit, t.hev_threshold);
  };
  LoopFilterMask mask = {};
  std::ranges::fill(mask.levels_y, kLevel);
  // Bit 17 is row 2, column 1, with its inner edge at y 20; bit 2 is row 0, column 2, with its
  // edge at y 4. Both lie within the 24 luma rows.
  mask.inner4x4_y = uint64_t{0x02} << (kRows - 1) * kLumaCells | 0x04;
  apply_4_tap(expected, 0, 8, (kRows - 1) * kMiSize + 4);
  apply_4_tap(expected, 0, 16, 4);
  // Both bits can occur in a real mask, but the edge of row 1 would be at y 12, and the chroma
  // plane has rows 0 to 11. So just the one at y 4 is expected.
  mask.inner4x4_horz_uv = 0x0022;  // Chroma rows 0 and 1, column 1.
  apply_4_tap(expected, 1, 8, 4);
  zq5_filter_block_plane_ss00_hor(scene.cm, actual.planes[0], 0, mask);
  zq5_filter_block_plane_ss11_hor(scene.cm, actual.planes[1], 0, mask);
  EXPECT_TRUE(same_pixels(expected, actual));

  // Filtered, the edge below the frame would change its last rows.
  apply_4_tap(below, 1, 8, 12);
  EXPECT_FALSE(same_pixels(below, untouched));
  // Without this check, thresholds too low to smooth the step would let the comparison above pass
  // with nothing filtered.
  EXPECT_FALSE(same_pixels(expected, untouched));
}

// The two derive their edges independently. They agree as long as all filtered blocks have one
// level and the frame does not end in the middle of a chroma column.
TEST(LoopFilterPlaneTest, GeneralPathAgreesWithTheMasksOn420) {
  TestRandom random;
  // The heights cover all eight remainders of a superblock. The widths are 24, 26, 28 or 30
  // columns, always even, so that no chroma column is cut in half.
  for (int mi_rows = 17; mi_rows <= 24; ++mi_rows) {
    Scene scene(24 + mi_rows % 4 * 2, mi_rows);
    scene.fill_randomly(random);
    Picture by_masks(scene.cm, 1, 1), general(scene.cm, 1, 1);
    zq5_loop_filter_frame(by_masks.frame, scene.cm, by_masks.planes, kLevel, false, false);
    // The general picture is still unfiltered here, so this proves that the driver did something.
    ASSERT_FALSE(same_pixels(by_masks, general));
    for (int row = 0; row < scene.cm.mi_rows; row += kSuperblockMi) {
      for (int col = 0; col < scene.cm.mi_cols; col += kSuperblockMi) {
        zq5_setup_dst_planes(general.planes, general.frame, row, col);
        for (const PlaneBlockContext& plane : general.planes) {
          // Vertical edges come before horizontal ones within a superblock, and superblocks go in
          // raster order. The result depends on this order, so it has to match the frame driver's.
          zq5_filter_block_plane_non420_ver(scene.cm, plane, scene.grid(row, col), row, col);
          zq5_filter_block_plane_non420_hor(scene.cm, plane, scene.grid(row, col), row, col);
        }
      }
    }
    EXPECT_TRUE(same_pixels(by_masks, general)) << mi_rows << " rows";
  }
}

// Pixels beyond the frame differ between encoder and decoder, so they must have no influence.
TEST(LoopFilterFrameTest, IgnoresTheBorder) {
  TestRandom random;
  for (int i = 0; i < 64; ++i) {
    // The subsampling changes every 8 cases and passes through all four layouts twice. Within each
    // run of 8, both width and height take all eight remainders of a superblock.
    const int sub_x = i / 8 % 2, sub_y = i / 16 % 2;
    Scene scene(25 + i % 8, 25 + i * 3 % 8);
    scene.fill_randomly(random);
    Picture black_border(scene.cm, sub_x, sub_y), smooth_border(scene.cm, sub_x, sub_y);
    // Repeats the edge pixels outwards in one picture only. The pictures then agree inside the
    // frame and differ around it, so any later difference inside comes from reading the border.
    vek_extend_frame_borders_c(smooth_border.frame);
    for (Picture* picture : {&black_border, &smooth_border}) {
      zq5_loop_filter_frame(picture->frame, scene.cm, picture->planes, kLevel, false, false);
    }
    EXPECT_TRUE(same_pixels(black_border, smooth_border)) << "case " << i;
  }
}

TEST(LoopFilterFrameTest, ThreadsGiveTheSerialResult) {
  constexpr int kWorkers = 4;
  const WorkerInterface& ops = *vek_get_worker_interface();
  Worker workers[kWorkers];
  for (Worker& worker : workers) {
    ops.init(&worker);
    ASSERT_TRUE(ops.reset(&worker));
  }

  // In this order, so that an allocation is reused by fewer workers, outgrown and resized.
  const struct {
    // The expected step grows with the width: 1 at 37 columns, 2 at 85, 4 at 163 and 8 at 515. The
    // third case has two tile columns but still expects 4 workers, since the larger allocation of
    // the case before is kept.
    int mi_cols, mi_rows, tile_cols;
    bool luma_only, partial_frame;
    int sync_step, allocated_workers;
  } kCases[] = {
      {37, 45, 2, false, false, 1, 2},  {85, 45, 8, false, false, 2, 4},
      {85, 45, 2, false, false, 2, 4},  {85, 45, 1, true, false, 2, 4},
      {163, 19, 4, false, false, 4, 4}, {21, 140, 4, false, true, 1, 4},
      {515, 9, 4, false, false, 8, 4},  {40, 7, 4, false, true, 1, 4},
  };
  // Starts zeroed and is shared by all cases, so that reuse and growth of the allocation are
  // tested as well.
  LoopFilterSync sync = {};
  TestRandom random;
  for (const auto& c : kCases) {
    Scene scene(c.mi_cols, c.mi_rows);
    CommonState& cm = scene.cm;
    scene.fill_randomly(random);
    cm.tile_cols = c.tile_cols;
    // Gives segments 2 and up absolute levels of 18, 27 and so on, so neighbouring blocks differ
    // in level. Segment 0 keeps the frame level and segment 1 stays unfiltered.
    for (int segment = 2; segment < kMaxSegments; ++segment) {
      zq5_enable_segfeature(cm.seg, segment, SEGF_ALT_LF);
      zq5_set_segdata(cm.seg, segment, SEGF_ALT_LF, 9 * segment);
    }
    // Bit 0 of the layout is the horizontal subsampling, bit 1 the vertical.
    for (int layout = 0; layout < 4; ++layout) {
      SCOPED_TRACE(testing::Message() << "case " << &c - kCases << " layout " << layout);
      Picture serial(cm, layout & 1, layout >> 1), threaded(cm, layout & 1, layout >> 1);
      zq5_loop_filter_frame(serial.frame, cm, serial.planes, kLevel, c.luma_only, c.partial_frame);
      // Checked before the threaded run, while that picture is still untouched, to make sure the
      // serial filter had an effect.
      EXPECT_FALSE(same_pixels(serial, threaded));
      zq5_loop_filter_frame_mt(threaded.frame, cm, threaded.planes, kLevel, c.luma_only,
                               c.partial_frame, workers, kWorkers, sync);
      EXPECT_TRUE(same_pixels(serial, threaded));
      EXPECT_EQ(c.sync_step, sync.sync_step);
      EXPECT_EQ(c.allocated_workers, sync.worker_count);
    }
  }
  zq5_loop_filter_dealloc(&sync);
  // Ends the workers after the last frame; they are kept running across all cases.
  for (Worker& worker : workers) ops.end(&worker);
}

}  // namespace
