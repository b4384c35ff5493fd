/*
 * Sums absolute differences at three neighbouring horizontal positions of the reference, reading
 * each source slice once for all three.
 */
#include "vek_dsp/sad.h"
#include "vek_dsp/x86/sad_simd.h"

namespace vek {

// The positions start at ref, ref + 1 and ref + 2, so each row compares W + 2 reference pixels: 18
// for a 16-wide block.
#define VEK_DEFINE_SAD_X3(name, W, H)                                                     \
  void name(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride,       \
            uint32_t* sads) {                                                             \
    Vec128 sums[3] = {};                                                                  \
    add_candidate_sads<W, H>(src, src_stride, {ref, ref + 1, ref + 2}, ref_stride, sums); \
    store_three_totals(sads, sums);                                                       \
  }

VEK_DEFINE_SAD_X3(vek_sad16x16x3_sse3, 16, 16)
VEK_DEFINE_SAD_X3(vek_sad16x8x3_sse3, 16, 8)
VEK_DEFINE_SAD_X3(vek_sad8x16x3_sse3, 8, 16)
VEK_DEFINE_SAD_X3(vek_sad8x8x3_sse3, 8, 8)
VEK_DEFINE_SAD_X3(vek_sad4x4x3_sse3, 4, 4)

}  // namespace vek
