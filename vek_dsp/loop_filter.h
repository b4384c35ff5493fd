// Loop-filter edge kernels: each smooths the pixels on both sides of one segment of a block edge.
#pragma once

#include <cstdint>

#include "vek_dsp/kernel_table.h"

namespace vek {

// `s` is the first pixel after the edge: below a horizontal edge, right of a vertical one. `blimit`
// bounds the weighted step across the edge, `limit` the steps between neighbours on each side, and
// a step above `thresh` next to the edge marks high edge variance. Each threshold is an array of 16
// bytes that all hold the value.
using LoopFilterKernel = void(uint8_t* s, int pitch, const uint8_t* blimit, const uint8_t* limit,
                              const uint8_t* thresh);
using LoopFilterFn = LoopFilterKernel*;

// Two consecutive segments of 8 lines, each with its own thresholds.
using LoopFilterDualKernel = void(uint8_t* s, int pitch, const uint8_t* blimit0,
                                  const uint8_t* limit0, const uint8_t* thresh0,
                                  const uint8_t* blimit1, const uint8_t* limit1,
                                  const uint8_t* thresh1);
using LoopFilterDualFn = LoopFilterDualKernel*;

// The 4-tap filter reads 4 pixels on each side and changes up to 2.
LoopFilterKernel vek_lpf_horizontal_4_c, vek_lpf_horizontal_4_sse2;
LoopFilterKernel vek_lpf_vertical_4_c, vek_lpf_vertical_4_sse2;
LoopFilterDualKernel vek_lpf_horizontal_4_dual_c, vek_lpf_horizontal_4_dual_sse2;
LoopFilterDualKernel vek_lpf_vertical_4_dual_c, vek_lpf_vertical_4_dual_sse2;

// The 8-tap filter reads 4 pixels on each side and changes up to 3.
LoopFilterKernel vek_lpf_horizontal_8_c, vek_lpf_horizontal_8_sse2;
LoopFilterKernel vek_lpf_vertical_8_c, vek_lpf_vertical_8_sse2;
LoopFilterDualKernel vek_lpf_horizontal_8_dual_c, vek_lpf_horizontal_8_dual_sse2;
LoopFilterDualKernel vek_lpf_vertical_8_dual_c, vek_lpf_vertical_8_dual_sse2;

// The 16-wide filter reads 8 pixels on each side and changes up to 7. These cover 8 lines:
LoopFilterKernel vek_lpf_horizontal_edge_8_c, vek_lpf_horizontal_edge_8_sse2,
    vek_lpf_horizontal_edge_8_avx2;
LoopFilterKernel vek_lpf_vertical_16_c, vek_lpf_vertical_16_sse2;
// and these 16 lines, with one set of thresholds:
LoopFilterKernel vek_lpf_horizontal_edge_16_c, vek_lpf_horizontal_edge_16_sse2,
    vek_lpf_horizontal_edge_16_avx2;
LoopFilterKernel vek_lpf_vertical_16_dual_c, vek_lpf_vertical_16_dual_sse2;

extern LoopFilterFn vek_lpf_horizontal_edge_8, vek_lpf_horizontal_edge_16;

// The family's tables, which dispatch, the conformance suite and kernel_bench read. The suite
// numbers its rows in table order: the horizontal edges first.
inline constexpr KernelRow<LoopFilterKernel, NoShape> kLoopFilters[] = {
    {"vek_lpf_horizontal_4", {}, {.c = vek_lpf_horizontal_4_c, .sse2 = vek_lpf_horizontal_4_sse2}},
    {"vek_lpf_horizontal_8", {}, {.c = vek_lpf_horizontal_8_c, .sse2 = vek_lpf_horizontal_8_sse2}},
    {"vek_lpf_horizontal_edge_8",
     {},
     {.c = vek_lpf_horizontal_edge_8_c,
      .sse2 = vek_lpf_horizontal_edge_8_sse2,
      .avx2 = vek_lpf_horizontal_edge_8_avx2},
     &vek_lpf_horizontal_edge_8},
    {"vek_lpf_horizontal_edge_16",
     {},
     {.c = vek_lpf_horizontal_edge_16_c,
      .sse2 = vek_lpf_horizontal_edge_16_sse2,
      .avx2 = vek_lpf_horizontal_edge_16_avx2},
     &vek_lpf_horizontal_edge_16},
    {"vek_lpf_vertical_4", {}, {.c = vek_lpf_vertical_4_c, .sse2 = vek_lpf_vertical_4_sse2}},
    {"vek_lpf_vertical_8", {}, {.c = vek_lpf_vertical_8_c, .sse2 = vek_lpf_vertical_8_sse2}},
    {"vek_lpf_vertical_16", {}, {.c = vek_lpf_vertical_16_c, .sse2 = vek_lpf_vertical_16_sse2}},
    {"vek_lpf_vertical_16_dual",
     {},
     {.c = vek_lpf_vertical_16_dual_c, .sse2 = vek_lpf_vertical_16_dual_sse2}},
};

inline constexpr KernelRow<LoopFilterDualKernel, NoShape> kDualLoopFilters[] = {
    {"vek_lpf_horizontal_4_dual",
     {},
     {.c = vek_lpf_horizontal_4_dual_c, .sse2 = vek_lpf_horizontal_4_dual_sse2}},
    {"vek_lpf_horizontal_8_dual",
     {},
     {.c = vek_lpf_horizontal_8_dual_c, .sse2 = vek_lpf_horizontal_8_dual_sse2}},
    {"vek_lpf_vertical_4_dual",
     {},
     {.c = vek_lpf_vertical_4_dual_c, .sse2 = vek_lpf_vertical_4_dual_sse2}},
    {"vek_lpf_vertical_8_dual",
     {},
     {.c = vek_lpf_vertical_8_dual_c, .sse2 = vek_lpf_vertical_8_dual_sse2}},
};

}  // namespace vek
