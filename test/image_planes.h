// The displayed part of an image's Y, U and V planes, row by row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec_api/vek_image.h"

namespace libvek_test {

inline constexpr int kImagePlanes = 3;

// Chroma sizes are rounded up, so they take in every partly covered sample.
inline unsigned plane_width(const vek_image& image, int plane) {
  const unsigned shift = plane ? image.x_chroma_shift : 0;
  return (image.d_w + shift) >> shift;
}

inline unsigned plane_height(const vek_image& image, int plane) {
  const unsigned shift = plane ? image.y_chroma_shift : 0;
  return (image.d_h + shift) >> shift;
}

// The bytes of one row, without the stride's padding.
inline std::span<uint8_t> plane_row(const vek_image& image, int plane, unsigned row) {
  const size_t sample_size = image.fmt & VEK_IMG_FMT_FLAG_16BIT ? 2 : 1;
  return {image.planes[plane] + ptrdiff_t{row} * image.strides[plane],
          plane_width(image, plane) * sample_size};
}

// Calls visit(row) in the order in which raw and Y4M files store a frame.
template <typename Visitor>
void for_each_row(const vek_image& image, Visitor visit) {
  for (int plane = 0; plane < kImagePlanes; ++plane) {
    for (unsigned row = 0; row < plane_height(image, plane); ++row) {
      visit(plane_row(image, plane, row));
    }
  }
}

}  // namespace libvek_test
