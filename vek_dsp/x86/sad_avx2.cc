/*
 * Sums absolute differences over 256-bit vectors for blocks 32 or 64 pixels wide, against one
 * reference, a compound prediction or four references.
 */
#include "vek_dsp/sad.h"
#include "vek_dsp/x86/sad_simd.h"

namespace vek {

// Both widths are multiples of the 32 bytes in a vector, so no row ends partway through one.
VEK_DEFINE_SAD(vek_sad64x64_avx2, Vec256, 64, 64)
VEK_DEFINE_SAD(vek_sad64x32_avx2, Vec256, 64, 32)
VEK_DEFINE_SAD(vek_sad32x64_avx2, Vec256, 32, 64)
VEK_DEFINE_SAD(vek_sad32x32_avx2, Vec256, 32, 32)
VEK_DEFINE_SAD(vek_sad32x16_avx2, Vec256, 32, 16)

VEK_DEFINE_SAD_AVG(vek_sad64x64_avg_avx2, Vec256, 64, 64)
VEK_DEFINE_SAD_AVG(vek_sad64x32_avg_avx2, Vec256, 64, 32)
VEK_DEFINE_SAD_AVG(vek_sad32x64_avg_avx2, Vec256, 32, 64)
VEK_DEFINE_SAD_AVG(vek_sad32x32_avg_avx2, Vec256, 32, 32)
VEK_DEFINE_SAD_AVG(vek_sad32x16_avg_avx2, Vec256, 32, 16)

VEK_DEFINE_SAD_X4D(vek_sad64x64x4d_avx2, Vec256, 64, 64)
VEK_DEFINE_SAD_X4D(vek_sad64x32x4d_avx2, Vec256, 64, 32)
VEK_DEFINE_SAD_X4D(vek_sad32x64x4d_avx2, Vec256, 32, 64)
VEK_DEFINE_SAD_X4D(vek_sad32x32x4d_avx2, Vec256, 32, 32)

}  // namespace vek
