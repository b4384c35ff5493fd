/*
 * Lays out the planes of a picture in one block of memory, either allocated here or supplied by
 * the caller. Both vek_img_alloc and vek_img_wrap go through lay_out, where the order matters: the
 * format gives the strides, the strides give the block size, and vek_img_set_rect then points the
 * planes into the block. for_each_stored_plane supplies the plane order for size and pointers
 * alike, which keeps the two in agreement. The image records whether its block and its descriptor
 * were allocated here, and vek_img_free releases only those.
 */
#include "codec_api/vek_image.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdlib>

#include "codec_api/vek_mem.h"

// The public calls are defined at global scope, where the interface declares them.
using namespace vek;

namespace {

// A chroma shift of 1 halves the chroma planes in that direction. The bits are summed over the
// planes: 8-bit 4:2:0 has 8 for Y and 2 each for U and V, hence 12.
struct FormatTraits {
  int bits_per_pixel;
  unsigned x_chroma_shift;
  unsigned y_chroma_shift;
};

FormatTraits format_traits(int fmt) {
  switch (fmt) {
    case VEK_IMG_FMT_I420:
    case VEK_IMG_FMT_I420_ALT:
    case VEK_IMG_FMT_YV12:
    case VEK_IMG_FMT_YV12_ALT:
      return {12, 1, 1};
    case VEK_IMG_FMT_I422:
      return {16, 1, 0};
    case VEK_IMG_FMT_I440:
      return {16, 0, 1};
    case VEK_IMG_FMT_I444:
      return {24, 0, 0};
    case VEK_IMG_FMT_I420_16BIT:
      return {24, 1, 1};
    case VEK_IMG_FMT_I422_16BIT:
      return {32, 1, 0};
    case VEK_IMG_FMT_I440_16BIT:
      return {32, 0, 1};
    case VEK_IMG_FMT_I444_16BIT:
      return {48, 0, 0};
    // The packed codes.
    case 1:
    case 8:
      return {24, 0, 0};
    case 2:
    case 9:
    case 10:
    case 11:
      return {32, 0, 0};
    // A code that is not listed is not refused but gets 16 bits and no chroma shift.
    default:
      return {16, 0, 0};
  }
}

bool is_planar(vek_img_fmt fmt) { return fmt & VEK_IMG_FMT_FLAG_PLANAR; }
int bytes_per_sample(vek_img_fmt fmt) { return fmt & VEK_IMG_FMT_FLAG_16BIT ? 2 : 1; }
bool is_chroma(int plane) { return plane == VEK_PLANE_U || plane == VEK_PLANE_V; }

unsigned x_shift(const vek_image& image, int plane) {
  return is_chroma(plane) ? image.x_chroma_shift : 0;
}

unsigned y_shift(const vek_image& image, int plane) {
  return is_chroma(plane) ? image.y_chroma_shift : 0;
}

// Calls visit(plane) for the planes of a format in the order in which they lie in the data block.
template <typename Visitor>
void for_each_stored_plane(vek_img_fmt fmt, Visitor visit) {
  // A packed format has a single plane, kept under the index of Y.
  if (!is_planar(fmt)) return visit(VEK_PLANE_Y);
  const bool v_first = fmt & VEK_IMG_FMT_FLAG_UV_SWAP;
  if (fmt & VEK_IMG_FMT_FLAG_ALPHA) visit(VEK_PLANE_ALPHA);
  visit(VEK_PLANE_Y);
  visit(v_first ? VEK_PLANE_V : VEK_PLANE_U);
  visit(v_first ? VEK_PLANE_U : VEK_PLANE_V);
}

int64_t plane_bytes(const vek_image& image, int plane) {
  return int64_t{image.h >> y_shift(image, plane)} * image.strides[plane];
}

// Works in 64 bits, so that a 32-bit size cannot wrap before set_geometry checks it. For 321 and
// 16, the sum 336 has its low four bits cleared and stays 336.
uint64_t round_up(uint64_t value, uint64_t power_of_two) {
  return (value + power_of_two - 1) & ~(power_of_two - 1);
}

// Fills in the format, the stored size and the strides. False when they do not fit their fields.
bool set_geometry(vek_image& image, vek_img_fmt fmt, unsigned d_w, unsigned d_h,
                  unsigned stride_alignment) {
  const FormatTraits traits = format_traits(fmt);
  // Odd sizes grow so that chroma gets whole samples: in 4:2:0 a width of 321 is stored as 322,
  // with 161 chroma columns.
  const uint64_t width = round_up(d_w, 1u << traits.x_chroma_shift);
  const uint64_t height = round_up(d_h, 1u << traits.y_chroma_shift);
  const uint64_t row = is_planar(fmt) ? width : width * traits.bits_per_pixel / 8;
  // The alignment counts samples in planar formats, as the sample size is applied after rounding:
  // 322 samples aligned to 32 become 352, or 704 bytes at 16 bits.
  const uint64_t stride = round_up(row, stride_alignment) * bytes_per_sample(fmt);
  if (height > UINT_MAX || stride > INT_MAX) return false;

  image.fmt = fmt;
  image.w = static_cast<unsigned>(width);
  image.h = static_cast<unsigned>(height);
  image.bit_depth = 8 * bytes_per_sample(fmt);
  image.bits_per_pixel = traits.bits_per_pixel;
  image.x_chroma_shift = traits.x_chroma_shift;
  image.y_chroma_shift = traits.y_chroma_shift;
  for (int plane = VEK_PLANE_Y; plane <= VEK_PLANE_ALPHA; ++plane) {
    // A chroma stride is derived from that of Y and keeps only half its alignment when shifted:
    // 352 becomes 176, a multiple of 16 but not of 32.
    image.strides[plane] = static_cast<int>(stride >> x_shift(image, plane));
  }
  return true;
}

// Attaches the caller's block, or a new one that holds every plane.
bool attach_data(vek_image& image, uint8_t* data, unsigned alignment) {
  int64_t size = 0;
  bool too_large = false;
  for_each_stored_plane(image.fmt, [&](int plane) {
    too_large |= __builtin_add_overflow(size, plane_bytes(image, plane), &size);
  });
  if (too_large) return false;
  image.data = data ? data : static_cast<uint8_t*>(vek_memalign(alignment, size));
  if (!image.data) return false;
  // Set only once there is a block, so that after a failure vek_img_free finds no data to release.
  image.owns_data = !data;
  return true;
}

vek_image* lay_out(vek_image* image, vek_img_fmt fmt, unsigned d_w, unsigned d_h,
                   unsigned stride_alignment, unsigned data_alignment, uint8_t* data) {
  // An alignment of 0 counts as 1. The power-of-two test below covers vek_img_alloc's data
  // alignment too, as it passes the same value for both.
  stride_alignment = std::max(stride_alignment, 1u);
  data_alignment = std::max(data_alignment, 1u);
  if (!std::has_single_bit(stride_alignment)) {
    vek_img_free(image);
    return nullptr;
  }

  const bool self_allocated = !image;
  if (self_allocated) image = static_cast<vek_image*>(std::malloc(sizeof(vek_image)));
  if (!image) return nullptr;
  *image = {};
  // Has to follow the clearing of the descriptor, which would erase it.
  image->self_allocated = self_allocated;

  if (!set_geometry(*image, fmt, d_w, d_h, stride_alignment) ||
      !attach_data(*image, data, data_alignment)) {
    vek_img_free(image);
    return nullptr;
  }
  // This cannot fail, since the stored size is the requested one rounded up.
  vek_img_set_rect(image, 0, 0, d_w, d_h);
  return image;
}

}  // namespace

