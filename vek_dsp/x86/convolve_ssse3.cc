// The SSSE3 convolutions and their row kernels.

#include "vek_dsp/x86/tap_pairs_simd.h"

namespace vek {

namespace {

// Binds the shared tap-pair kernel to 128-bit vectors. The remaining parameters keep the order
// Width, Dir, Taps, Out, so the definitions below read like those of the SSE2 kernels. Taps are
// held in 8 bits here, and a signed byte ends at 127, which is why a kernel with its whole weight
// in one tap is excluded.
template <int Width, Direction Dir, int Taps, Output Out>
using Strip = TapPairStrip<Vec128, Width, Dir, Taps, Out>;

}  // namespace

// Width, direction, taps and output follow each name and must agree with it. The three `intrin`
// kernels at the end have the same arguments as the plain `h8` and `v8` kernels of their widths
// and so compute the same; no Pass in this file refers to them.
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d16_h8_ssse3, 16, kHorizontal, 8, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d8_h8_ssse3, 8, kHorizontal, 8, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d4_h8_ssse3, 4, kHorizontal, 8, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d16_h8_avg_ssse3, 16, kHorizontal, 8, kAverage)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d8_h8_avg_ssse3, 8, kHorizontal, 8, kAverage)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d4_h8_avg_ssse3, 4, kHorizontal, 8, kAverage)

VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d16_v8_ssse3, 16, kVertical, 8, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d8_v8_ssse3, 8, kVertical, 8, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d4_v8_ssse3, 4, kVertical, 8, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d16_v8_avg_ssse3, 16, kVertical, 8, kAverage)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d8_v8_avg_ssse3, 8, kVertical, 8, kAverage)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d4_v8_avg_ssse3, 4, kVertical, 8, kAverage)

VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d16_h2_ssse3, 16, kHorizontal, 2, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d8_h2_ssse3, 8, kHorizontal, 2, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d4_h2_ssse3, 4, kHorizontal, 2, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d16_h2_avg_ssse3, 16, kHorizontal, 2, kAverage)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d8_h2_avg_ssse3, 8, kHorizontal, 2, kAverage)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d4_h2_avg_ssse3, 4, kHorizontal, 2, kAverage)

VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d16_v2_ssse3, 16, kVertical, 2, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d8_v2_ssse3, 8, kVertical, 2, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d4_v2_ssse3, 4, kVertical, 2, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d16_v2_avg_ssse3, 16, kVertical, 2, kAverage)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d8_v2_avg_ssse3, 8, kVertical, 2, kAverage)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d4_v2_avg_ssse3, 4, kVertical, 2, kAverage)

VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d8_h8_intrin_ssse3, 8, kHorizontal, 8, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d4_h8_intrin_ssse3, 4, kHorizontal, 8, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d8_v8_intrin_ssse3, 8, kVertical, 8, kStore)

namespace {

// Kernels are listed by taps, eight before two, and within each group by width, 16, 8, 4. A
// swapped entry would still compile, as the types are equal, but would filter strips of the wrong
// width.
constexpr Pass kHoriz = {
    kHorizontal,
    {vek_filter_block1d16_h8_ssse3, vek_filter_block1d8_h8_ssse3, vek_filter_block1d4_h8_ssse3},
    {vek_filter_block1d16_h2_ssse3, vek_filter_block1d8_h2_ssse3, vek_filter_block1d4_h2_ssse3},
    vek_convolve8_horiz_c};

// The `v8` entries expect `src` three rows above the first output, while the `v2` entries expect
// it level with that output, so the two groups must not be exchanged.
constexpr Pass kVert = {
    kVertical,
    {vek_filter_block1d16_v8_ssse3, vek_filter_block1d8_v8_ssse3, vek_filter_block1d4_v8_ssse3},
    {vek_filter_block1d16_v2_ssse3, vek_filter_block1d8_v2_ssse3, vek_filter_block1d4_v2_ssse3},
    vek_convolve8_vert_c};

// Needed only for the horizontal-only average. These kernels read the destination as well as
// writing it.
constexpr Pass kAvgHoriz = {kHorizontal,
                            {vek_filter_block1d16_h8_avg_ssse3, vek_filter_block1d8_h8_avg_ssse3,
                             vek_filter_block1d4_h8_avg_ssse3},
                            {vek_filter_block1d16_h2_avg_ssse3, vek_filter_block1d8_h2_avg_ssse3,
                             vek_filter_block1d4_h2_avg_ssse3},
                            vek_convolve8_avg_horiz_c};

// Shared by the vertical-only average and the closing pass of the 2-D average.
constexpr Pass kAvgVert = {kVertical,
                           {vek_filter_block1d16_v8_avg_ssse3, vek_filter_block1d8_v8_avg_ssse3,
                            vek_filter_block1d4_v8_avg_ssse3},
                           {vek_filter_block1d16_v2_avg_ssse3, vek_filter_block1d8_v2_avg_ssse3,
                            vek_filter_block1d4_v2_avg_ssse3},
                           vek_convolve8_avg_vert_c};

}  // namespace

// The one-direction functions take one Pass, and the 2-D ones take two and a C function of their
// own. In the 2-D average only the vertical Pass averages, so the destination is blended in once.
VEK_DEFINE_CONVOLVE(vek_convolve8_horiz_ssse3, convolve_1d, kHoriz)
VEK_DEFINE_CONVOLVE(vek_convolve8_vert_ssse3, convolve_1d, kVert)
VEK_DEFINE_CONVOLVE(vek_convolve8_avg_horiz_ssse3, convolve_1d, kAvgHoriz)
VEK_DEFINE_CONVOLVE(vek_convolve8_avg_vert_ssse3, convolve_1d, kAvgVert)
VEK_DEFINE_CONVOLVE(vek_convolve8_ssse3, convolve_2d, kHoriz, kVert, vek_convolve8_c)
VEK_DEFINE_CONVOLVE(vek_convolve8_avg_ssse3, convolve_2d, kHoriz, kAvgVert, vek_convolve8_avg_c)

}  // namespace vek
