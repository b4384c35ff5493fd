// The public description of one picture, and the calls that allocate, wrap, crop and flip it.
#pragma once

#include <cstdint>

#include "codec_api/vek_export.h"

// Changes whenever the layout of vek_image does.
inline constexpr int VEK_IMG_LAYOUT_VERSION = 4;

// Flag bits of a format code.
inline constexpr int VEK_IMG_FMT_FLAG_PLANAR = 0x100;
inline constexpr int VEK_IMG_FMT_FLAG_UV_SWAP = 0x200;  // V is stored before U.
inline constexpr int VEK_IMG_FMT_FLAG_ALPHA = 0x400;    // An alpha plane is stored first.
inline constexpr int VEK_IMG_FMT_FLAG_16BIT = 0x800;    // Two bytes per sample.

// The codec takes and produces 8-bit planar formats only. For callers' own use the image calls also
// lay out packed codes: 1 and 8 have 3 bytes per pixel, 2, 9, 10 and 11 have 4, any other has 2.
// VEK_IMG_FMT_I444_ALPHA, and any planar code not listed, is laid out with each of its planes whole
// and given a bits_per_pixel of 16.
enum vek_img_fmt : int32_t {
  VEK_IMG_FMT_I420 = 0x102,  // Chroma halved in both directions.
  VEK_IMG_FMT_I420_ALT = 0x104,
  VEK_IMG_FMT_YV12 = 0x301,  // I420 with V stored first.
  VEK_IMG_FMT_YV12_ALT = 0x303,
  VEK_IMG_FMT_I422 = 0x105,  // Chroma halved horizontally.
  VEK_IMG_FMT_I444 = 0x106,
  VEK_IMG_FMT_I440 = 0x107,  // Chroma halved vertically.
  VEK_IMG_FMT_I444_ALPHA = VEK_IMG_FMT_I444 | VEK_IMG_FMT_FLAG_ALPHA,
  VEK_IMG_FMT_I420_16BIT = VEK_IMG_FMT_I420 | VEK_IMG_FMT_FLAG_16BIT,
  VEK_IMG_FMT_I422_16BIT = VEK_IMG_FMT_I422 | VEK_IMG_FMT_FLAG_16BIT,
  VEK_IMG_FMT_I444_16BIT = VEK_IMG_FMT_I444 | VEK_IMG_FMT_FLAG_16BIT,
  VEK_IMG_FMT_I440_16BIT = VEK_IMG_FMT_I440 | VEK_IMG_FMT_FLAG_16BIT,
};

// A 3-bit tag that travels in the stream. The library gives the values 1 to 6 no meaning.
enum vek_color_space : int32_t {
  VEK_CS_UNKNOWN = 0,
  VEK_CS_SRGB = 7,  // Needs 4:4:4 and profile 1.
};

// Indices of `planes` and `strides`, whatever the order of the planes in memory.
enum vek_plane : int32_t { VEK_PLANE_Y = 0, VEK_PLANE_U = 1, VEK_PLANE_V = 2, VEK_PLANE_ALPHA = 3 };

struct vek_image {
  vek_img_fmt fmt;
  vek_color_space color_space;
  int color_range;  // 0 or 1. Like the colour space, it is carried and not interpreted.
  unsigned w;       // Stored size in pixels. On a decoded image, it takes in the borders.
  unsigned h;
  unsigned bit_depth;  // Bits stored per sample: 8 or 16.
  unsigned d_w;        // Displayed size in pixels.
  unsigned d_h;
  unsigned render_width;  // The size at which the stream asks to be shown. Set by the codec.
  unsigned render_height;
  unsigned x_chroma_shift;  // log2 of the chroma subsampling: 0 or 1.
  unsigned y_chroma_shift;
  uint8_t* planes[4];  // First displayed sample of each plane. A packed image has only plane 0.
  int strides[4];      // Bytes from one row to the next; negative after a flip.
  int bits_per_pixel;  // Over all planes.
  void* user_data;     // On a decoded image, the pointer given to the call that decoded it.
  uint8_t* data;       // The block that the planes lie in.
  int owns_data;       // Nonzero when vek_img_free frees `data`.
  int self_allocated;  // Nonzero when vek_img_free frees the descriptor.
  void* frame_buffer_private;  // On a decoded image, `priv` of its CodecFrameBuffer.
};

// Lays out a d_w x d_h image on a new, uninitialised block. The block and the rows of plane 0 are
// aligned to `alignment`, a power of two or 0 for none. With a null `image` the descriptor is
// allocated too. Returns the descriptor, to be released with vek_img_free, or null when memory runs
// out, the size cannot be represented or the alignment is invalid.
//
// An invalid alignment releases `image` as vek_img_free does, so it must be zeroed or laid out.
// Otherwise a given descriptor is overwritten whole, without freeing what it owned.
VEK_API vek_image* vek_img_alloc(vek_image* image, vek_img_fmt fmt, unsigned d_w, unsigned d_h,
                                 unsigned alignment);

// As vek_img_alloc, but over the caller's block, which must hold the whole layout and stays the
// caller's. With null `data`, a block of no particular alignment is allocated.
VEK_API vek_image* vek_img_wrap(vek_image* image, vek_img_fmt fmt, unsigned d_w, unsigned d_h,
                                unsigned stride_alignment, uint8_t* data);

// Displays the w x h rectangle at (x, y) of a picture that vek_img_alloc or vek_img_wrap laid out
// and that is not flipped. Returns 0, or -1 and changes nothing when the rectangle does not fit.
VEK_API int vek_img_set_rect(vek_image* image, unsigned x, unsigned y, unsigned w, unsigned h);

// Turns the displayed picture upside down by moving plane pointers and negating strides.
VEK_API void vek_img_flip(vek_image* image);

// Frees whatever the descriptor owns: its block, itself, both or neither. Null is ignored.
VEK_API void vek_img_free(vek_image* image);
