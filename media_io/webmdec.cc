#include "media_io/webmdec.h"

#include <webm/webm_parser.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>

namespace {

using webm::Action;
using webm::ElementMetadata;
using webm::Status;

constexpr std::string_view kCodecIdPrefix = "V_ZQ5";
constexpr uint32_t kFourcc = 'Z' | 'Q' << 8 | '0' << 16 | '5' << 24;

constexpr int kMaxRateEstimateFrames = 50;
constexpr uint64_t kNsPerSecond = 1'000'000'000;
constexpr int kNsPerMicrosecond = 1000;
constexpr int kMicrosecondsPerSecond = 1'000'000;

// Results of webm_read_frame.
enum ReadResult : int { kReadError = -1, kFrameRead = 0, kEndOfStream = 1 };

// Positive codes are the application's; any of them makes the parser return.
constexpr Status kContinue(Status::kOkCompleted);
constexpr Status kPaused(1);
constexpr Status kSegmentEnded(2);
constexpr Status kFailed(3);

// Unlike webm::FileReader, leaves the file open and keeps a position of its own, so that frames can
// be fetched from behind the parser.
class BorrowedFileReader final : public webm::Reader {
 public:
  explicit BorrowedFileReader(FILE* file) : file_(file) {
    if (fseeko(file, 0, SEEK_END) == 0) file_size_ = std::max<off_t>(ftello(file), 0);
  }

  bool read_at(uint64_t position, uint8_t* buffer, size_t size) {
    if (size == 0) return true;
    const off_t offset = static_cast<off_t>(position);
    if (ftello(file_) != offset && fseeko(file_, offset, SEEK_SET) != 0) return false;
    return std::fread(buffer, 1, size, file_) == size;
  }

  Status Read(size_t wanted, uint8_t* buffer, uint64_t* count) override {
    const uint64_t start = position_;
    const Status status = Skip(wanted, count);
    if (read_at(start, buffer, *count)) return status;
    position_ = start;
    *count = 0;
    return kFailed;
  }

  Status Skip(uint64_t wanted, uint64_t* count) override {
    *count = std::min(wanted, file_size_ - position_);
    position_ += *count;
    if (*count == 0) return Status(Status::kEndOfFile);
    return Status(*count == wanted ? Status::kOkCompleted : Status::kOkPartial);
  }

  uint64_t Position() const override { return position_; }
  uint64_t file_size() const { return file_size_; }

 private:
  FILE* file_;
  uint64_t file_size_ = 0;
  uint64_t position_ = 0;
};

struct FrameLocation {
  uint64_t position;
  uint64_t size;
};

// These are read piece by piece, so a file that is cut short within one still yields what precedes.
bool holds_frames(webm::Id id) {
  using enum webm::Id;
  return id == kSegment || id == kCluster || id == kBlockGroup || id == kBlock ||
         id == kSimpleBlock;
}

// Follows the parser through the first segment and notes where the frames of the video track lie.
// It pauses the parser before the first cluster and after each block of that track: only then is it
// known whether a block group is a key frame, and that the frames lie within the file.
class VideoTrackCollector final : public webm::Callback {
 public:
  explicit VideoTrackCollector(BorrowedFileReader& file) : file_(file) {}

  std::optional<webm::TrackEntry> track;  // The first video track.
  std::deque<FrameLocation> frames;       // Of the current block, as are the next two.
  uint64_t timestamp_ns = 0;
  bool is_key_frame = false;

  Status OnElementBegin(const ElementMetadata& element, Action* action) override {
    *action = Action::kRead;
    if (element.position == 0 && element.id != webm::Id::kEbml) return kFailed;
    // The parser allocates the stated size of a text or binary value before it reads any of it.
    const bool overstated =
        element.size != webm::kUnknownElementSize && element.size > file_.file_size();
    if (overstated && !holds_frames(element.id)) return kFailed;
    if (is_block(element.id) && !wanted_block(element)) *action = Action::kSkip;
    return kContinue;
  }

