/*
 * Mixes two pixel blocks by the weights of a mask. One shared loop does the arithmetic and asks a
 * callable for the weight at each row and column. The three entry points differ just in that
 * callable: the mean of up to four samples of a two-dimensional mask, a weight per column, or a
 * weight per row.
 */
#include "vek_dsp/blend.h"

#include "vek_dsp/arith.h"

namespace vek {

namespace {

template <typename WeightAt>
void blend(uint8_t* dst, uint32_t dst_stride, const uint8_t* src0, uint32_t src0_stride,
           const uint8_t* src1, uint32_t src1_stride, int height, int width, WeightAt weight_at) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int weight = weight_at(y, x);
      // The two weights add up to 64, so the sum is at most 255 * 64 and the result needs no
      // clamping. With weight 16, pixels 200 and 100 give 3200 + 4800 = 8000, which shifts down to
      // 125.
      const int sum = src0[y * src0_stride + x] * weight +
                      src1[y * src1_stride + x] * (kBlendMaxAlpha - weight);
      // The store follows both reads at this position, so the destination can be a source that has
      // the same start and stride.
      dst[y * dst_stride + x] = static_cast<uint8_t>(round_shift(sum, kBlendAlphaBits));
    }
  }
}

}  // namespace

void vek_blend_a64_mask_c(uint8_t* dst, uint32_t dst_stride, const uint8_t* src0,
                          uint32_t src0_stride, const uint8_t* src1, uint32_t src1_stride,
                          const uint8_t* mask, uint32_t mask_stride, int height, int width,
                          int sub_y, int sub_x) {
  // The rounded mean of 2x2 mask samples, which coincide in a direction that is not subsampled.
  const auto mean_weight = [=](int y, int x) {
    // With sub_x = 1, block column 3 reads mask columns 6 and 7; with sub_x = 0 it reads column 3
    // twice.
    const uint8_t* top = mask + ((y << sub_y) * mask_stride + (x << sub_x));
    const uint8_t* bottom = top + sub_y * mask_stride;
    // Without subsampling one sample m counts four times, and (4m + 2) >> 2 returns m unchanged.
    // The same formula thus serves every combination of sub_y and sub_x.
    return round_shift(top[0] + top[sub_x] + bottom[0] + bottom[sub_x], 2);
  };
  blend(dst, dst_stride, src0, src0_stride, src1, src1_stride, height, width, mean_weight);
}

void vek_blend_a64_hmask_c(uint8_t* dst, uint32_t dst_stride, const uint8_t* src0,
                           uint32_t src0_stride, const uint8_t* src1, uint32_t src1_stride,
                           const uint8_t* mask, int height, int width) {
  blend(dst, dst_stride, src0, src0_stride, src1, src1_stride, height, width,
        [mask](int, int x) { return mask[x]; });
}

void vek_blend_a64_vmask_c(uint8_t* dst, uint32_t dst_stride, const uint8_t* src0,
                           uint32_t src0_stride, const uint8_t* src1, uint32_t src1_stride,
                           const uint8_t* mask, int height, int width) {
  blend(dst, dst_stride, src0, src0_stride, src1, src1_stride, height, width,
        [mask](int y, int) { return mask[y]; });
}

}  // namespace vek
