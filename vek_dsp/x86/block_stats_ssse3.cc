/*
 * Computes the 8x8 Hadamard transform with the shared kernel, passing the identity order instead
 * of a permuted one.
 */
#include "vek_dsp/block_stats.h"
#include "vek_dsp/x86/hadamard_simd.h"

namespace vek {

void vek_hadamard_8x8_ssse3(const int16_t* residual, int stride, int16_t* coeff) {
  constexpr HadamardOrder kButterflyOrder = {0, 1, 2, 3, 4, 5, 6, 7};
  hadamard_8x8(residual, stride, coeff, kButterflyOrder);
}

}  // namespace vek
