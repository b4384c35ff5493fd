// One-pass rate control meets its target, keeps the decoder's buffer filled, and drops frames as
// eagerly as it is told to.
#include <gtest/gtest.h>

#include <cstdint>

#include "test/clips.h"
#include "test/codec_factory.h"

namespace libvek_test {
namespace {

constexpr unsigned kFrames = 140;

// A test fills in cfg_ and then calls EncodeAtRate, directly or through EncodeWithinWindow. During
// the run FramePktHook keeps the buffer model and the drop counts, and EndPassHook turns the
// totals into effective_datarate_, which the test compares with the target.
class DatarateTestLarge : public EncoderTest, public CodecTestWith2Params<TestMode, int> {
 protected:
  DatarateTestLarge() : EncoderTest(std::get<0>(GetParam())) {}

  void SetUp() override {
    InitializeConfig();
    SetMode(std::get<1>(GetParam()));
    cfg_.rc_min_quantizer = 0;
    cfg_.rc_max_quantizer = 63;
    ResetModel();
  }

  // Must run after the bitrate and the initial buffer length are set, as the opening level is
  // their product: 550 kilobits per second for 500 ms gives 275000 bits.
  virtual void ResetModel() {
    last_frame_pts_ = 0;
    total_frame_bits_ = 0;
    // Kilobits per second times milliseconds.
    bits_in_buffer_model_ = int64_t{cfg_.rc_target_bitrate} * cfg_.rc_buffer_initial_ms;
    first_drop_ = 0;
    num_drops_ = 0;
    // Also cleared on each EncodeAtRate call, so a level that a test sets beforehand does not
    // reach PreEncodeFrameHook.
    noise_sensitivity_ = 0;
  }

  void PreEncodeFrameHook(VideoSource* video, Encoder* encoder) override {
    if (video->frame() == 0) encoder->Control(ZQ5_ENC_SET_CPU_USED, cpu_used_);
    encoder->Control(ZQ5_ENC_SET_NOISE_SENSITIVITY, noise_sensitivity_);
    const CodecRational timebase = video->timebase();
    // Seconds per time stamp tick, for example 1/30. FramePktHook needs it, so it is set before
    // each frame is encoded.
    timebase_seconds_ = static_cast<double>(timebase.num) / timebase.den;
  }

  void FramePktHook(const vek_codec_cx_pkt* pkt) override {
    const int64_t pts = pkt->data.frame.pts;
    const int64_t elapsed = pts - last_frame_pts_;
    // Time stamps are taken to advance by one tick per source frame, so a larger step means
    // dropped frames. Going from 5 to 8 gives an elapsed time of 3, two drops and a first drop at
    // 6. A recorded first drop is at least 1, which leaves 0 free to mean none.
    if (elapsed > 1) {
      if (first_drop_ == 0) first_drop_ = last_frame_pts_ + 1;
      num_drops_ += static_cast<int>(elapsed - 1);
    }

    // A frame may overdraw the buffer, but the channel must have made up for it by the next one.
    bits_in_buffer_model_ +=
        static_cast<int64_t>(elapsed * timebase_seconds_ * cfg_.rc_target_bitrate * 1000);
    // Checked after the channel's share is added and before this frame's bits are taken out. With
    // a target of 150 and a tick of 1/30 s, each tick adds about 5000 bits. The model has no upper
    // limit, so unspent bits stay available to later frames.
    ASSERT_GE(bits_in_buffer_model_, 0) << "Buffer Underrun at frame " << pts;
    const auto frame_bits = static_cast<int64_t>(pkt->data.frame.sz) * 8;
    bits_in_buffer_model_ -= frame_bits;
    total_frame_bits_ += frame_bits;
    last_frame_pts_ = pts;
  }

  // The last frame lasts one tick too, hence the added 1: time stamps 0 to 139 at 1/30 s make
  // about 4.67 seconds. Frames dropped after the last packet add neither to this duration nor to
  // num_drops_.
  void EndPassHook() override {
    const double encoded_seconds = (last_frame_pts_ + 1) * timebase_seconds_;
    effective_datarate_ = total_frame_bits_ / 1000.0 / encoded_seconds;
  }

  // Call this before EncodeAtRate, because ResetModel takes the opening buffer level from the
  // initial length set here. A test that wants another drop threshold sets it afterwards.
  void UseConstantBitrate() {
    cfg_.rc_end_usage = VEK_CBR;
    cfg_.rc_buffer_ms = 1000;
    cfg_.rc_buffer_initial_ms = 500;
    cfg_.rc_buffer_optimal_ms = 500;
    cfg_.rc_dropframe_thresh = 1;
  }

  void EncodeAtRate(VideoSource& video, unsigned bitrate) {
    cfg_.rc_target_bitrate = bitrate;
    ResetModel();
    ASSERT_NO_FATAL_FAILURE(RunLoop(&video));
  }