vek_image* vek_img_alloc(vek_image* image, vek_img_fmt fmt, unsigned d_w, unsigned d_h,
                         unsigned alignment) {
  return lay_out(image, fmt, d_w, d_h, alignment, alignment, nullptr);
}

vek_image* vek_img_wrap(vek_image* image, vek_img_fmt fmt, unsigned d_w, unsigned d_h,
                        unsigned stride_alignment, uint8_t* data) {
  return lay_out(image, fmt, d_w, d_h, stride_alignment, 1, data);
}

int vek_img_set_rect(vek_image* image, unsigned x, unsigned y, unsigned w, unsigned h) {
  // The sums are taken in 64 bits: in 32, an `x` of 4294967295 plus a width of 2 would wrap to 1
  // and pass. A refused rectangle changes nothing.
  if (uint64_t{x} + w > image->w || uint64_t{y} + h > image->h) return -1;
  image->d_w = w;
  image->d_h = h;

  const int bytes_per_column =
      is_planar(image->fmt) ? bytes_per_sample(image->fmt) : image->bits_per_pixel / 8;
  // Counting from the start of the block makes each rectangle replace the last one instead of
  // being relative to it.
  uint8_t* plane_start = image->data;
  for_each_stored_plane(image->fmt, [&](int plane) {
    // In 4:2:0, an `x` of 10 or 11 gives chroma column 5, as the shift rounds down.
    const ptrdiff_t column = x >> x_shift(*image, plane);
    const ptrdiff_t row = y >> y_shift(*image, plane);
    image->planes[plane] = plane_start + row * image->strides[plane] + column * bytes_per_column;
    plane_start += plane_bytes(*image, plane);
  });
  return 0;
}

// Points each plane at its last displayed row and negates the stride, so that rows are read from
// the bottom up. A second flip of the same rectangle restores both.
void vek_img_flip(vek_image* image) {
  for (int plane = VEK_PLANE_Y; plane <= VEK_PLANE_ALPHA; ++plane) {
    // Skips planes that the format lacks, and an empty rectangle, for which `d_h - 1` would wrap
    // around.
    if (image->planes[plane] && image->d_h > 0) {
      // For 5 displayed rows in 4:2:0, Y moves by 4 rows and chroma by 2, to the last of its 3.
      const ptrdiff_t last_row = (image->d_h - 1) >> y_shift(*image, plane);
      image->planes[plane] += last_row * image->strides[plane];
    }
    image->strides[plane] = -image->strides[plane];
  }
}

void vek_img_free(vek_image* image) {
  if (!image) return;
  if (image->owns_data) {
    vek_free(image->data);
    // A failed layout call releases the caller's descriptor, and the caller may well do so again.
    image->data = nullptr;
    image->owns_data = 0;
  }
  // Comes last because the fields read above are in the descriptor itself.
  if (image->self_allocated) std::free(image);
}
