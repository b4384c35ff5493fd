// The row kernels behind the SIMD convolutions. Each filters a strip of fixed width along one
// direction, and the `avg` ones store the rounded mean of their result and the destination.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vek {

// `filter` is one kernel of a bank; the SSSE3 forms hold its taps in 8 bits and so need a
// fractional phase. `src` lies under the first output, except for the `v8` kernels, where it lies
// three rows higher.
//
// The vertical kernels read only pixels under their taps. The horizontal ones load whole vectors:
// up to column 20 for a strip of 16, and for narrower strips up to column 12 (`h8`) or 15 (`h2`).
using FilterBlock1dKernel = void(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst,
                                 ptrdiff_t dst_pitch, uint32_t height, const int16_t* filter);
using FilterBlock1dFn = FilterBlock1dKernel*;

// All eight taps.
FilterBlock1dKernel vek_filter_block1d16_h8_sse2, vek_filter_block1d8_h8_sse2,
    vek_filter_block1d4_h8_sse2;
FilterBlock1dKernel vek_filter_block1d16_h8_avg_sse2, vek_filter_block1d8_h8_avg_sse2,
    vek_filter_block1d4_h8_avg_sse2;
FilterBlock1dKernel vek_filter_block1d16_v8_sse2, vek_filter_block1d8_v8_sse2,
    vek_filter_block1d4_v8_sse2;
FilterBlock1dKernel vek_filter_block1d16_v8_avg_sse2, vek_filter_block1d8_v8_avg_sse2,
    vek_filter_block1d4_v8_avg_sse2;
FilterBlock1dKernel vek_filter_block1d16_h8_ssse3, vek_filter_block1d8_h8_ssse3,
    vek_filter_block1d4_h8_ssse3;
FilterBlock1dKernel vek_filter_block1d16_h8_avg_ssse3, vek_filter_block1d8_h8_avg_ssse3,
    vek_filter_block1d4_h8_avg_ssse3;
FilterBlock1dKernel vek_filter_block1d16_v8_ssse3, vek_filter_block1d8_v8_ssse3,
    vek_filter_block1d4_v8_ssse3;
FilterBlock1dKernel vek_filter_block1d16_v8_avg_ssse3, vek_filter_block1d8_v8_avg_ssse3,
    vek_filter_block1d4_v8_avg_ssse3;

// Taps 3 and 4 only.
FilterBlock1dKernel vek_filter_block1d16_h2_sse2, vek_filter_block1d8_h2_sse2,
    vek_filter_block1d4_h2_sse2;
FilterBlock1dKernel vek_filter_block1d16_h2_avg_sse2, vek_filter_block1d8_h2_avg_sse2,
    vek_filter_block1d4_h2_avg_sse2;
FilterBlock1dKernel vek_filter_block1d16_v2_sse2, vek_filter_block1d8_v2_sse2,
    vek_filter_block1d4_v2_sse2;
FilterBlock1dKernel vek_filter_block1d16_v2_avg_sse2, vek_filter_block1d8_v2_avg_sse2,
    vek_filter_block1d4_v2_avg_sse2;
FilterBlock1dKernel vek_filter_block1d16_h2_ssse3, vek_filter_block1d8_h2_ssse3,
    vek_filter_block1d4_h2_ssse3;
FilterBlock1dKernel vek_filter_block1d16_h2_avg_ssse3, vek_filter_block1d8_h2_avg_ssse3,
    vek_filter_block1d4_h2_avg_ssse3;
FilterBlock1dKernel vek_filter_block1d16_v2_ssse3, vek_filter_block1d8_v2_ssse3,
    vek_filter_block1d4_v2_ssse3;
FilterBlock1dKernel vek_filter_block1d16_v2_avg_ssse3, vek_filter_block1d8_v2_avg_ssse3,
    vek_filter_block1d4_v2_avg_ssse3;

// The narrow strips of the AVX2 convolutions.
FilterBlock1dKernel vek_filter_block1d8_h8_intrin_ssse3, vek_filter_block1d4_h8_intrin_ssse3,
    vek_filter_block1d8_v8_intrin_ssse3;

}  // namespace vek
