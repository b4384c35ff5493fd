// A forced key frame comes out as one, although the lookahead holds it back for alt-ref frames.
#include <gtest/gtest.h>

#include "test/clips.h"
#include "test/codec_factory.h"

namespace libvek_test {
namespace {

constexpr unsigned kLags[] = {3, 15, 25};

class AltRefForcedKeyTestLarge : public EncoderTest, public CodecTestWith2Params<TestMode, int> {
 protected:
  AltRefForcedKeyTestLarge() : EncoderTest(std::get<0>(GetParam())) {}

  void SetUp() override {
    InitializeConfig();
    SetMode(encoding_mode_);
    cfg_.rc_end_usage = VEK_VBR;
    cfg_.g_threads = 0;
  }

  void PreEncodeFrameHook(VideoSource* video, Encoder* encoder) override {
    if (video->frame() == 0) {
      encoder->Control(ZQ5_ENC_SET_CPU_USED, cpu_used_);
      encoder->Control(ZQ5_ENC_SET_AUTO_ALT_REF, 1);
      encoder->Control(ZQ5_ENC_SET_TILE_COLUMNS, 6);
    }
    frame_flags_ = video->frame() == forced_key_frame_ ? VEK_ENC_FORCE_KEY_FRAME : 0;
  }

  // Each packet shows one frame, so packets are numbered like the source's frames.
  void FramePktHook(const vek_codec_cx_pkt* pkt) override {
    if (packet_count_ == forced_key_frame_) {
      ASSERT_TRUE(pkt->data.frame.flags & VEK_FRAME_IS_KEY)
          << "Frame #" << packet_count_ << " isn't a keyframe!";
    }
    ++packet_count_;
  }

  void ForceKeyFrame(unsigned frame, unsigned lag) {
    SCOPED_TRACE(testing::Message() << "lag " << lag);
    forced_key_frame_ = frame;
    packet_count_ = 0;
    cfg_.g_lag_in_frames = lag;
    I420VideoSource video = collage_clip(30);
    ASSERT_NO_FATAL_FAILURE(RunLoop(&video));
    ASSERT_GT(packet_count_, forced_key_frame_) << "The forced frame never arrived";
  }

  const TestMode encoding_mode_ = std::get<1>(GetParam());
  const int cpu_used_ = std::get<2>(GetParam());
  unsigned forced_key_frame_ = 1;
  unsigned packet_count_ = 0;
};

TEST_P(AltRefForcedKeyTestLarge, Frame1IsKey) {
  for (const unsigned lag : kLags) ASSERT_NO_FATAL_FAILURE(ForceKeyFrame(1, lag));
}

// The forced frame is the one that fills the lookahead.
TEST_P(AltRefForcedKeyTestLarge, ForcedFrameIsKey) {
  for (const unsigned lag : kLags) ASSERT_NO_FATAL_FAILURE(ForceKeyFrame(lag - 1, lag));
}

ZQ5_INSTANTIATE_TEST_SUITE(AltRefForcedKeyTestLarge, testing::Values(kModeGoodOnePass),
                           testing::Range(0, 9));

}  // namespace
}  // namespace libvek_test
