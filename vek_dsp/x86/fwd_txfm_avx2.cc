// The 16x16 and 32x32 forward transforms in AVX2, sixteen lines at a time.
#include "vek_dsp/fwd_txfm.h"
#include "vek_dsp/x86/fwd_txfm_simd.h"

namespace vek {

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

template <int kAngle>
constexpr int kCos = cos64(kAngle);

// Rounded a x ca + b x cb, saturated to 16 bits.
VEK_TXFM_INLINE Vec256 rotate(Vec256 a, Vec256 b, int ca, int cb) {
  return round_pack(dot(a, b, ca, cb));
}

// The odd frequencies of the 32-point DCT, from the differences u[j] = x[15 - j] - x[16 + j]. They
// come out in the order of kOddFrequencies.
constexpr int kOddFrequencies[16] = {1, 17, 9, 25, 5, 21, 13, 29, 3, 19, 11, 27, 7, 23, 15, 31};

// Each output rotation pairs a slot with its mirror image.
template <int kSlot>
VEK_TXFM_INLINE void odd_output(Vec256* slots, Vec256 p, Vec256 q) {
  constexpr int kFrequency = kOddFrequencies[kSlot];
  slots[kSlot] = rotate(p, q, kCos<32 - kFrequency>, kCos<kFrequency>);
  slots[15 - kSlot] = rotate(p, q, -kCos<kFrequency>, kCos<32 - kFrequency>);
}

VEK_TXFM_INLINE void fdct16_odd_avx2(Vec256* u) {
  const Vec256 a4 = rotate(u[11], u[4], kCos<16>, -kCos<16>),
               b4 = rotate(u[4], u[11], kCos<16>, kCos<16>);
  const Vec256 a5 = rotate(u[10], u[5], kCos<16>, -kCos<16>),
               b5 = rotate(u[5], u[10], kCos<16>, kCos<16>);
  const Vec256 a6 = rotate(u[9], u[6], kCos<16>, -kCos<16>),
               b6 = rotate(u[6], u[9], kCos<16>, kCos<16>);
  const Vec256 a7 = rotate(u[8], u[7], kCos<16>, -kCos<16>),
               b7 = rotate(u[7], u[8], kCos<16>, kCos<16>);

  // The half that the sums with a4 to a7 feed.
  const Vec256 p1 = add16(a4, u[3]), q1 = add16(b4, u[12]);
  const Vec256 e1 = rotate(p1, q1, -kCos<8>, kCos<24>), g1 = rotate(p1, q1, kCos<24>, kCos<8>);
  const Vec256 p2 = add16(u[2], a5), q2 = add16(b5, u[13]);
  const Vec256 e2 = rotate(p2, q2, -kCos<8>, kCos<24>), g2 = rotate(p2, q2, kCos<24>, kCos<8>);
  const Vec256 m1 = add16(a6, u[1]), m2 = add16(b6, u[14]);
  const Vec256 r1 = rotate(add16(m1, e2), add16(m2, g2), -kCos<4>, kCos<28>);
  const Vec256 r2 = rotate(add16(m1, e2), add16(m2, g2), kCos<28>, kCos<4>);
  const Vec256 r3 = rotate(sub16(m1, e2), sub16(m2, g2), -kCos<28>, -kCos<4>);
  const Vec256 r4 = rotate(sub16(m1, e2), sub16(m2, g2), -kCos<4>, kCos<28>);
  const Vec256 f1 = add16(add16(u[0], a7), e1), f2 = add16(add16(b7, u[15]), g1);
  const Vec256 f3 = sub16(add16(u[0], a7), e1), f4 = sub16(add16(b7, u[15]), g1);

  // The half that the differences with a4 to a7 feed.
  const Vec256 p3 = sub16(u[3], a4), q3 = sub16(u[12], b4);
  const Vec256 k1 = rotate(p3, q3, -kCos<24>, -kCos<8>), k2 = rotate(p3, q3, -kCos<8>, kCos<24>);
  const Vec256 p4 = sub16(u[2], a5), q4 = sub16(u[13], b5);
  const Vec256 k3 = rotate(p4, q4, -kCos<24>, -kCos<8>), k4 = rotate(p4, q4, -kCos<8>, kCos<24>);
  const Vec256 t1 = sub16(u[1], a6), t2 = sub16(u[14], b6);
  const Vec256 h1 = sub16(sub16(u[0], a7), k1), h2 = add16(sub16(u[0], a7), k1);
  const Vec256 h3 = sub16(sub16(u[15], b7), k2), h4 = add16(sub16(u[15], b7), k2);
  const Vec256 j1 = rotate(sub16(t1, k3), sub16(t2, k4), -kCos<20>, kCos<12>);
  const Vec256 j2 = rotate(sub16(t1, k3), sub16(t2, k4), kCos<12>, kCos<20>);
  const Vec256 j3 = rotate(add16(t1, k3), add16(t2, k4), -kCos<12>, -kCos<20>);
  const Vec256 j4 = rotate(add16(t1, k3), add16(t2, k4), -kCos<20>, kCos<12>);

  odd_output<0>(u, add16(f1, r1), add16(f2, r2));
  odd_output<1>(u, sub16(f1, r1), sub16(f2, r2));
  odd_output<2>(u, sub16(f3, r3), sub16(f4, r4));
  odd_output<3>(u, add16(f3, r3), add16(f4, r4));
  odd_output<4>(u, add16(h1, j1), add16(h3, j2));
  odd_output<5>(u, sub16(h1, j1), sub16(h3, j2));
  odd_output<6>(u, sub16(h2, j3), sub16(h4, j4));
  odd_output<7>(u, add16(h2, j3), add16(h4, j4));
}

// Transforms the 32 columns of the block whose row r is left[r] followed by right[r], and leaves
// it transposed: left[c] holds frequencies 0-15 of column c, right[c] frequencies 16-31. Both
// passes share one copy, which is large enough to crowd the instruction cache twice over.
[[gnu::noinline]] void fdct32_avx2(Vec256* left, Vec256* right) {
  Vec256 frequencies[2][32];
  for (int half = 0; half < 2; ++half) {
    const Vec256* x = half == 0 ? left : right;
    Vec256 sums[16], differences[16];
    VEK_TXFM_UNROLL
    for (int k = 0; k < 16; ++k) {
      sums[k] = add16(x[k], x[31 - k]);
      differences[k] = sub16(x[15 - k], x[16 + k]);
    }
    fdct16_avx2(sums);
    fdct16_odd_avx2(differences);
    VEK_TXFM_UNROLL
    for (int k = 0; k < 16; ++k) {
      frequencies[half][2 * k] = sums[k];
      frequencies[half][kOddFrequencies[k]] = differences[k];
    }
  }
  transpose_16x16(frequencies[0], left);
  transpose_16x16(frequencies[0] + 16, right);
  transpose_16x16(frequencies[1], left + 16);
  transpose_16x16(frequencies[1] + 16, right + 16);
}

// Whether the samples, already multiplied by 4, are small enough for a row pass in 16 bits. In 16
// bits the magnitude of -32768 is negative, so it does not count.
bool is_small_32x32(const Vec256* left, const Vec256* right) {
  constexpr int kMaxScaledMagnitude = 63;
  Vec256 largest = {};
  for (int r = 0; r < 32; ++r) {
    largest = _mm256_max_epi16(
        largest, _mm256_max_epi16(_mm256_abs_epi16(left[r]), _mm256_abs_epi16(right[r])));
  }
  return _mm256_movemask_epi8(greater16(largest, splat16<Vec256>(kMaxScaledMagnitude))) == 0;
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
  alignas(32) Vec256 left[32], right[32];
  load_rows_times4<32>(input, stride, left);
  load_rows_times4<32>(input + 16, stride, right);
  if (!is_small_32x32(left, right)) return vek_fdct32x32_avx2(input, output, stride);

  fdct32_avx2(left, right);
  apply_to_all<32, quarter_positive_corrected<Wrapping, Vec256>>(left);
  apply_to_all<32, quarter_positive_corrected<Wrapping, Vec256>>(right);
  fdct32_avx2(left, right);
  apply_to_all<32, quarter_negative_corrected<Wrapping, Vec256>>(left);
  apply_to_all<32, quarter_negative_corrected<Wrapping, Vec256>>(right);
  store_rows<32>(left, output, 32);
  store_rows<32>(right, output + 16, 32);
}

}  // namespace vek
