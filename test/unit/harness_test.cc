// The drivers and the file sources notice what they are there to notice.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "test/codec_factory.h"
#include "test/image_planes.h"
#include "test/y4m_video_source.h"
#include "test/yuv_video_source.h"

namespace libvek_test {
namespace {

// Runs `action`, keeps its failures from the current test, and expects one to mention `text`.
template <typename Action>
void expect_failure(const std::string& text, Action action) {
  // With no failure at all the joined messages are empty, so the search below fails the current
  // test, as it should.
  testing::TestPartResultArray results;
  {
    // The inner scope ends the interception before EXPECT_NE runs; otherwise a failure of that
    // check would itself land in `results` and go unseen. Only failures raised on this thread are
    // caught.
    const testing::ScopedFakeTestPartResultReporter reporter(&results);
    action();
  }
  std::string messages;
  for (int i = 0; i < results.size(); ++i) messages += results.GetTestPartResult(i).message();
  EXPECT_NE(messages.find(text), std::string::npos) << "No \"" << text << "\" in:\n" << messages;
}

// The frame packets of a run, for decoding them again.
class RecordedStream : public CompressedVideoSource {
 public:
  void Begin() override { current_ = 0; }
  void Next() override { ++current_; }
  const uint8_t* frame_data() const override {
    // Null after the last packet marks the end of the stream. frame_size() indexes without this
    // check, so it may be asked only while there is data.
    return current_ < frames.size() ? frames[current_].data() : nullptr;
  }
  size_t frame_size() const override { return frames[current_].size(); }
  unsigned frame_number() const override { return current_; }

  std::vector<std::vector<uint8_t>> frames;

 private:
  unsigned current_ = 0;
};

// Runs the encode driver on a tiny clip while the hooks plant at most one fault, which the driver
// is then expected to report. The packets are recorded as they pass, so that a clean run can be
// decoded again.
class DriverTest : public EncoderTest, public testing::Test {
 protected:
  enum Fault { kNoFault, kWrongSample, kLostPacket, kLostPicture };

  DriverTest() : EncoderTest(&kZQ5) {}

  void Encode(unsigned frames, Fault fault) {
    InitializeConfig();
    SetMode(kModeRealtime);
    cfg_.g_lag_in_frames = 0;
    fault_ = fault;
    RandomVideoSource video;
    // Odd on both sides, so each chroma plane rounds up to 9x5 and its last sample is at row 4,
    // column 8.
    video.SetSize(17, 9);
    video.SetLimit(frames);
    RunLoop(&video);
  }

  void PreEncodeFrameHook(VideoSource*, Encoder* encoder) override { encoder_ = encoder; }

  const vek_codec_cx_pkt* MutateEncoderOutputHook(const vek_codec_cx_pkt* pkt) override {
    // A packet of another kind stands in for the frame, so the driver gets no frame from that
    // picture. It is static because its address is returned.
    static constexpr vek_codec_cx_pkt kNoFrame = {VEK_PACKET_PSNR, {}};
    // The second picture is the one lost, so a run needs at least two for this fault to show.
    return fault_ == kLostPacket && pkt->data.frame.pts == 1 ? &kNoFrame : pkt;
  }

  bool HandleDecodeResult(vek_codec_err_t res_dec, Decoder* decoder) override {
    // Takes the picture out first, leaving none for the comparison in the driver.
    if (fault_ == kLostPicture) decoder->GetDxData().Next();
    return EncoderTest::HandleDecodeResult(res_dec, decoder);
  }

  void FramePktHook(const vek_codec_cx_pkt* pkt) override {
    // Copied, because the recording is replayed after the run that produced the packet.
    stream_.frames.emplace_back(frame_bytes(pkt), frame_bytes(pkt) + pkt->data.frame.sz);
    // Flips the lowest bit of the last V sample in the encoder's own picture. The packet is
    // untouched, so the decoder's picture differs in that one place.
    if (fault_ == kWrongSample) plane_row(*encoder_->GetPreviewFrame(), VEK_PLANE_V, 4).back() ^= 1;
  }

