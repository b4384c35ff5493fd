/*
 * Builds both quantizers at full and half scale; the regular half-scale one skips quiet groups
 * after the first, which holds the DC coefficient.
 */
#include "vek_dsp/quantize.h"
#include "vek_dsp/x86/quantize_simd.h"

namespace vek {

VEK_DEFINE_QUANTIZE_B(vek_quantize_b_ssse3, kFullScale, kQuantizeQuietGroups)
VEK_DEFINE_QUANTIZE_B(vek_quantize_b_32x32_ssse3, kHalfScale, kSkipLaterQuietGroups)
VEK_DEFINE_QUANTIZE_FP(zq5_quantize_fp_ssse3, kFullScale)
VEK_DEFINE_QUANTIZE_FP(zq5_quantize_fp_32x32_ssse3, kHalfScale)

}  // namespace vek
