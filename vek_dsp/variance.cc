/*
 * Portable reference kernels that compare two blocks of 8-bit pixels and build the predictions to
 * compare. Variance, squared error and the raw sums come from one templated loop, diff_sums, which
 * the macros instantiate for each block size under an exported name. The sub-pixel kernels first
 * interpolate the reference into a packed stack buffer, optionally average it with a second
 * prediction, and then hand the buffer to the same variance template. Nothing is kept between
 * calls, so the functions depend only on their arguments and the constant filter table.
 */
#include "vek_dsp/variance.h"

#include <array>

#include "vek_dsp/arith.h"
#include "vek_dsp/convolve.h"

namespace vek {

namespace {

// An offset indexes the filter table directly, so 0..7 are the valid values. A whole pel is
// expressed by moving the reference pointer, not by an offset of 8.
constexpr int kEighths = 8;
constexpr int kHalfPel = kEighths / 2;

// The weights of a pixel and of the next one, for each eighth-pel offset.
constexpr auto bilinear_filters_2t = [] {
  // The assertion below holds this at 128, the value at which both weights of a pair still fit in
  // a byte.
  constexpr int kUnity = 1 << kFilterBits;
  std::array<std::array<uint8_t, 2>, kEighths> taps = {};
  for (int offset = 0; offset < kEighths; ++offset) {
    // Each eighth moves 16 of the 128 parts to the next pixel, so the division is exact. Offset 3
    // gives the weights 80 and 48. Because a pair sums to 128, a flat area keeps its value at any
    // offset.
    const int next = offset * kUnity / kEighths;
    // The casts are needed because braces reject narrowing from int to uint8_t.
    taps[offset] = {static_cast<uint8_t>(kUnity - next), static_cast<uint8_t>(next)};
  }
  return taps;
}();
// Pins both ends of the table: offset 0 leaves the pixel unchanged, and offset 7 still gives it 16
// parts of 128.
static_assert(bilinear_filters_2t[0][0] == 128 && bilinear_filters_2t[7][1] == 112);

// The sums fit in 32 bits for the largest block here. With 4096 pixels and differences of at most
// 255, sse reaches 266342400 and the magnitude of sum reaches 1044480.
struct DiffSums {
  unsigned sse;
  int sum;
};

// The size is a template argument, so the loop bounds are compile-time constants. The sign of sum
// follows src - ref, and swapping the blocks negates it but leaves sse alone.
template <int W, int H>
DiffSums diff_sums(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride) {
  DiffSums sums = {};
  for (int y = 0; y < H; ++y, src += src_stride, ref += ref_stride) {
    for (int x = 0; x < W; ++x) {
      const int diff = src[x] - ref[x];
      sums.sum += diff;
      sums.sse += diff * diff;
    }
  }
  return sums;
}

template <int W, int H>
unsigned variance(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride,
                  unsigned* sse) {
  const DiffSums sums = diff_sums<W, H>(src, src_stride, ref, ref_stride);
  *sse = sums.sse;
  // The square of sum can pass 2^40, hence the 64-bit product. The shift stands in for dividing by
  // the pixel count, which requires W * H to be a power of two. Differences of 1, 2, 3 and 4 in a
  // 2x2 block give sse 30 and sum 10, so the result is 30 - (100 >> 2) = 5. The subtrahend never
  // exceeds sse, so the unsigned subtraction does not wrap.
  return sums.sse - static_cast<unsigned>((int64_t{sums.sum} * sums.sum) >> get_msb(W * H));
}

// Mixes each pixel with the one `next` bytes on, into the packed `dst`.
template <int W, int H>
void bilinear_pass(const uint8_t* src, int stride, int next, int offset, uint8_t* dst) {
  // The offset is not checked here; it must already be in 0..7.
  const auto taps = bilinear_filters_2t[offset];
  for (int y = 0; y < H; ++y, src += stride, dst += W) {
    for (int x = 0; x < W; ++x) {
      // Pixels 100 and 108 at offset 3 give (8000 + 5184) / 128 = 103. The pixel at x + next is
      // read even when its weight is 0, which is why the reference needs a readable margin at
      // offset 0 too.
      dst[x] = static_cast<uint8_t>(
          round_shift(src[x] * taps[0] + src[x + next] * taps[1], kFilterBits));
    }
  }
}

// Filters horizontally and then vertically, rounding to 8 bits after each pass. Swapping the
// passes or keeping extra precision between them would change some results.
template <int W, int H>
void interpolate(const uint8_t* ref, int ref_stride, int x_offset, int y_offset, uint8_t* dst) {
  // One extra row is kept because the vertical pass blends each row with the one below it, the
  // last row included.
  uint8_t first_pass[W * (H + 1)];
  bilinear_pass<W, H + 1>(ref, ref_stride, 1, x_offset, first_pass);
  // The intermediate is packed, so the pixel below is W bytes on and W serves as both the stride
  // and the step.
  bilinear_pass<W, H>(first_pass, W, W, y_offset, dst);
}

uint8_t average(int a, int b) { return static_cast<uint8_t>(round_shift(a + b, 1)); }

}  // namespace

// Gives each template instance a plain name with external linkage, which the kernel tables in the
// header can point to.
#define VEK_DEFINE_VARIANCE(name, W, H)                                                 \
  unsigned name(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride, \
                unsigned* sse) {                                                        \
    return variance<W, H>(src, src_stride, ref, ref_stride, sse);                       \
  }

// These sizes run from 4 to 4096 pixels, and each count is a power of two, as the shift in
// variance requires.
VEK_DEFINE_VARIANCE(vek_variance64x64_c, 64, 64)
VEK_DEFINE_VARIANCE(vek_variance64x32_c, 64, 32)
VEK_DEFINE_VARIANCE(vek_variance32x64_c, 32, 64)
VEK_DEFINE_VARIANCE(vek_variance32x32_c, 32, 32)
VEK_DEFINE_VARIANCE(vek_variance32x16_c, 32, 16)
VEK_DEFINE_VARIANCE(vek_variance16x32_c, 16, 32)
VEK_DEFINE_VARIANCE(vek_variance16x16_c, 16, 16)
VEK_DEFINE_VARIANCE(vek_variance16x8_c, 16, 8)
VEK_DEFINE_VARIANCE(vek_variance8x16_c, 8, 16)
VEK_DEFINE_VARIANCE(vek_variance8x8_c, 8, 8)
VEK_DEFINE_VARIANCE(vek_variance8x4_c, 8, 4)
VEK_DEFINE_VARIANCE(vek_variance4x8_c, 4, 8)
VEK_DEFINE_VARIANCE(vek_variance4x4_c, 4, 4)
VEK_DEFINE_VARIANCE(vek_variance4x2_c, 4, 2)
VEK_DEFINE_VARIANCE(vek_variance2x4_c, 2, 4)
VEK_DEFINE_VARIANCE(vek_variance2x2_c, 2, 2)

#define VEK_DEFINE_MSE(name, W, H)                                                      \
  unsigned name(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride, \
                unsigned* sse) {                                                        \
    *sse = diff_sums<W, H>(src, src_stride, ref, ref_stride).sse;                       \
    return *sse;                                                                        \
  }

VEK_DEFINE_MSE(vek_mse16x16_c, 16, 16)
VEK_DEFINE_MSE(vek_mse16x8_c, 16, 8)
VEK_DEFINE_MSE(vek_mse8x16_c, 8, 16)
VEK_DEFINE_MSE(vek_mse8x8_c, 8, 8)

#define VEK_DEFINE_GET_VARIANCE(name, W, H)                                                        \
  void name(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride, unsigned* sse, \
            int* sum) {                                                                            \
    const DiffSums sums = diff_sums<W, H>(src, src_stride, ref, ref_stride);                       \
    *sse = sums.sse;                                                                               \
    *sum = sums.sum;                                                                               \
  }

VEK_DEFINE_GET_VARIANCE(vek_get16x16var_c, 16, 16)
VEK_DEFINE_GET_VARIANCE(vek_get8x8var_c, 8, 8)

unsigned vek_get4x4sse_cs_c(const uint8_t* src, int src_stride, const uint8_t* ref,
                            int ref_stride) {
  return diff_sums<4, 4>(src, src_stride, ref, ref_stride).sse;
}

unsigned vek_get_mb_ss_c(const int16_t* values) {
  unsigned sum = 0;
  // A square is at most 2^30 and fits in int. The total can reach 2^38, so it is accumulated in
  // unsigned, where wrapping is well defined.
  for (int i = 0; i < 16 * 16; ++i) sum += values[i] * values[i];
  return sum;
}

void vek_comp_avg_pred_c(uint8_t* dst, const uint8_t* pred, int width, int height,
                         const uint8_t* ref, int ref_stride) {
  // Only ref has a stride of its own; dst and pred advance by width and so must be packed.
  for (int y = 0; y < height; ++y, dst += width, pred += width, ref += ref_stride) {
    for (int x = 0; x < width; ++x) dst[x] = average(pred[x], ref[x]);
  }
}

void vek_upsampled_pred_c(uint8_t* dst, int width, int height, const uint8_t* ref, int ref_stride) {
  // One output row is 8 rows of the upsampled reference, so a width of 4 takes samples 0, 8, 16
  // and 24 of rows 0, 8, 16 and so on. There is no filtering: the sub-pixel position is chosen by
  // where ref points.
  for (int y = 0; y < height; ++y, dst += width, ref += kUpsampleFactor * ref_stride) {
    for (int x = 0; x < width; ++x) dst[x] = ref[kUpsampleFactor * x];
  }
}

void vek_comp_avg_upsampled_pred_c(uint8_t* dst, const uint8_t* pred, int width, int height,
                                   const uint8_t* ref, int ref_stride) {
  for (int y = 0; y < height;
       ++y, dst += width, pred += width, ref += kUpsampleFactor * ref_stride) {
    for (int x = 0; x < width; ++x) dst[x] = average(pred[x], ref[kUpsampleFactor * x]);
  }
}

// The interpolated block takes the src place of variance and the caller's src the ref place. That
// flips the sign of the sum of differences, which disappears when it is squared.
#define VEK_DEFINE_SUBPEL_VARIANCE(name, W, H)                                  \
  unsigned name(const uint8_t* ref, int ref_stride, int x_offset, int y_offset, \
                const uint8_t* src, int src_stride, unsigned* sse) {            \
    uint8_t pred[W * H];                                                        \
    interpolate<W, H>(ref, ref_stride, x_offset, y_offset, pred);               \
    return variance<W, H>(pred, W, src, src_stride, sse);                       \
  }

VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance64x64_c, 64, 64)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance64x32_c, 64, 32)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance32x64_c, 32, 64)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance32x32_c, 32, 32)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance32x16_c, 32, 16)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance16x32_c, 16, 32)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance16x16_c, 16, 16)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance16x8_c, 16, 8)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance8x16_c, 8, 16)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance8x8_c, 8, 8)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance8x4_c, 8, 4)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance4x8_c, 4, 8)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance4x4_c, 4, 4)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance4x2_c, 4, 2)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance2x4_c, 2, 4)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance2x2_c, 2, 2)

