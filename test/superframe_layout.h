// Reads the index at the end of a packet of several frames. It shares no code with the library, so
// that it can check what the encoder writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec_api/vek_encoder.h"

namespace libvek_test {

struct SuperframeLayout {
  size_t index_size = 0;             // In bytes; 0 for a packet of one frame.
  std::vector<size_t> hidden_sizes;  // Of every frame but the last, which is the shown one.
};

// The index is a marker 110mmnnn, then nnn sizes less one in mm + 1 little-endian bytes each, then
// the marker again.
inline SuperframeLayout read_superframe_layout(const FramePacket& packet) {
  const std::span bytes(static_cast<const uint8_t*>(packet.buf), packet.sz);
  if (bytes.empty() || (bytes.back() & 0xe0) != 0xc0) return {};
  const uint8_t marker = bytes.back();
  const size_t hidden_frames = marker & 7;
  const size_t field_size = ((marker >> 3) & 3) + 1;
  const size_t index_size = 2 + field_size * hidden_frames;
  if (bytes.size() < index_size || bytes.last(index_size).front() != marker) return {};

  SuperframeLayout layout = {index_size, {}};
  const uint8_t* next = bytes.last(index_size).data() + 1;
  for (size_t frame = 0; frame < hidden_frames; ++frame) {
    size_t field = 0;
    for (size_t i = 0; i < field_size; ++i) field |= size_t{*next++} << (8 * i);
    layout.hidden_sizes.push_back(field + 1);
  }
  return layout;
}

}  // namespace libvek_test
