// The 4x4 forward transforms. One vector per sample would leave half of the lanes idle, so the
// block is kept in two vectors of sample pairs, as the multiply-add takes them.
#include "vek_dsp/fwd_txfm.h"
#include "vek_dsp/x86/fwd_txfm_simd.h"

namespace vek {

namespace {

// Four lines, one per 32-bit lane: samples 0 and 1 in `head`, samples 3 and 2 in `tail`.
struct Lines {
  Vec128 head, tail;
};

// Unrounded coefficients, a vector per frequency and a 32-bit lane per line.
struct Spectrum {
  Vec128 at[4];
};

// weigh_pairs() with the multipliers negated in lanes 2 and 3.
VEK_TXFM_INLINE Vec128 weigh_mirrored(Vec128 pairs, int16_t first, int16_t second) {
  return multiply_add(
      pairs, _mm_setr_epi16(first, second, first, second, -first, -second, -first, -second));
}

template <auto WeighDifferences = weigh_pairs<Vec128>>
VEK_TXFM_INLINE Spectrum dct4(Lines x) {
  const Vec128 sums = add16(x.head, x.tail);
  const Vec128 differences = sub16(x.head, x.tail);
  return {{weigh_pairs(sums, cos64(16), cos64(16)),
           WeighDifferences(differences, cos64(8), cos64(24)),
           weigh_pairs(sums, cos64(16), -cos64(16)),
           WeighDifferences(differences, cos64(24), -cos64(8))}};
}

VEK_TXFM_INLINE Spectrum adst4(Lines x) {
  constexpr int s1 = sin9(1), s2 = sin9(2), s3 = sin9(3), s4 = sin9(4);
  const Vec128 head_sum = add16(x.head, _mm_srli_epi32(x.head, 16));
  return {{add32(weigh_pairs(x.head, s1, s2), weigh_pairs(x.tail, s4, s3)),
           add32(weigh_pairs(head_sum, s3, 0), weigh_pairs(x.tail, -s3, 0)),
           add32(weigh_pairs(x.head, s4, -s1), weigh_pairs(x.tail, s2, -s3)),
           add32(weigh_pairs(x.head, s2, -s4), weigh_pairs(x.tail, -s1, s3))}};
}

// Columns 0, 1, 3 and 2: in this order, the packed results are paired as the row pass needs them.
VEK_TXFM_INLINE Lines load_columns(const int16_t* input, intptr_t stride) {
  const auto pair_rows = [&](int first, int second) {
    const Vec128 pairs =
        interleave_low16(load_four(input + first * stride), load_four(input + second * stride));
    return shift_left16(_mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 3, 1, 0)), 4);
  };
  const Vec128 head = pair_rows(0, 1);
  // The first sample gets 1 added unless it is zero.
  const Vec128 nudge = _mm_andnot_si128(_mm_cmpeq_epi16(head, Vec128{}), Vec128{1, 0});
  return {add16(head, nudge), pair_rows(3, 2)};
}

// Rounds the results of the column pass and regroups them as rows. If `Mirrored`, rows 2 and 3
// have head and tail exchanged.
template <bool Mirrored = false>
VEK_TXFM_INLINE Lines to_rows(Spectrum y) {
  const __m128 upper = _mm_castsi128_ps(round_pack(Wide<Vec128>{y.at[0], y.at[1]}));
  const __m128 lower = _mm_castsi128_ps(round_pack(Wide<Vec128>{y.at[2], y.at[3]}));
  constexpr int heads = Mirrored ? _MM_SHUFFLE(3, 1, 2, 0) : _MM_SHUFFLE(2, 0, 2, 0);
  constexpr int tails = Mirrored ? _MM_SHUFFLE(2, 0, 3, 1) : _MM_SHUFFLE(3, 1, 3, 1);
  return {_mm_castps_si128(_mm_shuffle_ps(upper, lower, heads)),
          _mm_castps_si128(_mm_shuffle_ps(upper, lower, tails))};
}

// `even` holds columns 0 and 2 of the coefficients, `odd` columns 1 and 3.
VEK_TXFM_INLINE void store_columns(Vec128 even, Vec128 odd, tran_low_t* output) {
  const Vec128 left = interleave_low16(even, odd);
  const Vec128 right = interleave_high16(even, odd);
  store_unaligned(output, interleave_low32(left, right));
  store_unaligned(output + 8, interleave_high32(left, right));
}

// The rounding of a rotation and the final (x + 1) >> 2 in one shift.
VEK_TXFM_INLINE Vec128 round_and_quarter(Vec128 sum) {
  const Vec128 offset = splat32<Vec128>(kTxfmConstHalf + kTxfmConstOne);
  return shift_right32(add32(sum, offset), kTxfmConstBits + 2);
}

}  // namespace

void vek_fdct4x4_sse2(const int16_t* input, tran_low_t* output, int stride) {
  const Spectrum columns = dct4(load_columns(input, stride));
  Spectrum y = dct4<weigh_mirrored>(to_rows</*Mirrored=*/true>(columns));
  apply_to_all<4, round_and_quarter>(y.at);
  store_columns(pack_saturated(y.at[0], y.at[2]), pack_saturated(y.at[1], y.at[3]), output);
}

void zq5_fht4x4_sse2(const int16_t* input, tran_low_t* output, int stride, int tx_type) {
  if (tx_type == TXT_DCT_DCT) return vek_fdct4x4_sse2(input, output, stride);
  if (!is_valid_tx_type(tx_type)) return;
  const Lines columns = load_columns(input, stride);
  const Lines rows = to_rows(has_adst_columns(tx_type) ? adst4(columns) : dct4(columns));
  const Spectrum y = has_adst_rows(tx_type) ? adst4(rows) : dct4(rows);
  store_columns(quarter<Wrapping>(round_pack(Wide<Vec128>{y.at[0], y.at[2]})),
                quarter<Wrapping>(round_pack(Wide<Vec128>{y.at[1], y.at[3]})), output);
}

void vek_fdct4x4_1_sse2(const int16_t* input, tran_low_t* output, int stride) {
  Vec128 sum = load_four(input);
  for (int r = 1; r < 4; ++r) sum = add16(sum, load_four(input + r * stride));
  output[0] = wrap16(total16(sum) * 2);
}

}  // namespace vek
