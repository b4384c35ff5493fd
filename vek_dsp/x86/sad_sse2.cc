/*
 * Sums absolute differences over 128-bit vectors for block sizes from 4x4 to 64x64. Each size
 * comes in three forms: against one reference, against the mean of a reference and a second
 * prediction, and against four references at once. The first two share block_sad() and return
 * their total, while the third goes through add_candidate_sads() and writes four totals to the
 * caller's array.
 */
#include "vek_dsp/sad.h"
#include "vek_dsp/x86/sad_simd.h"

namespace vek {

// The block size is a template argument, so each line yields a function with fixed loop bounds.
// Blocks narrower than the 16 bytes of a vector rely on load_slice() to gather their rows, and
// their heights must suit kSliceRows.
VEK_DEFINE_SAD(vek_sad64x64_sse2, Vec128, 64, 64)
VEK_DEFINE_SAD(vek_sad64x32_sse2, Vec128, 64, 32)
VEK_DEFINE_SAD(vek_sad32x64_sse2, Vec128, 32, 64)
VEK_DEFINE_SAD(vek_sad32x32_sse2, Vec128, 32, 32)
VEK_DEFINE_SAD(vek_sad32x16_sse2, Vec128, 32, 16)
VEK_DEFINE_SAD(vek_sad16x32_sse2, Vec128, 16, 32)
VEK_DEFINE_SAD(vek_sad16x16_sse2, Vec128, 16, 16)
VEK_DEFINE_SAD(vek_sad16x8_sse2, Vec128, 16, 8)
VEK_DEFINE_SAD(vek_sad8x16_sse2, Vec128, 8, 16)
VEK_DEFINE_SAD(vek_sad8x8_sse2, Vec128, 8, 8)
VEK_DEFINE_SAD(vek_sad8x4_sse2, Vec128, 8, 4)
VEK_DEFINE_SAD(vek_sad4x8_sse2, Vec128, 4, 8)
VEK_DEFINE_SAD(vek_sad4x4_sse2, Vec128, 4, 4)

VEK_DEFINE_SAD_AVG(vek_sad64x64_avg_sse2, Vec128, 64, 64)
VEK_DEFINE_SAD_AVG(vek_sad64x32_avg_sse2, Vec128, 64, 32)
VEK_DEFINE_SAD_AVG(vek_sad32x64_avg_sse2, Vec128, 32, 64)
VEK_DEFINE_SAD_AVG(vek_sad32x32_avg_sse2, Vec128, 32, 32)
VEK_DEFINE_SAD_AVG(vek_sad32x16_avg_sse2, Vec128, 32, 16)
VEK_DEFINE_SAD_AVG(vek_sad16x32_avg_sse2, Vec128, 16, 32)
VEK_DEFINE_SAD_AVG(vek_sad16x16_avg_sse2, Vec128, 16, 16)
VEK_DEFINE_SAD_AVG(vek_sad16x8_avg_sse2, Vec128, 16, 8)
VEK_DEFINE_SAD_AVG(vek_sad8x16_avg_sse2, Vec128, 8, 16)
VEK_DEFINE_SAD_AVG(vek_sad8x8_avg_sse2, Vec128, 8, 8)
VEK_DEFINE_SAD_AVG(vek_sad8x4_avg_sse2, Vec128, 8, 4)
VEK_DEFINE_SAD_AVG(vek_sad4x8_avg_sse2, Vec128, 4, 8)
VEK_DEFINE_SAD_AVG(vek_sad4x4_avg_sse2, Vec128, 4, 4)

VEK_DEFINE_SAD_X4D(vek_sad64x64x4d_sse2, Vec128, 64, 64)
VEK_DEFINE_SAD_X4D(vek_sad64x32x4d_sse2, Vec128, 64, 32)
VEK_DEFINE_SAD_X4D(vek_sad32x64x4d_sse2, Vec128, 32, 64)
VEK_DEFINE_SAD_X4D(vek_sad32x32x4d_sse2, Vec128, 32, 32)
VEK_DEFINE_SAD_X4D(vek_sad32x16x4d_sse2, Vec128, 32, 16)
VEK_DEFINE_SAD_X4D(vek_sad16x32x4d_sse2, Vec128, 16, 32)
VEK_DEFINE_SAD_X4D(vek_sad16x16x4d_sse2, Vec128, 16, 16)
VEK_DEFINE_SAD_X4D(vek_sad16x8x4d_sse2, Vec128, 16, 8)
VEK_DEFINE_SAD_X4D(vek_sad8x16x4d_sse2, Vec128, 8, 16)
VEK_DEFINE_SAD_X4D(vek_sad8x8x4d_sse2, Vec128, 8, 8)
VEK_DEFINE_SAD_X4D(vek_sad8x4x4d_sse2, Vec128, 8, 4)
VEK_DEFINE_SAD_X4D(vek_sad4x8x4d_sse2, Vec128, 4, 8)
VEK_DEFINE_SAD_X4D(vek_sad4x4x4d_sse2, Vec128, 4, 4)

}  // namespace vek
