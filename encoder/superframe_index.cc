/*
 * Writes each hidden frame's size less one, low byte first, between two equal marker bytes that
 * hold the frame count and field width.
 */
#include "encoder/superframe_index.h"

#include <algorithm>

#include "vek_dsp/arith.h"

namespace vek {

size_t write_superframe_index(std::span<const size_t> hidden_sizes, uint8_t* index) {
  const size_t largest = *std::max_element(hidden_sizes.begin(), hidden_sizes.end());
  // A largest size of 256 is stored as 255 in one byte; 257 needs two.
  const int field_bytes = get_msb(static_cast<uint32_t>(largest - 1) | 1) / 8 + 1;
  const auto marker = static_cast<uint8_t>(
      kSuperframeMarkerBits | (field_bytes - 1) << kSuperframeSizeBytesShift | hidden_sizes.size());
  uint8_t* next = index;
  *next++ = marker;
  for (const size_t size : hidden_sizes) {
    for (int i = 0; i < field_bytes; ++i) *next++ = static_cast<uint8_t>((size - 1) >> (8 * i));
  }
  *next++ = marker;
  return next - index;
}

}  // namespace vek
