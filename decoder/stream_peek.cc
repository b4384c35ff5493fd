/*
 * Steps through the start of a frame's header with a bit reader alone, keeping just the frame kind
 * and size, or the length of a frame that shows an existing one. Both entry points set up a reader
 * whose overrun handler raises a flag instead of stopping, and they look at the flag once parsing
 * is over.
 */
#include "decoder/stream_peek.h"

#include "decoder/frame_header.h"

namespace vek {

namespace {

constexpr int kMaxProfile = 3;
constexpr size_t kMinCodedFrameBytes = 9;  // Of any frame that does not just show an existing one.

void note_overrun(void* overrun) { *static_cast<bool*>(overrun) = true; }

void skip_bits(ReadBitBuffer& rb, int count) { vek_rb_read_literal(rb, count); }

// Steps over the colour fields; false if the profile rules them out.
bool parse_bitdepth_colorspace_sampling(int profile, ReadBitBuffer& rb) {
  if (profile > 1) skip_bits(rb, 1);  // Bit depth.
  const bool codes_subsampling = profile_codes_subsampling(profile);
  if (vek_rb_read_literal(rb, kColorSpaceBits) == VEK_CS_SRGB) {
    if (!codes_subsampling) return false;
  } else {
    skip_bits(rb, codes_subsampling ? 3 : 1);  // Range, and subsampling.
  }
  if (codes_subsampling) skip_bits(rb, 1);  // Reserved.
  return true;
}

constexpr const char* kTooShort = "Truncated packet";

// Null, or why the bytes are no frame. Bits past their end read as 0.
const char* parse_frame_start(ReadBitBuffer& rb, size_t size, vek_codec_stream_info& info) {
  if (vek_rb_read_literal(rb, kFrameMarkerBits) != kFrameMarker) return "Invalid frame marker";
  const int profile = zq5_read_profile(rb);
  if (profile > kMaxProfile) return "Unsupported bitstream profile";
  if (profile > 1 && size == 1) return kTooShort;

  const bool shows_existing_frame = vek_rb_read_bit(rb);
  if (shows_existing_frame) {
    skip_bits(rb, kSlotIndexBits);
    return nullptr;
  }
  // Checked after the branch above, whose frames may be shorter than this minimum.
  if (size < kMinCodedFrameBytes) return kTooShort;

  info.is_key_frame = vek_rb_read_bit(rb) == FT_KEY;
  const bool shown = vek_rb_read_bit(rb);
  const bool error_resilient = vek_rb_read_bit(rb);
  SequenceHeader sequence;
  read_sequence_header(sequence);
  if (sequence.frame_ids_present) skip_bits(rb, sequence.frame_id_bits());

  if (!info.is_key_frame) {
    // A shown frame has no intra-only bit. Frames that are neither key nor intra-only leave here
    // without a size, which stays 0x0 as the caller set it.
    const bool intra_only = !shown && vek_rb_read_bit(rb);
    if (!intra_only) return nullptr;
    if (!error_resilient) zq5_read_context_reset(rb, intra_only);
  }
  if (!zq5_read_sync_code(rb)) return "Invalid frame sync code";
  if (!parse_bitdepth_colorspace_sampling(profile, rb)) {
    return "4:4:4 color not supported in profile 0 or 2";
  }
  if (!info.is_key_frame) skip_bits(rb, kRefSlots);  // Refresh mask.

  int width, height;
  zq5_read_frame_size(rb, width, height);
  info.width = width;
  info.height = height;
  return nullptr;
}

}  // namespace

vek_codec_err_t zq5_peek_frame(std::span<const uint8_t> bytes, vek_codec_stream_info& info,
                               const char** detail) {
  const char* fault = nullptr;
  vek_codec_err_t status = VEK_CODEC_OK;
  if (bytes.empty()) {
    fault = "Frame of no bytes";
    status = VEK_CODEC_INVALID_PARAM;
  } else {
    info.is_key_frame = info.width = info.height = 0;
    bool overrun = false;
    ReadBitBuffer rb = {bytes.data(), bytes.data() + bytes.size(), 0, &overrun, note_overrun};
    fault = parse_frame_start(rb, bytes.size(), info);
    // Bits past the end read as 0, so a short packet can parse without a fault; the flag reveals
    // it. A fault found first is kept.
    if (!fault && overrun) fault = kTooShort;
    if (fault) {
      // The size may already hold values read past the end.
      info.width = info.height = 0;
      status = VEK_CODEC_UNSUP_BITSTREAM;
    }
  }
  if (detail) *detail = fault;
  return status;
}

size_t zq5_existing_frame_bytes(std::span<const uint8_t> bytes) {
  bool overrun = false;
  ReadBitBuffer rb = {bytes.data(), bytes.data() + bytes.size(), 0, &overrun, note_overrun};
  if (vek_rb_read_literal(rb, kFrameMarkerBits) != kFrameMarker) return 0;
  // Read only to move past it; the show-existing bit comes next.
  zq5_read_profile(rb);
  if (!vek_rb_read_bit(rb)) return 0;
  skip_bits(rb, kSlotIndexBits);
  SequenceHeader sequence;
  read_sequence_header(sequence);
  // A frame id is part of such a frame, so leaving it out would make the length too small.
  if (sequence.frame_ids_present) skip_bits(rb, sequence.frame_id_bits());
  return overrun ? 0 : vek_rb_bytes_read(rb);
}

}  // namespace vek
