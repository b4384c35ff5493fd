// The WebM reader on hand-made files.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "media_io/webmdec.h"
#include "test/unit/temp_file.h"
#include "test/unit/webm_document.h"

namespace {

using namespace libvek_test::webm_document;

using Frame = std::tuple<std::string, uint64_t, bool>;  // Data, milliseconds, key flag.

// Opens a byte string through the WebM reader and collects the frames it delivers, so that each
// test can compare a whole file with a list. Construction runs the detection and stores its
// verdict in recognised, which has to be checked before frames are read. Reading then shares
// state, buffer and size between calls, and the tests also use these directly. The temporary file
// is a member, so it outlives the webm_free call in the destructor body.
struct Reader {
  explicit Reader(const std::string& bytes) : file(libvek_test::file_holding(bytes)) {
    input.file = file.get();
    recognised = file_is_webm(&state, &input);
  }
  ~Reader() { webm_free(&state); }

  std::vector<Frame> read_all() {
    std::vector<Frame> frames;
    // The result that ends the loop is kept, because the frames alone cannot tell a clean end (1)
    // from damage (-1).
    while ((last_result = webm_read_frame(&state, &buffer, &size)) == 0) {
      // The bytes are copied out, since buffer and size are overwritten by the next read.
      frames.emplace_back(std::string(buffer, buffer + size), state.timestamp_ns / 1'000'000,
                          state.is_key_frame);
    }
    return frames;
  }

  libvek_test::TempFile file;
  VideoInputInfo input = {};
  WebmInput state = {};
  uint8_t* buffer = nullptr;
  size_t size = 0;
  bool recognised;
  int last_result = 0;
};

TEST(WebmReaderTest, DeliversTheVideoTrackAfterEstimatingItsRate) {
  // Only blocks of track 2 appear, and the "sound" blocks of track 1 are dropped. Both laced
  // frames share their block's time, tick 10 or 20 ms.
  const std::vector<Frame> expected = {{"key", 0, true},
                                       {"lace1", 20, false},
                                       {"lace2", 20, false},
                                       {"a grouped key", 160, true},
                                       {"p", 200, false}};
  // The unsized variant leaves the segment and its last cluster without a length, so the reader
  // must reach the same frames by running to the end of the file.
  for (const bool sized : {true, false}) {
    Reader reader(two_track_document(sized));
    ASSERT_TRUE(reader.recognised);
    EXPECT_EQ(352u, reader.input.width);
    EXPECT_EQ(288u, reader.input.height);
    EXPECT_EQ(0x3530515au, reader.input.fourcc);
    EXPECT_EQ(2, reader.state.video_track_index);

    EXPECT_EQ(0, webm_guess_framerate(&reader.state, &reader.input));
    // Five frames span four intervals, the last one at 200 ms or 200,000 microseconds: 4 *
    // 1,000,000 / 200,000 is 20 frames per second.
    EXPECT_EQ(4'000'000, reader.input.frame_rate.num);
    EXPECT_EQ(200'000, reader.input.frame_rate.den);

    // The list starts at the first frame again, so estimating the rate must not use up any frames.
    EXPECT_EQ(expected, reader.read_all());
    EXPECT_EQ(1, reader.last_result);
    EXPECT_EQ(0u, reader.size);
    // Reading past the end keeps reporting the end.
    EXPECT_EQ(1, webm_read_frame(&reader.state, &reader.buffer, &reader.size));
  }
}

TEST(WebmReaderTest, RefusesOtherFilesAndRewinds) {
  // In order: an empty file, another format, a matching codec on an audio track, two files with an
  // impossible element size, and a file whose first video track has a different codec. The last
  // shows that a later matching track does not rescue the file.
  for (const std::string& bytes :
       {std::string(), std::string("YUV4MPEG2 W5 H3 F30:1\n"),
        document(track(1, kAudio, "V_ZQ5"), ""),
        document(element(Id::kTrackEntry, overstated(Id::kCodecPrivate)), ""),
        unsized(Id::kEbml, overstated(Id::kDocType)),
        document(track(1, kVideo, "V_ZQ4") + track(2, kVideo, "V_ZQ5"), "")}) {
    const Reader reader(bytes);
    EXPECT_FALSE(reader.recognised);
    // The position is back at the start, so another format's detection can read the same stream.
    EXPECT_EQ(0, std::ftell(reader.file.get()));
    EXPECT_EQ(nullptr, reader.state.demuxer);
  }
}

TEST(WebmReaderTest, ReportsMissingAndTruncatedFrames) {
  // A file with a suitable track but no cluster is still recognised; it is the rate estimate that
  // fails, leaving the rate at 0/0.
  Reader empty(document(track(1, kVideo, "V_ZQ5"), ""));
  ASSERT_TRUE(empty.recognised);
  EXPECT_EQ(-1, webm_guess_framerate(&empty.state, &empty.input));
  EXPECT_EQ(0, empty.input.frame_rate.num);
  EXPECT_EQ(0, empty.input.frame_rate.den);

  for (const bool sized : {true, false}) {
    const std::string whole = two_track_document(sized);
    // The cut falls inside "a grouped key", after its first two bytes, so that block promises more
    // data than the file has. The three frames before it must still arrive.
    Reader cut(whole.substr(0, whole.find("grouped")));
    ASSERT_TRUE(cut.recognised);
    EXPECT_EQ(3u, cut.read_all().size());
    EXPECT_EQ(-1, cut.last_result);
    EXPECT_EQ(-1, webm_read_frame(&cut.state, &cut.buffer, &cut.size));
  }
}

// A block without frame bytes holds no frame: the reader passes over it, whatever its track, and
// goes on with the blocks after it.
TEST(WebmReaderTest, PassesOverBlocksWithoutFrameBytes) {
  const std::string kNoBytes;
  const struct {
    const char* name;
    std::string empty_block;
  } cases[] = {
      {"simple audio block", block(Id::kSimpleBlock, 1, 2, kKeyFlag, kNoBytes)},
      {"simple video block", block(Id::kSimpleBlock, 2, 2, kKeyFlag, kNoBytes)},
      {"grouped audio block", element(Id::kBlockGroup, block(Id::kBlock, 1, 2, 0, kNoBytes))},
      {"grouped video block", element(Id::kBlockGroup, block(Id::kBlock, 2, 2, 0, kNoBytes))},
      {"video block without a header", element(Id::kSimpleBlock, kNoBytes)},
      {"audio block laced into nothing", block(Id::kSimpleBlock, 1, 2, kFixedLacing, "\x03")},
  };
  // The empty blocks sit between these two frames. A reader that took one for the end of the file,
  // or for an error, would lose "p" at tick 4, or 8 ms.
  const std::vector<Frame> expected = {{"key", 0, true}, {"p", 8, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cluster = element(Id::kTimecode, 0) +
                                block(Id::kSimpleBlock, 2, 0, kKeyFlag, "key") + c.empty_block +
                                block(Id::kSimpleBlock, 2, 4, 0, "p");
    Reader reader(document(track(1, kAudio, "A_X") + track(2, kVideo, "V_ZQ5"),
                           element(Id::kCluster, cluster)));
    ASSERT_TRUE(reader.recognised);
    EXPECT_EQ(expected, reader.read_all());
    EXPECT_EQ(1, reader.last_result);
  }
}

}  // namespace