  Fault fault_ = kNoFault;
  Encoder* encoder_ = nullptr;
  RecordedStream stream_;
};

TEST_F(DriverTest, ReportsAWrongSampleInTheLastCornerOfAnOddPicture) {
  expect_failure("plane: 2\n              row/col: 4/8", [&] { Encode(1, kWrongSample); });
}

TEST_F(DriverTest, FailsARunThatChecksTooLittle) {
  expect_failure("The source has no picture", [&] { Encode(0, kNoFault); });
  expect_failure("Every picture must yield a packet", [&] { Encode(2, kLostPacket); });
  expect_failure("No decoded picture was compared", [&] { Encode(2, kLostPicture); });
}

TEST_F(DriverTest, DecodeDriverUsesItsSettingsAndFlushes) {
  struct Replay : DecoderTest {
    Replay() : DecoderTest(&kZQ5) {}
    void PreDecodeFrameHook(const CompressedVideoSource& video, Decoder* decoder) override {
      // Refused only when the threads and the flag have both arrived.
      if (video.frame_number() == 1) decoder->Control(ZQ5_COPY_REFERENCE, 0, VEK_CODEC_NOT_CAPABLE);
    }
    void DecompressedFrameHook(const vek_image&, unsigned) override { ++pictures; }
    int pictures = 0;
  } replay;

  // The replay depends on the packets recorded here, so a fatal failure ends the test first.
  ASSERT_NO_FATAL_FAILURE(Encode(3, kNoFault));
  replay.set_cfg({.threads = 2, .width = 0, .height = 0});
  replay.set_flags(VEK_INIT_PARALLEL_FRAMES);
  replay.RunLoop(&stream_);
  // Decoding frames in parallel may deliver pictures later than their packets, so all three arrive
  // only if the driver flushes at the end.
  EXPECT_EQ(3, replay.pictures);
}

// Points the sources at a folder of its own.
class FileSourceTest : public testing::Test {
 protected:
  void SetUp() override {
    // Kept as an optional so that TearDown can tell a variable that was unset from one that was
    // empty.
    if (const char* path = std::getenv(kTestDataVariable)) saved_path_ = path;
    // mkdtemp replaces the X's inside folder_ itself, so this must come before the path is put in
    // the environment.
    ASSERT_NE(mkdtemp(folder_.data()), nullptr);
    setenv(kTestDataVariable, folder_.c_str(), 1);
  }

  void TearDown() override {
    std::filesystem::remove_all(folder_);
    saved_path_ ? setenv(kTestDataVariable, saved_path_->c_str(), 1) : unsetenv(kTestDataVariable);
  }

  // The temporary stream closes at the end of the statement, so the bytes are on file before a
  // source opens it. A second call replaces the clip.
  void WriteClip(const std::string& bytes) { std::ofstream(folder_ + "/clip") << bytes; }

  // The samples of every frame that the source delivers, followed by two flushes.
  static std::string ReadAll(VideoSource& video) {
    std::string samples;
    for (video.Begin(); video.img(); video.Next()) {
      for_each_row(*video.img(), [&](auto row) { samples.append(row.begin(), row.end()); });
    }
    // Going on past the end must be harmless: these two calls add nothing to the samples.
    video.Next();
    video.Next();
    return samples;
  }

  std::string folder_ = testing::TempDir() + "libvek_XXXXXX";
  std::optional<std::string> saved_path_;
};

TEST_F(FileSourceTest, RawFramesOfOddSizeKeepTheirRowsAndTheirRange) {
  // Nine luma samples and two chroma planes of 2x2, which is 17 bytes.
  constexpr size_t kFrameSize = 3 * 3 + 2 * (2 * 2);
  // Four whole frames and five stray bytes, 73 in all. Counting up from 0 makes each byte
  // different, so a misplaced row shows.
  std::string bytes(4 * kFrameSize + 5, 0);
  std::iota(bytes.begin(), bytes.end(), 0);
  WriteClip(bytes);

  // Starts at frame 1 and stops before frame 3, which is bytes 17 to 50. The second pass checks
  // that Begin() rewinds.
  I420VideoSource middle("clip", 3, 3, 30, 1, 1, 3);
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(bytes.substr(kFrameSize, 2 * kFrameSize), ReadAll(middle));
  }
  I420VideoSource beyond_the_end("clip", 3, 3, 30, 1, 0, 9);
  EXPECT_EQ(bytes.substr(0, 4 * kFrameSize), ReadAll(beyond_the_end));
}

TEST_F(FileSourceTest, Y4mFramesMayRunOutButNotBeDamaged) {
  const std::string clip = "YUV4MPEG2 W1 H1 F30:1 Ip C444\nFRAME\nabcFRAME\ndef";
  WriteClip(clip);
  // A 1x1 picture in 4:4:4 has three bytes. Three frames are wanted and the clip has two, so the
  // last is repeated.
  Y4mVideoSource three_frames("clip", 0, 3);
  EXPECT_EQ("abcdefdef", ReadAll(three_frames));

  // The third frame now has one byte of its three. Asking for frame 1 alone never reaches it,
  // while three_frames, begun anew, does.
  WriteClip(clip + "FRAME\ng");
  Y4mVideoSource second_frame("clip", 1, 2);
  EXPECT_EQ("def", ReadAll(second_frame));
  expect_failure("Frame 2 of clip is damaged", [&] { ReadAll(three_frames); });
}

TEST_F(FileSourceTest, AMissingClipSaysWhatToDo) {
  expect_failure("set LIBVEK_TEST_DATA_PATH", [] { Y4mVideoSource("absent", 0, 1).Begin(); });
}

}  // namespace
}  // namespace libvek_test
