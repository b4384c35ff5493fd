// The SSSE3 inverse DCTs. They have the SSE2 kernels' arithmetic, with the rounding high multiply
// for every rotation that has one input and for the final shift.

#include "vek_dsp/x86/inv_txfm_simd.h"

namespace vek {

namespace {

// Lanes 0-3 times `low` and lanes 4-7 times `high`, rounded.
VEK_TXFM_INLINE Vec128 round_multiply_halves(Vec128 x, int low, int high) {
  const int16_t l = wrap16(2 * low), h = wrap16(2 * high);
  return multiply_fraction16(x, _mm_setr_epi16(l, l, l, l, h, h, h, h));
}

// The row pass of an 8x8 block whose coefficients lie in its top-left 4x4 corner, into rows 0-3.
// Four rows fill half a vector, so each vector carries two nodes of the flow graph, as named.
VEK_TXFM_INLINE void idct8_corner4_rows(const tran_low_t* input, Vec128* rows) {
  const Vec128 rows01 = interleave_low16(load_aligned(input), load_aligned(input + 8));
  const Vec128 rows23 = interleave_low16(load_aligned(input + 16), load_aligned(input + 24));
  const Vec128 x0_x1 = interleave_low32(rows01, rows23);
  const Vec128 x2_x3 = interleave_high32(rows01, rows23);

  const Vec128 e0_e1 = round_multiply(interleave_low64(x0_x1, x0_x1), cos64(16));
  const Vec128 e3_e2 = round_multiply_halves(interleave_low64(x2_x3, x2_x3), cos64(8), sin64(8));
  const Vec128 even0_even1 = add16_saturated(e0_e1, e3_e2);
  const Vec128 even3_even2 = sub16_saturated(e0_e1, e3_e2);

  const Vec128 a4_a7 = round_multiply_halves(interleave_high64(x0_x1, x0_x1), sin64(4), cos64(4));
  const Vec128 a5_a6 =
      round_multiply_halves(interleave_high64(x2_x3, x2_x3), -cos64(20), sin64(20));
  const Vec128 odd4_odd7 = add16_saturated(a4_a7, a5_a6);
  const Vec128 b5_b6 = sub16_saturated(a4_a7, a5_a6);
  const Vec128 pairs = interleave_low16(b5_b6, swap_halves(b5_b6));
  const Vec128 odd5_odd6 = round_pack<Vec128>(
      {weigh_pairs(pairs, -cos64(16), cos64(16)), weigh_pairs(pairs, cos64(16), cos64(16))});
  const Vec128 odd7_odd6 = interleave_high64(odd4_odd7, odd5_odd6);
  const Vec128 odd4_odd5 = interleave_low64(odd4_odd7, odd5_odd6);

  // Two 4x4 blocks, transposed: outputs 0-3 and outputs 4-7.
  Vec128 left[2] = {add16_saturated(even0_even1, odd7_odd6),
                    swap_halves(add16_saturated(even3_even2, odd4_odd5))};
  Vec128 right[2] = {sub16_saturated(even3_even2, odd4_odd5),
                     swap_halves(sub16_saturated(even0_even1, odd7_odd6))};
  transpose_4x4(left, left);
  transpose_4x4(right, right);
  join_4x4_blocks(left, right, rows);
}

}  // namespace

void vek_idct8x8_12_add_ssse3(const tran_low_t* input, uint8_t* dest, int stride) {
  Vec128 rows[4], residual[8];
  idct8_corner4_rows(input, rows);
  idct_lanes<8, 4>(rows, residual);
  reconstruct_8_wide(residual, 8, inv_txfm_shift(8, 8), dest, stride);
}

VEK_DEFINE_INV_TXFM(vek_idct8x8_64_add_ssse3, idct8x8_add)
VEK_DEFINE_INV_TXFM(vek_idct32x32_1024_add_ssse3, idct_full_add<32>)
VEK_DEFINE_INV_TXFM(vek_idct32x32_135_add_ssse3, idct_corner_add<32, 16>)
VEK_DEFINE_INV_TXFM(vek_idct32x32_34_add_ssse3, idct_corner_add<32, 8>)

}  // namespace vek