  Status OnInfo(const ElementMetadata&, const webm::Info& info) override {
    ns_per_tick_ = info.timecode_scale.value();
    return kContinue;
  }

  Status OnTrackEntry(const ElementMetadata&, const webm::TrackEntry& entry) override {
    if (!track && entry.track_type.value() == webm::TrackType::kVideo) track = entry;
    return kContinue;
  }

  Status OnClusterBegin(const ElementMetadata&, const webm::Cluster& cluster,
                        Action* action) override {
    *action = Action::kRead;
    cluster_ticks_ = cluster.timecode.value();
    return std::exchange(headers_read_, true) ? kContinue : kPaused;
  }

  Status OnSimpleBlockBegin(const ElementMetadata&, const webm::SimpleBlock& block,
                            Action* action) override {
    is_key_frame = block.is_key_frame;
    return begin_block(block, action);
  }

  Status OnBlockBegin(const ElementMetadata&, const webm::Block& block, Action* action) override {
    return begin_block(block, action);
  }

  // The position in the metadata is not to be trusted within a laced block; the reader's is.
  Status OnFrame(const webm::FrameMetadata&, webm::Reader* reader,
                 uint64_t* bytes_remaining) override {
    if (*bytes_remaining > 0) frames.push_back({reader->Position(), *bytes_remaining});
    return Skip(reader, bytes_remaining);
  }

  Status OnSimpleBlockEnd(const ElementMetadata&, const webm::SimpleBlock&) override {
    return end_block();
  }

  Status OnBlockGroupEnd(const ElementMetadata&, const webm::BlockGroup& group) override {
    is_key_frame = group.references.empty();
    return end_block();
  }

  Status OnSegmentEnd(const ElementMetadata&) override { return kSegmentEnded; }

 private:
  static bool is_block(webm::Id id) {
    return id == webm::Id::kBlock || id == webm::Id::kSimpleBlock;
  }

  // Whether the parser should read the block: not one of another track, whatever it holds, nor one
  // that ends after its header, which the parser refuses, and either would end the file. The header
  // opens with the track number, a variable-length integer whose first byte gives its length, then
  // a 16-bit time and a byte of flags.
  bool wanted_block(const ElementMetadata& element) const {
    constexpr uint64_t kTimeAndFlagsBytes = 3;
    if (element.size == 0) return false;
    uint8_t number[8] = {};
    if (!track || element.size == webm::kUnknownElementSize ||
        element.header_size == webm::kUnknownHeaderSize ||
        !file_.read_at(element.position + element.header_size, number, 1) || number[0] == 0) {
      return true;  // The parser judges it.
    }
    const int length = std::countl_zero(number[0]) + 1;
    if (element.size <= length + kTimeAndFlagsBytes) return false;
    if (!file_.read_at(element.position + element.header_size + 1, number + 1, length - 1)) {
      return true;
    }
    uint64_t track_number = number[0] & (0xff >> length);
    for (int i = 1; i < length; ++i) track_number = track_number << 8 | number[i];
    return track_number == track->track_number.value();
  }

  Status begin_block(const webm::Block& block, Action* action) {
    const bool wanted = track && block.track_number == track->track_number.value();
    *action = wanted ? Action::kRead : Action::kSkip;
    timestamp_ns = (cluster_ticks_ + block.timecode) * ns_per_tick_;
    return kContinue;
  }

  // A resumed parser repeats the call that paused it; by then the frames have been taken.
  Status end_block() const { return frames.empty() ? kContinue : kPaused; }

  BorrowedFileReader& file_;
  uint64_t ns_per_tick_ = webm::Info().timecode_scale.value();
  uint64_t cluster_ticks_ = 0;
  bool headers_read_ = false;
};

}  // namespace

class WebmDemuxer {
 public:
  explicit WebmDemuxer(FILE* file) : reader_(file), collector_(reader_) {}

