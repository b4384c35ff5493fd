/*
 * Instantiates the block metrics with 128-bit vectors, from 4x4 up to 64x64, and adds a sum of
 * squares over 256 16-bit values.
 */
#include "vek_dsp/variance.h"
#include "vek_dsp/x86/variance_simd.h"

namespace vek {

// At this width a row is four slices, so an accumulator's 64 slices last 16 rows and the block is
// summed in four bands.
VEK_DEFINE_VARIANCE(vek_variance64x64_sse2, Vec128, 64, 64)
VEK_DEFINE_VARIANCE(vek_variance64x32_sse2, Vec128, 64, 32)
VEK_DEFINE_VARIANCE(vek_variance32x64_sse2, Vec128, 32, 64)
VEK_DEFINE_VARIANCE(vek_variance32x32_sse2, Vec128, 32, 32)
VEK_DEFINE_VARIANCE(vek_variance32x16_sse2, Vec128, 32, 16)
VEK_DEFINE_VARIANCE(vek_variance16x32_sse2, Vec128, 16, 32)
VEK_DEFINE_VARIANCE(vek_variance16x16_sse2, Vec128, 16, 16)
VEK_DEFINE_VARIANCE(vek_variance16x8_sse2, Vec128, 16, 8)
VEK_DEFINE_VARIANCE(vek_variance8x16_sse2, Vec128, 8, 16)
VEK_DEFINE_VARIANCE(vek_variance8x8_sse2, Vec128, 8, 8)
VEK_DEFINE_VARIANCE(vek_variance8x4_sse2, Vec128, 8, 4)
VEK_DEFINE_VARIANCE(vek_variance4x8_sse2, Vec128, 4, 8)
VEK_DEFINE_VARIANCE(vek_variance4x4_sse2, Vec128, 4, 4)

VEK_DEFINE_MSE(vek_mse16x16_sse2, Vec128, 16, 16)
VEK_DEFINE_MSE(vek_mse16x8_sse2, Vec128, 16, 8)
VEK_DEFINE_MSE(vek_mse8x16_sse2, Vec128, 8, 16)
VEK_DEFINE_MSE(vek_mse8x8_sse2, Vec128, 8, 8)

VEK_DEFINE_GET_VARIANCE(vek_get16x16var_sse2, Vec128, 16, 16)
VEK_DEFINE_GET_VARIANCE(vek_get8x8var_sse2, Vec128, 8, 8)

unsigned vek_get_mb_ss_sse2(const int16_t* values) {
  Vec128 sum = {};
#pragma GCC unroll 4
  // The total is kept modulo 2^32. It is exact while no magnitude exceeds 4095; 256 values of 4096
  // would sum to 2^32 and give 0.
  for (int i = 0; i < 16 * 16; i += kLanes<Vec128>) {
    sum = add32(sum, square_pairs(load_unaligned<Vec128>(values + i)));
  }
  return total32(sum);
}

}  // namespace vek
