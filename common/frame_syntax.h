// Fixed values and field widths that the writer and the reader of a frame must agree on.
#pragma once

#include <cstdint>

inline constexpr int kFrameMarker = 2;
inline constexpr uint8_t kSyncCode[3] = {0x49, 0x83, 0x43};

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
