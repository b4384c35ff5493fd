// The bytes of the IVF headers.
#include <gtest/gtest.h>

#include <vector>

#include "media_io/ivfenc.h"
#include "test/unit/temp_file.h"

namespace {

TEST(IvfWriterTest, WritesLittleEndianHeadersAndReportsShortWrites) {
  const std::vector<uint8_t> expected = {
      'D',  'K',  'I',  'F',  0,  0, 32, 0, 'Z', 'Q', '0', '5',  // Up to the codec.
      0x60, 0x01, 0x20, 0x01, 30, 0, 0,  0, 1,   0,   0,   0,    // Size and time base.
      10,   0,    0,    0,    0,  0, 0,  0,                      // Frame count, reserved.
      0xe8, 0x03, 0,    0,    5,  0, 0,  0, 1,   0,   0,   0,    // A frame header.
      4,    3,    2,    1};
  vek_codec_enc_cfg cfg = {};
  cfg.g_w = 65536 + 352;
  cfg.g_h = 288;
  cfg.g_timebase = {1, 30};

  std::vector<uint8_t> written(expected.size());
  const libvek_test::TempFile file(fmemopen(written.data(), written.size(), "r+b"));
  std::setbuf(file.get(), nullptr);
  EXPECT_TRUE(ivf_write_file_header(file.get(), &cfg, 0x3530515a, 10));
  EXPECT_TRUE(ivf_write_frame_header(file.get(), (int64_t{1} << 32) + 5, 1000));
  EXPECT_TRUE(ivf_write_frame_size(file.get(), 0x01020304));
  EXPECT_EQ(expected, written);

  // The file is full now.
  EXPECT_FALSE(ivf_write_file_header(file.get(), &cfg, 0, 0));
  EXPECT_FALSE(ivf_write_frame_header(file.get(), 0, 0));
  EXPECT_FALSE(ivf_write_frame_size(file.get(), 0));
}

}  // namespace
