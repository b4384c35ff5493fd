// MD5 against the digests that md5sum gives, and what the image digest covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test/md5_helper.h"

namespace {

using libvek_test::MD5;

TEST(Md5Test, MatchesKnownDigestsHoweverTheInputIsCut) {
  const struct {
    size_t length;  // Of the bytes 1, 8, 15, ...
    const char* digest;
  } kCases[] = {
      {0, "d41d8cd98f00b204e9800998ecf8427e"},   {55, "8c3eb046bcdb1f0ffe75fdbaf890cf13"},
      {56, "d5e0fa3122448ddd3d843a9c5ed9e839"},  {63, "1dd0d6ddeb881b118518c2881555f34b"},
      {64, "7b412e00d38c31b0845a4f502d39d5e3"},  {65, "ba03b626aceb7b09c86c2d544afe1dce"},
      {200, "b7d1717b4709c38cc0bd9311383ed3d7"},
  };
  for (const auto& [length, digest] : kCases) {
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(7 * i + 1);
    for (const size_t piece : {1, 7, 64, 200}) {
      MD5 md5;
      for (size_t done = 0; done < length; done += piece) {
        md5.AddBytes(&data[done], std::min(piece, length - done));
        md5.Get();  // Must not disturb the running digest.
      }
      EXPECT_STREQ(digest, md5.Get()) << length << " bytes in pieces of " << piece;
    }
  }
}

TEST(Md5Test, ImageDigestCoversDisplayedSamplesOnly) {
  // A 3x1 picture in 16-bit 4:2:0: six luma bytes, then four of each chroma plane.
  uint8_t memory[] = "YyYyYy..UuUu..VvVv..";
  vek_image image = {};
  image.fmt = VEK_IMG_FMT_I420_16BIT;
  image.d_w = 3;
  image.d_h = 1;
  image.x_chroma_shift = image.y_chroma_shift = 1;
  image.planes[0] = memory;
  image.planes[1] = memory + 8;
  image.planes[2] = memory + 14;
  MD5 of_image, of_bytes;
  of_image.AddImage(&image);
  of_bytes.AddBytes("YyYyYyUuUuVvVv", 14);
  EXPECT_STREQ(of_bytes.Get(), of_image.Get());
}

}  // namespace
