// The picture record used throughout the codec: three 8-bit planes in one block, each surrounded
// by a border of replicated edge pixels so that prediction and filtering may read past the edges.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec_api/vek_frame_buffer.h"
#include "codec_api/vek_image.h"

namespace vek {

// Border of the codec's frames, in luma pixels.
inline constexpr int VEK_ENC_BORDER = 160;
// The part of the border that is refreshed after each coded frame, in luma pixels.
inline constexpr int kInnerBorder = 96;

// A zeroed record is empty. Sizes are in pixels and strides in bytes.
struct Yv12Buffer {
  int luma_width;  // The frame size rounded up to a multiple of 8.
  int luma_height;
  int luma_crop_width;  // The frame size.
  int luma_crop_height;
  int luma_stride;
  int chroma_width;
  int chroma_height;
  int chroma_crop_width;
  int chroma_crop_height;
  int chroma_stride;
  uint8_t* planes[3];  // First visible pixel of Y, U and V.
  uint8_t* allocation;
  size_t allocation_size;  // Bytes the record owns: 0 when the memory came from a get function.
  int border;              // In luma pixels.
  size_t frame_size;       // Bytes the three planes need.
  int subsampling_x;       // 0 or 1.
  int subsampling_y;

  // The rest is the codec's to set. A layout call clears `corrupted` and leaves the others alone.
  int bit_depth;
  vek_color_space color_space;
  int color_range;
  int render_width;
  int render_height;
  int corrupted;
  int flags;

  // The sizes by plane index, for loops over the planes.
  int width(int plane) const { return plane ? chroma_width : luma_width; }
  int height(int plane) const { return plane ? chroma_height : luma_height; }
  int crop_width(int plane) const { return plane ? chroma_crop_width : luma_crop_width; }
  int crop_height(int plane) const { return plane ? chroma_crop_height : luma_crop_height; }
  int stride(int plane) const { return plane ? chroma_stride : luma_stride; }

  // Address of the pixel at (x, y) of a plane, which may lie in the border.
  uint8_t* pixel(int plane, int x, int y) const {
    return planes[plane] + static_cast<ptrdiff_t>(y) * stride(plane) + x;
  }
};

// Results of the layout calls.
enum FrameLayoutStatus : int {
  kLayoutOk = 0,
  kLayoutNoMemory = -1,
  kLayoutNullRecord = -2,
  kLayoutBadBorder = -3,  // Not a multiple of 32.
};

// Lays `frame` out for a new size and returns a FrameLayoutStatus. `byte_alignment` (0 or a power
// of two) aligns the first pixel of each plane.
//
// Without `get`, the record's own memory is reused as it stands when it is large enough and is
// otherwise replaced by zeroed memory. With `get`, the memory is whatever it puts into `storage`:
// it is not cleared, the record does not own it, and the caller sees to its release.
int vek_realloc_frame_buffer(Yv12Buffer* frame, int width, int height, int subsampling_x,
                             int subsampling_y, int border, int byte_alignment,
                             CodecFrameBuffer* storage, GetFrameBufferFn get, void* user_data);

// Empties `frame` and lays it out on fresh, zeroed memory. Returns a FrameLayoutStatus.
int vek_alloc_frame_buffer(Yv12Buffer* frame, int width, int height, int subsampling_x,
                           int subsampling_y, int border, int byte_alignment);

// Frees the memory the record owns and zeroes it. Returns 0, or -1 for a null record.
int vek_free_frame_buffer(Yv12Buffer* frame);

// The border routines replicate the visible picture outwards, over the margin up to the aligned
// size and then over the border.

// All planes, the whole border.
void vek_extend_frame_borders_c(Yv12Buffer& frame);
// All planes, at most kInnerBorder luma pixels.
void vek_extend_frame_inner_borders_c(Yv12Buffer& frame);
// Luma only, the whole border.
void vek_extend_frame_borders_y_c(Yv12Buffer& frame);
// All planes, with a chroma border of half the luma border whatever the subsampling.
void vek_yv12_extend_frame_borders_c(Yv12Buffer& frame);

// Copies all planes at the source's aligned size, which `dst` must hold, and extends its borders.
void vek_yv12_copy_frame_c(const Yv12Buffer& src, Yv12Buffer& dst);
// Copies luma at the source's aligned size and leaves the borders alone.
void vek_yv12_copy_y_c(const Yv12Buffer& src, Yv12Buffer& dst);

}  // namespace vek
