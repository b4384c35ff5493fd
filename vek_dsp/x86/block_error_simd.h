// The squared error of a quantized block, for either vector width.
#pragma once

#include <cstdint>

#include "vek_dsp/arith.h"
#include "vek_dsp/x86/metric_simd.h"

namespace {

struct BlockError {
  int64_t error;
  int64_t energy;
};

// Reads whole groups of 16 coefficients. Each difference must fit in 16 bits.
template <typename V>
VEK_SIMD_INLINE BlockError block_error(const tran_low_t* coeff, const tran_low_t* dqcoeff,
                                       intptr_t count) {
  constexpr int kGroup = 16;
  LongSum<V> error, energy;
  for (intptr_t group = 0; group < count; group += kGroup) {
    VEK_SIMD_UNROLL
    for (int i = 0; i < kGroup; i += kLanes<V>) {
      const V value = load_unaligned<V>(coeff + group + i);
      error.add(square_pairs(sub16(load_unaligned<V>(dqcoeff + group + i), value)));
      energy.add(square_pairs(value));
    }
  }
  return {static_cast<int64_t>(error.total()), static_cast<int64_t>(energy.total())};
}

}  // namespace
