// An active map rebuilt for every frame from the macroblocks that changed, as screen sharing would
// do, together with cyclic refresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "test/codec_factory.h"
#include "test/image_planes.h"
#include "test/y4m_video_source.h"

namespace libvek_test {
namespace {

constexpr unsigned kMacroblockSize = 16;

// Rounds up, so a partly covered macroblock counts: 35 pixels give 3.
unsigned macroblocks(unsigned pixels) { return (pixels + kMacroblockSize - 1) / kMacroblockSize; }

// One byte per macroblock: 1 where a sample of any plane differs.
std::vector<uint8_t> changed_macroblocks(const vek_image& current, const vek_image& previous) {
  const unsigned mb_cols = macroblocks(current.d_w);
  std::vector<uint8_t> changed(macroblocks(current.d_h) * mb_cols);
  for (int plane = 0; plane < kImagePlanes; ++plane) {
    // Chroma samples are mapped to the same macroblocks as luma by shrinking the block: with a
    // shift of 1 it spans 8 samples. Both images must have the same size and subsampling, since
    // only those of `current` are consulted.
    const unsigned mb_width = kMacroblockSize >> (plane ? current.x_chroma_shift : 0);
    const unsigned mb_height = kMacroblockSize >> (plane ? current.y_chroma_shift : 0);
    for (unsigned y = 0; y < plane_height(current, plane); ++y) {
      const auto now = plane_row(current, plane, y);
      const auto before = plane_row(previous, plane, y);
      for (unsigned x = 0; x < now.size(); ++x) {
        // The division by the block height must come before the multiplication by the columns.
        // With 8x8 chroma blocks, the sample at x 20, y 9 belongs to row 1, column 2, so entry
        // `mb_cols` + 2 is set.
        if (now[x] != before[x]) changed[y / mb_height * mb_cols + x / mb_width] = 1;
      }
    }
  }
  return changed;
}

class ActiveMapRefreshTest : public EncoderTest, public CodecTestWith2Params<TestMode, int> {
 protected:
  ActiveMapRefreshTest() : EncoderTest(std::get<0>(GetParam())) {}

  void SetUp() override {
    InitializeConfig();
    SetMode(std::get<1>(GetParam()));
  }

  void PreEncodeFrameHook(VideoSource* video, Encoder* encoder) override {
    if (video->frame() == 1) {
      encoder->Control(ZQ5_ENC_SET_CPU_USED, cpu_used_);
      encoder->Control(ZQ5_ENC_SET_AQ_MODE, AQ_CYCLIC_REFRESH);
    } else if (video->frame() >= 2 && video->img()) {
      // The holder starts on frame 0 and first moves at frame 2, to frame 1. One step per encoded
      // frame then keeps it exactly one behind, so this must run once for each frame from 2 on.
      holder_source_->Next();
      const vek_image* previous = holder_source_->img();
      ASSERT_NE(previous, nullptr);
      SendChangeMap(*video->img(), *previous, encoder);
    }
  }

  static void SendChangeMap(const vek_image& current, const vek_image& previous, Encoder* encoder) {
    std::vector<uint8_t> active = changed_macroblocks(current, previous);
    // A map that is all 0 or all 1 would not exercise the mix of skipped and coded macroblocks, so
    // such a clip fails the test instead of passing it emptily.
    ASSERT_NE(0, std::ranges::count(active, 0)) << "The clip must have static macroblocks";
    ASSERT_NE(0, std::ranges::count(active, 1)) << "The clip must have changing macroblocks";
    // The map only points into `active`, which stays alive until the control call has returned.
    vek_active_map map = {active.data(), macroblocks(current.d_h), macroblocks(current.d_w)};
    encoder->Control(ZQ5_ENC_SET_ACTIVE_MAP, &map);
  }

  const int cpu_used_ = std::get<2>(GetParam());
  Y4mVideoSource* holder_source_ = nullptr;  // The same clip, one frame behind. Not owned.
};

TEST_P(ActiveMapRefreshTest, Test) {
  // Without lookahead, the map set in the hook belongs to the frame that is encoded next.
  cfg_.g_lag_in_frames = 0;
  cfg_.g_profile = 1;
  cfg_.rc_target_bitrate = 600;
  cfg_.rc_resize_allowed = 0;
  cfg_.rc_min_quantizer = 8;
  cfg_.rc_max_quantizer = 30;
  cfg_.rc_end_usage = VEK_CBR;
  cfg_.kf_max_dist = 90000;

  Y4mVideoSource video("scrolling_text.y4m", 0, 10);
  Y4mVideoSource holder("scrolling_text.y4m", 0, 10);
  ASSERT_NO_FATAL_FAILURE(holder.Begin());
  // Must be set before the loop runs, because the hook dereferences it from frame 2 on. The holder
  // is a local that outlives the loop.
  holder_source_ = &holder;
  ASSERT_NO_FATAL_FAILURE(RunLoop(&video));
}

ZQ5_INSTANTIATE_TEST_SUITE(ActiveMapRefreshTest, testing::Values(kModeRealtime),
                           testing::Values(5));

}  // namespace
}  // namespace libvek_test
