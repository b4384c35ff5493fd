/*
 * Measures the same block sizes as the SSE2 functions, but weighs two neighbouring pixels in one
 * byte multiply-add. The block functions split their width into columns of 16, 8 or 4 pixels and
 * add up what the column kernels report. Those kernels use the shared BilinearPairFilter, which
 * the header defines only when SSSE3 is enabled for the build. Offsets 0 and 4 still take the byte
 * averages or plain loads.
 */
#include "vek_dsp/variance.h"
#include "vek_dsp/x86/subpel_variance_simd.h"

namespace vek {

namespace {

// Offset 3 holds 10 | 6 << 8 in every lane: the low byte weighs a pixel, the high byte its right
// neighbour. Going down, the filter shifts the 6 out of the high byte and up to 6 << 11 = 12288,
// which is 6/16 in units of 1/2^15.
constexpr BilinearPairs<Vec128> bilin_filter_m_ssse3;
using Filter = BilinearPairFilter<Vec128, bilin_filter_m_ssse3>;

}  // namespace

// Height is a run-time argument, so one kernel serves all blocks of its column width: the 8-wide
// one measures 8x16, 8x8 and 8x4.
VEK_DEFINE_SUBPEL_COLUMN(vek_sub_pixel_variance16xh_ssse3, Vec128, Filter, 16)
VEK_DEFINE_SUBPEL_COLUMN(vek_sub_pixel_variance8xh_ssse3, Vec128, Filter, 8)
VEK_DEFINE_SUBPEL_COLUMN(vek_sub_pixel_variance4xh_ssse3, Vec128, Filter, 4)

VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance64x64_ssse3, 64, 64, 16, ssse3)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance64x32_ssse3, 64, 32, 16, ssse3)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance32x64_ssse3, 32, 64, 16, ssse3)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance32x32_ssse3, 32, 32, 16, ssse3)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance32x16_ssse3, 32, 16, 16, ssse3)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance16x32_ssse3, 16, 32, 16, ssse3)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance16x16_ssse3, 16, 16, 16, ssse3)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance16x8_ssse3, 16, 8, 16, ssse3)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance8x16_ssse3, 8, 16, 8, ssse3)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance8x8_ssse3, 8, 8, 8, ssse3)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance8x4_ssse3, 8, 4, 8, ssse3)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance4x8_ssse3, 4, 8, 4, ssse3)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance4x4_ssse3, 4, 4, 4, ssse3)

VEK_DEFINE_SUBPEL_AVG_COLUMN(vek_sub_pixel_avg_variance16xh_ssse3, Vec128, Filter, 16)
VEK_DEFINE_SUBPEL_AVG_COLUMN(vek_sub_pixel_avg_variance8xh_ssse3, Vec128, Filter, 8)
VEK_DEFINE_SUBPEL_AVG_COLUMN(vek_sub_pixel_avg_variance4xh_ssse3, Vec128, Filter, 4)

VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance64x64_ssse3, 64, 64, 16, ssse3)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance64x32_ssse3, 64, 32, 16, ssse3)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance32x64_ssse3, 32, 64, 16, ssse3)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance32x32_ssse3, 32, 32, 16, ssse3)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance32x16_ssse3, 32, 16, 16, ssse3)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance16x32_ssse3, 16, 32, 16, ssse3)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance16x16_ssse3, 16, 16, 16, ssse3)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance16x8_ssse3, 16, 8, 16, ssse3)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance8x16_ssse3, 8, 16, 8, ssse3)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance8x8_ssse3, 8, 8, 8, ssse3)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance8x4_ssse3, 8, 4, 8, ssse3)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance4x8_ssse3, 4, 8, 4, ssse3)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance4x4_ssse3, 4, 4, 4, ssse3)

}  // namespace vek
