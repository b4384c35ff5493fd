// The Y4M reader on small streams: headers, frame layouts, damage and the chroma converters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_io/y4menc.h"
#include "media_io/y4minput.h"
#include "test/unit/temp_file.h"

namespace {

using Samples = std::vector<uint8_t>;

// A reader over `bytes` that keeps what it printed.
struct Stream {
  // The probed bytes stand for the start of the stream that a caller has already read, so the file
  // holds only what comes after them.
  explicit Stream(const std::string& bytes, bool only_420 = false, const std::string& probed = "")
      : file(libvek_test::file_holding(bytes)) {
    testing::internal::CaptureStderr();
    status = y4m_input_open(&y4m, file.get(), probed.data(), probed.size(), only_420);
    messages = testing::internal::GetCapturedStderr();
  }
  // Runs for refused headers too, where y4m may never have received a buffer.
  ~Stream() { y4m_input_close(&y4m); }

  // Gives 1 for a frame, 0 at the end of the stream and -1 for damage. Each call replaces the
  // messages, including those left from opening.
  int fetch() {
    testing::internal::CaptureStderr();
    const int result = y4m_input_fetch_frame(&y4m, file.get(), &image);
    messages = testing::internal::GetCapturedStderr();
    return result;
  }

  libvek_test::TempFile file;
  Y4mInput y4m = {};
  vek_image image = {};
  int status;
  std::string messages;
};

// Includes a rate and progressive scan, so that opening prints nothing about them. The sizes are
// signed to allow invalid ones such as -3.
std::string header(int width, int height, const std::string& chroma) {
  return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F30:1 Ip C" +
         chroma + "\n";
}

TEST(Y4mReaderTest, AcceptsAndRefusesHeaders) {
  const std::string tags = "YUV4MPEG2 W5 H3 F30:1 Ip X";
  const char* const kBadHeader = "Error parsing YUV4MPEG2 header.\n";
  // The padded headers pin the length limit: 78 characters and a newline are accepted, one more is
  // refused. W4294967301 is 2^32 + 5 and would pass as 5 if cut to 32 bits, and 65536 x 65536
  // would wrap to 0. A frame of 30000 x 30000 in 444p10 has sane sides but needs 5.4 billion
  // bytes. Probed bytes may end inside the header, but not run on into the first frame.
  const struct {
    std::string text;
    int status;
    const char* message;
    bool only_420 = false;
    std::string probed = "";
  } kCases[] = {
      {tags + std::string(78 - tags.size(), 'x') + "\n", 0, ""},
      {tags + std::string(79 - tags.size(), 'x') + "\n", -1,
       "Error parsing header; not a YUV2MPEG2 file?\n"},
      {"MPEG2 W5 H3 F30:1 Ip\n", 0, "", false, "YUV4"},
      {"RAME\n", -1, "", false, tags + "\nF"},
      {tags, -1, ""},
      {"YUV4MPE W5 H3 F30:1\n", -1, "Incomplete magic for YUV4MPEG file.\n"},
      {"YUV4MPEG3 W5 H3 F30:1 Ip\n", 0, "Incorrect YUV input file version; YUV4MPEG2 required.\n"},
      {"YUV4MPEG2 W5 H3 F30:1\n", 0,
       "Warning: Input video interlacing format unknown; assuming progressive scan.\n"},
      {"YUV4MPEG2 W5 H3 F30:1 It\n", -1,
       "Input video is interlaced; Only progressive scan handled.\n"},
      {"YUV4MPEG2 W5 H3 Ip\n", -1, kBadHeader},
      {"YUV4MPEG2 W5 H3 F30 Ip\n", -1, kBadHeader},
      {"YUV4MPEG2 W4294967301 H3 F30:1 Ip\n", -1, kBadHeader},
      {header(0, 3, "420"), -1, kBadHeader},
      {header(5, -3, "420"), -1, kBadHeader},
      {header(65536, 65536, "420"), -1, kBadHeader},
      {header(30000, 30000, "444p10"), -1, kBadHeader},
      {header(5, 3, "0123456789abcdef"), -1, kBadHeader},
      {header(5, 3, "420j"), -1, "Unknown chroma sampling type: 420j\n"},
      {header(5, 3, "422p12"), -1, "Unsupported conversion from 422p12 to 420jpeg\n", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const Stream stream(c.text, c.only_420, c.probed);
    EXPECT_EQ(c.status, stream.status);
    EXPECT_EQ(c.message, stream.messages);
    // The frame buffer exists exactly when the header was accepted, even if accepting it drew a
    // warning.
    EXPECT_EQ(c.status == 0, stream.y4m.dst_buf != nullptr);
  }
}

TEST(Y4mReaderTest, LaysOutOddSizedFrames) {
  const struct {
    const char* chroma;
    bool only_420;
    // Chroma sizes round up. For 420 that is 15 + 2 * (3 * 2) = 27, for 422 it is 15 + 2 * (3 * 3)
    // = 33, and for 411, with two samples per row, 15 + 2 * (2 * 3) = 27. Depths above 8 bits
    // double the total.
    size_t stored_bytes;  // Of a 5x3 frame.
    vek_img_fmt format;
    // Counts the nominal depth, not the storage: 420p10 gives 10 * 1.5 = 15 although each sample
    // takes two bytes.
    int bps;
    int chroma_stride;
    int chroma_rows;
  } kCases[] = {
      {"420", false, 27, VEK_IMG_FMT_I420, 12, 3, 2},
      {"420p10", false, 54, VEK_IMG_FMT_I420_16BIT, 15, 6, 2},
      {"420mpeg2", false, 27, VEK_IMG_FMT_I420, 12, 3, 2},
      {"420paldv", false, 27, VEK_IMG_FMT_I420, 12, 3, 2},
      {"422jpeg", false, 33, VEK_IMG_FMT_I420, 12, 3, 2},
      {"422", false, 33, VEK_IMG_FMT_I422, 16, 3, 3},
      {"422", true, 33, VEK_IMG_FMT_I420, 12, 3, 2},
      {"411", false, 27, VEK_IMG_FMT_I420, 12, 3, 2},
      {"444", true, 45, VEK_IMG_FMT_I420, 12, 3, 2},
      {"444p12", false, 90, VEK_IMG_FMT_I444_16BIT, 36, 10, 3},
      {"444alpha", false, 60, VEK_IMG_FMT_I444_ALPHA, 32, 5, 3},
      {"444alpha", true, 60, VEK_IMG_FMT_I420, 12, 3, 2},
      {"mono", false, 15, VEK_IMG_FMT_I420, 12, 3, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.chroma << " only_420 " << c.only_420);
    const std::string grey(c.stored_bytes, '\x80');
    // The second frame only opens if the first consumed exactly its stored bytes, and its header
    // shows that tags after FRAME are accepted.
    Stream stream(header(5, 3, c.chroma) + "FRAME\n" + grey + "FRAME Ip Xa\n" + grey, c.only_420);
    ASSERT_EQ(0, stream.status);
    ASSERT_EQ(1, stream.fetch());
    ASSERT_EQ(1, stream.fetch());
    EXPECT_EQ(0, stream.fetch());
    EXPECT_EQ("", stream.messages);

    const vek_image& image = stream.image;
    EXPECT_EQ(c.format, image.fmt);
    EXPECT_EQ(c.bps, image.bits_per_pixel);
    EXPECT_EQ(c.chroma_stride, image.strides[1]);
    // Three luma rows and two chroma planes; an alpha plane is left out.
    const int size = 3 * image.strides[0] + 2 * c.chroma_stride * c.chroma_rows;
    // Relies on the planes lying back to back, with planes[3] marking the end of the third.
    // Comparing vectors checks that distance as well as the values. Grey input stays 0x80 through
    // every conversion, and mono has its missing chroma filled with the same value.
    EXPECT_EQ(Samples(size, 0x80), Samples(image.planes[0], image.planes[3]));
  }
}

TEST(Y4mReaderTest, ReportsDamagedFrames) {
  // A 1x1 frame in 420 stores three bytes, so "yu" is one short. The long frame header has no
  // newline within the permitted length.
  const std::pair<std::string, const char*> kCases[] = {
      {"FRAMX\nyuv", "Loss of framing in Y4M input data\n"},
      {"FRAME " + std::string(79, 'x') + "\nyuv", "Error parsing Y4M frame header\n"},
      {"FRAME\nyu", "Error reading Y4M frame data.\n"},
  };
  for (const auto& [frame, message] : kCases) {
    Stream stream(header(1, 1, "420") + frame);
    EXPECT_EQ(-1, stream.fetch());
    EXPECT_EQ(message, stream.messages);
    // The image is not filled in when the fetch fails.
    EXPECT_EQ(nullptr, stream.image.planes[0]);
  }
}

// A step of 128 on a level of 100 gives 100 plus the sum of the taps that lie on the step.
TEST(Y4mReaderTest, ConvertsChromaToHandComputedValues) {
  // The taps are in units of 1/128, so the step of 128 adds each tap as a whole number.
  const Samples impulse = {100, 100, 100, 228, 100, 100, 100};
  // Less the level of 100 this is 1, -9, 35, 114, -17, 4, 0: the six taps in reverse order, which
  // add up to 128. The shift in the other direction mirrors them.
  const Samples shifted_forward = {101, 91, 135, 214, 83, 104, 100};
  const Samples shifted_back = {100, 104, 83, 214, 135, 91, 101};
  // Seven samples become four. Output k applies the taps 3, -17, 78, 78, -17, 3 to inputs 2k-2 to
  // 2k+3, so the step at input 3 meets 3, then 78, then -17, then nothing.
  const Samples halved = {103, 178, 83, 100};
  const struct {
    const char* chroma;
    int width, height;
    // Short rows test the borders, where the edge sample is repeated: with 228 first, 4 - 17 + 114
    // = 101 gives 201. The row of 0 and 255 tests rounding and clamping: 27 * 255 / 128 is 53.8
    // and becomes 54, while 141 * 255 / 128 exceeds 255 and is clamped.
    Samples stored;  // Both planes alike.
    Samples cb;
    // Differs only for the 420paldv column, where the two chroma planes are shifted vertically in
    // opposite directions.
    Samples cr = cb;
  } kCases[] = {
      {"420mpeg2", 14, 1, impulse, shifted_forward},
      {"420mpeg2", 6, 1, {228, 100, 100}, {201, 87, 104}},
      {"420mpeg2", 8, 1, {0, 0, 255, 255}, {0, 54, 255, 247}},
      {"420paldv", 14, 1, impulse, shifted_forward},
      {"420paldv", 1, 14, impulse, shifted_back, shifted_forward},
      {"422jpeg", 2, 7, impulse, halved},
      {"422", 14, 1, impulse, shifted_forward},
      {"422", 1, 7, impulse, halved},
      {"411", 14, 1, {100, 100, 228, 100}, {99, 95, 118, 186, 210, 150, 101}},
      {"411", 2, 7, impulse, halved},
      {"444", 7, 1, impulse, halved},
      {"444", 1, 7, impulse, halved},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(header(c.width, c.height, c.chroma));
    const std::string plane(c.stored.begin(), c.stored.end());
    // The final argument asks for 420 output, without which 422 and 444 would keep their own
    // layout. The luma is only filler of the right length.
    Stream stream(header(c.width, c.height, c.chroma) + "FRAME\n" +
                      std::string(c.width * c.height, 'y') + plane + plane,
                  true);
    ASSERT_EQ(1, stream.fetch());
    EXPECT_EQ(c.cb, Samples(stream.image.planes[1], stream.image.planes[2]));
    EXPECT_EQ(c.cr, Samples(stream.image.planes[2], stream.image.planes[3]));
  }
}

TEST(Y4mWriterTest, FormatsTruncatesAndRefusesUntaggedDepths) {
  const CodecRational rate = {30, 1};
  char text[kY4mLineBufferSize];
  y4m_write_file_header(text, sizeof(text), 160, 90, &rate, VEK_IMG_FMT_I444_16BIT, 14);
  EXPECT_STREQ("YUV4MPEG2 W160 H90 F30:1 Ip C444p14 XYSCSS=444P14\n", text);
  // Like snprintf, the result is the full length of the header, although only four characters and
  // the terminator fit in 5 bytes. A caller can detect truncation by comparing it with the buffer
  // size.
  EXPECT_EQ(37, y4m_write_file_header(text, 5, 160, 90, &rate, VEK_IMG_FMT_I420, 8));
  EXPECT_STREQ("YUV4", text);
  // A depth of 11 has no chroma tag, so the writer refuses it instead of mislabelling the stream.
  EXPECT_EQ(-1, y4m_write_file_header(text, sizeof(text), 160, 90, &rate, VEK_IMG_FMT_I420, 11));
}

}  // namespace
