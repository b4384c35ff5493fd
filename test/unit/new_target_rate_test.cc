// A new target rate holds from the next frame: the pictures after it cost about what they cost in a
// session that has the new rate from the start, in one pass and in the last of two passes, whose
// budget for the rest of the clip follows the new rate.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "test/unit/round_trip.h"

namespace libvek_test {
namespace {

constexpr unsigned kWidth = 176, kHeight = 144;
constexpr int kFrames = 60;
constexpr int kChangeAt = 30;  // The picture before which the rate changes.
constexpr int kFramesPerSecond = 30;
// How far the pictures after the change may stray from what they cost at the new rate throughout,
// in percent. Coded for the old rate they stray by several times this.
constexpr int kAllowedMissPct = 15;

struct RateChange {
  const char* name;
  vek_rc_pass pass;
  unsigned from_kbps;
  unsigned to_kbps;
};

void PrintTo(const RateChange& c, std::ostream* out) { *out << c.name; }

vek_codec_enc_cfg config_for(const RateChange& c, vek_rc_pass pass,
                             const std::vector<uint8_t>& statistics) {
  vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, kWidth, kHeight);
  cfg.g_timebase = {1, kFramesPerSecond};
  cfg.g_pass = pass;
  cfg.g_lag_in_frames = 25;
  cfg.rc_end_usage = VEK_VBR;
  cfg.rc_target_bitrate = c.from_kbps;
  cfg.rc_twopass_stats_in = {const_cast<uint8_t*>(statistics.data()), statistics.size()};
  return cfg;
}

PacketEncoder& encode(PacketEncoder& encoder, vek_codec_enc_cfg cfg, unsigned to_kbps) {
  EXPECT_EQ(encoder.init_status(), VEK_CODEC_OK);
  EXPECT_EQ(encoder.control(ZQ5_ENC_SET_CPU_USED, 4), VEK_CODEC_OK);
  for (int frame = 0; frame < kFrames; ++frame) {
    if (frame == kChangeAt) {
      cfg.rc_target_bitrate = to_kbps;
      EXPECT_EQ(encoder.reconfigure(cfg), VEK_CODEC_OK) << encoder.error_detail();
    }
    const SyntheticPicture picture(VEK_IMG_FMT_I420, kWidth, kHeight, frame);
    EXPECT_EQ(encoder.encode(picture.image(), frame), VEK_CODEC_OK) << encoder.error_detail();
  }
  EXPECT_EQ(encoder.flush(), VEK_CODEC_OK) << encoder.error_detail();
  return encoder;
}

// In kbit/s, of the packets of the pictures from the change on; an alt-ref counts with the picture
// that it travels with.
double rate_after_change(const std::vector<CodedPacket>& packets) {
  size_t bytes = 0;
  for (const CodedPacket& packet : packets) {
    if (packet.pts >= kChangeAt) bytes += packet.bytes.size();
  }
  return bytes * 8.0 * kFramesPerSecond / (kFrames - kChangeAt) / 1000;
}

class NewTargetRate : public ::testing::TestWithParam<RateChange> {};

TEST_P(NewTargetRate, HoldsFromTheNextFrame) {
  const RateChange& c = GetParam();
  std::vector<uint8_t> statistics;
  if (c.pass == VEK_RC_LAST_PASS) {
    PacketEncoder first(config_for(c, VEK_RC_FIRST_PASS, {}));
    statistics = encode(first, config_for(c, VEK_RC_FIRST_PASS, {}), c.to_kbps).statistics;
    ASSERT_FALSE(statistics.empty());
  }
  const vek_codec_enc_cfg cfg = config_for(c, c.pass, statistics);
  PacketEncoder encoder(cfg);
  const double rate = rate_after_change(encode(encoder, cfg, c.to_kbps).packets);
  vek_codec_enc_cfg steady = cfg;
  steady.rc_target_bitrate = c.to_kbps;
  PacketEncoder steady_encoder(steady);
  const double steady_rate = rate_after_change(encode(steady_encoder, steady, c.to_kbps).packets);
  EXPECT_LE(std::abs(rate - steady_rate), steady_rate * kAllowedMissPct / 100)
      << rate << " kbit/s after the change to " << c.to_kbps << ", " << steady_rate
      << " kbit/s at that rate throughout";
}

const RateChange kChanges[] = {
    {"OnePassDown", VEK_RC_ONE_PASS, 600, 150},
    {"LastPassDown", VEK_RC_LAST_PASS, 600, 150},
    {"OnePassUp", VEK_RC_ONE_PASS, 150, 600},
    {"LastPassUp", VEK_RC_LAST_PASS, 150, 600},
};

INSTANTIATE_TEST_SUITE_P(, NewTargetRate, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace libvek_test
