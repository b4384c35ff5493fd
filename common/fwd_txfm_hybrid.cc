// The portable hybrid forward transforms, the Walsh-Hadamard transform, and the 8x8 DCT fused with
// the fast-path quantizer. They are declared with their SIMD forms in vek_dsp/fwd_txfm.h.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "common/fwd_txfm_1d.h"
#include "vek_dsp/fwd_txfm.h"
#include "vek_dsp/fwd_txfm_graph.h"
#include "vek_dsp/quantize.h"

namespace vek {

namespace {

// The column kernel is H points long and the row kernel W, so a 4x8 block pairs an 8-point column
// kernel with a 4-point row kernel.
struct KernelPair {
  FwdTxfm1dFn column;
  FwdTxfm1dFn row;
};

// Lengths other than 4, 8 and 16 fall through to the 32-point kernel, so `n` must be one of the
// four sizes.
constexpr FwdTxfm1dFn dct_of_length(int n) {
  return n == 4 ? fdct4 : n == 8 ? fdct8 : n == 16 ? fdct16 : fdct32;
}

constexpr FwdTxfm1dFn adst_of_length(int n) {
  return n == 4 ? fadst4 : n == 8 ? fadst8 : n == 16 ? fadst16 : fhalfright32;
}

// The kernels of a W x H block, by TX_TYPE.
template <int W, int H>
constexpr KernelPair FHT[kTxTypes] = {
    {dct_of_length(H), dct_of_length(W)},
    {adst_of_length(H), dct_of_length(W)},
    {dct_of_length(H), adst_of_length(W)},
    {adst_of_length(H), adst_of_length(W)},
};

using ScaleFn = int32_t (*)(int32_t);

constexpr int32_t unscaled(int32_t x) { return x; }
constexpr int32_t times4(int32_t x) { return x * 4; }
// The product is formed in 64 bits and rounded once: 100 becomes 566, from 565.69.
constexpr int32_t times4_sqrt2(int32_t x) { return txfm_round(int64_t{x} * 4 * kTxfmSqrt2); }

// The first pass runs along the shorter side, and down the columns of a square. `Prescale` applies
// to the samples, `Between` to the results of the first pass and `Finish` to those of the second.
template <int W, int H, ScaleFn Prescale, ScaleFn Between, ScaleFn Finish>
void hybrid_transform(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  // A 4x8 block goes rows first: eight rows of 4, then four columns of 8. An 8x4 block starts with
  // its eight columns of 4. Both passes round and wrap, so swapping them would change the
  // coefficients.
  constexpr bool rows_first = W < H;
  constexpr int short_side = std::min(W, H);
  constexpr int long_side = std::max(W, H);
  // `tx_type` indexes the table unchecked and must be below kTxTypes.
  const KernelPair& kernels = FHT<W, H>[tx_type];

  tran_low_t work[short_side][long_side];
  tran_low_t result[long_side];
  for (int i = 0; i < long_side; ++i) {
    tran_low_t line[short_side];
    for (int j = 0; j < short_side; ++j) {
      line[j] = wrap16(Prescale(input[rows_first ? i * stride + j : j * stride + i]));
    }
    (rows_first ? kernels.row : kernels.column)(line, result);
    // Stored transposed, so that work[j] is already the contiguous line that the second pass
    // reads.
    for (int j = 0; j < short_side; ++j) work[j][i] = wrap16(Between(result[j]));
  }
  for (int j = 0; j < short_side; ++j) {
    (rows_first ? kernels.column : kernels.row)(work[j], result);
    for (int i = 0; i < long_side; ++i) {
      // `stride` applies to the samples only; the coefficients are packed, W to a row.
      output[rows_first ? i * W + j : j * W + i] = wrap16(Finish(result[i]));
    }
  }
}

// Whether a 32x32 block is small enough for every value of its transform to fit 16 bits.
bool fits_16_bit_dct32(const int16_t* input, int stride) {
  // A flat block of 63 becomes 252 after prescaling, 5702 after the first DCT pass and 1426 after
  // the quartering. The second pass then reaches about 32267, just below the 16-bit limit of
  // 32767.
  constexpr int kMaxMagnitude = 63;
  for (int r = 0; r < 32; ++r) {
    for (int c = 0; c < 32; ++c) {
      if (std::abs(input[r * stride + c]) > kMaxMagnitude) return false;
    }
  }
  return true;
}

// The 4-point Walsh-Hadamard transform in lifting steps, which can be undone exactly.
std::array<int32_t, 4> fwht4(int32_t a, int32_t b, int32_t c, int32_t d) {
  a += b;
  d -= c;
  // The shift may drop a bit, yet the steps can be reversed: the inverse first regains `a` and `d`
  // from the results, then computes this same value again and gets `b` and `c` from it. Four
  // inputs of 10 give 20, 0, 0, 0.
  const int32_t half_difference = (a - d) >> 1;
  b = half_difference - b;
  c = half_difference - c;
  return {a - c, c, d + b, b};
}

// The transform of the fused kernel. Its column pass keeps 32 bits and its row pass 16.
void fdct8x8_for_quantizer(const int16_t* input, int stride, tran_low_t* coeff) {
  tran_low_t work[8][8];
  for (int c = 0; c < 8; ++c) {
    int32_t column[8];
    for (int r = 0; r < 8; ++r) column[r] = times4(input[r * stride + c]);
    forward_dct<ScalarArithmetic, 8>(column);
    // The columns wrap only here, whereas fdct8 wraps at every step. The two passes therefore
    // differ once an intermediate value leaves 16 bits, and fdct8 cannot replace the column code.
    for (int r = 0; r < 8; ++r) work[r][c] = wrap16(column[r]);
  }
  for (int r = 0; r < 8; ++r) fdct8(work[r], coeff + r * 8);
  // With the factor 4 above, this gives the same overall scale as zq5_fht8x8_c.
  for (int i = 0; i < 64; ++i) coeff[i] = wrap16(halve_towards_zero(coeff[i]));
}

}  // namespace

void zq5_fht4x4_c(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  if (tx_type == TXT_DCT_DCT) return vek_fdct4x4_c(input, output, stride);
  int16_t scaled[4 * 4];
  // Scaling happens here instead of in the template's `Prescale`, because the first sample needs
  // an adjustment afterwards. The copy is packed, hence the stride of 4 below.
  for (int i = 0; i < 4 * 4; ++i) scaled[i] = wrap16(input[i / 4 * stride + i % 4] * 16);
  // This bias is part of the exact result, so every equivalent form has to repeat it: a first
  // sample of 3 enters the transform as 49, not 48.
  if (scaled[0] != 0) ++scaled[0];
  hybrid_transform<4, 4, unscaled, unscaled, quarter_ties_down>(scaled, output, 4, tx_type);
}

void zq5_fht8x8_c(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  if (tx_type == TXT_DCT_DCT) return vek_fdct8x8_c(input, output, stride);
  // An n-point kernel has a gain of about sqrt(n / 2), here 2 per pass. With 4 before and a
  // halving after, coefficients are 8 times those of an orthonormal transform.
  hybrid_transform<8, 8, times4, unscaled, halve_towards_zero>(input, output, stride, tx_type);
}

void zq5_fht16x16_c(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  // Quartering between the passes keeps the second one in range. A flat block of 255 gives 1020,
  // then 11540, 2885 and at last 32640; unquartered, it would pass 130000 and wrap.
  hybrid_transform<16, 16, times4, quarter_ties_to_zero, unscaled>(input, output, stride, tx_type);
}

void zq5_fht32x32_c(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  if (!fits_16_bit_dct32(input, stride)) return vek_fdct32x32_c(input, output, stride);
  hybrid_transform<32, 32, times4, quarter_ties_away, quarter_ties_to_zero>(input, output, stride,
                                                                            tx_type);
}

// With sides in the ratio 2:1 the two kernel gains multiply to an odd power of sqrt(2), here 2 *
// sqrt(2). The extra sqrt(2) in the prescaling makes that a power of two: 16 in all, halved to the
// usual 8.
void zq5_fht4x8_c(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  hybrid_transform<4, 8, times4_sqrt2, unscaled, halve_towards_zero>(input, output, stride,
                                                                     tx_type);
}

void zq5_fht8x4_c(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  hybrid_transform<8, 4, times4_sqrt2, unscaled, halve_towards_zero>(input, output, stride,
                                                                     tx_type);
}

void zq5_fht8x16_c(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  hybrid_transform<8, 16, times4_sqrt2, quarter_ties_away, unscaled>(input, output, stride,
                                                                     tx_type);
}

void zq5_fht16x8_c(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  hybrid_transform<16, 8, times4_sqrt2, quarter_ties_away, unscaled>(input, output, stride,
                                                                     tx_type);
}

// The gains give 64, and two quarterings leave 4, half the scale of the smaller blocks. Whatever
// quantizes or inverts these coefficients has to allow for that.
void zq5_fht16x32_c(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  hybrid_transform<16, 32, times4_sqrt2, quarter_ties_away, quarter_ties_away>(input, output,
                                                                               stride, tx_type);
}

void zq5_fht32x16_c(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  hybrid_transform<32, 16, times4_sqrt2, quarter_ties_away, quarter_ties_away>(input, output,
                                                                               stride, tx_type);
}

// With sides in the ratio 4:1 the kernel gains already multiply to a whole number, 4, so plain
// times4 is enough: 16, halved to 8.
void zq5_fht4x16_c(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  hybrid_transform<4, 16, times4, unscaled, halve_towards_zero>(input, output, stride, tx_type);
}

void zq5_fht16x4_c(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  hybrid_transform<16, 4, times4, unscaled, halve_towards_zero>(input, output, stride, tx_type);
}

// The kernel gains are 2 and 4, so the factor 4 makes 32 and the final quartering brings it back
// to 8.
void zq5_fht8x32_c(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  hybrid_transform<8, 32, times4, unscaled, quarter_ties_away>(input, output, stride, tx_type);
}

void zq5_fht32x8_c(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  hybrid_transform<32, 8, times4, unscaled, quarter_ties_away>(input, output, stride, tx_type);
}

void zq5_fwht4x4_c(const int16_t* input, tran_low_t* output, int stride) {
  // The step of the finest quantizer, which so loses nothing.
  constexpr int kLosslessStep = 4;
  for (int c = 0; c < 4; ++c) {
    const int16_t* column = input + c;
    const auto result = fwht4(column[0], column[stride], column[2 * stride], column[3 * stride]);
    for (int r = 0; r < 4; ++r) output[r * 4 + c] = wrap16(result[r]);
  }
  for (int r = 0; r < 4; ++r) {
    tran_low_t* row = output + r * 4;
    const auto result = fwht4(row[0], row[1], row[2], row[3]);
    // The step is applied once, after the second pass. A flat block of 10 has 20 in each column's
    // first result, then 40, and is stored as 160. The row can be overwritten because fwht4 took
    // its values by copy.
    for (int c = 0; c < 4; ++c) row[c] = wrap16(result[c] * kLosslessStep);
  }
}

void zq5_fdct8x8_quant_c(const int16_t* input, int stride, tran_low_t* coeff, intptr_t n_coeffs,
                         int skip_block, const int16_t* zbin, const int16_t* rounding,
                         const int16_t* quant, const int16_t* quant_shift, tran_low_t* qcoeff,
                         tran_low_t* dqcoeff, const int16_t* dequant, uint16_t* eob,
                         const int16_t* scan, const int16_t* iscan) {
  // The transform runs whatever `skip_block` says and fills all 64 entries of `coeff` whatever
  // `n_coeffs` is; both matter only to the quantizer. `coeff` must therefore have room for a full
  // block, and it carries the unquantized values from one step to the next.
  fdct8x8_for_quantizer(input, stride, coeff);
  zq5_quantize_fp_c(coeff, n_coeffs, skip_block, zbin, rounding, quant, quant_shift, qcoeff,
                    dqcoeff, dequant, eob, scan, iscan);
}

}  // namespace vek
