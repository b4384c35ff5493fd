// The Y4M reader and writer, against clips of every depth and chroma layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <span>
#include <utility>

#include "media_io/y4menc.h"
#include "test/image_planes.h"
#include "test/md5_helper.h"
#include "test/y4m_video_source.h"

namespace libvek_test {
namespace {

// Reads the listed clips through the Y4M reader and checks the parsed header and a digest of the
// frames, first straight from the file, then after a round trip through the writer. The fixtures
// are video sources themselves, which gives them the reader's protected state. CheckClip drives
// both: the virtual Init stops at the first frame, HeaderChecks inspects it, and Md5Check consumes
// the clip, so it has to come last.
constexpr unsigned kWidth = 160;
constexpr unsigned kHeight = 90;
constexpr unsigned kFrames = 10;

struct Y4mTestParam {
  const char* filename;
  unsigned bit_depth;
  vek_img_fmt format;
  const char* md5;
};

void PrintTo(const Y4mTestParam& clip, std::ostream* out) { *out << clip.filename; }

// The digests are of the bare planes, taken without the reader. They change with the meadow scene
// of tools/make_clips; this prints the one of a clip:
//   perl -0777 -pe 's/^.*\n//; s/FRAME\n//g' CLIP | md5sum
constexpr Y4mTestParam kY4mTestVectors[] = {
    {"meadow_90p_8_420.y4m", 8, VEK_IMG_FMT_I420, "a883153a89f8e6bf7eefdc853a476a79"},
    {"meadow_90p_8_422.y4m", 8, VEK_IMG_FMT_I422, "304efb5ad77f251fe8949b64cd400eac"},
    {"meadow_90p_8_444.y4m", 8, VEK_IMG_FMT_I444, "aa9439fb159836800f9505ef3ed66d8d"},
    {"meadow_90p_10_420.y4m", 10, VEK_IMG_FMT_I420_16BIT, "8878c01f5ac42864a8e20407b886206e"},
    {"meadow_90p_10_422.y4m", 10, VEK_IMG_FMT_I422_16BIT, "3f5042a51b57188f12c81a373ed57cd5"},
    {"meadow_90p_10_444.y4m", 10, VEK_IMG_FMT_I444_16BIT, "417f8530812670076f3086955bb0778f"},
    {"meadow_90p_12_420.y4m", 12, VEK_IMG_FMT_I420_16BIT, "cc97c853b668d6c0f1d5c5c98168ecff"},
    {"meadow_90p_12_422.y4m", 12, VEK_IMG_FMT_I422_16BIT, "3d7e374f6140b21fe4705dabd3cc5b9b"},
    {"meadow_90p_12_444.y4m", 12, VEK_IMG_FMT_I444_16BIT, "7619415c8fe1ad7a17cb4b7510154195"},
};

class Y4mVideoSourceTest : public testing::TestWithParam<Y4mTestParam>, public Y4mVideoSource {
 protected:
  Y4mVideoSourceTest() : Y4mVideoSource("", 0, 0) {}

  // Virtual so that the write test can slip its round trip in before the same checks.
  virtual void Init(const char* file_name, unsigned limit) {
    file_name_ = file_name;
    limit_ = limit;
    Begin();
  }

  void HeaderChecks(unsigned bit_depth, vek_img_fmt fmt) {
    ASSERT_EQ(y4m_.pic_w, static_cast<int>(kWidth));
    ASSERT_EQ(y4m_.pic_h, static_cast<int>(kHeight));
    ASSERT_EQ(img()->d_w, kWidth);
    ASSERT_EQ(img()->d_h, kHeight);
    ASSERT_EQ(y4m_.bit_depth, bit_depth);
    ASSERT_EQ(y4m_.vek_fmt, fmt);

    const int layout = fmt & ~VEK_IMG_FMT_FLAG_16BIT;
    const unsigned x_shift = layout != VEK_IMG_FMT_I444;
    const unsigned y_shift = layout == VEK_IMG_FMT_I420;
    // The bits of both chroma planes per luma pixel. 10-bit 4:2:0 gives 20 >> 2 = 5, so bps is 15;
    // 8-bit 4:2:2 gives 16 >> 1 = 8, so 16. Samples count at their real depth, not as 16-bit
    // storage.
    const unsigned chroma_bits = 2 * bit_depth >> (x_shift + y_shift);
    ASSERT_EQ(y4m_.bps, static_cast<int>(bit_depth + chroma_bits));
    ASSERT_EQ(img()->x_chroma_shift, x_shift);
    ASSERT_EQ(img()->y_chroma_shift, y_shift);
  }

  void Md5Check(const char* expected_md5) {
    MD5 md5;
    for (; img(); Next()) md5.AddImage(img());
    ASSERT_STREQ(md5.Get(), expected_md5);
  }

  void CheckClip(const Y4mTestParam& clip) {
    // Stops here if opening or reading failed, because HeaderChecks dereferences img().
    ASSERT_NO_FATAL_FAILURE(Init(clip.filename, kFrames));
    HeaderChecks(clip.bit_depth, clip.format);
    Md5Check(clip.md5);
  }
};

TEST_P(Y4mVideoSourceTest, SourceTest) { CheckClip(GetParam()); }

INSTANTIATE_TEST_SUITE_P(C, Y4mVideoSourceTest, testing::ValuesIn(kY4mTestVectors));

// Makes the same checks on a copy of the clip that went through the writer.
class Y4mVideoWriteTest : public Y4mVideoSourceTest {
 protected:
  void Init(const char* file_name, unsigned limit) override {
    ASSERT_NO_FATAL_FAILURE(Y4mVideoSourceTest::Init(file_name, limit));
    WriteY4mAndReadBack();
  }

  void WriteY4mAndReadBack() {
    OwnedFile copy(std::tmpfile());
    ASSERT_NE(copy, nullptr);

    char line[kY4mLineBufferSize];
    const CodecRational frame_rate = {y4m_.rate_num, y4m_.rate_den};
    ASSERT_GT(y4m_write_file_header(line, sizeof(line), kWidth, kHeight, &frame_rate, y4m_.vek_fmt,
                                    y4m_.bit_depth),
              0);
    std::fputs(line, copy.get());
    // Uses up the source; ReadSourceToStart later sets the frame count back to 0.
    for (; img(); Next()) {
      y4m_write_frame_header(line, sizeof(line));
      std::fputs(line, copy.get());
      for_each_row(*img(), [&](std::span<const uint8_t> row) {
        std::fwrite(row.data(), 1, row.size(), copy.get());
      });
    }

    // Has to follow the last use of y4m_ and img(), which it clears, and precede the move, or it
    // would close the copy.
    CloseSource();
    input_file_ = std::move(copy);
    // Besides going back to the start, this is the repositioning that C requires between writing
    // and reading one stream.
    std::rewind(input_file_.get());
    // Not Begin, which would open the original clip again instead of the copy.
    ReadSourceToStart();
  }
};

TEST_P(Y4mVideoWriteTest, WriteTest) { CheckClip(GetParam()); }

INSTANTIATE_TEST_SUITE_P(C, Y4mVideoWriteTest, testing::ValuesIn(kY4mTestVectors));

}  // namespace
}  // namespace libvek_test
