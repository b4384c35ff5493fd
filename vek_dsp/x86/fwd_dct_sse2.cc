// The plain forward DCTs from 8x8 up, in SSE2.
#include "vek_dsp/fwd_txfm.h"
#include "vek_dsp/x86/fwd_txfm_simd.h"
#include "vek_dsp/x86/quantize_simd.h"

namespace vek {

namespace {

// Transforms eight columns and writes them as rows.
VEK_TXFM_INLINE void fdct16_pass(Vec128* x, tran_low_t* dest) {
  forward_dct<Lanes16<Vec128>, 16, 1, kPlain16x16Dct>(x);
  // Eight columns of 16 coefficients become eight rows of 16, so each call fills 128 entries of
  // `dest`.
  store_transposed<16>(x, dest);
}

}  // namespace

void vek_fdct8x8_sse2(const int16_t* input, tran_low_t* output, int stride) {
  fdct8x8<Lanes16<Vec128>>(input, output, stride);
}

void vek_fdct16x16_sse2(const int16_t* input, tran_low_t* output, int stride) {
  alignas(16) int16_t columns[16 * 16];
  Vec128 x[16];
  for (int c = 0; c < 16; c += 8) {
    load_rows_times4<16>(input + c, stride, x);
    // Columns 8 to 15 go to offset 8 * 16 = 128, as rows 8 to 15 of the buffer.
    fdct16_pass(x, columns + c * 16);
  }
  for (int r = 0; r < 16; r += 8) {
    load_rows<16>(columns + r, 16, x);
    // Takes back the factor of 4 from load_rows_times4(), which gave the first pass two more bits
    // of precision.
    apply_to_all<16, quarter<Wrapping, Vec128>>(x);
    // This second transposition undoes the first, so the output is in normal row order.
    fdct16_pass(x, output + r * 16);
  }
}

// Differs from the `rd` form below only in the row pass.
void vek_fdct32x32_sse2(const int16_t* input, tran_low_t* output, int stride) {
  fdct32x32<Vec128, fdct32_full_row_pass<Vec128>>(input, output, stride);
}

void vek_fdct32x32_rd_sse2(const int16_t* input, tran_low_t* output, int stride) {
  fdct32x32<Vec128, fdct32_rd_row_pass<Vec128>>(input, output, stride);
}

// Only output[0] is written. The shifts in the three sizes keep it within 16 bits: blocks filled
// with 255 give 16320 here, and 65280 >> 1 and 261120 >> 3 are both 32640.
void vek_fdct8x8_1_sse2(const int16_t* input, tran_low_t* output, int stride) {
  output[0] = wrap16(block_sum<8, Vec128>(input, stride));
}

void vek_fdct16x16_1_sse2(const int16_t* input, tran_low_t* output, int stride) {
  output[0] = wrap16(block_sum<16, Vec128>(input, stride) >> 1);
}

void vek_fdct32x32_1_sse2(const int16_t* input, tran_low_t* output, int stride) {
  output[0] = wrap16(block_sum<32, Vec128>(input, stride) >> 3);
}

void zq5_fdct8x8_quant_sse2(const int16_t* input, int stride, tran_low_t* /*coeff*/,
                            intptr_t n_coeffs, int skip_block, const int16_t* /*zbin*/,
                            const int16_t* rounding, const int16_t* quant,
                            const int16_t* /*quant_shift*/, tran_low_t* qcoeff, tran_low_t* dqcoeff,
                            const int16_t* dequant, uint16_t* eob, const int16_t* /*scan*/,
                            const int16_t* iscan) {
  // The coefficients stay in this local array; the caller's coefficient buffer is not written.
  alignas(16) tran_low_t coeff[8 * 8];
  fdct8x8<Lanes16<Vec128>>(input, coeff, stride);
  *eob =
      quantize_groups<kQuantizeQuietGroups>(FastQuantizerStep<kFullScale>(rounding, quant, dequant),
                                            coeff, n_coeffs, skip_block, qcoeff, dqcoeff, iscan);
}

}  // namespace vek
