// The portable forward DCTs. Values within one 1-D transform keep all 32 bits.
#include "vek_dsp/fwd_txfm.h"

#include <algorithm>

#include "vek_dsp/fwd_txfm_graph.h"

namespace vek {

namespace {

// Transforms the columns of `input`, then the rows. The three functions scale one value each: a
// sample (given its row and column), a result of the column pass, and a result of the row pass.
template <int N, DctVariant Variant = kRegularDct>
void fdct_2d(const int16_t* input, tran_low_t* output, int stride, auto prescale, auto between,
             auto finish) {
  int32_t rows[N][N];
  for (int c = 0; c < N; ++c) {
    int32_t column[N];
    // Row r of `column` holds a sample on entry and vertical frequency r after the transform, so
    // `rows[r]` gathers one vertical frequency across the block.
    for (int r = 0; r < N; ++r) column[r] = prescale(input[r * stride + c], r, c);
    forward_dct<ScalarArithmetic, N, 1, Variant>(column);
    // The wrap comes before `between`, so a column result outside 16 bits has already wrapped when
    // it is scaled.
    for (int r = 0; r < N; ++r) rows[r][c] = between(wrap16(column[r]));
  }
  for (int r = 0; r < N; ++r) {
    forward_dct<ScalarArithmetic, N, 1, Variant>(rows[r]);
    for (int c = 0; c < N; ++c) output[r * N + c] = wrap16(finish(wrap16(rows[r][c])));
  }
}

constexpr auto times4 = [](int sample, int, int) { return sample * 4; };
constexpr auto unscaled = [](int32_t x) { return x; };

// Unlike the smaller sizes, this keeps 32 bits between the passes.
void fdct32x32(const int16_t* input, tran_low_t* output, int stride, bool round_early) {
  int32_t rows[32][32];
  int32_t line[32];
  for (int c = 0; c < 32; ++c) {
    int32_t column[32];
    for (int r = 0; r < 32; ++r) column[r] = input[r * stride + c] * 4;
    // The column pass never rounds early, whatever `round_early` says; that flag only affects the
    // rows.
    vek_fdct32(column, line, 0);
    // Exact halves move away from zero here: 2 becomes 1 and -2 becomes -1.
    for (int r = 0; r < 32; ++r) rows[r][c] = quarter_ties_away(line[r]);
  }
  for (int r = 0; r < 32; ++r) {
    vek_fdct32(rows[r], line, round_early);
    // With `round_early` the division by 4 has already happened inside `vek_fdct32`, and repeating
    // it would scale the output twice. Here halves go to zero: 2 and -2 both become 0.
    if (!round_early) std::ranges::transform(line, line, quarter_ties_to_zero);
    std::ranges::transform(line, output + r * 32, wrap16);
  }
}

template <int N>
int block_sum(const int16_t* input, int stride) {
  // Even 1024 samples of -32768 add up to only -2^25, so the sum cannot overflow.
  int sum = 0;
  for (int r = 0; r < N; ++r) {
    for (int c = 0; c < N; ++c) sum += input[r * stride + c];
  }
  return sum;
}

}  // namespace

void vek_fdct4x4_c(const int16_t* input, tran_low_t* output, int stride) {
  const auto prescale = [](int sample, int r, int c) {
    // A nonzero top-left sample is nudged up by one whatever its sign: 1 becomes 17 and -1 becomes
    // -15, while 0 stays 0.
    return sample * 16 + (r == 0 && c == 0 && sample != 0);
  };
  fdct_2d<4>(input, output, stride, prescale, unscaled, quarter_ties_down);
}

void vek_fdct8x8_c(const int16_t* input, tran_low_t* output, int stride) {
  fdct_2d<8>(input, output, stride, times4, unscaled, halve_towards_zero);
}

void vek_fdct16x16_c(const int16_t* input, tran_low_t* output, int stride) {
  fdct_2d<16, kPlain16x16Dct>(input, output, stride, times4, quarter_ties_down, unscaled);
}

void vek_fdct32(const int32_t* input, int32_t* output, int round) {
  int32_t x[32];
  std::copy_n(input, 32, x);
  // The split lets the rounding act on intermediate values still in graph order; only
  // `forward_dct` below sorts them by frequency.
  run_dct_stages<ScalarArithmetic, 32, 1, 2>(x);
  if (round) std::ranges::transform(x, x, quarter_ties_to_zero);
  forward_dct<ScalarArithmetic, 32, 3>(x);
  std::copy_n(x, 32, output);
}

void vek_fdct32x32_c(const int16_t* input, tran_low_t* output, int stride) {
  fdct32x32(input, output, stride, /*round_early=*/false);
}

void vek_fdct32x32_rd_c(const int16_t* input, tran_low_t* output, int stride) {
  fdct32x32(input, output, stride, /*round_early=*/true);
}

void vek_fdct4x4_1_c(const int16_t* input, tran_low_t* output, int stride) {
  // A flat block of value v sums to 16v and gives 32v, matching the full transform's gain: 16 * 8
  // / 4.
  output[0] = wrap16(block_sum<4>(input, stride) * 2);
}

void vek_fdct8x8_1_c(const int16_t* input, tran_low_t* output, int stride) {
  output[0] = wrap16(block_sum<8>(input, stride));
}

void vek_fdct16x16_1_c(const int16_t* input, tran_low_t* output, int stride) {
  output[0] = wrap16(block_sum<16>(input, stride) >> 1);
}

void vek_fdct32x32_1_c(const int16_t* input, tran_low_t* output, int stride) {
  // The shift must precede the wrap: a block of 255s sums to 261120, which only fits 16 bits once
  // reduced to 32640.
  output[0] = wrap16(block_sum<32>(input, stride) >> 3);
}

}  // namespace vek
