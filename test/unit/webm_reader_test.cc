// The WebM reader on files that are assembled here, element by element.
#include <gtest/gtest.h>
#include <webm/id.h>

#include <string>
#include <tuple>
#include <vector>

#include "media_io/webmdec.h"
#include "test/unit/temp_file.h"

namespace {

using webm::Id;

constexpr int kVideo = 1, kAudio = 2;  // Track types.
constexpr char kKeyFlag = '\x80', kFixedLacing = 0x04;

std::string big_endian(uint64_t value, int bytes) {
  std::string text;
  while (bytes--) text += static_cast<char>(value >> (8 * bytes));
  return text;
}

std::string id_bytes(Id id) {
  const std::string padded = big_endian(static_cast<uint32_t>(id), 4);
  return padded.substr(padded.find_first_not_of('\0'));
}

std::string element(Id id, const std::string& body) {
  return id_bytes(id) + big_endian(0x4000 | body.size(), 2) + body;
}
std::string element(Id id, uint32_t value) { return element(id, big_endian(value, 4)); }
std::string unsized(Id id, const std::string& body) { return id_bytes(id) + '\xff' + body; }

std::string track(int number, int type, const std::string& codec) {
  return element(Id::kTrackEntry, element(Id::kTrackNumber, number) +
                                      element(Id::kTrackType, type) + element(Id::kCodecId, codec) +
                                      element(Id::kVideo, element(Id::kPixelWidth, 352) +
                                                              element(Id::kPixelHeight, 288)));
}

std::string block(Id id, int track_number, int ticks, char flags, const std::string& data) {
  return element(id, big_endian(0x80 | track_number, 1) + big_endian(ticks, 2) + flags + data);
}

// A tick is 2 ms.
std::string document(const std::string& tracks, const std::string& clusters, bool sized = true) {
  const std::string body = element(Id::kInfo, element(Id::kTimecodeScale, 2'000'000)) +
                           element(Id::kTracks, tracks) + clusters;
  return element(Id::kEbml, element(Id::kDocType, "webm")) +
         (sized ? element(Id::kSegment, body) : unsized(Id::kSegment, body));
}

std::string two_track_document(bool sized) {
  const std::string first = element(Id::kTimecode, 0) +
                            block(Id::kSimpleBlock, 2, 0, kKeyFlag, "key") +
                            block(Id::kSimpleBlock, 1, 5, kKeyFlag, "sound") +
                            block(Id::kSimpleBlock, 2, 10, kFixedLacing, "\x01lace1lace2");
  const std::string second =
      element(Id::kTimecode, 100) +
      element(Id::kBlockGroup, block(Id::kBlock, 2, -20, 0, "a grouped key")) +
      element(Id::kBlockGroup, block(Id::kBlock, 1, 0, 0, "sound")) +
      element(Id::kBlockGroup, block(Id::kBlock, 2, 0, 0, "p") + element(Id::kReferenceBlock, 1));
  return document(track(1, kAudio, "A_X") + track(2, kVideo, "V_ZQ5/more"),
                  element(Id::kCluster, first) + element(Id::kCluster, element(Id::kTimecode, 50)) +
                      (sized ? element(Id::kCluster, second) : unsized(Id::kCluster, second)),
                  sized);
}

using Frame = std::tuple<std::string, uint64_t, bool>;  // Data, milliseconds, key flag.

struct Reader {
  explicit Reader(const std::string& bytes) : file(libvek_test::file_holding(bytes)) {
    input.file = file.get();
    recognised = file_is_webm(&state, &input);
  }
  ~Reader() { webm_free(&state); }

  std::vector<Frame> read_all() {
    std::vector<Frame> frames;
    while ((last_result = webm_read_frame(&state, &buffer, &size)) == 0) {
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
  const std::vector<Frame> expected = {{"key", 0, true},
                                       {"lace1", 20, false},
                                       {"lace2", 20, false},
                                       {"a grouped key", 160, true},
                                       {"p", 200, false}};
  for (const bool sized : {true, false}) {
    Reader reader(two_track_document(sized));
    ASSERT_TRUE(reader.recognised);
    EXPECT_EQ(352u, reader.input.width);
    EXPECT_EQ(288u, reader.input.height);
    EXPECT_EQ(0x3530515au, reader.input.fourcc);
    EXPECT_EQ(2, reader.state.video_track_index);

    EXPECT_EQ(0, webm_guess_framerate(&reader.state, &reader.input));
    EXPECT_EQ(4'000'000, reader.input.frame_rate.num);
    EXPECT_EQ(200'000, reader.input.frame_rate.den);

    EXPECT_EQ(expected, reader.read_all());
    EXPECT_EQ(1, reader.last_result);
    EXPECT_EQ(0u, reader.size);
    EXPECT_EQ(1, webm_read_frame(&reader.state, &reader.buffer, &reader.size));
  }
}

TEST(WebmReaderTest, RefusesOtherFilesAndRewinds) {
  for (const std::string& bytes :
       {std::string(), std::string("YUV4MPEG2 W5 H3 F30:1\n"),
        document(track(1, kAudio, "V_ZQ5"), ""),
        document(track(1, kVideo, "V_ZQ4") + track(2, kVideo, "V_ZQ5"), "")}) {
    const Reader reader(bytes);
    EXPECT_FALSE(reader.recognised);
    EXPECT_EQ(0, std::ftell(reader.file.get()));
    EXPECT_EQ(nullptr, reader.state.demuxer);
  }
}

TEST(WebmReaderTest, ReportsMissingAndTruncatedFrames) {
  Reader empty(document(track(1, kVideo, "V_ZQ5"), ""));
  ASSERT_TRUE(empty.recognised);
  EXPECT_EQ(-1, webm_guess_framerate(&empty.state, &empty.input));
  EXPECT_EQ(0, empty.input.frame_rate.num);
  EXPECT_EQ(0, empty.input.frame_rate.den);

  for (const bool sized : {true, false}) {
    const std::string whole = two_track_document(sized);
    Reader cut(whole.substr(0, whole.find("grouped")));
    ASSERT_TRUE(cut.recognised);
    EXPECT_EQ(3u, cut.read_all().size());
    EXPECT_EQ(-1, cut.last_result);
    EXPECT_EQ(-1, webm_read_frame(&cut.state, &cut.buffer, &cut.size));
  }
}

}  // namespace
