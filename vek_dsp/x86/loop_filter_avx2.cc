// The AVX2 forms of the 16-wide filter on horizontal edges. Sixteen lines are smoothed in one
// vector of sums; eight gain from the three-operand encoding and the byte blend.

#include "vek_dsp/loop_filter.h"
#include "vek_dsp/x86/loop_filter_simd.h"

namespace vek {

VEK_DEFINE_LOOP_FILTER(vek_lpf_horizontal_edge_8_avx2, HorizontalEdge, EightLines, 16)
VEK_DEFINE_LOOP_FILTER(vek_lpf_horizontal_edge_16_avx2, HorizontalEdge, SixteenLines, 16)

}  // namespace vek
