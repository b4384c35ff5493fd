// What follows from a frame's size: tiles, reference scales and the buffers that grow with it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/block_context.h"
#include "common/common_state.h"

using namespace vek;

namespace {

class FrameLayoutTest : public ::testing::Test {
 protected:
  // The mode-info hook only records the request, and refuses more than 10000 records.
  FrameLayoutTest() {
    // The count is stored even when the hook refuses it, and a nonzero return signals failure.
    cm_.alloc_mi = [](CommonState& cm, int count) -> int {
      cm.mi_capacity = count;
      return count > 10000;
    };
    cm_.free_mi = [](CommonState&) {};
  }
  ~FrameLayoutTest() override { zq5_remove_common(cm_); }

  std::unique_ptr<CommonState> storage_ = std::make_unique<CommonState>();
  // Members initialise in declaration order, so storage_ has to come before the reference bound to
  // it.
  CommonState& cm_ = *storage_;
};

TEST_F(FrameLayoutTest, TileColumnLimits) {
  // Widths round up to 8-pixel units and then to 64-pixel blocks. 448 gives 7 blocks, too few for
  // two tiles of at least 4, while 449 gives 8 and allows a log2 of 1. A tile spans at most 64
  // blocks, so the 65 blocks of 4104 force at least two columns.
  const struct {
    int width, min_log2, max_log2;
  } cases[] = {{1, 0, 0}, {448, 0, 0}, {449, 0, 1}, {1920, 0, 2}, {4096, 0, 4}, {4104, 1, 4}};
  for (const auto& c : cases) {
    int min_log2, max_log2;
    zq5_get_tile_n_bits(pixels_to_mi(c.width), min_log2, max_log2);
    EXPECT_EQ(min_log2, c.min_log2) << c.width;
    EXPECT_EQ(max_log2, c.max_log2) << c.width;
  }
}

TEST_F(FrameLayoutTest, TilesCoverTheFrameAndTrailingOnesMayBeEmpty) {
  // Bounds are in 8-pixel units. Each tile takes the block count divided by the tile count,
  // rounded up, and its ends are clamped to the frame. 288 pixels make 36 units or 5 blocks; four
  // tiles get 2 blocks each, so the bounds 48 and 64 both become 36 and the last tile is empty.
  const struct {
    int pixels, log2_tiles;
    std::vector<int> bounds;
  } cases[] = {
      {1080, 1, {0, 72, 135}},
      {288, 2, {0, 16, 32, 36, 36}},
      {2056, 3, {0, 40, 80, 120, 160, 200, 240, 257, 257}},
      {4160, 4, {0, 40, 80, 120, 160, 200, 240, 280, 320, 360, 400, 440, 480, 520, 520, 520, 520}},
  };
  for (const auto& c : cases) {
    zq5_set_mb_mi(cm_, c.pixels, c.pixels);
    cm_.log2_tile_cols = cm_.log2_tile_rows = c.log2_tiles;
    zq5_set_tile_layout(cm_);
    // This must stop the test on a mismatch, because the loop below indexes bounds up to
    // tile_cols.
    ASSERT_EQ(cm_.tile_cols + 1u, c.bounds.size());
    for (int i = 0; i < cm_.tile_cols; ++i) {
      TileGeometry tile;
      zq5_tile_init(tile, cm_, i, i);
      const std::pair expected(c.bounds[i], c.bounds[i + 1]);
      EXPECT_EQ(std::pair(tile.mi_col_start, tile.mi_col_end), expected) << c.pixels;
      EXPECT_EQ(std::pair(tile.mi_row_start, tile.mi_row_end), expected) << c.pixels;
    }
  }
}

TEST_F(FrameLayoutTest, ATileClearsOnlyItsOwnAboveContexts) {
  // 65 pixels need 9 units, which round up to 16 for whole 64-pixel blocks; hence the 32 luma
  // entries, two per unit, and 16 partition entries.
  ASSERT_EQ(zq5_alloc_context_buffers(cm_, 65, 8), 0);
  cm_.subsampling_x = 1;
  std::memset(cm_.above_context[0], 1, 32);
  std::memset(cm_.above_context[1], 1, 32);
  std::memset(cm_.above_partition_context, 1, 16);
  const auto clear_and_expect = [&](TileGeometry tile, int first_mi, int end_mi) {
    zq5_clear_above_contexts(cm_, tile);
    for (int mi = 0; mi < 16; ++mi) {
      const int expected = mi < first_mi || mi >= end_mi;
      EXPECT_EQ(cm_.above_context[0][2 * mi + 1], expected) << mi;
      EXPECT_EQ(cm_.above_context[1][mi], expected) << mi;
      EXPECT_EQ(cm_.above_partition_context[mi], expected) << mi;
    }
  };
  // An empty tile starting at the frame edge must clear nothing. It runs first, while all entries
  // are still 1; the next tile covers only unit 8 but clears up to the block end at 16.
  clear_and_expect({0, 1, 9, 9}, 0, 0);
  clear_and_expect({0, 1, 8, 9}, 8, 16);
}

TEST_F(FrameLayoutTest, FailedAllocationLeavesNothingAndTheNextStartsAfresh) {
  ASSERT_EQ(zq5_alloc_context_buffers(cm_, 64, 64), 0);
  // 2000 pixels are 250 units each way, and 250 x 250 = 62500 already exceeds the hook's limit.
  EXPECT_EQ(zq5_alloc_context_buffers(cm_, 2000, 2000), 1);
  EXPECT_EQ(cm_.mi_cols, 0);
  EXPECT_EQ(cm_.last_frame_seg_map, nullptr);
  EXPECT_EQ(cm_.above_partition_context, nullptr);

  ASSERT_EQ(zq5_alloc_context_buffers(cm_, 1, 1), 0);
  // 81 is 9 x 9 for a frame of a single unit. Seeing it here shows the hook was called again,
  // though the refused request had recorded a larger capacity.
  EXPECT_EQ(cm_.mi_capacity, 81);
  EXPECT_NE(cm_.last_frame_seg_map, nullptr);
  EXPECT_NE(cm_.above_partition_context, nullptr);
}

TEST_F(FrameLayoutTest, SegmentPredictionIgnoresUnitsOutsideTheFrame) {
  zq5_set_mb_mi(cm_, 24, 24);
  // The map is 3 x 3 and a 16x16 block covers 2 x 2 units, of which the lowest id wins. At row 0,
  // column 2 only 5 and 3 lie inside; reading past the row end would pick up a 0.
  const uint8_t map[] = {0, 0, 5, 0, 0, 3, 0, 0, 6};
  EXPECT_EQ(zq5_get_segment_id(cm_, map, BSZ_16X16, 0, 2), 3);
  EXPECT_EQ(zq5_get_segment_id(cm_, map, BSZ_16X16, 2, 2), 6);
}

TEST(RefScaleTest, FactorsAndLimits) {
  const struct {
    int ref_width, ref_height, x_scale, y_step;
    ConvolveFn whole_pixel, fractional_y;
  } cases[] = {
      {160, 160, 16384, 16, vek_convolve_copy_sse2, vek_convolve8_vert},
      {320, 160, 32768, 16, vek_convolve8_horiz, vek_convolve8},
      {160, 240, 16384, 24, vek_convolve8_vert, vek_convolve8_vert},
      {10, 10, 1024, 1, vek_convolve8, vek_convolve8},
      {321, 160, kRefScaleInvalid, 0, nullptr, nullptr},
      {160, 9, kRefScaleInvalid, 0, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ref_width << "x" << c.ref_height);
    RefScale scale{};
    zq5_setup_scale_factors_for_frame(scale, c.ref_width, c.ref_height, 160, 160);
    EXPECT_EQ(scale.x_scale, c.x_scale);
    EXPECT_EQ(scale.y_step, c.y_step);
    EXPECT_EQ(scale.predict[0][0][0], c.whole_pixel);
    EXPECT_EQ(scale.predict[0][1][0], c.fractional_y);
  }
}

TEST(InternalFrameBufferTest, RunsOutAndReusesWhatIsReleased) {
  InternalFrameBufferList list{};
  ASSERT_EQ(zq5_alloc_internal_frame_buffers(list), 0);
  CodecFrameBuffer buffers[kInternalFrameBuffers];
  for (CodecFrameBuffer& fb : buffers) ASSERT_EQ(zq5_get_frame_buffer(&list, 100, &fb), 0);
  CodecFrameBuffer fb;
  EXPECT_EQ(zq5_get_frame_buffer(&list, 100, &fb), -1);

  // The mark identifies the memory: with every other buffer taken, the 50-byte request can only
  // get this one, and it fits without reallocation.
  buffers[5].data[0] = 7;
  zq5_release_frame_buffer(&list, &buffers[5]);
  ASSERT_EQ(zq5_get_frame_buffer(&list, 50, &fb), 0);
  EXPECT_EQ(fb.data[0], 7);

  zq5_release_frame_buffer(&list, &fb);
  // 200 bytes exceed the 100 held, so the buffer is replaced by a zeroed one and the mark
  // disappears.
  ASSERT_EQ(zq5_get_frame_buffer(&list, 200, &fb), 0);
  EXPECT_EQ(fb.size, 200u);
  EXPECT_EQ(fb.data[0], 0);
  zq5_free_internal_frame_buffers(list);
}

}  // namespace
