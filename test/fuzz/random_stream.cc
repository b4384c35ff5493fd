#include "test/fuzz/random_stream.h"

#include "codec_api/vek_image.h"
#include "common/common_state.h"
#include "common/frame_syntax.h"
#include "common/tile.h"
#include "test/test_random.h"
#include "vek_dsp/bit_buffer.h"
#include "vek_dsp/prob_update.h"

using namespace vek;

namespace libvek_test {
namespace {

constexpr int kIdBits = kSequenceHeader.frame_id_bits();
constexpr int kIdMask = (1 << kIdBits) - 1;

class StreamWriter {
 public:
  StreamWriter(uint32_t seed, FrameSize size) : random_(seed), largest_(size) {
    profile_ = one_in(3);
    subsampling_ = below(3);
    id_ = below(kIdMask);
  }

  // The last tile is left empty, for the fuzz target's noise.
  Bytes next_frame(bool is_first) {
    constexpr size_t kMostHeaderBytes = 128;
    Bytes frame(kMostHeaderBytes);
    bits_ = {frame.data(), 0};
    put(kFrameMarker, 2);
    put(profile_ << 1, 2);
    const bool shows_existing = put(!is_first && one_in(8), 1);
    if (shows_existing) {
      put(slot_ids_[put_any(3)], kIdBits);
    } else {
      write_header(is_first ? !one_in(16) : one_in(16), is_first);
    }
    frame.resize(vek_wb_bytes_written(bits_));
    if (shows_existing) {
      // Padding, so that the identifier is not taken for a superframe marker.
      frame.resize(frame.size() + 1 + one_in(8));
    } else {
      append_payload(frame);
    }
    needs_noise = !shows_existing;
    return frame;
  }

  // The most frames that an index allows, each with all its tiles. One may be empty, as if lost.
  Bytes next_superframe(bool is_first) {
    constexpr uint8_t kMarker =
        kSuperframeMarkerBits | 1 << kSuperframeSizeBytesShift | (kMaxSuperframeFrames - 1);
    Bytes packet, index = {kMarker};
    for (int i = 0; i < kMaxSuperframeFrames; ++i) {
      const bool is_last = i == kMaxSuperframeFrames - 1;
      if (is_last && one_in(8)) break;
      Bytes frame = next_frame(is_first && i == 0);
      if (needs_noise) append_noise(frame, tile_bytes());
      packet.insert(packet.end(), frame.begin(), frame.end());
      if (!is_last) append_le16(index, frame.size() - 1);
    }
    index.push_back(kMarker);
    packet.insert(packet.end(), index.begin(), index.end());
    return packet;
  }

  bool needs_noise = false;  // Whether the last frame has tiles.

 private:
  int below(int range) { return static_cast<int>(random_.Below(range)); }
  bool one_in(int odds) { return below(odds) == 0; }

  // These return what they write.
  int put(int value, int bits) {
    vek_wb_write_literal(bits_, value, bits);
    return value;
  }
  int put_any(int bits) { return put(below(1 << bits), bits); }
  bool put_flag(int odds = 2) { return put(one_in(odds), 1); }
  int put_optional(int bits, int odds = 2) { return put_flag(odds) ? put_any(bits) : 0; }

