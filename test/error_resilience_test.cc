// Error resilience costs little quality, and lets a decoder miss frames that refresh no reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <vector>

#include "test/clips.h"
#include "test/codec_factory.h"
#include "test/psnr_tally.h"

namespace libvek_test {
namespace {

// A frame coded with these flags leaves the last, golden and alt-ref buffers as they were, so
// later frames do not predict from it.
constexpr vek_enc_frame_flags kRefreshNothing =
    VEK_ENC_NO_UPD_LAST | VEK_ENC_NO_UPD_GOLDEN | VEK_ENC_NO_UPD_ALTREF;

class ErrorResilienceTestLarge : public EncoderTest, public CodecTestWithParam<TestMode> {
 protected:
  ErrorResilienceTestLarge() : EncoderTest(std::get<0>(GetParam())) {}

  void SetUp() override {
    InitializeConfig();
    SetMode(encoding_mode_);
    init_flags_ = VEK_INIT_MEASURE_PSNR;
  }

  void BeginPassHook(unsigned) override {
    // A test may call RunLoop twice; the reset keeps the second average free of the first run.
    psnr_ = {};
    mismatch_count_ = 0;
  }

  void PSNRPktHook(const vek_codec_cx_pkt* pkt) override { psnr_.Add(pkt); }

  void PreEncodeFrameHook(VideoSource* video) override {
    // `frame_flags_` persists between calls, so the bits must be cleared or every frame after a
    // droppable one would be droppable too.
    frame_flags_ &= ~kRefreshNothing;
    if (!Listed(droppable_frames_, video->frame())) return;
    std::cout << "Encoding droppable frame: " << video->frame() << "\n";
    frame_flags_ |= kRefreshNothing;
  }

  // Step tallies the PSNR packet before it asks here. For frame 5 six packets have been counted,
  // and 6 - 1 gives 5.
  bool DoDecode() const override {
    // A frame's PSNR packet precedes its data.
    const unsigned frame = psnr_.frames - 1;
    if (!Listed(error_frames_, frame)) return true;
    std::cout << "             Skipping decoding frame: " << frame << "\n";
    return false;
  }

  void MismatchHook(const vek_image* img_enc, const vek_image* img_dec) override {
    ++mismatch_count_;
    EncoderTest::MismatchHook(img_enc, img_dec);
  }

  unsigned GetMismatchFrames() const { return mismatch_count_; }

  // The lists do not apply to a first pass.
  bool Listed(const std::vector<unsigned>& frames, unsigned frame) const {
    return cfg_.g_pass != VEK_RC_FIRST_PASS && std::ranges::count(frames, frame) != 0;
  }

  const TestMode encoding_mode_ = std::get<1>(GetParam());
  PsnrTally psnr_;
  std::vector<unsigned> error_frames_;      // Withheld from the decoder.
  std::vector<unsigned> droppable_frames_;  // Coded without refreshing any reference.
  unsigned mismatch_count_ = 0;
};

TEST_P(ErrorResilienceTestLarge, OnVersusOff) {
  cfg_.rc_target_bitrate = 2000;
  cfg_.g_lag_in_frames = 10;
  I420VideoSource video = collage_clip(30, kUnevenTimebase);

  cfg_.g_resilience_flags = 0;
  ASSERT_NO_FATAL_FAILURE(RunLoop(&video));
  const double psnr_resilience_off = psnr_.Average();
  EXPECT_GT(psnr_resilience_off, 25.0);

  cfg_.g_resilience_flags = 1;
  // The same source serves again because every pass calls Begin.
  ASSERT_NO_FATAL_FAILURE(RunLoop(&video));
  const double psnr_resilience_on = psnr_.Average();
  EXPECT_GT(psnr_resilience_on, 25.0);

  // EXPECT_GT does not stop the test, so a zero could reach the division. Averages of 40 without
  // and 38 with resilience give 0.95, which is accepted.
  if (psnr_resilience_off > 0.0) {
    const double psnr_ratio = psnr_resilience_on / psnr_resilience_off;
    EXPECT_GE(psnr_ratio, 0.9);
    EXPECT_LE(psnr_ratio, 1.1);
  }
}

TEST_P(ErrorResilienceTestLarge, DropFramesWithoutRecovery) {
  cfg_.rc_target_bitrate = 500;
  cfg_.g_lag_in_frames = 0;  // Frame flags act on the frame that is coded next.
  cfg_.g_resilience_flags = 1;
  cfg_.kf_mode = VEK_KF_DISABLED;  // No key frame may hide a drift.
  // The withheld frames are exactly those that refresh nothing, including nine in a row from 22 to
  // 30. A withheld packet triggers no comparison; the next decoded one, such as frame 6 after 5,
  // does.
  error_frames_ = droppable_frames_ = {5, 16, 22, 23, 24, 25, 26, 27, 28, 29, 30};

  I420VideoSource video = collage_clip(40, kUnevenTimebase);
  ASSERT_NO_FATAL_FAILURE(RunLoop(&video));
  // A picture without a PSNR packet would shift the index of all later ones, and the wrong frames
  // would be withheld.
  ASSERT_EQ(video.limit(), psnr_.frames) << "DoDecode cannot tell the frames apart";
  std::cout << "             Mismatch frames: " << GetMismatchFrames() << "\n";
  EXPECT_EQ(0u, GetMismatchFrames());
}

ZQ5_INSTANTIATE_TEST_SUITE(ErrorResilienceTestLarge,
                           testing::Values(kModeRealtime, kModeGoodOnePass, kModeBestOnePass));

}  // namespace
}  // namespace libvek_test