  // The first video track, or null when there is none or the file is not WebM.
  const webm::TrackEntry* read_headers() {
    return parse() && collector_.track ? &*collector_.track : nullptr;
  }

  ReadResult next_frame(WebmInput& state, FrameLocation& frame) {
    while (collector_.frames.empty()) {
      if (status_.code == kSegmentEnded.code) return kEndOfStream;
      if (!parse()) return kReadError;
    }
    frame = collector_.frames.front();
    collector_.frames.pop_front();
    state.timestamp_ns = collector_.timestamp_ns;
    state.is_key_frame = collector_.is_key_frame;
    return kFrameRead;
  }

  bool read(const FrameLocation& frame, uint8_t* buffer) {
    return reader_.read_at(frame.position, buffer, frame.size);
  }

 private:
  // Runs the parser to its next pause or to the end of the segment. A failure is final.
  bool parse() {
    if (status_.code != kPaused.code) return false;
    do {
      status_ = parser_.Feed(&collector_, &reader_);
    } while (status_.code == Status::kOkPartial);
    if (status_.code == kPaused.code || status_.code == kSegmentEnded.code) return true;
    collector_.frames.clear();
    return false;
  }

  BorrowedFileReader reader_;
  VideoTrackCollector collector_;
  webm::WebmParser parser_;
  Status status_ = kPaused;
};

namespace {

void start_from_beginning(WebmInput& state, FILE* file) {
  delete state.demuxer;
  state.demuxer = new WebmDemuxer(file);
  state.timestamp_ns = 0;
  state.reached_eos = 0;
}

}  // namespace

int file_is_webm(WebmInput* state, VideoInputInfo* input) {
  start_from_beginning(*state, input->file);
  const webm::TrackEntry* const track = state->demuxer->read_headers();
  if (!track || !track->codec_id.value().starts_with(kCodecIdPrefix)) {
    std::rewind(input->file);
    webm_free(state);
    return 0;
  }
  state->video_track_index = static_cast<int>(track->track_number.value());
  input->width = static_cast<uint32_t>(track->video.value().pixel_width.value());
  input->height = static_cast<uint32_t>(track->video.value().pixel_height.value());
  input->fourcc = kFourcc;
  input->frame_rate = {0, 0};
  return 1;
}

int webm_read_frame(WebmInput* state, uint8_t** buffer, size_t* size) {
  if (state->reached_eos) return kEndOfStream;
  FrameLocation frame;
  const ReadResult result = state->demuxer->next_frame(*state, frame);
  if (result == kEndOfStream) {
    state->reached_eos = 1;
    *size = 0;
  }
  if (result != kFrameRead) return result;

  if (frame.size > *size) {
    uint8_t* const larger = static_cast<uint8_t*>(std::malloc(frame.size));
    if (!larger) return kReadError;
    std::free(state->buffer);
    *buffer = state->buffer = larger;
  }
  *size = frame.size;
  return state->demuxer->read(frame, *buffer) ? kFrameRead : kReadError;
}

int webm_guess_framerate(WebmInput* state, VideoInputInfo* input) {
  // Only the time stamps are needed, so the frames are located and not read.
  int frame_count = 0;
  FrameLocation frame;
  while (state->timestamp_ns < kNsPerSecond && frame_count < kMaxRateEstimateFrames &&
         state->demuxer->next_frame(*state, frame) == kFrameRead) {
    ++frame_count;
  }
  input->frame_rate = {0, 0};
  if (frame_count > 0) {
    const uint64_t microseconds = state->timestamp_ns / kNsPerMicrosecond;
    input->frame_rate.num = (frame_count - 1) * kMicrosecondsPerSecond;
    input->frame_rate.den = static_cast<int>(std::min<uint64_t>(microseconds, INT_MAX));
  }
  start_from_beginning(*state, input->file);
  return frame_count > 0 ? 0 : -1;
}

void webm_free(WebmInput* state) {
  delete state->demuxer;
  std::free(state->buffer);
  *state = {};
}
