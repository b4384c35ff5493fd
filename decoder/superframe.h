// The index that ends a packet of several frames: a marker byte 110mmnnn, the sizes of all frames
// but the last, and the marker again. There are nnn + 1 frames; a size is stored minus 1, in mm + 1
// bytes, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec_api/zq5_decoder.h"
#include "common/frame_syntax.h"

namespace vek {

struct SuperframeIndex {
  int count;  // 0 if the packet has no index.
  // As the index states them, so the caller must check each against the packet. If the others leave
  // no room for the last, it is larger than any packet.
  uint64_t sizes[kMaxSuperframeFrames];
  const char* fault = nullptr;  // Why the index was refused.
};

// `size` is at least 1; `decrypt` may be null. Gives VEK_CODEC_FRAME_CORRUPTED if the packet is too
// short for its index or the two markers differ.
vek_codec_err_t zq5_parse_superframe_index(const uint8_t* data, size_t size, SuperframeIndex& index,
                                           vek_decrypt_cb decrypt, void* decrypt_user);

}  // namespace vek
