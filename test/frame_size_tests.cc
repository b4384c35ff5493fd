// The extremes of the frame size.
#include <gtest/gtest.h>

#include <utility>

#include "test/codec_factory.h"
#include "test/video_source.h"

namespace libvek_test {
namespace {

// Requires the encoder to refuse a width or height of 0 or 65536, and to encode noise at 4096x4096
// and at 1x1. EncodeNoise runs the loop, which calls the hooks to set controls and to check each
// decode result against expected_res_.
class ZQ5FrameSizeTestsLarge : public EncoderTest, public testing::Test {
 protected:
  ZQ5FrameSizeTestsLarge() : EncoderTest(&kZQ5) {}

  void SetUp() override {
    InitializeConfig();
    SetMode(kModeRealtime);
  }

  void PreEncodeFrameHook(VideoSource* video, Encoder* encoder) override {
    if (video->frame() != 1) return;
    encoder->Control(ZQ5_ENC_SET_CPU_USED, 7);
    enable_filtered_alt_ref(encoder);
  }

  bool HandleDecodeResult(vek_codec_err_t res_dec, Decoder* decoder) override {
    EXPECT_EQ(expected_res_, res_dec) << decoder->DecodeError();
    // Turns false once anything in the test has failed, not just this decode.
    return !HasFailure();
  }

  void EncodeNoise(unsigned width, unsigned height) {
    RandomVideoSource video;
    video.SetSize(width, height);
    video.SetLimit(2);
    ASSERT_NO_FATAL_FAILURE(RunLoop(&video));
  }

  vek_codec_err_t expected_res_ = VEK_CODEC_OK;
};

TEST_F(ZQ5FrameSizeTestsLarge, TestInvalidSizes) {
  // 65536 is one more than 16 bits hold. Each bad value is paired with 64, so it alone must cause
  // the refusal.
  constexpr std::pair<unsigned, unsigned> kSizes[] = {{0, 64}, {64, 0}, {65536, 64}, {64, 65536}};
  for (const auto& [width, height] : kSizes) {
    cfg_.g_w = width;
    cfg_.g_h = height;
    CodecContext encoder = {};
    EXPECT_EQ(VEK_CODEC_INVALID_PARAM,
              vek_codec_enc_init_ver(&encoder, vek_codec_zq5_cx(), &cfg_, 0, VEK_ENC_INIT_VERSION))
        << width << "x" << height;
    vek_codec_destroy(&encoder);
  }
}

TEST_F(ZQ5FrameSizeTestsLarge, ValidSizes) { EncodeNoise(4096, 4096); }
TEST_F(ZQ5FrameSizeTestsLarge, OneByOneVideo) { EncodeNoise(1, 1); }

}  // namespace
}  // namespace libvek_test
