// The SSE2 inverse DCTs and the inverse Walsh-Hadamard transform.

#include "vek_dsp/x86/inv_txfm_simd.h"

namespace vek {

namespace {

// One of the two steps is zero, and saturating byte sums do the clamping: no pixel is widened.
template <int N>
void idct_dc_add(const tran_low_t* input, uint8_t* dest, ptrdiff_t stride) {
  const Vec128 residual = _mm_set1_epi16(wrap16(dc_only_residual(input[0], inv_txfm_shift(N, N))));
  const Vec128 negated = sub16(Vec128{}, residual);
  const Vec128 step_up = pack_pixels(residual, residual);
  const Vec128 step_down = pack_pixels(negated, negated);
  constexpr int kChunk = N < 16 ? N : 16;
  VEK_TXFM_UNROLL
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; x += kChunk) {
      uint8_t* const pixels = dest + y * stride + x;
      const Vec128 raised = add8_saturated(load_pixels<kChunk>(pixels), step_up);
      store_pixels<kChunk>(pixels, sub8_saturated(raised, step_down));
    }
  }
}

// The row pass of a block N wide whose coefficients lie in its top-left 4x4 corner.
template <int N>
VEK_TXFM_INLINE void idct_corner4_rows(const tran_low_t* input, Vec128* strip) {
  Vec128 corner[8] = {};
  load_rows<4>(input, N, corner);
  transpose_8x8(corner, corner);
  idct_lanes<N, 4>(corner, strip);
}

// The column pass that follows it, for 8 columns of the strip.
template <int N>
VEK_TXFM_INLINE void idct_corner4_columns(const Vec128* columns, Vec128* residual) {
  Vec128 rows[8];
  transpose_8x8(columns, rows);
  idct_lanes<N, 4>(rows, residual);
}

// The Walsh-Hadamard transform of the columns of a 4x4 block in two vectors. Only the difference
// that is halved can leave 16 bits.
VEK_TXFM_INLINE void iwht4_columns(Vec128* block) {
  const Vec128 x1 = swap_halves(block[0]);
  const Vec128 x3 = swap_halves(block[1]);
  const Vec128 sum = add16(block[0], x1);
  const Vec128 difference = sub16(block[1], x3);
  const Vec128 wide_middle = shift_right32(dot(sum, difference, 1, -1).low, 1);
  const Vec128 middle = pack_saturated(wide_middle, wide_middle);
  const Vec128 second = sub16(middle, x3);
  const Vec128 third = sub16(middle, x1);
  block[0] = interleave_low64(sub16(sum, second), second);
  block[1] = interleave_low64(third, add16(difference, third));
}

}  // namespace

void vek_idct4x4_16_add_sse2(const tran_low_t* input, uint8_t* dest, int stride) {
  Vec128 block[2] = {load_aligned(input), load_aligned(input + 8)};
  vek_idct4_sse2(block);
  vek_idct4_sse2(block);
  reconstruct_4x4(block, dest, stride);
}

void vek_idct8x8_12_add_sse2(const tran_low_t* input, uint8_t* dest, int stride) {
  Vec128 strip[8], residual[8];
  idct_corner4_rows<8>(input, strip);
  idct_corner4_columns<8>(strip, residual);
  reconstruct_8_wide(residual, 8, inv_txfm_shift(8, 8), dest, stride);
}

void vek_idct16x16_10_add_sse2(const tran_low_t* input, uint8_t* dest, int stride) {
  Vec128 strip[16], halves[2][16];
  idct_corner4_rows<16>(input, strip);
  for (int half = 0; half < 2; ++half) idct_corner4_columns<16>(strip + 8 * half, halves[half]);
  reconstruct_16_wide(halves[0], halves[1], 16, inv_txfm_shift(16, 16), dest, stride);
}

VEK_DEFINE_INV_TXFM(vek_idct8x8_64_add_sse2, idct8x8_add)
VEK_DEFINE_INV_TXFM(vek_idct16x16_256_add_sse2, idct_full_add<16>)
VEK_DEFINE_INV_TXFM(vek_idct32x32_1024_add_sse2, idct_full_add<32>)
VEK_DEFINE_INV_TXFM(vek_idct32x32_34_add_sse2, idct_corner_add<32, 8>)

VEK_DEFINE_INV_TXFM(vek_idct4x4_1_add_sse2, idct_dc_add<4>)
VEK_DEFINE_INV_TXFM(vek_idct8x8_1_add_sse2, idct_dc_add<8>)
VEK_DEFINE_INV_TXFM(vek_idct16x16_1_add_sse2, idct_dc_add<16>)
VEK_DEFINE_INV_TXFM(vek_idct32x32_1_add_sse2, idct_dc_add<32>)

void vek_iwht4x4_16_add_sse2(const tran_low_t* input, uint8_t* dest, int stride) {
  Vec128 block[2] = {shift_right16(load_aligned(input), kWhtCoeffShift),
                     shift_right16(load_aligned(input + 8), kWhtCoeffShift)};
  transpose_4x4(block, block);
  iwht4_columns(block);
  transpose_4x4(block, block);
  iwht4_columns(block);
  add_residual_4x4(block[0], block[1], dest, stride);
}

}  // namespace vek
