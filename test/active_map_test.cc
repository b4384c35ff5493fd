// Switching an active map on and off in mid-stream keeps encoder and decoder in step.
#include <gtest/gtest.h>

#include <cstdint>

#include "test/clips.h"
#include "test/codec_factory.h"

namespace libvek_test {
namespace {

// The clip's 208x144 pixels in macroblocks.
constexpr unsigned kMapRows = 9;
constexpr unsigned kMapCols = 13;

class ActiveMapTest : public EncoderTest, public CodecTestWith2Params<TestMode, int> {
 protected:
  // Element 0 of the parameter is the codec factory, which the base class takes; 1 is the mode and
  // 2 the speed.
  ActiveMapTest() : EncoderTest(std::get<0>(GetParam())) {}

  void SetUp() override {
    InitializeConfig();
    SetMode(std::get<1>(GetParam()));
  }

  void PreEncodeFrameHook(VideoSource* video, Encoder* encoder) override {
    // Frames 0 to 2 are coded without a map, 3 to 14 with it and the rest without again, so both
    // transitions occur in one stream.
    if (video->frame() == 1) {
      encoder->Control(ZQ5_ENC_SET_CPU_USED, cpu_used_);
    } else if (video->frame() == 3) {
      // The array below is laid out for exactly this grid, so a clip of another size must stop
      // here.
      ASSERT_EQ(kMapCols, (video->img()->d_w + 15) / 16);
      ASSERT_EQ(kMapRows, (video->img()->d_h + 15) / 16);
      // Row by row, 1 for active. Solid areas and isolated macroblocks both occur, so active and
      // inactive ones meet along many edges.
      uint8_t active[kMapRows * kMapCols] = {
          1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0,  //
          1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0,  //
          1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0,  //
          1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0,  //
          0, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 1, 1,  //
          0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1,  //
          0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1,  //
          0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1,  //
          1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0,  //
      };
      vek_active_map map = {active, kMapRows, kMapCols};
      encoder->Control(ZQ5_ENC_SET_ACTIVE_MAP, &map);
    } else if (video->frame() == 15) {
      // A null map pointer switches the map off; the dimensions still match the frame.
      vek_active_map no_map = {nullptr, kMapRows, kMapCols};
      encoder->Control(ZQ5_ENC_SET_ACTIVE_MAP, &no_map);
    }
  }

  void DoTest() {
    cfg_.g_lag_in_frames = 0;
    cfg_.rc_target_bitrate = 400;
    cfg_.rc_resize_allowed = 0;
    cfg_.rc_end_usage = VEK_CBR;
    // Keeps periodic key frames out of this short run.
    cfg_.kf_max_dist = 90000;
    I420VideoSource video = odd_size_clip(20);
    ASSERT_NO_FATAL_FAILURE(RunLoop(&video));
  }

  const int cpu_used_ = std::get<2>(GetParam());
};

TEST_P(ActiveMapTest, Test) { DoTest(); }

class ActiveMapTestLarge : public ActiveMapTest {};

TEST_P(ActiveMapTestLarge, Test) { DoTest(); }

// testing::Range leaves out its end, so this suite runs speeds 5 to 8 and the large one 0 to 4,
// with no overlap.
ZQ5_INSTANTIATE_TEST_SUITE(ActiveMapTest, testing::Values(kModeRealtime), testing::Range(5, 9));
ZQ5_INSTANTIATE_TEST_SUITE(ActiveMapTestLarge, testing::Values(kModeRealtime),
                           testing::Range(0, 5));

}  // namespace
}  // namespace libvek_test
