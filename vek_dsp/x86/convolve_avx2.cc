// The AVX2 convolutions. Their 8-tap strips of 16 columns hold two rows in a vector; narrower and
// 2-tap strips are those of SSSE3.

#include "vek_dsp/x86/tap_pairs_simd.h"

namespace vek {

namespace {

template <int Width, Direction Dir, int Taps, Output Out>
using Strip = TapPairStrip<Vec256, Width, Dir, Taps, Out>;

VEK_DEFINE_FILTER_BLOCK1D(filter_block1d16_h8_avx2, 16, kHorizontal, 8, kStore)
VEK_DEFINE_FILTER_BLOCK1D(filter_block1d16_v8_avx2, 16, kVertical, 8, kStore)

constexpr Pass kHoriz = {
    kHorizontal,
    {filter_block1d16_h8_avx2, vek_filter_block1d8_h8_intrin_ssse3,
     vek_filter_block1d4_h8_intrin_ssse3},
    {vek_filter_block1d16_h2_ssse3, vek_filter_block1d8_h2_ssse3, vek_filter_block1d4_h2_ssse3},
    vek_convolve8_horiz_c};

constexpr Pass kVert = {
    kVertical,
    {filter_block1d16_v8_avx2, vek_filter_block1d8_v8_intrin_ssse3, vek_filter_block1d4_v8_ssse3},
    {vek_filter_block1d16_v2_ssse3, vek_filter_block1d8_v2_ssse3, vek_filter_block1d4_v2_ssse3},
    vek_convolve8_vert_c};

}  // namespace

VEK_DEFINE_CONVOLVE(vek_convolve8_horiz_avx2, convolve_1d, kHoriz)
VEK_DEFINE_CONVOLVE(vek_convolve8_vert_avx2, convolve_1d, kVert)
VEK_DEFINE_CONVOLVE(vek_convolve8_avx2, convolve_2d, kHoriz, kVert, vek_convolve8_c)

}  // namespace vek
