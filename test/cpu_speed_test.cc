// The slowest speeds at the extremes of the quantizer range, on camera and screen content.
#include <gtest/gtest.h>

#include <utility>

#include "test/clips.h"
#include "test/codec_factory.h"
#include "test/psnr_tally.h"

namespace libvek_test {
namespace {

constexpr unsigned kFrames = 10;

Y4mVideoSource screen_clip() { return {"screen_capture.y4m", 0, kFrames}; }

// The parameter tuple holds the codec, the test mode and the speed, in that order. The test bodies
// are protected methods, so the TEST_P cases of both this suite and CpuSpeedTestLarge can call the
// same code.
class CpuSpeedTest : public EncoderTest, public CodecTestWith2Params<TestMode, int> {
 protected:
  CpuSpeedTest() : EncoderTest(std::get<0>(GetParam())) {}

  void SetUp() override {
    InitializeConfig();
    SetMode(encoding_mode_);
    const bool realtime = encoding_mode_ == kModeRealtime;
    cfg_.rc_end_usage = realtime ? VEK_CBR : VEK_VBR;
    cfg_.g_lag_in_frames = realtime ? 0 : 25;
    cfg_.rc_2pass_section_min_pct = 5;
    cfg_.rc_2pass_section_max_pct = 2000;
  }

  // Starting each pass with an empty tally means that, after a two-pass run, only the last pass
  // counts towards ExpectLossless.
  void BeginPassHook(unsigned) override { psnr_ = {}; }
  void PSNRPktHook(const vek_codec_cx_pkt* pkt) override { psnr_.Add(pkt); }

  void PreEncodeFrameHook(VideoSource* video, Encoder* encoder) override {
    if (video->frame() != 1) return;
    encoder->Control(ZQ5_ENC_SET_CPU_USED, cpu_used_);
    encoder->Control(ZQ5_ENC_SET_TUNE_CONTENT, tune_content_);
    // An alternate reference is filtered from frames ahead of the current one, and the lag of 0
    // set for real-time mode leaves none to look at.
    if (encoding_mode_ != kModeRealtime) enable_filtered_alt_ref(encoder);
  }

  void TestQ0() { ExpectLosslessAtQuantizerZero(odd_size_clip(kFrames)); }
  void TestScreencastQ0() { ExpectLosslessAtQuantizerZero(screen_clip()); }

  // PSNR packets are tallied but not checked here: the test passes when the encode runs through
  // without a failure. The tuning must be set before Encode, because PreEncodeFrameHook reads it
  // during the run.
  void TestTuneScreen() {
    tune_content_ = VEK_CONTENT_SCREEN;
    init_flags_ = VEK_INIT_MEASURE_PSNR;
    Encode(screen_clip(), {.bitrate = 2000, .min_quantizer = 0, .max_quantizer = 63});
  }

  void TestEncodeHighBitrate() {
    Encode(odd_size_clip(kFrames), {.bitrate = 12000, .min_quantizer = 0, .max_quantizer = 10});
  }

  void TestLowBitrate() {
    Encode(odd_size_clip(kFrames), {.bitrate = 200, .min_quantizer = 40, .max_quantizer = 63});
  }

 private:
  // Callers fill this with designated initialisers, which C++20 requires in declaration order, so
  // reordering the fields breaks them.
  struct Rate {
    unsigned bitrate;
    unsigned min_quantizer;
    unsigned max_quantizer;
  };

  // The rvalue reference lets callers pass a temporary clip of any source type without slicing it;
  // the clip outlives the RunLoop call. A fatal failure returns from this method only, so a caller
  // with more to do must check for it again.
  void Encode(VideoSource&& video, Rate rate) {
    cfg_.rc_target_bitrate = rate.bitrate;
    cfg_.rc_min_quantizer = rate.min_quantizer;
    cfg_.rc_max_quantizer = rate.max_quantizer;
    ASSERT_NO_FATAL_FAILURE(RunLoop(&video));
  }

  // With both ends of the quantizer range at 0, the target of 400 cannot push the encoder to a
  // coarser step. The init flag has to be set before the run, or there would be no PSNR packets to
  // judge.
  void ExpectLosslessAtQuantizerZero(VideoSource&& video) {
    init_flags_ = VEK_INIT_MEASURE_PSNR;
    // Stops here if the encode failed, as the tally would then cover only part of the clip.
    ASSERT_NO_FATAL_FAILURE(
        Encode(std::move(video), {.bitrate = 400, .min_quantizer = 0, .max_quantizer = 0}));
    psnr_.ExpectLossless(kFrames);
  }

  const TestMode encoding_mode_ = std::get<1>(GetParam());
  const int cpu_used_ = std::get<2>(GetParam());
  int tune_content_ = VEK_CONTENT_DEFAULT;
  PsnrTally psnr_;
};

TEST_P(CpuSpeedTest, TestQ0) { TestQ0(); }
TEST_P(CpuSpeedTest, TestScreencastQ0) { TestScreencastQ0(); }
TEST_P(CpuSpeedTest, TestTuneScreen) { TestTuneScreen(); }
TEST_P(CpuSpeedTest, TestEncodeHighBitrate) { TestEncodeHighBitrate(); }
TEST_P(CpuSpeedTest, TestLowBitrate) { TestLowBitrate(); }

// Adds nothing but a suite name of its own, so that speed 0 can be selected or left out by a test
// filter.
class CpuSpeedTestLarge : public CpuSpeedTest {};

TEST_P(CpuSpeedTestLarge, TestQ0) { TestQ0(); }
TEST_P(CpuSpeedTestLarge, TestScreencastQ0) { TestScreencastQ0(); }
TEST_P(CpuSpeedTestLarge, TestTuneScreen) { TestTuneScreen(); }
TEST_P(CpuSpeedTestLarge, TestEncodeHighBitrate) { TestEncodeHighBitrate(); }
TEST_P(CpuSpeedTestLarge, TestLowBitrate) { TestLowBitrate(); }

ZQ5_INSTANTIATE_TEST_SUITE(CpuSpeedTest, testing::Values(kModeGoodTwoPass, kModeGoodOnePass),
                           testing::Values(1, 2));
ZQ5_INSTANTIATE_TEST_SUITE(CpuSpeedTestLarge, testing::Values(kModeGoodTwoPass, kModeGoodOnePass),
                           testing::Values(0));

}  // namespace
}  // namespace libvek_test
