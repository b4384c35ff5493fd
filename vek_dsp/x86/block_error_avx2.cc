/*
 * Computes the squared error between two coefficient blocks, and the energy of `coeff`, in 256-bit
 * vectors through block_error.
 */
#include "vek_dsp/quantize.h"
#include "vek_dsp/x86/block_error_simd.h"

namespace vek {

int64_t zq5_block_error_avx2(const tran_low_t* coeff, const tran_low_t* dqcoeff, intptr_t count,
                             int64_t* energy) {
  const BlockError sums = block_error<Vec256>(coeff, dqcoeff, count);
  *energy = sums.energy;
  return sums.error;
}

}  // namespace vek
