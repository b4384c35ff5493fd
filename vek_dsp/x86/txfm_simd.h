// The vector arithmetic that the forward and inverse transforms share: rounded rotations, the
// scalings between passes, and transposes. Everything has internal linkage.
#pragma once

#include "vek_dsp/tx_type.h"
#include "vek_dsp/txfm_common.h"
#include "vek_dsp/x86/lanes_simd.h"

namespace vek {

namespace {

constexpr bool is_valid_tx_type(int tx_type) { return tx_type >= 0 && tx_type < kTxTypes; }
constexpr bool has_adst_columns(int tx_type) { return (tx_type & TXT_ADST_DCT) != 0; }
constexpr bool has_adst_rows(int tx_type) { return (tx_type & TXT_DCT_ADST) != 0; }

// The lanes of one 16-bit vector at 32 bits each: lanes 0-3 of every 128-bit half, and lanes 4-7.
template <typename V>
struct Wide {
  V low, high;
};

template <typename V>
VEK_TXFM_INLINE Wide<V> operator+(Wide<V> a, Wide<V> b) {
  return {add32(a.low, b.low), add32(a.high, b.high)};
}

template <typename V>
VEK_TXFM_INLINE Wide<V> operator-(Wide<V> a, Wide<V> b) {
  return {sub32(a.low, b.low), sub32(a.high, b.high)};
}

template <typename V>
VEK_TXFM_INLINE Wide<V> sign_extend(V x) {
  return {shift_right32(interleave_low16(x, x), 16), shift_right32(interleave_high16(x, x), 16)};
}

// The same weights for every pair of neighbouring lanes, each pair adding up in 32 bits.
template <typename V>
VEK_TXFM_INLINE V weigh_pairs(V pairs, int first, int second) {
  return multiply_add(pairs, splat_pair<V>(first, second));
}

// a x ca + b x cb, exactly. Calls on the same a and b share their interleaves once inlined.
template <typename V>
VEK_TXFM_INLINE Wide<V> dot(V a, V b, int ca, int cb) {
  return {weigh_pairs(interleave_low16(a, b), ca, cb),
          weigh_pairs(interleave_high16(a, b), ca, cb)};
}

// txfm_round() of every 32-bit lane.
template <typename V>
VEK_TXFM_INLINE V round32(V sum) {
  return shift_right32(add32(sum, splat32<V>(kTxfmConstHalf)), kTxfmConstBits);
}

// Rounds sums of products and packs them into 16 bits, saturating.
template <typename V>
VEK_TXFM_INLINE V round_pack(Wide<V> sum) {
  return pack_saturated(round32(sum.low), round32(sum.high));
}

// x x c, rounded, for |c| < 1.0. It equals a rotation with a zero partner and cannot overflow.
template <typename V>
VEK_TXFM_INLINE V round_multiply(V x, int c) {
#ifdef __SSSE3__
  return multiply_fraction16(x, splat16<V>(2 * c));
#else
  // The result is the high half of x x 4c plus the top bit of the low half. Where 4c wraps in its
  // lane, the high half is off by exactly x.
  const int16_t wrapped = wrap16(4 * c);
  const V factor = splat16<V>(wrapped);
  const V product = sub16(multiply_high16(x, factor), shift_right16(multiply_low16(x, factor), 15));
  return wrapped == 4 * c ? product : c > 0 ? add16(product, x) : sub16(product, x);
#endif
}

// x x sqrt(2), rounded and saturated.
template <typename V>
VEK_TXFM_INLINE V scale_by_sqrt2(V x) {
  const V low = multiply_low16(x, splat16<V>(kTxfmSqrt2));
  const V high = multiply_high16(x, splat16<V>(kTxfmSqrt2));
  return round_pack(Wide<V>{interleave_low16(low, high), interleave_high16(low, high)});
}

template <typename V>
VEK_TXFM_INLINE V halve_toward_zero(V x) {
  return shift_right16(sub16(x, shift_right16(x, 15)), 1);
}

// (x + 1) >> 2.
template <typename Sum, typename V>
VEK_TXFM_INLINE V quarter(V x) {
  return shift_right16(Sum::add(x, splat16<V>(1)), 2);
}

// (x + 1 + (x < 0)) >> 2: halves go toward zero.
template <typename Sum, typename V>
VEK_TXFM_INLINE V quarter_negative_corrected(V x) {
  return quarter<Sum>(sub16(x, shift_right16(x, 15)));
}

// (x + 1 + (x > 0)) >> 2: halves go away from zero.
template <typename Sum, typename V>
VEK_TXFM_INLINE V quarter_positive_corrected(V x) {
  return quarter<Sum>(Sum::sub(x, greater16(x, V{})));
}

// Transposes. `in` and `out` may be the same array.

// A block of two vectors, rows 0 and 1 in the first and rows 2 and 3 in the second.
VEK_TXFM_INLINE void transpose_4x4(const Vec128* in, Vec128* out) {
  const Vec128 even_rows = interleave_low16(in[0], in[1]);
  const Vec128 odd_rows = interleave_high16(in[0], in[1]);
  out[0] = interleave_low16(even_rows, odd_rows);
  out[1] = interleave_high16(even_rows, odd_rows);
}

// In place: `left` holds columns 0-7 of the 16 rows and `right` columns 8-15.
VEK_TXFM_INLINE void transpose_16x16(Vec128* left, Vec128* right) {
  Vec128 top_right[8];
  transpose_8x8(left, left);
  transpose_8x8(right, top_right);
  transpose_8x8(left + 8, right);
  VEK_TXFM_UNROLL
  for (int i = 0; i < 8; ++i) left[8 + i] = top_right[i];
  transpose_8x8(right + 8, right + 8);
}

#ifdef __AVX2__
VEK_TXFM_INLINE void transpose_16x16(const Vec256* in, Vec256* out) {
  Vec256 top[8], bottom[8];
  transpose_8x8(in, top);
  transpose_8x8(in + 8, bottom);
  VEK_TXFM_UNROLL
  for (int i = 0; i < 8; ++i) {
    out[i] = _mm256_permute2x128_si256(top[i], bottom[i], 0x20);
    out[8 + i] = _mm256_permute2x128_si256(top[i], bottom[i], 0x31);
  }
}
#endif

}  // namespace

}  // namespace vek
