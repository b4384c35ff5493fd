// Before the first picture a caller may still choose another pass; the encoder then starts that
// pass as if it had been created for it.
#include <gtest/gtest.h>

#include <vector>

#include "test/unit/round_trip.h"

namespace libvek_test {
namespace {

constexpr unsigned kWidth = 48, kHeight = 32;
constexpr int kFrames = 5;

vek_codec_enc_cfg config_for(vek_rc_pass pass, const std::vector<uint8_t>& statistics) {
  vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, kWidth, kHeight);
  cfg.g_pass = pass;
  cfg.g_lag_in_frames = 4;
  cfg.rc_target_bitrate = 100;
  cfg.rc_twopass_stats_in = {const_cast<uint8_t*>(statistics.data()), statistics.size()};
  return cfg;
}

// Sets `cfg` before the first picture, which changes nothing when the encoder was made with it.
PacketEncoder& run(PacketEncoder& encoder, const vek_codec_enc_cfg& cfg) {
  EXPECT_EQ(encoder.init_status(), VEK_CODEC_OK);
  EXPECT_EQ(encoder.reconfigure(cfg), VEK_CODEC_OK) << encoder.error_detail();
  for (int frame = 0; frame < kFrames; ++frame) {
    const SyntheticPicture picture(VEK_IMG_FMT_I420, kWidth, kHeight, frame);
    EXPECT_EQ(encoder.encode(picture.image(), frame), VEK_CODEC_OK) << encoder.error_detail();
  }
  EXPECT_EQ(encoder.flush(), VEK_CODEC_OK) << encoder.error_detail();
  return encoder;
}

std::vector<std::vector<uint8_t>> bytes_of(const std::vector<CodedPacket>& packets) {
  std::vector<std::vector<uint8_t>> bytes;
  for (const CodedPacket& packet : packets) bytes.push_back(packet.bytes);
  return bytes;
}

TEST(PassChange, APassChosenBeforeTheFirstPictureIsStartedInFull) {
  const std::vector<uint8_t> none;
  PacketEncoder first_made(config_for(VEK_RC_FIRST_PASS, none));
  const std::vector<uint8_t> statistics =
      run(first_made, config_for(VEK_RC_FIRST_PASS, none)).statistics;
  ASSERT_FALSE(statistics.empty());

  // The first pass, reached from one pass.
  PacketEncoder first_switched(config_for(VEK_RC_ONE_PASS, none));
  EXPECT_EQ(run(first_switched, config_for(VEK_RC_FIRST_PASS, none)).statistics, statistics);

  // The last pass, reached from one pass and from the first.
  const vek_codec_enc_cfg last = config_for(VEK_RC_LAST_PASS, statistics);
  PacketEncoder last_made(last);
  const auto expected = bytes_of(run(last_made, last).packets);
  for (const vek_rc_pass from : {VEK_RC_ONE_PASS, VEK_RC_FIRST_PASS}) {
    PacketEncoder switched(config_for(from, none));
    EXPECT_EQ(bytes_of(run(switched, last).packets), expected) << "from pass " << from;
  }
}

}  // namespace
}  // namespace libvek_test
