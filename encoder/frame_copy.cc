/*
 * Copies picture planes into buffers with room around them and fills that room by repeating the
 * outermost samples. One entry point copies a whole frame with margins sized for motion search;
 * the other copies a rectangle and extends only the sides that lie on the frame's edge. Both work
 * out the extensions per plane and leave the sample work to copy_and_extend_plane.
 */
#include "encoder/frame_copy.h"

#include <algorithm>
#include <cstring>

#include "common/enums.h"
#include "vek_dsp/arith.h"

namespace vek {

namespace {

// The temporal filter's motion search looks this far outside a source picture, in luma pixels.
constexpr int kSearchMargin = 16;

// Counts from the visible edge, so the result also covers the alignment padding. With 64-pixel
// superblocks, a size of 720 both aligned and visible gives max(736, 768) - 720 = 48.
int far_extension(int aligned_size, int visible_size) {
  const int whole_superblocks = align_power_of_two(aligned_size, kSuperblockMiLog2 + kMiSizeLog2);
  return std::max(aligned_size + kSearchMargin, whole_superblocks) - visible_size;
}

}  // namespace

// Width and height must be at least 1, because the edge samples of the first and last rows are
// read. The destination needs allocated room for the whole extension on each side.
void copy_and_extend_plane(const uint8_t* source, int source_stride, uint8_t* destination,
                           int destination_stride, int width, int height, EdgeExtension extension) {
  const ptrdiff_t stride = destination_stride;
  for (ptrdiff_t y = 0; y < height; ++y) {
    const uint8_t* from = source + y * source_stride;
    uint8_t* to = destination + y * stride;
    std::memset(to - extension.left, from[0], extension.left);
    // A caller may set a reference from the image that describes it.
    std::memmove(to, from, width);
    std::memset(to + width, from[width - 1], extension.right);
  }

  // The rows copied up and down already include their left and right extensions, which fills the
  // corners too. The side fills therefore have to come first.
  const size_t row_size = extension.left + width + extension.right;
  uint8_t* first_row = destination - extension.left;
  uint8_t* last_row = first_row + (height - 1) * stride;
  for (int y = 1; y <= extension.top; ++y) std::memcpy(first_row - y * stride, first_row, row_size);
  for (int y = 1; y <= extension.bottom; ++y) {
    std::memcpy(last_row + y * stride, last_row, row_size);
  }
}

void zq5_copy_and_extend_frame(const Yv12Buffer& source, Yv12Buffer& destination) {
  const int bottom = far_extension(source.luma_height, source.luma_crop_height);
  const int right = far_extension(source.luma_width, source.luma_crop_width);
  for (int plane = VEK_PLANE_Y; plane <= VEK_PLANE_V; ++plane) {
    // A plane whose size differs from luma's counts as halved in that direction, so its 16-pixel
    // margin becomes 8.
    const int shift_x = source.width(plane) != source.luma_width;
    const int shift_y = source.height(plane) != source.luma_height;
    copy_and_extend_plane(
        source.planes[plane], source.stride(plane), destination.planes[plane],
        destination.stride(plane), source.crop_width(plane), source.crop_height(plane),
        {kSearchMargin >> shift_y, kSearchMargin >> shift_x, bottom >> shift_y, right >> shift_x});
  }
}

void zq5_copy_and_extend_frame_with_rect(const Yv12Buffer& source, Yv12Buffer& destination, int top,
                                         int left, int height, int width) {
  const int border = destination.border;
  const int bottom = top + height;
  const int right = left + width;
  // An inner side gets no extension, since writing there would overwrite neighbouring picture
  // samples in the destination. On the bottom and right, the extension runs to the end of the
  // destination's border, whatever its aligned size.
  const EdgeExtension luma = {
      .top = top == 0 ? border : 0,
      .left = left == 0 ? border : 0,
      .bottom = bottom == source.luma_height ? destination.luma_height + border - bottom : 0,
      .right = right == source.luma_width ? destination.luma_width + border - right : 0};
  copy_and_extend_plane(source.pixel(VEK_PLANE_Y, left, top), source.luma_stride,
                        destination.pixel(VEK_PLANE_Y, left, top), destination.luma_stride, width,
                        height, luma);

  // The chroma covers the pairs of pixels that the rectangle touches, so an odd start rounds down
  // and an odd end up. An odd extension then rounds down, or it would overrun the border.
  const int chroma_top = top >> 1;
  const int chroma_left = left >> 1;
  const EdgeExtension chroma = {luma.top / 2, luma.left / 2, luma.bottom / 2, luma.right / 2};
  for (const int plane : {VEK_PLANE_U, VEK_PLANE_V}) {
    // Columns 5 to 10 of luma have left 5 and right 11, so chroma starts at 2 and is 6 - 2 = 4
    // samples wide.
    copy_and_extend_plane(source.pixel(plane, chroma_left, chroma_top), source.chroma_stride,
                          destination.pixel(plane, chroma_left, chroma_top),
                          destination.chroma_stride, round_shift(right, 1) - chroma_left,
                          round_shift(bottom, 1) - chroma_top, chroma);
  }
}

}  // namespace vek
