// Every adaptive-quantization mode yields a stream that decodes to the encoder's reconstruction.
#include <gtest/gtest.h>

#include "test/clips.h"
#include "test/codec_factory.h"

namespace libvek_test {
namespace {

// Encodes a clip through the base class's run loop once per test, with the codec, the mode and the
// speed taken from the test parameter. SetUp fills cfg_ first, so a test body may then override
// single fields. The body must also store aq_mode_ before RunLoop, since PreEncodeFrameHook hands
// it to the encoder during the run.
class AqSegmentTest : public EncoderTest, public CodecTestWith2Params<TestMode, int> {
 protected:
  AqSegmentTest() : EncoderTest(std::get<0>(GetParam())) {}

  void SetUp() override {
    InitializeConfig();
    SetMode(std::get<1>(GetParam()));
  }

  void PreEncodeFrameHook(VideoSource* video, Encoder* encoder) override {
    // The controls go out at frame number 1 alone; at other frames the hook leaves the encoder as
    // it is.
    if (video->frame() != 1) return;
    encoder->Control(ZQ5_ENC_SET_CPU_USED, cpu_used_);
    encoder->Control(ZQ5_ENC_SET_AQ_MODE, aq_mode_);
    encoder->Control(ZQ5_ENC_SET_MAX_INTRA_BITRATE_PCT, 100);
  }

  void DoTest(AqMode aq_mode) {
    aq_mode_ = aq_mode;
    cfg_.kf_max_dist = 12;
    cfg_.rc_min_quantizer = 8;
    cfg_.rc_max_quantizer = 56;
    cfg_.rc_end_usage = VEK_CBR;
    cfg_.g_lag_in_frames = 6;
    cfg_.rc_buffer_initial_ms = 500;
    cfg_.rc_buffer_optimal_ms = 500;
    cfg_.rc_buffer_ms = 1000;
    cfg_.rc_target_bitrate = 300;
    I420VideoSource video = collage_clip(15);
    ASSERT_NO_FATAL_FAILURE(RunLoop(&video));
  }

  const int cpu_used_ = std::get<2>(GetParam());
  AqMode aq_mode_ = AQ_NONE;
};

TEST_P(AqSegmentTest, TestNoMisMatchAQ1) { DoTest(AQ_VARIANCE); }
TEST_P(AqSegmentTest, TestNoMisMatchAQ2) { DoTest(AQ_COMPLEXITY); }
TEST_P(AqSegmentTest, TestNoMisMatchAQ3) { DoTest(AQ_CYCLIC_REFRESH); }

TEST_P(AqSegmentTest, TestNoMisMatchAQ4) {
  // This test bypasses DoTest, so apart from the rate mode, cfg_ stays as SetUp left it.
  cfg_.rc_end_usage = VEK_CQ;
  aq_mode_ = AQ_DELTA_Q;
  I420VideoSource video = collage_clip(100);
  ASSERT_NO_FATAL_FAILURE(RunLoop(&video));
}

// Adds nothing to its base but a suite name, under which the slower speeds 3 and 4 are
// instantiated; Range(5, 9) above covers 5 to 8.
class AqSegmentTestLarge : public AqSegmentTest {};

TEST_P(AqSegmentTestLarge, TestNoMisMatchAQ1) { DoTest(AQ_VARIANCE); }
TEST_P(AqSegmentTestLarge, TestNoMisMatchAQ2) { DoTest(AQ_COMPLEXITY); }
TEST_P(AqSegmentTestLarge, TestNoMisMatchAQ3) { DoTest(AQ_CYCLIC_REFRESH); }

ZQ5_INSTANTIATE_TEST_SUITE(AqSegmentTest, testing::Values(kModeRealtime, kModeGoodOnePass),
                           testing::Range(5, 9));
ZQ5_INSTANTIATE_TEST_SUITE(AqSegmentTestLarge, testing::Values(kModeRealtime, kModeGoodOnePass),
                           testing::Values(3, 4));

}  // namespace
}  // namespace libvek_test
