// Fixed values and field widths that the writer and the reader of a frame must agree on.
#pragma once

#include <cstdint>

#include "common/enums.h"

namespace vek {

inline constexpr int kFrameMarker = 2;
inline constexpr uint8_t kSyncCode[3] = {0x49, 0x83, 0x43};

// With every optional field present, the uncompressed header takes less than this.
inline constexpr int kMaxUncompressedHeaderBytes = 80;

// The fields of the uncompressed header that are wider than a flag.
inline constexpr int kFrameMarkerBits = 2;
inline constexpr int kColorSpaceBits = 3;
inline constexpr int kFrameSizeBits = 16;
inline constexpr int kSlotIndexBits = 3;
inline constexpr int kFilterKindBits = 2;
inline constexpr int kContextIndexBits = 2;
inline constexpr int kFilterLevelBits = 6;
inline constexpr int kSharpnessBits = 3;
inline constexpr int kHeaderDeltaBits =
    6;  // Of loop-filter and quantizer deltas, besides the sign.
inline constexpr int kQIndexBits = 8;
inline constexpr int kDeltaQResolutionBits = 2;
inline constexpr int kTxModeBits = 2;
inline constexpr int kTileSizeBytesBits = 2;
inline constexpr int kCompressedSizeBits = 16;

// A block's q delta that is too large for the unary code states its length in so many raw bits.
inline constexpr int kDeltaQLengthBits = 3;

// The refresh mask of a key frame, which does not code one.
inline constexpr int kAllSlots = (1 << kRefSlots) - 1;

// Odd profiles state their subsampling; the others are 4:2:0.
constexpr bool profile_codes_subsampling(int profile) { return profile & 1; }

// The byte at both ends of a superframe index is 110mmnnn: mm + 1 bytes per size, nnn + 1 frames.
inline constexpr uint8_t kSuperframeMarkerMask = 0xe0;
inline constexpr uint8_t kSuperframeMarkerBits = 0xc0;
inline constexpr int kSuperframeSizeBytesShift = 3;
inline constexpr int kMaxSuperframeFrames = 8;

// The frame-identifier settings. They are never coded: both sides hold kSequenceHeader.
struct SequenceHeader {
  bool frame_ids_present;
  int frame_id_length_minus7;
  int delta_frame_id_length_minus2;

  constexpr int frame_id_bits() const { return frame_id_length_minus7 + 7; }
  constexpr int delta_frame_id_bits() const { return delta_frame_id_length_minus2 + 2; }
};

inline constexpr SequenceHeader kSequenceHeader = {
    .frame_ids_present = true, .frame_id_length_minus7 = 8, .delta_frame_id_length_minus2 = 12};

}  // namespace vek
