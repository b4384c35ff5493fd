// Lossless coding, asked for through the quantizer range or through its own control.
#include <gtest/gtest.h>

#include "test/clips.h"
#include "test/codec_factory.h"
#include "test/psnr_tally.h"

namespace libvek_test {
namespace {

// Encodes five frames per test and requires the tally of the PSNR packets to report them lossless.
// ExpectLossless fills in the settings and starts RunLoop, whose hooks clear the tally at each
// pass, add each packet and, if the quantizer range is not 0 to 0, switch lossless coding on by
// control.
constexpr unsigned kFrames = 5;

class LosslessTestLarge : public EncoderTest, public CodecTestWithParam<TestMode> {
 protected:
  LosslessTestLarge() : EncoderTest(std::get<0>(GetParam())) {}

  void SetUp() override {
    InitializeConfig();
    SetMode(encoding_mode_);
  }

  // Clearing here keeps packets of an earlier pass out of the count that is held against kFrames.
  void BeginPassHook(unsigned) override { psnr_ = {}; }
  void PSNRPktHook(const vek_codec_cx_pkt* pkt) override { psnr_.Add(pkt); }

  // The control still reaches frame 0, which is waiting in the lookahead.
  void PreEncodeFrameHook(VideoSource* video, Encoder* encoder) override {
    const bool range_is_lossy = cfg_.rc_min_quantizer != 0 || cfg_.rc_max_quantizer != 0;
    if (video->frame() == 1 && range_is_lossy) encoder->Control(ZQ5_ENC_SET_LOSSLESS, 1);
  }

  void ExpectLossless(VideoSource&& video, unsigned min_quantizer, unsigned max_quantizer) {
    cfg_.rc_target_bitrate = 2000;
    // A lag of 25 exceeds the five frames, so frame 0 is still uncoded when the hook acts at frame
    // 1.
    cfg_.g_lag_in_frames = 25;
    cfg_.rc_min_quantizer = min_quantizer;
    cfg_.rc_max_quantizer = max_quantizer;
    // Asks for the PSNR packets that feed psnr_.
    init_flags_ = VEK_INIT_MEASURE_PSNR;
    ASSERT_NO_FATAL_FAILURE(RunLoop(&video));
    psnr_.ExpectLossless(kFrames);
  }

  const TestMode encoding_mode_ = std::get<1>(GetParam());
  PsnrTally psnr_;
};

TEST_P(LosslessTestLarge, TestLossLessEncoding) {
  ExpectLossless(collage_clip(kFrames, kUnevenTimebase), 0, 0);
}

TEST_P(LosslessTestLarge, TestLossLessEncoding444) {
  cfg_.g_profile = 1;
  ExpectLossless(traffic_clip(kFrames), 0, 0);
}

TEST_P(LosslessTestLarge, TestLossLessEncodingCtrl) {
  ExpectLossless(collage_clip(kFrames, kUnevenTimebase), 10, 20);
}

ZQ5_INSTANTIATE_TEST_SUITE(LosslessTestLarge, testing::Values(kModeGoodOnePass, kModeGoodTwoPass));

}  // namespace
}  // namespace libvek_test
