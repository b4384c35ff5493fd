// Layout, cropping and flipping of vek_image.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>

#include "codec_api/vek_image.h"

namespace {

using Offsets = std::array<ptrdiff_t, 4>;
// Offsets of planes that exist are zero or more in these tests, so -1 cannot be mistaken for one.
constexpr ptrdiff_t kAbsent = -1;

Offsets plane_offsets(const vek_image& image) {
  Offsets offsets;
  for (int i = 0; i < 4; ++i) offsets[i] = image.planes[i] ? image.planes[i] - image.data : kAbsent;
  return offsets;
}

TEST(Image, PlacesEveryPlaneInsideItsBlock) {
  const struct {
    int fmt;
    unsigned width, height, alignment;
    int stride, chroma_stride;
    Offsets offsets;
    size_t size;
  } cases[] = {
      {VEK_IMG_FMT_I420, 352, 288, 1, 352, 176, {0, 101376, 126720, kAbsent}, 152064},
      {VEK_IMG_FMT_I420, 81, 65, 32, 96, 48, {0, 6336, 7920, kAbsent}, 9504},
      {VEK_IMG_FMT_YV12, 8, 8, 0, 8, 4, {0, 80, 64, kAbsent}, 96},
      {VEK_IMG_FMT_I440, 7, 7, 1, 7, 7, {0, 56, 84, kAbsent}, 112},
      {VEK_IMG_FMT_I420_16BIT, 64, 64, 1, 128, 64, {0, 8192, 10240, kAbsent}, 12288},
      {VEK_IMG_FMT_I444_ALPHA, 16, 16, 1, 16, 16, {256, 512, 768, 0}, 1024},
      {VEK_IMG_FMT_FLAG_PLANAR | 0x40, 16, 16, 1, 16, 16, {0, 256, 512, kAbsent}, 768},
      {1, 5, 2, 4, 16, 16, {0, kAbsent, kAbsent, kAbsent}, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fmt);
    vek_image* image = vek_img_alloc(nullptr, vek_img_fmt(c.fmt), c.width, c.height, c.alignment);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->strides[VEK_PLANE_Y], c.stride);
    EXPECT_EQ(image->strides[VEK_PLANE_V], c.chroma_stride);
    EXPECT_EQ(plane_offsets(*image), c.offsets);
    // In the 81x65 case the stride is 96 and the luma has 66 rows, the height rounded up to even:
    // 96 * 66 = 6336. Each chroma plane adds 48 * 33 = 1584, which gives 7920 and then 9504.
    std::memset(image->data, 1, c.size);  // The address sanitizer catches a short block.
    vek_img_free(image);
  }
}

TEST(Image, RefusesLayoutsThatCannotBeRepresented) {
  uint8_t data[1];
  vek_image image{};
  // Rounding UINT_MAX up to an even size would wrap to 0 and pass as a tiny picture.
  EXPECT_EQ(vek_img_wrap(&image, VEK_IMG_FMT_I420, UINT_MAX, 2, 1, data), nullptr);
  EXPECT_EQ(vek_img_wrap(&image, VEK_IMG_FMT_I420, 2, UINT_MAX, 1, data), nullptr);
  // 2^30 samples of two bytes make a stride of 2^31, one more than a 32-bit int holds.
  EXPECT_EQ(vek_img_wrap(&image, VEK_IMG_FMT_I444_16BIT, 1u << 30, 1, 1, data), nullptr);
  // Here the stride fits an int, but four planes of about 2^31 by 2^32 bytes overflow 64 bits.
  EXPECT_EQ(vek_img_alloc(nullptr, VEK_IMG_FMT_I444_ALPHA, INT_MAX, UINT_MAX, 1), nullptr);

  // A bad alignment releases the descriptor's block, once.
  ASSERT_EQ(vek_img_alloc(&image, VEK_IMG_FMT_I420, 8, 8, 1), &image);
  EXPECT_EQ(vek_img_alloc(&image, VEK_IMG_FMT_I420, 8, 8, 3), nullptr);
  vek_img_free(&image);
}

TEST(Image, CropsAndFlipsAnOddRectangle) {
  uint8_t data[96];
  vek_image image{};
  ASSERT_EQ(vek_img_wrap(&image, VEK_IMG_FMT_I420, 8, 8, 1, data), &image);
  EXPECT_EQ(vek_img_set_rect(&image, 2, 0, 7, 8), -1);
  // UINT_MAX + 2 wraps to 1, so a plain check of x + w against the width would let this through;
  // the next call does the same with the height.
  EXPECT_EQ(vek_img_set_rect(&image, UINT_MAX, 0, 2, 8), -1);
  EXPECT_EQ(vek_img_set_rect(&image, 0, 2, 8, UINT_MAX), -1);
  EXPECT_EQ(image.d_h, 8u);

  ASSERT_EQ(vek_img_set_rect(&image, 2, 2, 5, 5), 0);
  // Luma starts at 2 * 8 + 2 = 18; chroma at row 1, column 1 of its plane, so 64 + 5 and 80 + 5.
  const Offsets cropped = {18, 69, 85, kAbsent};
  EXPECT_EQ(plane_offsets(image), cropped);
  vek_img_flip(&image);
  // A flip points each plane at its last row and negates the stride. Five luma rows move the start
  // down by 4, and their three chroma rows, 5 / 2 rounded up, by 2.
  EXPECT_EQ(plane_offsets(image), (Offsets{18 + 4 * 8, 69 + 2 * 4, 85 + 2 * 4, kAbsent}));
  EXPECT_EQ(image.strides[VEK_PLANE_U], -4);
  vek_img_flip(&image);
  EXPECT_EQ(plane_offsets(image), cropped);
  vek_img_free(&image);
}

}  // namespace
