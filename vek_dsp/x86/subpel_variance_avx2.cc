/*
 * Measures 64x64 and 32x32 blocks against a bilinearly interpolated reference, optionally averaged
 * with a second prediction, in columns of 32 pixels.
 */
#include "vek_dsp/variance.h"
#include "vek_dsp/x86/subpel_variance_simd.h"

namespace vek {

namespace {

constexpr BilinearPairs<Vec256> bilinear_filters_avx2;
using Filter = BilinearPairFilter<Vec256, bilinear_filters_avx2>;

}  // namespace

// A 64x64 block runs its kernel twice, at x = 0 and x = 32.
VEK_DEFINE_SUBPEL_COLUMN(vek_sub_pixel_variance32xh_avx2, Vec256, Filter, 32)

VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance64x64_avx2, 64, 64, 32, avx2)
VEK_DEFINE_SUBPEL_VARIANCE(vek_sub_pixel_variance32x32_avx2, 32, 32, 32, avx2)

VEK_DEFINE_SUBPEL_AVG_COLUMN(vek_sub_pixel_avg_variance32xh_avx2, Vec256, Filter, 32)

VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance64x64_avx2, 64, 64, 32, avx2)
VEK_DEFINE_SUBPEL_AVG_VARIANCE(vek_sub_pixel_avg_variance32x32_avx2, 32, 32, 32, avx2)

}  // namespace vek
