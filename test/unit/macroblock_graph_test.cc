/*
 * Tests the per-macroblock statistics and the segmentation that zq5_update_mbgraph_stats derives
 * from queued pictures. The fixture queues four synthetic pictures, takes the first as the source
 * and claims a frame buffer. A test may then make that picture the golden reference or change the
 * group length, before it calls the function once. The results are read back from the encoder
 * instance, which is new for each test because gtest builds a fresh fixture.
 */
#include "encoder/macroblock_graph.h"

#include <gtest/gtest.h>

#include <climits>

#include "encoder/frame_size.h"
#include "encoder/references.h"
#include "test/unit/queued_encoder.h"

using namespace vek;

namespace libvek_test {
namespace {

// The last macroblock column and row are half outside the frame.
constexpr int kWidth = 88;
constexpr int kHeight = 56;
constexpr int kQueued = 4;

// Macroblock (0, 0) is flat. Columns 2 and 3 move right by 2 pixels a frame; the rest stands still.
int scene(int time, int x, int y) {
  if (x < 16 && y < 16) return 128;
  // At time 0 the shift is nil, so the first picture has no seam at columns 32 and 64.
  return rolling_texture(x >= 32 && x < 64 ? x - 2 * time : x, y);
}

class MacroblockGraphTest : public ::testing::Test {
 protected:
  MacroblockGraphTest() {
    for (int time = 0; time < kQueued; ++time) {
      encoder_.push([=](int, int x, int y) { return scene(time, x, y); });
    }
    cpi_.source = &zq5_lookahead_peek(*cpi_.lookahead, 0)->picture;
    // The group must be shorter than the queue: 3 against 4 pictures gives statistics, 4 against 4
    // gives none.
    cpi_.rc.frames_to_golden_update = kQueued - 1;
    start_frame();
  }

  void start_frame() {
    claim_new_frame(cpi_);
    set_frame_size(cpi_);
  }

  void make_first_picture_golden() {
    CommonState& cm = cpi_.cm;
    vek_yv12_copy_frame_c(*cpi_.source, new_frame_buffer(cm));
    zq5_assign_frame(*cm.pool, cm.slot_map[slot_of(cpi_, RF_GOLDEN)], cm.new_frame_index);
    // The buffer claimed before now serves as the golden reference, so the frame to be coded needs
    // another.
    start_frame();
  }

  const MacroblockStats& stats(int frame, int mb_row, int mb_col) const {
    return cpi_.mbgraph_stats[frame][mb_row * cpi_.cm.mb_cols + mb_col];
  }

  void expect_moving_columns_segmented() const {
    const CommonState& cm = cpi_.cm;
    for (int i = 0; i < cm.mi_rows * cm.mi_cols; ++i) {
      const int mi_col = i % cm.mi_cols;
      // Units are 8 pixels wide, so columns 4 to 7 are pixels 32 to 63. That leaves 7 of the 11
      // columns still, and 700 / 11 gives 63 percent.
      ASSERT_EQ(cpi_.segmentation_map[i], mi_col / 4 == 1 ? kMovingSegment : kStaticSegment)
          << "unit " << i;
    }
    EXPECT_EQ(cpi_.static_mb_percent, 100 * 7 / 11);
    EXPECT_TRUE(cm.seg.enabled && cm.seg.update_map);
  }

  QueuedEncoder encoder_{kWidth, kHeight};
  EncoderInstance& cpi_ = encoder_.instance();
};

TEST_F(MacroblockGraphTest, MeasuresMotionAndSegmentsStillMacroblocks) {
  make_first_picture_golden();
  zq5_update_mbgraph_stats(cpi_);
  ASSERT_EQ(cpi_.mbgraph_frames, kQueued);
  expect_moving_columns_segmented();

  const MacroblockStats& flat = stats(2, 0, 0);
  EXPECT_EQ(flat.ref[RF_INTRA].error, 1);
  EXPECT_EQ(flat.ref[RF_INTRA].mode, PM_DC);

  const MacroblockStats& moving = stats(2, 1, 3);
  EXPECT_EQ(moving.ref[RF_GOLDEN].error, 0);
  // By time 2 the texture has moved 4 pixels right, so the vector back to time 0 points 4 pixels
  // left, in eighth pels.
  EXPECT_EQ(moving.ref[RF_GOLDEN].mv, make_mv(0, -4 * 8));
  EXPECT_GT(moving.ref[RF_ALTREF].error, 1000);
}

TEST_F(MacroblockGraphTest, DecidesWithoutAGoldenFrame) {
  zq5_update_mbgraph_stats(cpi_);
  // INT_MAX stands for a reference that was not measured; the segments must come out the same
  // without it.
  EXPECT_EQ(stats(1, 1, 1).ref[RF_GOLDEN].error, INT_MAX);
  expect_moving_columns_segmented();
}

TEST_F(MacroblockGraphTest, NeedsALookaheadThatReachesPastTheGroup) {
  cpi_.rc.frames_to_golden_update = kQueued;
  zq5_update_mbgraph_stats(cpi_);
  EXPECT_EQ(cpi_.mbgraph_frames, 0);
  EXPECT_FALSE(cpi_.cm.seg.enabled);
}

}  // namespace
}  // namespace libvek_test
