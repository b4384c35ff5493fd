/*
 * Instantiates the block metrics with 256-bit vectors, except that 32x16 variance is derived from
 * the sums of another function here.
 */
#include "vek_dsp/variance.h"
#include "vek_dsp/x86/variance_simd.h"

namespace vek {

VEK_DEFINE_VARIANCE(vek_variance64x64_avx2, Vec256, 64, 64)
VEK_DEFINE_VARIANCE(vek_variance64x32_avx2, Vec256, 64, 32)
VEK_DEFINE_VARIANCE(vek_variance32x32_avx2, Vec256, 32, 32)
VEK_DEFINE_VARIANCE(vek_variance16x16_avx2, Vec256, 16, 16)

VEK_DEFINE_MSE(vek_mse16x16_avx2, Vec256, 16, 16)

VEK_DEFINE_GET_VARIANCE(vek_get16x16var_avx2, Vec256, 16, 16)
VEK_DEFINE_GET_VARIANCE(vek_get32x32var_avx2, Vec256, 32, 16)

unsigned vek_variance32x16_avx2(const uint8_t* src, int src_stride, const uint8_t* ref,
                                int ref_stride, unsigned* sse) {
  DiffSums sums;
  // Despite its name, this covers 32x16 pixels, matching the count below. If every difference is
  // 1, both sums are 512 and the variance is 512 - (512 * 512 >> 9) = 0.
  vek_get32x32var_avx2(src, src_stride, ref, ref_stride, &sums.sse, &sums.sum);
  *sse = sums.sse;
  return sums.variance(32 * 16);
}

}  // namespace vek
