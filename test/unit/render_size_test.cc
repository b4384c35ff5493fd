// The size at which the stream asks to be shown travels beside the coded size, per frame.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "test/unit/round_trip.h"

namespace libvek_test {
namespace {

// Each frame's render size, as the caller set it before the frame. Inter frames take their size
// from a reference when it matches; one step changes the height alone, so that a reference of the
// same width must not be taken for one of the same render size.
TEST(RenderSizeTest, DecoderReportsEachFramesRenderSize) {
  constexpr unsigned kWidth = 96, kHeight = 64;
  const std::vector<std::pair<int, int>> sizes = {
      {kWidth, kHeight}, {200, 120}, {200, 120}, {200, 90}, {kWidth, kHeight}};
  PacketEncoder encoder(encoder_config_for(VEK_IMG_FMT_I420, kWidth, kHeight));
  ASSERT_EQ(encoder.init_status(), VEK_CODEC_OK);
  ASSERT_EQ(encoder.control(ZQ5_ENC_SET_CPU_USED, 8), VEK_CODEC_OK);
  for (size_t frame = 0; frame < sizes.size(); ++frame) {
    int size[2] = {sizes[frame].first, sizes[frame].second};
    ASSERT_EQ(encoder.control(ZQ5_ENC_SET_RENDER_SIZE, size), VEK_CODEC_OK);
    const SyntheticPicture picture(VEK_IMG_FMT_I420, kWidth, kHeight, static_cast<int>(frame));
    ASSERT_EQ(encoder.encode(picture.image(), static_cast<int64_t>(frame)), VEK_CODEC_OK);
  }
  ASSERT_EQ(encoder.flush(), VEK_CODEC_OK);
  ASSERT_EQ(encoder.packets.size(), sizes.size());

  PacketDecoder decoder;
  std::vector<std::pair<int, int>> shown;
  decoder.on_picture = [&shown](int, const vek_image& image) {
    shown.emplace_back(image.render_width, image.render_height);
  };
  for (size_t frame = 0; frame < sizes.size(); ++frame) {
    ASSERT_EQ(decoder.decode(encoder.packets[frame].bytes), VEK_CODEC_OK);
    int size[2] = {};
    ASSERT_EQ(decoder.control(ZQ5_DEC_GET_RENDER_SIZE, size), VEK_CODEC_OK);
    EXPECT_EQ(std::pair(size[0], size[1]), sizes[frame]) << "frame " << frame;
  }
  EXPECT_EQ(shown, sizes);
}

}  // namespace
}  // namespace libvek_test
