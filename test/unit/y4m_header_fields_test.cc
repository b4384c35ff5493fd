// What the Y4M reader takes from the header's tags, whatever their order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "media_io/y4minput.h"
#include "test/unit/temp_file.h"

namespace {

// Opens complete headers with the Y4M reader and compares the parsed fields with the values in the
// tags. The first two headers carry the same kinds of tag in different orders, and the third
// leaves out the optional ones. That last case pins the defaults: aspect 0:0, interlacing '?' and
// chroma "420".
TEST(Y4mHeaderFieldsTest, TagsReachTheirFields) {
  struct Expected {
    int width, height, rate_num, rate_den, aspect_num, aspect_den;
    char interlace;
    const char* chroma;
  };
  const struct {
    const char* header;
    Expected expected;
  } kCases[] = {
      {"YUV4MPEG2 W7 H5 F30000:1001 A4:3 Ip C444\n", {7, 5, 30000, 1001, 4, 3, 'p', "444"}},
      {"YUV4MPEG2 C420jpeg A16:9 Ip F25:2 H3 W9\n", {9, 3, 25, 2, 16, 9, 'p', "420jpeg"}},
      {"YUV4MPEG2 W4 H2 F1:1\n", {4, 2, 1, 1, 0, 0, '?', "420"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.header);
    libvek_test::TempFile file = libvek_test::file_holding(c.header);
    Y4mInput y4m = {};
    testing::internal::CaptureStderr();  // The header without interlacing draws a warning.
    ASSERT_EQ(y4m_input_open(&y4m, file.get(), nullptr, 0, 0), 0);
    // Ends the capture within the same pass, because GoogleTest allows only one stderr capture at
    // a time.
    testing::internal::GetCapturedStderr();
    const Expected& e = c.expected;
    EXPECT_EQ(y4m.pic_w, e.width);
    EXPECT_EQ(y4m.pic_h, e.height);
    EXPECT_EQ(y4m.rate_num, e.rate_num);
    EXPECT_EQ(y4m.rate_den, e.rate_den);
    EXPECT_EQ(y4m.aspect_num, e.aspect_num);
    EXPECT_EQ(y4m.aspect_den, e.aspect_den);
    EXPECT_EQ(y4m.interlace, e.interlace);
    EXPECT_STREQ(y4m.chroma_type, e.chroma);
    y4m_input_close(&y4m);
  }
}

}  // namespace
