// Hidden alt-ref frames keep the least distance that was asked for, or the encoder's default one.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>

#include "encoder/rate/rate_control.h"
#include "test/clips.h"
#include "test/codec_factory.h"
#include "test/superframe_layout.h"

using namespace vek;

namespace libvek_test {
namespace {

// Measures the shortest run of shown frames between two hidden ones over a whole encode and
// compares it with the interval asked for. PreEncodeFrameHook passes that interval to the encoder,
// FramePktHook updates the counters from each packet, and the test body judges them once RunLoop
// has returned. A separate test checks the default interval itself, without encoding.
constexpr unsigned kFrames = 100;

// What `shortest_run_` holds until a run between two hidden frames has been measured.
constexpr int kArfNotSeen = 1000001;
// One hidden frame has been seen, but no run is complete. The value exceeds any run that kFrames
// frames can give, so the first real run replaces it in std::min, and one ASSERT_LT rules out both
// markers.
constexpr int kArfSeenOnce = 1000000;

struct TestVideoParam {
  const char* filename;
  unsigned width;
  unsigned height;
  unsigned rate_num;
  unsigned rate_den;
  unsigned input_bit_depth;
  vek_img_fmt fmt;
  vek_bit_depth bit_depth;
  unsigned profile;
  int default_interval;  // The shortest interval that the encoder keeps unasked.
};

struct TestEncodeParam {
  TestMode mode;
  int cpu_used;
};

// GoogleTest finds PrintTo through the parameter's namespace and uses it to describe a failing
// case; without it, the raw bytes of the struct would be printed.
void PrintTo(const TestVideoParam& clip, std::ostream* out) {
  *out << clip.filename << " at " << clip.rate_num << "/" << clip.rate_den;
}

void PrintTo(const TestEncodeParam& setting, std::ostream* out) {
  *out << testing::PrintToString(setting.mode) << " at speed " << setting.cpu_used;
}

// The frame rate of the first row raises the default interval from 4 to 16.
constexpr TestVideoParam kTestVectors[] = {
    {kCollageClip, 352, 288, 5000, 1, 8, VEK_IMG_FMT_I420, VEK_BITS_8, 0, 16},
    {kCollageClip, 352, 288, 30, 1, 8, VEK_IMG_FMT_I420, VEK_BITS_8, 0, 4},
    {kTrafficClip, 352, 288, 30, 1, 8, VEK_IMG_FMT_I444, VEK_BITS_8, 1, 4},
};

constexpr TestEncodeParam kEncodeVectors[] = {
    {kModeGoodOnePass, 2}, {kModeGoodOnePass, 5}, {kModeGoodTwoPass, 1},
    {kModeGoodTwoPass, 2}, {kModeGoodTwoPass, 5}, {kModeRealtime, 5},
};

// 0 leaves the interval to the encoder.
constexpr int kMinArfVectors[] = {0, 4, 8, 12, 15};

// A Y4M file states its own size, format and rate in its header, so only raw YUV needs them from
// the table. Both sources are limited to kFrames.
std::unique_ptr<VideoSource> open_clip(const TestVideoParam& clip) {
  if (has_y4m_extension(clip.filename)) {
    return std::make_unique<Y4mVideoSource>(clip.filename, 0, kFrames);
  }
  return std::make_unique<YUVVideoSource>(clip.filename, clip.fmt, clip.width, clip.height,
                                          clip.rate_num, clip.rate_den, 0, kFrames);
}

class ArfFreqTestLarge : public EncoderTest,
                         public CodecTestWith3Params<TestVideoParam, TestEncodeParam, int> {
 protected:
  ArfFreqTestLarge() : EncoderTest(std::get<0>(GetParam())) {}

  bool realtime() const { return test_encode_param_.mode == kModeRealtime; }

  void SetUp() override {
    InitializeConfig();
    SetMode(test_encode_param_.mode);
    // Without lookahead the encoder has no future frame to build an alt-ref from, so the realtime
    // rows expect to see no hidden frame at all.
    if (realtime()) {
      cfg_.g_lag_in_frames = 0;
      cfg_.rc_end_usage = VEK_CBR;
      cfg_.rc_buffer_ms = 1000;
      cfg_.rc_buffer_initial_ms = 500;
      cfg_.rc_buffer_optimal_ms = 600;
    } else {
      cfg_.g_lag_in_frames = 25;
      cfg_.rc_end_usage = VEK_VBR;
    }
    dec_cfg_.threads = 4;
  }

  // Both counters start afresh with a pass, so a run never spans two passes and the test body sees
  // the figures of the last one.
  void BeginPassHook(unsigned) override {
    shortest_run_ = kArfNotSeen;
    visible_run_ = 0;
  }

  void PreEncodeFrameHook(VideoSource* video, Encoder* encoder) override {
    // Sent at frame 0, so that the interval is in force from the start of the encode.
    if (video->frame() != 0) return;
    encoder->Control(ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, 1);
    encoder->Control(ZQ5_ENC_SET_TILE_COLUMNS, 4);
    encoder->Control(ZQ5_ENC_SET_CPU_USED, test_encode_param_.cpu_used);
    encoder->Control(ZQ5_ENC_SET_MIN_GF_INTERVAL, min_gf_interval_);
    if (!realtime()) enable_filtered_alt_ref(encoder);
  }

  // Counts the packets from one hidden frame to the next. If a packet with a hidden frame is
  // followed by three without and then by another with one, visible_run_ goes 1, 2, 3, 4 and
  // shortest_run_ becomes 4.
  void FramePktHook(const vek_codec_cx_pkt* pkt) override {
    const size_t hidden_frames = read_superframe_layout(pkt->data.frame).hidden_sizes.size();
    if (hidden_frames == 0) {
      ++visible_run_;
      return;
    }
    if (hidden_frames > 1) {
      // Two hidden frames in one packet have no shown frame between them; no later run can raise
      // this 0 again.
      shortest_run_ = 0;
    } else if (shortest_run_ == kArfNotSeen) {
      // The frames before the first hidden one are not a distance between two, so their count is
      // dropped.
      shortest_run_ = kArfSeenOnce;
    } else {
      shortest_run_ = std::min(shortest_run_, visible_run_);
    }
    visible_run_ = 1;  // The packet's own shown frame.
  }

  // Returns the interval that the encode must respect. When the parameter is 0, it also checks
  // that the library's default for this clip matches the table, so that a wrong table entry is
  // reported by itself.
  int RequestedDistance() const {
    if (min_gf_interval_ != 0) return min_gf_interval_;
    const TestVideoParam& clip = test_video_param_;
    EXPECT_EQ(zq5_rc_get_default_min_gf_interval(
                  clip.width, clip.height, static_cast<double>(clip.rate_num) / clip.rate_den),
              clip.default_interval);
    return clip.default_interval;
  }

  const TestVideoParam test_video_param_ = std::get<1>(GetParam());
  const TestEncodeParam test_encode_param_ = std::get<2>(GetParam());
  const int min_gf_interval_ = std::get<3>(GetParam());
  int shortest_run_ = kArfNotSeen;  // In shown frames, from one hidden frame to the next.
  int visible_run_ = 0;
};

TEST_P(ArfFreqTestLarge, MinArfFreqTest) {
  cfg_.rc_target_bitrate = 500;
  // The remaining settings are written here, after SetUp has filled cfg_ and before RunLoop uses
  // it.
  cfg_.g_resilience_flags = 0;
  cfg_.g_profile = test_video_param_.profile;
  cfg_.g_input_bit_depth = test_video_param_.input_bit_depth;
  cfg_.g_bit_depth = test_video_param_.bit_depth;
  init_flags_ = VEK_INIT_MEASURE_PSNR;

  const std::unique_ptr<VideoSource> video = open_clip(test_video_param_);
  ASSERT_NO_FATAL_FAILURE(RunLoop(video.get()));

  if (realtime()) {
    EXPECT_EQ(kArfNotSeen, shortest_run_) << "A hidden frame without any lookahead";
    return;
  }
  // Stops here if fewer than two packets with hidden frames came, as the markers would otherwise
  // pass for very long distances.
  ASSERT_LT(shortest_run_, kArfSeenOnce) << "Too few hidden frames to measure their distance";
  // The hidden frame that ends the run counts too: a run of 3 shown frames makes a distance of 4,
  // which just meets an interval of 4.
  const int min_arf_dist = shortest_run_ + 1;
  EXPECT_GE(min_arf_dist, RequestedDistance());
}

// An eighth of the frame rate, from 4 to 16, and more where the pixel rate passes 165888000 a
// second.
TEST(ArfFreqTest, DefaultIntervalFollowsFrameAndPixelRates) {
  // The eighth is cut, not rounded: 47.9 gives 5. 3840x2160 at 60 has 3 times the pixel rate
  // limit, and 4 times 3 is 12, more than the 7 from its frame rate. 1920x1080 at 120 has 1.5
  // times the limit, which gives only 6, so the eighth, 15, stands.
  const struct {
    int width, height;
    double frame_rate;
    int interval;
  } kCases[] = {
      {352, 288, 5000, 16},  {352, 288, 30, 4},    {352, 288, 47.9, 5},  {1920, 1080, 60, 7},
      {1920, 1080, 120, 15}, {3840, 2160, 60, 12}, {7680, 4320, 60, 48}, {7680, 4320, 30, 24},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(zq5_rc_get_default_min_gf_interval(c.width, c.height, c.frame_rate), c.interval)
        << c.width << "x" << c.height << " at " << c.frame_rate;
  }
}

ZQ5_INSTANTIATE_TEST_SUITE(ArfFreqTestLarge, testing::ValuesIn(kTestVectors),
                           testing::ValuesIn(kEncodeVectors), testing::ValuesIn(kMinArfVectors));

}  // namespace
}  // namespace libvek_test