#define VEK_DEFINE_SUBPEL_AVG_VARIANCE(name, W, H)                                               \
  unsigned name(const uint8_t* ref, int ref_stride, int x_offset, int y_offset,                  \
                const uint8_t* src, int src_stride, unsigned* sse, const uint8_t* second_pred) { \
    uint8_t pred[W * H];                                                                         \
    uint8_t compound[W * H];                                                                     \
    interpolate<W, H>(ref, ref_stride, x_offset, y_offset, pred);                                \
    vek_comp_avg_pred_c(compound, second_pred, W, H, pred, W);                                   \
    return variance<W, H>(compound, W, src, src_stride, sse);                                    \
  }

VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance64x64_c, 64, 64)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance64x32_c, 64, 32)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance32x64_c, 32, 64)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance32x32_c, 32, 32)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance32x16_c, 32, 16)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance16x32_c, 16, 32)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance16x16_c, 16, 16)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance16x8_c, 16, 8)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance8x16_c, 8, 16)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance8x8_c, 8, 8)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance8x4_c, 8, 4)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance4x8_c, 4, 8)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance4x4_c, 4, 4)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance4x2_c, 4, 2)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance2x4_c, 2, 4)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance2x2_c, 2, 2)

#define VEK_DEFINE_HALF_PEL_VARIANCE(name, x_offset, y_offset)                                 \
  unsigned name(const uint8_t* ref, int ref_stride, const uint8_t* src, int src_stride,        \
                unsigned* sse) {                                                               \
    return vek_sub_pixel_variance16x16_c(ref, ref_stride, x_offset, y_offset, src, src_stride, \
                                         sse);                                                 \
  }

VEK_DEFINE_HALF_PEL_VARIANCE(vek_variance_halfpixvar16x16_h_c, kHalfPel, 0)
VEK_DEFINE_HALF_PEL_VARIANCE(vek_variance_halfpixvar16x16_v_c, 0, kHalfPel)
VEK_DEFINE_HALF_PEL_VARIANCE(vek_variance_halfpixvar16x16_hv_c, kHalfPel, kHalfPel)

}  // namespace vek
