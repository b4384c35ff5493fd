// The hybrid forward transforms other than 4x4, in SSE2. A 1-D transform takes one vector per
// sample and runs on eight lines at once.
#include "vek_dsp/fwd_txfm.h"
#include "vek_dsp/x86/fwd_txfm_simd.h"

namespace vek {

namespace {

using Lanes = Lanes16<Vec128>;

// These two transpose their results, so that two calls make a 2-D transform.
VEK_TXFM_INLINE void fdct8_sse2(Vec128* x) {
  forward_dct<Lanes, 8>(x);
  // Puts the lines back across the vectors, so that the next call works along the other direction.
  transpose_8x8(x, x);
}

VEK_TXFM_INLINE void fadst8_sse2(Vec128* x) {
  forward_adst<Lanes, 8>(x);
  transpose_8x8(x, x);
}

// More values than registers: nothing is gained by inlining these.
[[gnu::noinline]] void fdct16_8col(Vec128* x) { forward_dct<Lanes, 16>(x); }
[[gnu::noinline]] void fadst16_8col(Vec128* x) { forward_adst<Lanes, 16>(x); }
[[gnu::noinline]] void fdct32_8col(Vec128* x) { forward_dct<Lanes, 32>(x); }

// Transform and transpose a 16x16 block with columns 0-7 in `left` and 8-15 in `right`.
void fdct16_sse2(Vec128* left, Vec128* right) {
  fdct16_8col(left);
  fdct16_8col(right);
  // The halves are transformed separately but must be transposed together, since half of each
  // one's values move to the other.
  transpose_16x16(left, right);
}

void fadst16_sse2(Vec128* left, Vec128* right) {
  fadst16_8col(left);
  fadst16_8col(right);
  transpose_16x16(left, right);
}

// Leaves its result untransposed, unlike transform8_and_transpose(), so callers transpose around
// it.
VEK_TXFM_INLINE void transform4(bool adst, Vec128* x) {
  adst ? forward_adst<Lanes, 4>(x) : forward_dct<Lanes, 4>(x);
}

VEK_TXFM_INLINE void transform8_and_transpose(bool adst, Vec128* x) {
  adst ? fadst8_sse2(x) : fdct8_sse2(x);
}

VEK_TXFM_INLINE void transform16(bool adst, Vec128* x) { adst ? fadst16_8col(x) : fdct16_8col(x); }

VEK_TXFM_INLINE void transform16_and_transpose(bool adst, Vec128* left, Vec128* right) {
  adst ? fadst16_sse2(left, right) : fdct16_sse2(left, right);
}

// Scales one 16x16 tile, so the larger shapes call it once per tile.
void right_shift_16x16(Vec128* left, Vec128* right) {
  apply_to_all<16, quarter_negative_corrected<Saturating, Vec128>>(left);
  apply_to_all<16, quarter_negative_corrected<Saturating, Vec128>>(right);
}

// `stride` is the row pitch of the whole output, which is 32 when two tiles lie side by side.
VEK_TXFM_INLINE void store_16x16(const Vec128* left, const Vec128* right, tran_low_t* dest,
                                 int stride) {
  store_rows<16>(left, dest, stride);
  store_rows<16>(right, dest + 8, stride);
}

// The 2:1 shapes start from their samples times 4 sqrt(2).
VEK_TXFM_INLINE Vec128 prescale(Vec128 x) { return scale_by_sqrt2(shift_left16(x, 2)); }

template <int N>
VEK_TXFM_INLINE void load_rows_prescaled(const int16_t* source, int stride, Vec128* rows) {
  load_rows<N>(source, stride, rows);
  apply_to_all<N, prescale>(rows);
}

// The two largest shapes are two 16x16 tiles, which lie one after the other in a pair of arrays.
// Between the passes each tile is transposed where it is.
struct TilePair {
  // Entries 0-15 of both arrays are the first tile and 16-31 the second. Each array is thus also
  // one run of 32 vectors, which is what a 32-point transform takes.
  Vec128 left[32];
  Vec128 right[32];
};

void load_tile(const int16_t* source, int stride, Vec128* left, Vec128* right) {
  load_rows_prescaled<16>(source, stride, left);
  load_rows_prescaled<16>(source + 8, stride, right);
}

void load_buffer_16x32(const int16_t* input, int stride, TilePair& block) {
  load_tile(input, stride, block.left, block.right);
  // The second tile is the lower half of the block, 16 rows down.
  load_tile(input + 16 * stride, stride, block.left + 16, block.right + 16);
}

// The 32-point transform runs across both tiles. Only afterwards is each tile transposed by
// itself, ready for 16-point transforms.
void fdct32_16col(TilePair& block) {
  fdct32_8col(block.left);
  fdct32_8col(block.right);
  transpose_16x16(block.left, block.right);
  transpose_16x16(block.left + 16, block.right + 16);
}

// Moves the second half of the samples to the front, times sqrt(2), and the first half to the
// back, times 4. The copy in `second_half` is needed because both moves overwrite their source.
VEK_TXFM_INLINE void exchange_and_scale_halves(Vec128* x) {
  for (int i = 0; i < 16; ++i) {
    const Vec128 second_half = x[16 + i];
    x[16 + i] = shift_left16(x[i], 2);
    x[i] = scale_by_sqrt2(second_half);
  }
}

// Stands in for a 32-point ADST. Outputs 0-15 are a 16-point DCT of the second half of the
// samples, and outputs 16-31 are the first half, merely scaled. The DCT's own gain of 2 sqrt(2)
// times the earlier sqrt(2) makes 4, the same as for the other half.
void fhalfright32_16col(TilePair& block) {
  exchange_and_scale_halves(block.left);
  exchange_and_scale_halves(block.right);
  fdct16_sse2(block.left, block.right);
  // fdct16_sse2() has already transposed the first tile; the second skips the DCT and still needs
  // it.
  transpose_16x16(block.left + 16, block.right + 16);
}

// Each pass of the two largest shapes ends by dividing by 4.
void long_side_pass(bool adst, TilePair& block) {
  adst ? fhalfright32_16col(block) : fdct32_16col(block);
  right_shift_16x16(block.left, block.right);
  right_shift_16x16(block.left + 16, block.right + 16);
}

// Each tile holds complete 16-sample lines, so the two are independent.
void short_side_pass(bool adst, TilePair& block) {
  for (int first = 0; first < 32; first += 16) {
    transform16_and_transpose(adst, block.left + first, block.right + first);
    right_shift_16x16(block.left + first, block.right + first);
  }
}

}  // namespace

void zq5_fht8x8_sse2(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  if (tx_type == TXT_DCT_DCT) return vek_fdct8x8_sse2(input, output, stride);
  // For an invalid type the output is left untouched.
  if (!is_valid_tx_type(tx_type)) return;
  Vec128 x[8];
  load_rows_times4<8>(input, stride, x);
  // Columns go first, and the transposition inside each call makes the second one work on rows and
  // end in row order.
  transform8_and_transpose(has_adst_columns(tx_type), x);
  transform8_and_transpose(has_adst_rows(tx_type), x);
  apply_to_all<8, halve_toward_zero<Vec128>>(x);
  store_rows<8>(x, output, 8);
}

void zq5_fht16x16_sse2(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  if (!is_valid_tx_type(tx_type)) return;
  Vec128 left[16], right[16];
  load_rows_times4<16>(input, stride, left);
  load_rows_times4<16>(input + 8, stride, right);
  transform16_and_transpose(has_adst_columns(tx_type), left, right);
  // Dividing between the passes removes the factor of 4 from loading, so nothing is left to scale
  // at the end.
  right_shift_16x16(left, right);
  transform16_and_transpose(has_adst_rows(tx_type), left, right);
  store_16x16(left, right, output, 16);
}

void zq5_fht4x8_sse2(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  if (!is_valid_tx_type(tx_type)) return;
  Vec128 x[8];
  VEK_TXFM_UNROLL
  for (int r = 0; r < 8; ++r) x[r] = load_four(input + r * stride);
  // Now x[0] to x[3] hold the four samples of all eight rows, one row per lane; only these are
  // prescaled and transformed.
  transpose_8x8(x, x);
  apply_to_all<4, prescale>(x);
  transform4(has_adst_rows(tx_type), x);
  // Brings back one vector per row, with its four coefficients in the low lanes, for the 8-point
  // column pass.
  transpose_8x8(x, x);
  has_adst_columns(tx_type) ? forward_adst<Lanes, 8>(x) : forward_dct<Lanes, 8>(x);
  VEK_TXFM_UNROLL
  for (int r = 0; r < 8; r += 2) {
    // Two rows of four fill one vector, so row r starts at output + r * 4. The aligned store
    // requires a 16-byte aligned `output`.
    store_aligned(output + r * 4, halve_toward_zero(interleave_low64(x[r], x[r + 1])));
  }
}

void zq5_fht8x4_sse2(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  if (!is_valid_tx_type(tx_type)) return;
  // Only four rows are loaded, but transpose_8x8() reads eight vectors, so the rest must be
  // initialised.
  Vec128 x[8] = {};
  load_rows_prescaled<4>(input, stride, x);
  transform4(has_adst_columns(tx_type), x);
  transpose_8x8(x, x);
  transform8_and_transpose(has_adst_rows(tx_type), x);
  // After the row pass only the first four vectors are rows of the block.
  apply_to_all<4, halve_toward_zero<Vec128>>(x);
  store_rows<4>(x, output, 8);
}

void zq5_fht8x16_sse2(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  if (!is_valid_tx_type(tx_type)) return;
  Vec128 x[16];
  for (int r = 0; r < 16; r += 8) {
    load_rows_prescaled<8>(input + r * stride, stride, x + r);
    // Rows go first in this shape, so each group of eight is turned before its transform, which
    // then turns it back.
    transpose_8x8(x + r, x + r);
    transform8_and_transpose(has_adst_rows(tx_type), x + r);
    apply_to_all<8, quarter_positive_corrected<Wrapping, Vec128>>(x + r);
  }
  // The 16 vectors are rows again, so the column pass runs over them directly and needs no
  // transposition before the store.
  transform16(has_adst_columns(tx_type), x);
  store_rows<16>(x, output, 8);
}

void zq5_fht16x8_sse2(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  if (!is_valid_tx_type(tx_type)) return;
  Vec128 x[16];
  for (int c = 0; c < 16; c += 8) {
    load_rows_prescaled<8>(input + c, stride, x + c);
    // Each group of eight columns ends up as one vector per column, so both together are the 16
    // samples of the row pass.
    transform8_and_transpose(has_adst_columns(tx_type), x + c);
    apply_to_all<8, quarter_positive_corrected<Wrapping, Vec128>>(x + c);
  }
  transform16(has_adst_rows(tx_type), x);
  // The row pass leaves one vector per horizontal frequency, hence the transposing store.
  store_transposed<16>(x, output);
}

void zq5_fht16x32_sse2(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  if (!is_valid_tx_type(tx_type)) return;
  TilePair block;
  load_buffer_16x32(input, stride, block);
  // The columns are the long side here, so the tiles are stacked and the 32-point pass comes
  // first.
  long_side_pass(has_adst_columns(tx_type), block);
  short_side_pass(has_adst_rows(tx_type), block);
  store_16x16(block.left, block.right, output, 16);
  store_16x16(block.left + 16, block.right + 16, output + 16 * 16, 16);
}

void zq5_fht32x16_sse2(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  if (!is_valid_tx_type(tx_type)) return;
  TilePair block;
  load_tile(input, stride, block.left, block.right);
  // Here the second tile lies to the right, 16 columns on.
  load_tile(input + 16, stride, block.left + 16, block.right + 16);
  short_side_pass(has_adst_columns(tx_type), block);
  // After the short pass has transposed both tiles, entries 0-31 of each array follow the 32
  // columns, as the long pass needs.
  long_side_pass(has_adst_rows(tx_type), block);
  store_16x16(block.left, block.right, output, 32);
  store_16x16(block.left + 16, block.right + 16, output + 16, 32);
}

}  // namespace vek
