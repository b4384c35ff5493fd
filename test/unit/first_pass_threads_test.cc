// The first pass analyses the rows of a frame on the tile workers; its statistics must not depend
// on how many there are.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec_api/zq5_encoder.h"
#include "encoder/rate/first_pass.h"
#include "test/unit/round_trip.h"

namespace libvek_test {
namespace {

std::vector<uint8_t> first_pass_statistics(unsigned threads) {
  // Four tile columns need 1024 pixels across; the rows wait on one another, and the golden frame
  // comes into play from the third frame on.
  constexpr unsigned kWidth = 1024, kHeight = 160;
  constexpr int kFrames = 5;
  vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, kWidth, kHeight);
  cfg.g_pass = VEK_RC_FIRST_PASS;
  cfg.g_threads = threads;
  PacketEncoder encoder(cfg);
  EXPECT_EQ(encoder.init_status(), VEK_CODEC_OK);
  EXPECT_EQ(encoder.control(ZQ5_ENC_SET_TILE_COLUMNS, 2), VEK_CODEC_OK);
  for (int frame = 0; frame < kFrames; ++frame) {
    const SyntheticPicture picture(VEK_IMG_FMT_I420, kWidth, kHeight, frame);
    EXPECT_EQ(encoder.encode(picture.image(), frame), VEK_CODEC_OK) << encoder.error_detail();
  }
  EXPECT_EQ(encoder.flush(), VEK_CODEC_OK) << encoder.error_detail();
  EXPECT_EQ(encoder.statistics.size(), (kFrames + 1) * sizeof(FirstPassStats));
  return encoder.statistics;
}

// Sums of floating-point terms come out the same only if they are taken in the same order.
TEST(FirstPassThreadsTest, StatisticsAreTheSameWithEveryThreadCount) {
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

}  // namespace
}  // namespace libvek_test
