// What the first pass measures of a picture must depend on that picture alone.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "encoder/rate/first_pass.h"
#include "test/unit/round_trip.h"

using namespace vek;

namespace libvek_test {
namespace {

std::vector<FirstPassStats> first_pass_of_a_still_picture(unsigned width, unsigned height,
                                                          int frames) {
  vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, width, height);
  cfg.g_pass = VEK_RC_FIRST_PASS;
  PacketEncoder encoder(cfg);
  EXPECT_EQ(encoder.init_status(), VEK_CODEC_OK);
  const SyntheticPicture picture(VEK_IMG_FMT_I420, width, height, 0);
  for (int frame = 0; frame < frames; ++frame) {
    EXPECT_EQ(encoder.encode(picture.image(), frame), VEK_CODEC_OK) << encoder.error_detail();
  }
  EXPECT_EQ(encoder.flush(), VEK_CODEC_OK) << encoder.error_detail();
  std::vector<FirstPassStats> stats(encoder.statistics.size() / sizeof(FirstPassStats));
  std::memcpy(stats.data(), encoder.statistics.data(), stats.size() * sizeof(FirstPassStats));
  return stats;
}

// The intra error has no reference, so a picture that stands still has the same one in every
// frame. In the first frame each macroblock follows another's intra residual, in the next ones
// mostly an inter residual; a partial block at the right or bottom edge must not sum what the block
// before it left beyond its own samples. In larger pictures the intra predictions of later frames
// start from edges that inter blocks reconstructed, and the errors part.
TEST(FirstPassStatsTest, IntraErrorOfAStillPictureIsTheSameInEveryFrame) {
  const struct { unsigned width, height; } sizes[] = {{24, 16}, {16, 24}, {24, 24}};
  for (const auto [width, height] : sizes) {
    const std::vector<FirstPassStats> stats = first_pass_of_a_still_picture(width, height, 3);
    ASSERT_EQ(stats.size(), 4u);  // And the sums.
    for (int frame = 1; frame < 3; ++frame) {
      EXPECT_EQ(stats[frame].intra_error, stats[0].intra_error)
          << width << "x" << height << ", frame " << frame;
    }
  }
}

}  // namespace
}  // namespace libvek_test
