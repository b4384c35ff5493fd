// The index that ends a packet of several frames and tells a decoder where each of them starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/frame_syntax.h"

namespace vek {

inline constexpr int kMaxHiddenFrames = kMaxSuperframeFrames - 1;
inline constexpr size_t kMaxSuperframeIndexSize = 2 + sizeof(uint32_t) * kMaxHiddenFrames;

// Writes the index for 1 to 7 hidden frames of the given sizes in bytes, and returns its length.
// The shown frame is not listed: it is whatever lies between them and the index.
size_t write_superframe_index(std::span<const size_t> hidden_sizes, uint8_t* index);

}  // namespace vek
