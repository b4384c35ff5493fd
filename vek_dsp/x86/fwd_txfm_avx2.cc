// The 16x16 and 32x32 forward transforms in AVX2, sixteen lines at a time.
#include "vek_dsp/fwd_txfm.h"
#include "vek_dsp/x86/fwd_txfm_simd.h"

namespace {

VEK_TXFM_INLINE void fdct16_avx2(Vec256* x) { forward_dct<Lanes16<Vec256>, 16>(x); }
VEK_TXFM_INLINE void fadst16_avx2(Vec256* x) { forward_adst<Lanes16<Vec256>, 16>(x); }

VEK_TXFM_INLINE void right_shift_16x16(Vec256* x) {
  apply_to_all<16, quarter_negative_corrected<Wrapping, Vec256>>(x);
}

template <void (*Transform)(Vec256*)>
VEK_TXFM_INLINE void column_pass_16x16(const int16_t* input, int stride, tran_low_t* columns) {
  Vec256 x[16];
  load_rows_times4<16>(input, stride, x);
  Transform(x);
  right_shift_16x16(x);
  store_transposed<16>(x, columns);
}

template <void (*Transform)(Vec256*)>
VEK_TXFM_INLINE void row_pass_16x16(const int16_t* columns, tran_low_t* output) {
  Vec256 x[16];
  load_rows<16>(columns, 16, x);
  Transform(x);
  store_transposed<16>(x, output);
}

// Whether the samples, once multiplied by 4, are small enough for a row pass in 16 bits.
bool is_small_32x32(const int16_t* input, intptr_t stride) {
  constexpr int kMaxScaledMagnitude = 63;
  Vec256 largest = {};
  for (int r = 0; r < 32; ++r) {
    Vec256 row[2];
    load_rows_times4<2>(input + r * stride, 16, row);
    largest = _mm256_max_epi16(
        largest, _mm256_max_epi16(_mm256_abs_epi16(row[0]), _mm256_abs_epi16(row[1])));
  }
  return _mm256_movemask_epi8(greater16(largest, splat16<Vec256>(kMaxScaledMagnitude))) == 0;
}

void fdct32_small_row_pass(const int16_t* source, tran_low_t* dest) {
  Vec256 x[32];
  load_rows<32>(source, 32, x);
  forward_dct<Lanes16<Vec256>, 32>(x);
  apply_to_all<32, quarter_negative_corrected<Wrapping, Vec256>>(x);
  store_transposed<32>(x, dest);
}

}  // namespace

void vek_fdct32x32_avx2(const int16_t* input, tran_low_t* output, int stride) {
  fdct32x32<Vec256, fdct32_full_row_pass<Vec256>>(input, output, stride);
}

void vek_fdct32x32_rd_avx2(const int16_t* input, tran_low_t* output, int stride) {
  fdct32x32<Vec256, fdct32_rd_row_pass<Vec256>>(input, output, stride);
}

void vek_fdct16x16_1_avx2(const int16_t* input, tran_low_t* output, int stride) {
  output[0] = wrap16(block_sum<16, Vec256>(input, stride) >> 1);
}

void vek_fdct32x32_1_avx2(const int16_t* input, tran_low_t* output, int stride) {
  int32_t sum = 0;
  for (int r = 0; r < 32; r += 16) {
    for (int c = 0; c < 32; c += 16) sum += block_sum<16, Vec256>(input + r * stride + c, stride);
  }
  output[0] = wrap16(sum >> 3);
}

void zq5_fht16x16_avx2(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  if (!is_valid_tx_type(tx_type)) return;
  alignas(32) int16_t columns[16 * 16];
  if (has_adst_columns(tx_type)) {
    column_pass_16x16<fadst16_avx2>(input, stride, columns);
  } else {
    column_pass_16x16<fdct16_avx2>(input, stride, columns);
  }
  if (has_adst_rows(tx_type)) {
    row_pass_16x16<fadst16_avx2>(columns, output);
  } else {
    row_pass_16x16<fdct16_avx2>(columns, output);
  }
}

void zq5_fht32x32_avx2(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  if (tx_type != TXT_DCT_DCT) return;
  if (!is_small_32x32(input, stride)) return vek_fdct32x32_avx2(input, output, stride);
  fdct32x32<Vec256, fdct32_small_row_pass>(input, output, stride);
}