  // `low` and `high` are fractions of the target.
  void EncodeWithinWindow(VideoSource& video, unsigned bitrate, double low, double high) {
    ASSERT_NO_FATAL_FAILURE(EncodeAtRate(video, bitrate));
    // For a target of 150 with fractions 0.85 and 1.15, the accepted range is 127.5 to 172.5.
    ASSERT_GE(effective_datarate_, bitrate * low)
        << " The datarate for the file is lower than target by too much!";
    ASSERT_LE(effective_datarate_, bitrate * high)
        << " The datarate for the file is greater than target by too much!";
  }

  const int cpu_used_ = std::get<2>(GetParam());
  int64_t last_frame_pts_ = 0;
  double timebase_seconds_ = 0;
  int64_t total_frame_bits_ = 0;
  double effective_datarate_ = 0;  // In kilobits per second.
  int64_t bits_in_buffer_model_ = 0;
  int64_t first_drop_ = 0;  // The time stamp of the first dropped frame; 0 for none.
  int num_drops_ = 0;
  int noise_sensitivity_ = 0;
};

// The buffer model applies here as well, since FramePktHook asserts on it whatever the rate
// control mode; its opening level comes from the default configuration.
TEST_P(DatarateTestLarge, BasicRateTargetingVBR) {
  cfg_.rc_end_usage = VEK_VBR;
  cfg_.g_resilience_flags = 0;
  cfg_.g_lag_in_frames = 0;
  I420VideoSource video = collage_clip(kFrames);
  for (const unsigned bitrate : {400, 800}) {
    ASSERT_NO_FATAL_FAILURE(EncodeWithinWindow(video, bitrate, 0.75, 1.25));
  }
}

TEST_P(DatarateTestLarge, BasicRateTargeting) {
  UseConstantBitrate();
  cfg_.g_lag_in_frames = 0;
  I420VideoSource video = collage_clip(kFrames);
  for (const unsigned bitrate : {150, 550}) {
    ASSERT_NO_FATAL_FAILURE(EncodeWithinWindow(video, bitrate, 0.85, 1.15));
  }
}

TEST_P(DatarateTestLarge, BasicRateTargeting444) {
  UseConstantBitrate();
  cfg_.g_profile = 1;
  Y4mVideoSource video = traffic_clip(kFrames);
  for (const unsigned bitrate : {250, 650}) {
    ASSERT_NO_FATAL_FAILURE(EncodeAtRate(video, bitrate));
    // Here the measured rate is scaled rather than the target, so the window differs from that of
    // EncodeWithinWindow. For a target of 250 it runs from about 217.4 to 294.1.
    ASSERT_GE(bitrate, effective_datarate_ * 0.85)
        << " The datarate for the file exceeds the target by too much!";
    ASSERT_LE(bitrate, effective_datarate_ * 1.15)
        << " The datarate for the file missed the target!" << bitrate << " " << effective_datarate_;
  }
}

// A higher threshold drops frames no later, and hardly less often, than a lower one.
TEST_P(DatarateTestLarge, ChangingDropFrameThresh) {
  // Serves both as the clip length and as the first drop of a run without drops, since it lies
  // beyond the time stamps of the clip.
  constexpr unsigned kLimit = 100;
  constexpr unsigned kThresholdStep = 30;
  UseConstantBitrate();
  cfg_.rc_max_quantizer = 50;
  cfg_.rc_undershoot_pct = 20;
  cfg_.g_lag_in_frames = 0;
  // Far longer than the clip, so that the distance limit does not force a key frame, with its
  // burst of bits, into the middle of a run.
  cfg_.kf_max_dist = 9999;
  I420VideoSource video = collage_clip(kLimit);

  int64_t last_drop = kLimit;
  int last_num_drops = 0;
  // Runs with 40 and then 70. The first round cannot fail the two comparisons, because it is
  // measured against kLimit and zero drops.
  for (unsigned threshold = 40; threshold < 100; threshold += kThresholdStep) {
    cfg_.rc_dropframe_thresh = threshold;
    ASSERT_NO_FATAL_FAILURE(EncodeWithinWindow(video, 200, 0.85, 1.15));
    const int64_t first_drop = num_drops_ > 0 ? first_drop_ : kLimit;
    ASSERT_LE(first_drop, last_drop)
        << " The first dropped frame for drop_thresh " << threshold
        << " > first dropped frame for drop_thresh " << threshold - kThresholdStep;
    // Allows a small decline: after 20 drops at the lower threshold, 17 still pass.
    ASSERT_GE(num_drops_, last_num_drops * 0.85)
        << " The number of dropped frames for drop_thresh " << threshold
        << " < number of dropped frames for drop_thresh " << threshold - kThresholdStep;
    // Saved now because the next EncodeAtRate call resets the drop counters.
    last_drop = first_drop;
    last_num_drops = num_drops_;
  }
  // Without this, two runs that drop nothing would satisfy the comparisons. It looks at the last
  // run only, the one with the highest threshold.
  EXPECT_GT(num_drops_, 0) << "No frame was dropped at drop_thresh " << cfg_.rc_dropframe_thresh;
}

ZQ5_INSTANTIATE_TEST_SUITE(DatarateTestLarge, testing::Values(kModeGoodOnePass, kModeRealtime),
                           testing::Values(2, 4, 6, 8));

}  // namespace
}  // namespace libvek_test
