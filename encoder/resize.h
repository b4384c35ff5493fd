// A separable polyphase resampler for 8-bit planes. Each call returns false when memory runs out.
#pragma once

#include <cstdint>

namespace vek {

bool zq5_resize_plane(const uint8_t* input, int height, int width, int in_stride, uint8_t* output,
                      int out_height, int out_width, int out_stride);

// Whole frames. A subsampled chroma dimension is half the luma one, rounded down.
using FrameResizer = bool(const uint8_t* y, int y_stride, const uint8_t* u, const uint8_t* v,
                          int uv_stride, int height, int width, uint8_t* out_y, int out_y_stride,
                          uint8_t* out_u, uint8_t* out_v, int out_uv_stride, int out_height,
                          int out_width);
FrameResizer zq5_resize_frame420, zq5_resize_frame422, zq5_resize_frame444;

}  // namespace vek
