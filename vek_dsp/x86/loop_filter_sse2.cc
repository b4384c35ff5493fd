// The SSE2 loop-filter edge kernels.

#include "vek_dsp/loop_filter.h"
#include "vek_dsp/x86/loop_filter_simd.h"

namespace vek {

namespace {

VEK_SIMD_INLINE Vec128 by_segment(const uint8_t* first, const uint8_t* second) {
  // Reads just eight bytes through each pointer.
  return interleave_low64(load_pixels<8>(first), load_pixels<8>(second));
}

}  // namespace

// The last argument caps the filter: 4 changes at most two pixels on each side of the edge, 8
// three and 16 seven. Each limit pointer must have 16 readable bytes, even with EightLines, where
// the upper eight don't affect the result.
VEK_DEFINE_LOOP_FILTER(vek_lpf_horizontal_4_sse2, HorizontalEdge, EightLines, 4)
VEK_DEFINE_LOOP_FILTER(vek_lpf_horizontal_8_sse2, HorizontalEdge, EightLines, 8)
VEK_DEFINE_LOOP_FILTER(vek_lpf_horizontal_edge_8_sse2, HorizontalEdge, EightLines, 16)
VEK_DEFINE_LOOP_FILTER(vek_lpf_horizontal_edge_16_sse2, HorizontalEdge, SixteenLines, 16)
VEK_DEFINE_LOOP_FILTER(vek_lpf_vertical_4_sse2, VerticalEdge, EightLines, 4)
VEK_DEFINE_LOOP_FILTER(vek_lpf_vertical_8_sse2, VerticalEdge, EightLines, 8)
VEK_DEFINE_LOOP_FILTER(vek_lpf_vertical_16_sse2, VerticalEdge, EightLines, 16)
VEK_DEFINE_LOOP_FILTER(vek_lpf_vertical_16_dual_sse2, VerticalEdge, SixteenLines, 16)

#define VEK_DEFINE_DUAL_LOOP_FILTER(name, Edge, width)                                             \
  void name(uint8_t* s, int pitch, const uint8_t* blimit0, const uint8_t* limit0,                  \
            const uint8_t* thresh0, const uint8_t* blimit1, const uint8_t* limit1,                 \
            const uint8_t* thresh1) {                                                              \
    EdgeFilter<SixteenLines>::run<width>(                                                          \
        Edge<SixteenLines>{s, pitch},                                                              \
        {by_segment(blimit0, blimit1), by_segment(limit0, limit1), by_segment(thresh0, thresh1)}); \
  }

VEK_DEFINE_DUAL_LOOP_FILTER(vek_lpf_horizontal_4_dual_sse2, HorizontalEdge, 4)
VEK_DEFINE_DUAL_LOOP_FILTER(vek_lpf_horizontal_8_dual_sse2, HorizontalEdge, 8)
VEK_DEFINE_DUAL_LOOP_FILTER(vek_lpf_vertical_4_dual_sse2, VerticalEdge, 4)
VEK_DEFINE_DUAL_LOOP_FILTER(vek_lpf_vertical_8_dual_sse2, VerticalEdge, 8)

}  // namespace vek
