// Exhaustive full-pel search of a square window. The dispatch set-up includes this header, so it
// holds forward declarations only.
#pragma once

#include "vek_dsp/kernel_table.h"

namespace vek {

struct BlockMetricFns;
struct EncoderBlock;
struct MotionVector;

// Searches every position within `distance` pels of `start` and returns the SAD plus the rate of
// `result`. `centre` is the eighth-pel vector that rates are measured against.
using FullSearchKernel = int(const EncoderBlock& block, const MotionVector& start, int sad_per_bit,
                             int distance, const BlockMetricFns& metric, const MotionVector& centre,
                             MotionVector& result);
using FullSearchFn = FullSearchKernel*;

FullSearchKernel zq5_full_search_sad_c, zq5_full_search_sadx3, zq5_full_search_sadx8;
extern FullSearchFn zq5_full_search_sad;

// The SIMD forms are named for the positions that each of their SAD calls measures, 3 or 8, and
// run on the instruction sets of those calls. kernel_bench does not time them: they need a whole
// encoder block.
inline constexpr KernelRow<FullSearchKernel, NoShape> kFullSearches[] = {
    {"zq5_full_search_sad",
     {},
     {.c = zq5_full_search_sad_c, .sse3 = zq5_full_search_sadx3, .sse4_1 = zq5_full_search_sadx8},
     &zq5_full_search_sad},
};

}  // namespace vek
