// Copies pictures while replicating their edges, so that searches may read a little beyond them.
#pragma once

#include <cstdint>

#include "runtime/yv12_buffer.h"

namespace vek {

// Samples to replicate beyond each edge.
struct EdgeExtension {
  int top;
  int left;
  int bottom;
  int right;
};

void copy_and_extend_plane(const uint8_t* source, int source_stride, uint8_t* destination,
                           int destination_stride, int width, int height, EdgeExtension extension);

// Extends by 16 luma pixels on every side, and at least to the end of the last superblock.
void zq5_copy_and_extend_frame(const Yv12Buffer& source, Yv12Buffer& destination);

// Copies a rectangle, given in luma pixels, of a 4:2:0 picture. Where it touches an edge of the
// picture it is extended over the whole border.
void zq5_copy_and_extend_frame_with_rect(const Yv12Buffer& source, Yv12Buffer& destination, int top,
                                         int left, int height, int width);

}  // namespace vek
