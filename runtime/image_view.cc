/*
 * Translates picture descriptions field by field in both directions, sharing the plane pointers.
 * The two functions are not exact inverses: an image made from a frame reports the full stride as
 * its width, so turning it back gives a border of 0 and aligned sizes equal to the visible ones.
 */
#include "runtime/image_view.h"

#include "vek_dsp/arith.h"

namespace vek {

namespace {

// Bits are averaged over all planes: 4:2:0 has 8 for luma and 2 for each quarter-size chroma
// plane, 12 in total.
struct PlanarFormat {
  vek_img_fmt fmt;
  int bits_per_pixel;
};

// Indexed by horizontal, then vertical subsampling.
constexpr PlanarFormat kPlanarFormats[2][2] = {{{VEK_IMG_FMT_I444, 24}, {VEK_IMG_FMT_I440, 16}},
                                               {{VEK_IMG_FMT_I422, 16}, {VEK_IMG_FMT_I420, 12}}};

unsigned chroma_size(unsigned luma_size, unsigned shift) {
  // Rounds up so that an odd last column or row keeps its chroma: 5 luma samples need 3.
  return shift == 1 ? (luma_size + 1) / 2 : luma_size;
}

}  // namespace

void image_to_yv12_buffer(const vek_image& image, Yv12Buffer& frame) {
  // Clears what an earlier use left in fields that are not set below, such as `allocation`.
  frame = {};
  frame.luma_width = frame.luma_crop_width = image.d_w;
  frame.luma_height = frame.luma_crop_height = image.d_h;
  frame.luma_stride = image.strides[VEK_PLANE_Y];
  frame.chroma_width = frame.chroma_crop_width = chroma_size(image.d_w, image.x_chroma_shift);
  frame.chroma_height = frame.chroma_crop_height = chroma_size(image.d_h, image.y_chroma_shift);
  frame.chroma_stride = image.strides[VEK_PLANE_U];
  for (int plane = VEK_PLANE_Y; plane <= VEK_PLANE_V; ++plane) {
    frame.planes[plane] = image.planes[plane];
  }
  // Half of the row's padding: a stride of 352 with a `w` of 320 gives 16.
  frame.border = (static_cast<unsigned>(frame.luma_stride) - image.w) / 2;
  frame.subsampling_x = image.x_chroma_shift;
  frame.subsampling_y = image.y_chroma_shift;
  frame.color_space = image.color_space;
  frame.color_range = image.color_range;
  frame.render_width = image.render_width;
  frame.render_height = image.render_height;
}

void yv12_buffer_to_image(vek_image& image, const Yv12Buffer& frame, void* user_data) {
  // Both subsampling values must be 0 or 1, as they index the table unchecked.
  const PlanarFormat& format = kPlanarFormats[frame.subsampling_x][frame.subsampling_y];
  image.fmt = format.fmt;
  image.bits_per_pixel = format.bits_per_pixel;
  image.color_space = frame.color_space;
  image.color_range = frame.color_range;
  // Covers the whole row with its borders; the visible size goes into `d_w` and `d_h`.
  image.w = frame.luma_stride;
  image.h = align_power_of_two(frame.luma_height + 2 * VEK_ENC_BORDER, 3);
  image.bit_depth = 8;
  image.d_w = frame.luma_crop_width;
  image.d_h = frame.luma_crop_height;
  image.render_width = frame.render_width;
  image.render_height = frame.render_height;
  image.x_chroma_shift = frame.subsampling_x;
  image.y_chroma_shift = frame.subsampling_y;
  for (int plane = VEK_PLANE_Y; plane <= VEK_PLANE_V; ++plane) {
    image.planes[plane] = frame.planes[plane];
    image.strides[plane] = frame.stride(plane);
  }
  image.planes[VEK_PLANE_ALPHA] = nullptr;
  image.strides[VEK_PLANE_ALPHA] = frame.luma_stride;
  image.user_data = user_data;
  image.data = frame.allocation;
  // Both flags are cleared because the pixels still belong to the frame and the descriptor to the
  // caller.
  image.owns_data = 0;
  image.self_allocated = 0;
}

}  // namespace vek