  // Apart from one raw bit for the coefficients of each transform size, the compressed header is a
  // run of like flags, so its layout hardly matters here. Probabilities sent to the far end of
  // their range let noise reach unlikely symbols, such as vectors beyond the limit.
  void choose_probability_updates(int transform_sizes) {
    constexpr int kMostFlags = 2700, kUpdatedFlags = 600;
    constexpr int kTxSizeFlags = 12;  // They may precede those raw bits.
    constexpr int kCodes = 254, kFarthestCode = 19;
    const bool extreme = one_in(10), moderate = !extreme && one_in(4);
    compressed_header_.resize(kMostFlags);
    BoolWriter writer;
    vek_merth_start_encode(writer, compressed_header_.data(), compressed_header_.size());
    vek_write_raw_literal(writer, moderate ? below(1 << transform_sizes) : 0, transform_sizes);
    for (int i = 0; i < kMostFlags; ++i) {
      const bool update =
          i >= kTxSizeFlags && i < kUpdatedFlags && (extreme ? !one_in(8) : moderate && one_in(3));
      vek_write_bool(writer, update, kDiffUpdateProb);
      if (update) encode_term_subexp(writer, extreme ? kFarthestCode : below(kCodes));
    }
    require(vek_merth_stop_encode(writer) == kWriterOk, "the compressed header fits");
    compressed_header_.resize(writer.bytes_written);
  }

  void write_header(bool is_key, bool is_first) {
    put(!is_key, 1);
    const bool shown = put((is_key || !is_first) && !one_in(4), 1);
    const bool resilient = put_flag(10);
    id_ = put((id_ + 1 + below(3)) & kIdMask, kIdBits);
    const bool intra_only = !is_key && !shown && put(is_first || one_in(3), 1);
    if (!is_key && !resilient && (intra_only || put_flag())) put_flag();  // Context reset.

    const bool is_intra = is_key || intra_only;
    if (is_intra) write_format();
    const int refresh_mask = is_key ? kAllSlots : put(choose_refreshed_slots(), 8);
    const bool allows_compound = !is_intra && write_references();
    write_size();
    if (!is_intra) {
      put_flag();                   // High-precision vectors.
      if (!put_flag()) put_any(2);  // Interpolation filter.
    }
    for (int slot = 0; slot < kRefSlots; ++slot) {
      if (refresh_mask >> slot & 1) slot_ids_[slot] = id_;
    }

    if (!resilient) put_flag();  // Forward or backward refresh of the context,
    put_any(2);                  // and which one.
    write_loop_filter();
    choose_probability_updates(write_quantizers_and_transforms(is_intra || resilient));
    if (allows_compound && !put_flag()) put_flag();
    write_tile_layout();
    put(static_cast<int>(compressed_header_.size()), 16);
  }

  // Mostly one slot after the other and then none for a while, which keeps the most frames alive.
  int choose_refreshed_slots() {
    if (one_in(12)) return below(kAllSlots);
    return 1 << refresh_phase_++ % (3 * kRefSlots) & kAllSlots;
  }

  void write_format() {
    for (const uint8_t byte : kSyncCode) put(byte, 8);
    if (one_in(4)) subsampling_ = below(3);
    const bool is_444 = profile_ && subsampling_ == 0;
    if (put(below(VEK_CS_SRGB + is_444), 3) != VEK_CS_SRGB) {
      put_flag();  // Range.
      if (profile_) put(subsampling_, 2);
    }
    if (profile_) put(0, 1);
  }

  // Returns whether their sign biases differ.
  bool write_references() {
    int biased = 0;
    for (int i = 0; i < kRefsPerFrame; ++i) {
      const int slot = put_any(3);
      biased += put_flag();
      put(((id_ - slot_ids_[slot]) & kIdMask) - 1, kSequenceHeader.delta_frame_id_bits());
    }
    put(0, kRefsPerFrame);  // The size is not that of a reference.
    return biased % kRefsPerFrame != 0;
  }

  // Mostly no less than half the largest, so that any frame can refer to any other.
  void write_size() {
    size_ = largest_;
    if (one_in(16)) {
      size_.width = 1 + size_.width / 3;
    } else if (one_in(4)) {
      size_.width -= below(size_.width / 2 + 1);
      size_.height -= below(size_.height / 2 + 1);
    }
    put(size_.width - 1, 16);
    put(size_.height - 1, 16);
    if (put_flag(8)) {  // Render size.
      put_any(16);
      put_any(16);
    }
  }

