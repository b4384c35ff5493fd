// Superblocks that lie partly outside the picture, with motion across its edges.
#include <gtest/gtest.h>

#include "test/clips.h"
#include "test/codec_factory.h"

namespace libvek_test {
namespace {

class BordersTest : public EncoderTest, public CodecTestWithParam<TestMode> {
 protected:
  BordersTest() : EncoderTest(std::get<0>(GetParam())) {}

  void SetUp() override {
    InitializeConfig();
    SetMode(std::get<1>(GetParam()));
  }

  void PreEncodeFrameHook(VideoSource* video, Encoder* encoder) override {
    if (video->frame() != 1) return;
    encoder->Control(ZQ5_ENC_SET_CPU_USED, 1);
    enable_filtered_alt_ref(encoder);
  }

  void EncodeAtRate(unsigned bitrate) {
    cfg_.g_lag_in_frames = 25;
    cfg_.rc_2pass_section_min_pct = 5;
    cfg_.rc_2pass_section_max_pct = 2000;
    cfg_.rc_target_bitrate = bitrate;
    I420VideoSource video = odd_size_clip(40);
    ASSERT_NO_FATAL_FAILURE(RunLoop(&video));
  }
};

// Fine quantizers favour small blocks at the edges.
TEST_P(BordersTest, TestEncodeHighBitrate) {
  cfg_.rc_max_quantizer = 10;
  EncodeAtRate(2000);
}

// Coarse ones favour large blocks, which reach beyond them.
TEST_P(BordersTest, TestLowBitrate) {
  cfg_.rc_min_quantizer = 40;
  EncodeAtRate(200);
}

ZQ5_INSTANTIATE_TEST_SUITE(BordersTest, testing::Values(kModeGoodTwoPass));

}  // namespace
}  // namespace libvek_test
