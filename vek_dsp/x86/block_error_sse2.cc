/*
 * Computes the squared error between two coefficient blocks in 128-bit vectors; one entry point
 * also stores the energy of `coeff`, the other drops it.
 */
#include "vek_dsp/quantize.h"
#include "vek_dsp/x86/block_error_simd.h"

namespace vek {

int64_t zq5_block_error_sse2(const tran_low_t* coeff, const tran_low_t* dqcoeff, intptr_t count,
                             int64_t* energy) {
  const BlockError sums = block_error<Vec128>(coeff, dqcoeff, count);
  *energy = sums.energy;
  return sums.error;
}

int64_t zq5_block_error_fp_sse2(const tran_low_t* coeff, const tran_low_t* dqcoeff, int count) {
  return block_error<Vec128>(coeff, dqcoeff, count).error;
}

}  // namespace vek