  void write_loop_filter() {
    put(one_in(5) ? 0 : below(64), 6);
    put_any(3);
    if (!put_flag() || !put_flag()) return;
    for (int i = 0; i < kRefFrames + kFilterModeClasses; ++i) put_optional(7);
  }

  // Returns how many transform sizes the frame may use.
  int write_quantizers_and_transforms(bool forgets_the_past) {
    bool lossy = put(one_in(8) ? 0 : below(256), 8);
    for (int delta = 0; delta < 3; ++delta) lossy |= put_optional(7, 5) != 0;

    if (forgets_the_past) segments_vary_q_ = false;
    const bool segmented = put_flag();
    if (segmented && !forgets_the_past && put_flag()) put_flag();  // Map update, and its kind.
    if (segmented && put_flag()) write_segment_features();

    if (!(segmented && segments_vary_q_)) put_optional(2, 3);  // Superblock q deltas.
    if (!segmented && !lossy) return 1;
    return put_flag() ? kSquareTxSizes : put_any(2) + 1;
  }

  void write_segment_features() {
    segments_vary_q_ = false;
    put_flag();  // Absolute values or deltas.
    for (int segment = 0; segment < kMaxSegments; ++segment) {
      if (put_flag(8)) {
        put_any(9);
        segments_vary_q_ = true;
      }
      put_optional(7);     // Loop-filter level.
      put_optional(2, 6);  // Reference.
      put_flag(40);        // Skip, which fails the frame if a block below 8x8 has it.
    }
  }

  void write_tile_layout() {
    int most_log2_cols;
    zq5_get_tile_n_bits(pixels_to_mi(size_.width), log2_tile_cols_, most_log2_cols);
    while (log2_tile_cols_ < most_log2_cols && put(!one_in(4), 1)) ++log2_tile_cols_;
    log2_tile_rows_ = 0;
    while (log2_tile_rows_ < kMaxLog2TileRows && put_flag(4)) ++log2_tile_rows_;
    if (log2_tile_cols_ + log2_tile_rows_ > 0) put(1, 2);  // Tile sizes take two bytes.
  }

  void append_noise(Bytes& frame, int count) {
    while (count--) frame.push_back(random_.Draw8());
  }

  // Half a byte for each pixel is mostly enough.
  int tile_bytes() const { return (size_.width + 8) * (size_.height + 8) / 2 >> log2_tile_cols_; }

  void append_payload(Bytes& frame) {
    frame.insert(frame.end(), compressed_header_.begin(), compressed_header_.end());
    for (int tile = 1; tile < 1 << (log2_tile_cols_ + log2_tile_rows_); ++tile) {
      const bool is_empty = (tile - 1) >> log2_tile_cols_ > (size_.height - 1) / 64;
      const int bytes = is_empty ? 1 : tile_bytes();
      append_le16(frame, bytes);
      append_noise(frame, bytes);
    }
  }

  TestRandom random_;
  WriteBitBuffer bits_ = {};

  // Of the stream.
  FrameSize largest_;
  int profile_, subsampling_;
  int slot_ids_[kRefSlots] = {};
  int refresh_phase_ = 0;
  bool segments_vary_q_ = false;

  // Of the current frame.
  int id_;
  FrameSize size_ = {};
  Bytes compressed_header_;
  int log2_tile_cols_ = 0, log2_tile_rows_ = 0;
};

}  // namespace

void append_random_stream(Bytes& input, uint32_t seed, FrameSize size, int frames) {
  StreamWriter writer(seed, size);
  for (int i = 0; i < frames; ++i) {
    const Bytes frame = writer.next_frame(i == 0);
    append_packet(input, frame, writer.needs_noise ? kAppendNoise : 0);
  }
}

void append_random_superframes(Bytes& input, uint32_t seed, FrameSize size, int packets) {
  StreamWriter writer(seed, size);
  for (int i = 0; i < packets; ++i) append_packet(input, writer.next_superframe(i == 0));
}

}  // namespace libvek_test
