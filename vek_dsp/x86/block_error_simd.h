// The squared error of a quantized block, for either vector width.
#pragma once

#include <cstdint>

#include "vek_dsp/arith.h"
#include "vek_dsp/x86/metric_simd.h"

namespace vek {

namespace {

struct BlockError {
  int64_t error;
  int64_t energy;
};

inline constexpr int kBlockErrorGroup = 16;  // Coefficients.

// The lanes of `a` summed in the low 64-bit lane, those of `b` in the high one.
template <typename V>
VEK_SIMD_INLINE Vec128 total64_pair(V a, V b) {
  return fold_halves64(add64(interleave_low64(a, b), interleave_high64(a, b)));
}

VEK_SIMD_INLINE BlockError low_and_high(Vec128 sums) {
  return {_mm_cvtsi128_si64(sums), _mm_cvtsi128_si64(interleave_high64(sums, sums))};
}

// The sums of adjacent pairs of unsigned 32-bit lanes, in 64-bit lanes.
template <typename V>
VEK_SIMD_INLINE V widened_pairs(V x) {
  return add64(interleave_low32(x, V{}), interleave_high32(x, V{}));
}

// A single group, the commonest case, where the reduction is most of the work: the squares are
// widened as they are added, so that one reduction serves both sums.
template <typename V>
VEK_SIMD_INLINE BlockError group_error(const tran_low_t* coeff, const tran_low_t* dqcoeff) {
  V error = {};
  V energy = {};
  VEK_SIMD_UNROLL
  for (int i = 0; i < kBlockErrorGroup; i += kLanes<V>) {
    const V value = load_unaligned<V>(coeff + i);
    const V difference = sub16(load_unaligned<V>(dqcoeff + i), value);
    error = add64(error, widened_pairs(square_pairs(difference)));
    energy = add64(energy, widened_pairs(square_pairs(value)));
  }
  return low_and_high(total64_pair(error, energy));
}

// Kept out of line, so that its loop is laid out as in a function of its own.
template <typename V>
[[gnu::noinline]] BlockError groups_error(const tran_low_t* coeff, const tran_low_t* dqcoeff,
                                          intptr_t count) {
  LongSum<V> error, energy;
  for (intptr_t group = 0; group < count; group += kBlockErrorGroup) {
    VEK_SIMD_UNROLL
    for (int i = 0; i < kBlockErrorGroup; i += kLanes<V>) {
      const V value = load_unaligned<V>(coeff + group + i);
      error.add(square_pairs(sub16(load_unaligned<V>(dqcoeff + group + i), value)));
      energy.add(square_pairs(value));
    }
  }
  // As LongSum::total() for both at once: each odd lane counts 2^32 - 1 times too many.
  const Vec128 pairs = total64_pair(error.pairs, energy.pairs);
  const Vec128 odd_lanes = total64_pair(error.odd_lanes, energy.odd_lanes);
  return low_and_high(add64(_mm_sub_epi64(pairs, _mm_slli_epi64(odd_lanes, 32)), odd_lanes));
}

// Reads whole groups of 16 coefficients. Each difference must fit in 16 bits, so that a pair of
// squares fits in an unsigned 32-bit lane.
template <typename V>
VEK_SIMD_INLINE BlockError block_error(const tran_low_t* coeff, const tran_low_t* dqcoeff,
                                       intptr_t count) {
  if (count == kBlockErrorGroup) return group_error<V>(coeff, dqcoeff);
  return groups_error<V>(coeff, dqcoeff, count);
}

}  // namespace

}  // namespace vek
