/*
 * Adds up absolute pixel differences over a fixed-size block, with one template doing the work and
 * macros stamping out a named function for each block size. The averaging forms first build the
 * mean of the reference and the second prediction in a packed local block, then compare the source
 * with that, using the block width as its stride. The multi-position forms repeat the sum at
 * consecutive horizontal offsets, and the four-reference forms repeat it for separate pointers
 * that share a stride. Nothing is kept between calls.
 */
#include "vek_dsp/sad.h"

#include <cstdlib>

#include "vek_dsp/variance.h"

namespace vek {

namespace {

// The size is a compile-time parameter, so both loops have constant bounds. The largest possible
// sum, 64 * 64 * 255 = 1044480, is far below the limit of a 32-bit unsigned.
template <int W, int H>
unsigned sad(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride) {
  unsigned sum = 0;
  for (int y = 0; y < H; ++y, src += src_stride, ref += ref_stride) {
    // Both pixels are promoted to int before the subtraction, so 3 - 10 is -7 and adds 7 instead
    // of wrapping as an 8-bit value would.
    for (int x = 0; x < W; ++x) sum += std::abs(src[x] - ref[x]);
  }
  return sum;
}

}  // namespace

// The template is local to this file, so these wrappers provide the external names that the header
// declares and its tables point to. Their parameter lists must stay equal to the kernel type
// there, or they would define unrelated overloads.
#define VEK_DEFINE_SAD(name, W, H)                                                        \
  unsigned name(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride) { \
    return sad<W, H>(src, src_stride, ref, ref_stride);                                   \
  }

// The macro does not check the name against the size. A name paired with the wrong width or height
// would compile and sum the wrong area, so keep the two in step, width first.
VEK_DEFINE_SAD(vek_sad64x64_c, 64, 64)
VEK_DEFINE_SAD(vek_sad64x32_c, 64, 32)
VEK_DEFINE_SAD(vek_sad32x64_c, 32, 64)
VEK_DEFINE_SAD(vek_sad32x32_c, 32, 32)
VEK_DEFINE_SAD(vek_sad32x16_c, 32, 16)
VEK_DEFINE_SAD(vek_sad16x32_c, 16, 32)
VEK_DEFINE_SAD(vek_sad16x16_c, 16, 16)
VEK_DEFINE_SAD(vek_sad16x8_c, 16, 8)
VEK_DEFINE_SAD(vek_sad8x16_c, 8, 16)
VEK_DEFINE_SAD(vek_sad8x8_c, 8, 8)
VEK_DEFINE_SAD(vek_sad8x4_c, 8, 4)
VEK_DEFINE_SAD(vek_sad4x8_c, 4, 8)
VEK_DEFINE_SAD(vek_sad4x4_c, 4, 4)

#define VEK_DEFINE_SAD_AVG(name, W, H)                                                  \
  unsigned name(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride, \
                const uint8_t* second_pred) {                                           \
    alignas(16) uint8_t average[W * H];                                                 \
    vek_comp_avg_pred_c(average, second_pred, W, H, ref, ref_stride);                   \
    return sad<W, H>(src, src_stride, average, W);                                      \
  }

VEK_DEFINE_SAD_AVG(vek_sad64x64_avg_c, 64, 64)
VEK_DEFINE_SAD_AVG(vek_sad64x32_avg_c, 64, 32)
VEK_DEFINE_SAD_AVG(vek_sad32x64_avg_c, 32, 64)
VEK_DEFINE_SAD_AVG(vek_sad32x32_avg_c, 32, 32)
VEK_DEFINE_SAD_AVG(vek_sad32x16_avg_c, 32, 16)
VEK_DEFINE_SAD_AVG(vek_sad16x32_avg_c, 16, 32)
VEK_DEFINE_SAD_AVG(vek_sad16x16_avg_c, 16, 16)
VEK_DEFINE_SAD_AVG(vek_sad16x8_avg_c, 16, 8)
VEK_DEFINE_SAD_AVG(vek_sad8x16_avg_c, 8, 16)
VEK_DEFINE_SAD_AVG(vek_sad8x8_avg_c, 8, 8)
VEK_DEFINE_SAD_AVG(vek_sad8x4_avg_c, 8, 4)
VEK_DEFINE_SAD_AVG(vek_sad4x8_avg_c, 4, 8)
VEK_DEFINE_SAD_AVG(vek_sad4x4_avg_c, 4, 4)

#define VEK_DEFINE_SAD_MULTI(name, W, H, positions)                                                \
  void name(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride,                \
            uint32_t* sads) {                                                                      \
    for (int k = 0; k < positions; ++k) sads[k] = sad<W, H>(src, src_stride, ref + k, ref_stride); \
  }

VEK_DEFINE_SAD_MULTI(vek_sad64x64x3_c, 64, 64, 3)
VEK_DEFINE_SAD_MULTI(vek_sad32x32x3_c, 32, 32, 3)
VEK_DEFINE_SAD_MULTI(vek_sad16x16x3_c, 16, 16, 3)
VEK_DEFINE_SAD_MULTI(vek_sad16x8x3_c, 16, 8, 3)
VEK_DEFINE_SAD_MULTI(vek_sad8x16x3_c, 8, 16, 3)
VEK_DEFINE_SAD_MULTI(vek_sad8x8x3_c, 8, 8, 3)
VEK_DEFINE_SAD_MULTI(vek_sad4x4x3_c, 4, 4, 3)

VEK_DEFINE_SAD_MULTI(vek_sad64x64x8_c, 64, 64, 8)
VEK_DEFINE_SAD_MULTI(vek_sad32x32x8_c, 32, 32, 8)
VEK_DEFINE_SAD_MULTI(vek_sad16x16x8_c, 16, 16, 8)
VEK_DEFINE_SAD_MULTI(vek_sad16x8x8_c, 16, 8, 8)
VEK_DEFINE_SAD_MULTI(vek_sad8x16x8_c, 8, 16, 8)
VEK_DEFINE_SAD_MULTI(vek_sad8x8x8_c, 8, 8, 8)
VEK_DEFINE_SAD_MULTI(vek_sad8x4x8_c, 8, 4, 8)
VEK_DEFINE_SAD_MULTI(vek_sad4x8x8_c, 4, 8, 8)
VEK_DEFINE_SAD_MULTI(vek_sad4x4x8_c, 4, 4, 8)

#define VEK_DEFINE_SAD_X4D(name, W, H)                                                       \
  void name(const uint8_t* src, int src_stride, const uint8_t* const refs[], int ref_stride, \
            uint32_t* sads) {                                                                \
    for (int k = 0; k < 4; ++k) sads[k] = sad<W, H>(src, src_stride, refs[k], ref_stride);   \
  }

VEK_DEFINE_SAD_X4D(vek_sad64x64x4d_c, 64, 64)
VEK_DEFINE_SAD_X4D(vek_sad64x32x4d_c, 64, 32)
VEK_DEFINE_SAD_X4D(vek_sad32x64x4d_c, 32, 64)
VEK_DEFINE_SAD_X4D(vek_sad32x32x4d_c, 32, 32)
VEK_DEFINE_SAD_X4D(vek_sad32x16x4d_c, 32, 16)
VEK_DEFINE_SAD_X4D(vek_sad16x32x4d_c, 16, 32)
VEK_DEFINE_SAD_X4D(vek_sad16x16x4d_c, 16, 16)
VEK_DEFINE_SAD_X4D(vek_sad16x8x4d_c, 16, 8)
VEK_DEFINE_SAD_X4D(vek_sad8x16x4d_c, 8, 16)
VEK_DEFINE_SAD_X4D(vek_sad8x8x4d_c, 8, 8)
VEK_DEFINE_SAD_X4D(vek_sad8x4x4d_c, 8, 4)
VEK_DEFINE_SAD_X4D(vek_sad4x8x4d_c, 4, 8)
VEK_DEFINE_SAD_X4D(vek_sad4x4x4d_c, 4, 4)

}  // namespace vek
