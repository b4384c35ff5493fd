/*
 * Builds the regular and fast quantizers at full scale; the regular one computes every group.
 */
#include "vek_dsp/quantize.h"
#include "vek_dsp/x86/quantize_simd.h"

namespace vek {

VEK_DEFINE_QUANTIZE_B(vek_quantize_b_sse2, kFullScale, kQuantizeQuietGroups)
VEK_DEFINE_QUANTIZE_FP(zq5_quantize_fp_sse2, kFullScale)

}  // namespace vek
