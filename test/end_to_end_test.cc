// Quality at a fixed rate, in every chroma layout, mode and a range of speeds.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "test/codec_factory.h"
#include "test/psnr_tally.h"
#include "test/y4m_video_source.h"
#include "test/yuv_video_source.h"

namespace libvek_test {
namespace {

// A .yuv file holds bare samples, so open_clip must supply size and rate; a Y4M file states them
// in its header.
constexpr unsigned kWidth = 160;
constexpr unsigned kHeight = 90;
constexpr int kFrameRate = 50;
constexpr unsigned kFrames = 10;

// The init flag with which a codec that has deeper samples takes them.
constexpr uint64_t kInitHighBitDepth = 0x40000;

struct TestVideoParam {
  const char* filename;
  unsigned input_bit_depth;
  vek_img_fmt fmt;
  vek_bit_depth bit_depth;
  unsigned profile;
};

void PrintTo(const TestVideoParam& clip, std::ostream* out) { *out << clip.filename; }

constexpr TestVideoParam kTestVectors[] = {
    {"meadow_90p_8_420.y4m", 8, VEK_IMG_FMT_I420, VEK_BITS_8, 0},
    {"meadow_90p_8_422.y4m", 8, VEK_IMG_FMT_I422, VEK_BITS_8, 1},
    {"meadow_90p_8_444.y4m", 8, VEK_IMG_FMT_I444, VEK_BITS_8, 1},
    {"meadow_90p_8_440.yuv", 8, VEK_IMG_FMT_I440, VEK_BITS_8, 1},
};
constexpr TestMode kEncodingModeVectors[] = {kModeGoodTwoPass, kModeGoodOnePass, kModeRealtime};
// Each value picks a row of kPsnrThreshold, which has eight, so 7 is the highest that fits.
constexpr int kCpuUsedVectors[] = {1, 2, 3, 5, 6};

// In decibels, by speed and TestMode.
constexpr double kPsnrThreshold[][kTestModes] = {
    {36, 37, 37, 37, 37}, {35, 36, 36, 36, 36}, {34, 35, 35, 35, 35}, {33, 34, 34, 34, 34},
    {32, 33, 33, 33, 33}, {31, 32, 32, 32, 32}, {30, 31, 31, 31, 31}, {29, 30, 30, 30, 30},
};

std::unique_ptr<VideoSource> open_clip(const TestVideoParam& clip) {
  if (has_y4m_extension(clip.filename)) {
    return std::make_unique<Y4mVideoSource>(clip.filename, 0, kFrames);
  }
  return std::make_unique<YUVVideoSource>(clip.filename, clip.fmt, kWidth, kHeight, kFrameRate, 1,
                                          0, kFrames);
}

class EndToEndTestLarge : public EncoderTest,
                          public CodecTestWith3Params<TestMode, TestVideoParam, int> {
 protected:
  EndToEndTestLarge() : EncoderTest(std::get<0>(GetParam())) {}

  void SetUp() override {
    // Goes first because it loads defaults into the whole of `cfg_` and would undo the settings
    // below.
    InitializeConfig();
    SetMode(encoding_mode_);
    if (encoding_mode_ == kModeRealtime) {
      // Without lag each picture is coded at once, as real-time use needs. The buffer holds 1000
      // ms, starts at 500 and aims at 600.
      cfg_.g_lag_in_frames = 0;
      cfg_.rc_end_usage = VEK_CBR;
      cfg_.rc_buffer_ms = 1000;
      cfg_.rc_buffer_initial_ms = 500;
      cfg_.rc_buffer_optimal_ms = 600;
    } else {
      cfg_.g_lag_in_frames = 5;
      cfg_.rc_end_usage = VEK_VBR;
    }
    dec_cfg_.threads = 4;
  }

  // A new tally for each pass leaves the average of the last pass alone for the final check.
  void BeginPassHook(unsigned) override { psnr_ = {}; }
  void PSNRPktHook(const vek_codec_cx_pkt* pkt) override { psnr_.Add(pkt); }

  void PreEncodeFrameHook(VideoSource* video, Encoder* encoder) override {
    // The hook runs before every encode call, flushes included; the test on the frame number keeps
    // the controls from being sent each time. The tile setting replaces the 0 from InitEncoder.
    if (video->frame() != 1) return;
    encoder->Control(ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, 1);
    encoder->Control(ZQ5_ENC_SET_TILE_COLUMNS, 4);
    encoder->Control(ZQ5_ENC_SET_CPU_USED, cpu_used_);
    if (encoding_mode_ != kModeRealtime) enable_filtered_alt_ref(encoder);
  }

  // Speed 5 in kModeRealtime reads row 5, column 0 and gives 31 dB; kModeGoodTwoPass reads column
  // 3 and gives 32.
  double GetPsnrThreshold() const { return kPsnrThreshold[cpu_used_][encoding_mode_]; }

  const TestMode encoding_mode_ = std::get<1>(GetParam());
  const TestVideoParam test_video_param_ = std::get<2>(GetParam());
  const int cpu_used_ = std::get<3>(GetParam());
  PsnrTally psnr_;
};

TEST_P(EndToEndTestLarge, EndtoEndPSNRTest) {
  cfg_.rc_target_bitrate = 500;
  cfg_.g_resilience_flags = 0;
  cfg_.g_profile = test_video_param_.profile;
  cfg_.g_input_bit_depth = test_video_param_.input_bit_depth;
  cfg_.g_bit_depth = test_video_param_.bit_depth;
  // PSNR packets come only on request, and `psnr_` depends on them. The clips listed have 8-bit
  // depth, so the second term is 0 for them.
  init_flags_ = VEK_INIT_MEASURE_PSNR | (cfg_.g_bit_depth > VEK_BITS_8 ? kInitHighBitDepth : 0);

  const std::unique_ptr<VideoSource> video = open_clip(test_video_param_);
  ASSERT_NO_FATAL_FAILURE(RunLoop(video.get()));
  EXPECT_GT(psnr_.Average(), GetPsnrThreshold());
}

// Three modes, four clips and five speeds make 60 combinations.
ZQ5_INSTANTIATE_TEST_SUITE(EndToEndTestLarge, testing::ValuesIn(kEncodingModeVectors),
                           testing::ValuesIn(kTestVectors), testing::ValuesIn(kCpuUsedVectors));

}  // namespace
}  // namespace libvek_test
