/*
 * Quantizes with the dead-zone step, writing any quiet group, even the first, as zeros.
 */
#include "vek_dsp/quantize.h"
#include "vek_dsp/x86/quantize_simd.h"

namespace vek {

VEK_DEFINE_QUANTIZE_B(vek_quantize_b_avx, kFullScale, kSkipAllQuietGroups)
VEK_DEFINE_QUANTIZE_B(vek_quantize_b_32x32_avx, kHalfScale, kSkipAllQuietGroups)

}  // namespace vek
