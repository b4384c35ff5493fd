// The 8x8 Hadamard transform in registers, one row to a vector.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek_dsp/x86/lanes_simd.h"

namespace vek {

namespace {

// Which result of the butterflies becomes each output of a pass.
using HadamardOrder = int[8];

// Transforms all eight columns.
VEK_SIMD_INLINE void hadamard_pass(Vec128 (&rows)[8], const HadamardOrder& order) {
  Vec128 x[8];
  VEK_SIMD_UNROLL
  for (int i = 0; i < 8; ++i) x[i] = rows[i];
  VEK_SIMD_UNROLL
  for (int span = 1; span < 8; span *= 2) {
    VEK_SIMD_UNROLL
    for (int i = 0; i < 8; ++i) {
      if (i & span) continue;
      const Vec128 sum = add16(x[i], x[i + span]);
      x[i + span] = sub16(x[i], x[i + span]);
      x[i] = sum;
    }
  }
  VEK_SIMD_UNROLL
  for (int i = 0; i < 8; ++i) rows[i] = x[order[i]];
}

// The result is left transposed: its users only add up magnitudes.
VEK_SIMD_INLINE void hadamard_8x8(const int16_t* residual, ptrdiff_t stride, int16_t* coeff,
                                  const HadamardOrder& order) {
  Vec128 rows[8];
  load_rows<8>(residual, stride, rows);
  hadamard_pass(rows, order);
  transpose_8x8(rows, rows);
  hadamard_pass(rows, order);
  store_rows<8>(rows, coeff, 8);
}

}  // namespace

}  // namespace vek
