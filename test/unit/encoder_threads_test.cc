// Work that the encoder shares out among its tile workers (the rows of the first pass and of the
// alt-ref's temporal filter, the errors of the loop-filter levels that it tries, besides the tiles
// and the loop filter) must come out as on one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec_api/zq5_encoder.h"
#include "encoder/rate/first_pass.h"
#include "test/unit/round_trip.h"

using namespace vek;

namespace libvek_test {
namespace {

// Four tile columns need 1024 pixels across; the rows of 16 macroblocks wait on one another, the
// golden frame comes into play from the third frame on.
constexpr unsigned kWidth = 1024, kHeight = 160;
constexpr int kFrames = 12;
constexpr int kSpeed = 4;

vek_codec_enc_cfg four_tile_config(vek_rc_pass pass, unsigned threads) {
  vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, kWidth, kHeight);
  cfg.g_pass = pass;
  cfg.g_threads = threads;
  cfg.g_lag_in_frames = kFrames;
  return cfg;
}

void encode_all(PacketEncoder& encoder, int frames = kFrames) {
  ASSERT_EQ(encoder.init_status(), VEK_CODEC_OK);
  ASSERT_EQ(encoder.control(ZQ5_ENC_SET_TILE_COLUMNS, 2), VEK_CODEC_OK);
  ASSERT_EQ(encoder.control(ZQ5_ENC_SET_AUTO_ALT_REF, 1), VEK_CODEC_OK);
  ASSERT_EQ(encoder.control(ZQ5_ENC_SET_CPU_USED, kSpeed), VEK_CODEC_OK);
  for (int frame = 0; frame < frames; ++frame) {
    const SyntheticPicture picture(VEK_IMG_FMT_I420, kWidth, kHeight, frame);
    ASSERT_EQ(encoder.encode(picture.image(), frame), VEK_CODEC_OK) << encoder.error_detail();
  }
  ASSERT_EQ(encoder.flush(), VEK_CODEC_OK) << encoder.error_detail();
}

std::vector<uint8_t> first_pass_statistics(unsigned threads) {
  constexpr int kFirstPassFrames = 5;
  PacketEncoder encoder(four_tile_config(VEK_RC_FIRST_PASS, threads));
  encode_all(encoder, kFirstPassFrames);
  EXPECT_EQ(encoder.statistics.size(), (kFirstPassFrames + 1) * sizeof(FirstPassStats));
  return encoder.statistics;
}

// Sums of floating-point terms come out the same only if they are taken in the same order.
TEST(EncoderThreadsTest, FirstPassStatisticsAreTheSameWithEveryThreadCount) {
  const std::vector<uint8_t> serial = first_pass_statistics(1);
  for (const unsigned threads : {2u, 3u, 4u}) {
    const std::vector<uint8_t> threaded = first_pass_statistics(threads);
    ASSERT_EQ(threaded.size(), serial.size()) << threads << " threads";
    for (size_t i = 0; i < serial.size(); ++i) {
      ASSERT_EQ(threaded[i], serial[i])
          << threads << " threads: first difference in frame " << i / sizeof(FirstPassStats)
          << ", field " << i % sizeof(FirstPassStats) / sizeof(double);
    }
  }
}

std::vector<CodedPacket> two_pass_packets(unsigned threads) {
  PacketEncoder first(four_tile_config(VEK_RC_FIRST_PASS, threads));
  encode_all(first);
  vek_codec_enc_cfg cfg = four_tile_config(VEK_RC_LAST_PASS, threads);
  cfg.rc_twopass_stats_in = {first.statistics.data(), first.statistics.size()};
  PacketEncoder last(cfg);
  encode_all(last);
  return last.packets;
}

TEST(EncoderThreadsTest, TwoPassStreamWithAnAltrefIsTheSameWithEveryThreadCount) {
  const std::vector<CodedPacket> serial = two_pass_packets(1);
  ASSERT_TRUE(std::ranges::any_of(serial, [](const CodedPacket& p) { return p.hidden_frames(); }))
      << "no alt-ref";
  for (const unsigned threads : {2u, 4u}) {
    const std::vector<CodedPacket> threaded = two_pass_packets(threads);
    ASSERT_EQ(threaded.size(), serial.size()) << threads << " threads";
    for (size_t i = 0; i < serial.size(); ++i) {
      EXPECT_EQ(threaded[i].bytes, serial[i].bytes) << threads << " threads: packet " << i;
    }
  }
}

}  // namespace
}  // namespace libvek_test
