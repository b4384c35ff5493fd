// The SSE2 inverse hybrid transforms, square and 2:1.

#include "vek_dsp/x86/inv_txfm_simd.h"

namespace vek {

namespace {

// A routine named _sse2 transforms the rows of a square block and leaves it transposed, so that two
// calls make a 2-D transform. One named _8col works lane by lane, on vector k as element k.

VEK_TXFM_INLINE void vek_iadst4_sse2(Vec128* block) {
  const InputPairs4 x = pair_inputs(block);
  // Gives c0*x0 + c1*x1 + c2*x2 + c3*x3 for each row in a 32-bit lane; the coefficients go by
  // input index although the inputs are paired even and odd.
  const auto weigh = [x](int c0, int c1, int c2, int c3) {
    return add32(weigh_pairs(x.x0_x2, c0, c2), weigh_pairs(x.x1_x3, c1, c3));
  };
  const Vec128 y0 = weigh(sin9(1), sin9(3), sin9(4), sin9(2));
  const Vec128 y1 = weigh(sin9(2), sin9(3), -sin9(1), -sin9(4));
  // This is sin9(3) * (x0 - x2 + x3), with the sum wrapped to 16 bits before the multiply: 40000
  // counts as -25536.
  const Vec128 y2 = weigh_pairs(weigh(1, 0, -1, 1), sin9(3), 0);  // Takes the sum's low 16 bits.
  const Vec128 y3 = weigh(sin9(4), -sin9(3), sin9(2), -sin9(1));
  // Each vector gets one output of all four rows, then the next output, which is the transposed
  // layout that the second pass takes as its rows.
  block[0] = round_pack<Vec128>({y0, y1});
  block[1] = round_pack<Vec128>({y2, y3});
}

VEK_TXFM_INLINE void vek_iadst8_sse2(Vec128* block) {
  transpose_8x8(block, block);
  iadst8_lanes(block);
}

void idct16_8col(Vec128* x) { long_idct_lanes<16, 16>(x, x); }

[[gnu::noinline]] void iadst16_8col(Vec128* x) { iadst16_lanes(x); }

// `left` holds columns 0-7 of the 16 rows and `right` columns 8-15.
void vek_idct16_sse2(Vec128* left, Vec128* right) {
  // Afterwards vector k of `left` holds element k of rows 0-7 and `right` that of rows 8-15, so
  // the halves can be transformed independently.
  transpose_16x16(left, right);
  idct16_8col(left);
  idct16_8col(right);
}

void vek_iadst16_sse2(Vec128* left, Vec128* right) {
  transpose_16x16(left, right);
  iadst16_8col(left);
  iadst16_8col(right);
}

void idct32_8col(Vec128* x) { long_idct_lanes<32, 32>(x, x); }

void ihalfright32_8col(Vec128* x) {
  // Swaps the halves in place: inputs 16-31, times 4, become outputs 0-15, while inputs 0-15 are
  // scaled and moved up for the DCT below. The shift wraps, so 8192 becomes -32768.
  for (int i = 0; i < 16; ++i) {
    // Must be computed before x[i] is overwritten.
    const Vec128 coefficient = scale_by_sqrt2(x[i]);
    x[i] = shift_left16(x[16 + i], 2);
    x[16 + i] = coefficient;
  }
  idct16_8col(x + 16);
}

VEK_TXFM_INLINE void transform_4x4(Transform1d transform, Vec128* block) {
  // kNoTransform matches neither test and leaves the block as it was, not even transposed.
  if (transform == kInverseDct) vek_idct4_sse2(block);
  if (transform == kInverseAdst) vek_iadst4_sse2(block);
}

VEK_TXFM_INLINE void transform_8x8(Transform1d transform, Vec128* block) {
  if (transform == kInverseDct) vek_idct8_sse2(block);
  if (transform == kInverseAdst) vek_iadst8_sse2(block);
}

void transform_16x16(Transform1d transform, Vec128* left, Vec128* right) {
  if (transform == kInverseDct) vek_idct16_sse2(left, right);
  if (transform == kInverseAdst) vek_iadst16_sse2(left, right);
}

template <int N>
void transform_8col(Transform1d transform, Vec128* x) {
  if (transform == kNoTransform) return;
  if constexpr (N == 8) {
    transform == kInverseDct ? idct_lanes<8>(x, x) : iadst8_lanes(x);
  } else if constexpr (N == 16) {
    transform == kInverseDct ? idct16_8col(x) : iadst16_8col(x);
  } else {
    // At 32 points the ADST types select the half-right transform instead.
    transform == kInverseDct ? idct32_8col(x) : ihalfright32_8col(x);
  }
}

// A 2:1 shape whose sides are multiples of 8.
template <int W, int H>
void rectangle_add(const tran_low_t* input, uint8_t* dest, int stride, int tx_type) {
  // strips[s][k] holds column k of rows 8s to 8s + 7, so the row pass needs no further transpose.
  Vec128 strips[H / 8][W];
  for (int y = 0; y < H; y += 8) {
    auto& strip = strips[y / 8];
    load_strip<W>(input + y * W, W, strip);
    transform_8col<W>(row_transform(tx_type), strip);
    // A 2:1 block's area is an odd power of two: 8 * 16 = 128, whose root is 8 * sqrt(2). The
    // final shift can't supply that factor of sqrt(2), so it is applied between the passes.
    for (Vec128& column : strip) column = scale_by_sqrt2(column);
  }
  for (int x = 0; x < W; x += 8) {
    Vec128 rows[H];
    // Transposes back to one vector per row, so that the column pass again finds element k in
    // vector k.
    gather_rows<W, H>(strips, x, rows);
    transform_8col<H>(column_transform(tx_type), rows);
    reconstruct_8_wide(rows, H, inv_txfm_shift(W, H), dest + x, stride);
  }
}

}  // namespace

void zq5_iht4x4_16_add_sse2(const tran_low_t* input, uint8_t* dest, int stride, int tx_type) {
  // Both loads need `input` aligned to 16 bytes; each takes two rows of four.
  Vec128 block[2] = {load_aligned(input), load_aligned(input + 8)};
  transform_4x4(row_transform(tx_type), block);
  transform_4x4(column_transform(tx_type), block);
  reconstruct_4x4(block, dest, stride);
}

void zq5_iht8x8_64_add_sse2(const tran_low_t* input, uint8_t* dest, int stride, int tx_type) {
  Vec128 block[8];
  load_rows<8>(input, 8, block);
  transform_8x8(row_transform(tx_type), block);
  transform_8x8(column_transform(tx_type), block);
  reconstruct_8_wide(block, 8, inv_txfm_shift(8, 8), dest, stride);
}

void zq5_iht16x16_256_add_sse2(const tran_low_t* input, uint8_t* dest, int stride, int tx_type) {
  Vec128 left[16], right[16];
  load_rows<16>(input, 16, left);
  load_rows<16>(input + 8, 16, right);
  transform_16x16(row_transform(tx_type), left, right);
  transform_16x16(column_transform(tx_type), left, right);
  reconstruct_16_wide(left, right, 16, inv_txfm_shift(16, 16), dest, stride);
}

void zq5_iht4x8_32_add_sse2(const tran_low_t* input, uint8_t* dest, int stride, int tx_type) {
  Vec128 blocks[4];  // The upper 4x4 block, then the lower.
  // A stride of 8 coefficients is two rows of four, so four loads cover all eight rows.
  load_rows<4>(input, 8, blocks);
  transform_4x4(row_transform(tx_type), blocks);
  transform_4x4(row_transform(tx_type), blocks + 2);
  for (Vec128& pair : blocks) pair = scale_by_sqrt2(pair);

  // Without a transform the blocks are still in row order, and the regrouping below, which expects
  // them transposed, would drop rows 4-7.
  if (column_transform(tx_type) != kNoTransform) {
    Vec128 padded[8] = {};
    // Row k of `padded` becomes the whole column k, upper block then lower; rows 4-7 stay zero to
    // fill out the 8x8 transform.
    join_4x4_blocks(blocks, blocks + 2, padded);
    transform_8x8(column_transform(tx_type), padded);
    // The transform left output row y in padded[y], with its four real columns in the low half.
    for (int i = 0; i < 4; ++i) blocks[i] = interleave_low64(padded[2 * i], padded[2 * i + 1]);
  }

  for (Vec128& pair : blocks) pair = descale(pair, inv_txfm_shift(4, 8));
  add_residual_4x4(blocks[0], blocks[1], dest, stride);
  add_residual_4x4(blocks[2], blocks[3], dest + 4 * stride, stride);
}

void zq5_iht8x4_32_add_sse2(const tran_low_t* input, uint8_t* dest, int stride, int tx_type) {
  // The zero rows 4-7 let the 8x8 transform serve four rows; its output column k then lies in the
  // low half of padded[k].
  Vec128 padded[8] = {};
  load_rows<4>(input, 8, padded);
  transform_8x8(row_transform(tx_type), padded);

  Vec128 blocks[4];  // The left 4x4 block, then the right.
  for (int i = 0; i < 4; ++i)
    blocks[i] = scale_by_sqrt2(interleave_low64(padded[2 * i], padded[2 * i + 1]));
  transform_4x4(column_transform(tx_type), blocks);
  transform_4x4(column_transform(tx_type), blocks + 2);

  Vec128 rows[4];
  // The column pass has transposed both blocks back to row order, so they can be joined into full
  // rows of 8.
  join_4x4_blocks(blocks, blocks + 2, rows);
  reconstruct_8_wide(rows, 4, inv_txfm_shift(8, 4), dest, stride);
}

void zq5_iht8x16_128_add_sse2(const tran_low_t* input, uint8_t* dest, int stride, int tx_type) {
  // An unknown type returns here with `dest` untouched.
  if (row_transform(tx_type) != kNoTransform) rectangle_add<8, 16>(input, dest, stride, tx_type);
}

void zq5_iht16x8_128_add_sse2(const tran_low_t* input, uint8_t* dest, int stride, int tx_type) {
  if (row_transform(tx_type) != kNoTransform) rectangle_add<16, 8>(input, dest, stride, tx_type);
}

void zq5_iht16x32_512_add_sse2(const tran_low_t* input, uint8_t* dest, int stride, int tx_type) {
  // With no such test, an unknown type skips both transforms but still scales the coefficients and
  // adds them to `dest`.
  rectangle_add<16, 32>(input, dest, stride, tx_type);
}

void zq5_iht32x16_512_add_sse2(const tran_low_t* input, uint8_t* dest, int stride, int tx_type) {
  rectangle_add<32, 16>(input, dest, stride, tx_type);
}

}  // namespace vek
