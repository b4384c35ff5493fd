// What the SIMD forward transforms share: the arithmetics that run the flow graphs on one line per
// lane, and the kernels that exist for several instruction sets. Everything has internal linkage.
#pragma once

#include "vek_dsp/fwd_txfm_graph.h"
#include "vek_dsp/x86/txfm_simd.h"

namespace vek {

namespace {

// 16-bit lanes. Sums wrap; rotations are exact in 32 bits and saturate their results.
template <typename V>
struct Lanes16 {
  using Value = V;
  using Products = Wide<V>;

  VEK_TXFM_INLINE static V add(V x, V y) { return add16(x, y); }
  VEK_TXFM_INLINE static V sub(V x, V y) { return sub16(x, y); }
  VEK_TXFM_INLINE static V negate(V x) { return sub16(V{}, x); }

  template <int A, int B>
  VEK_TXFM_INLINE static Products multiply_add(V x, V y) {
    return dot(x, y, A, B);
  }

  VEK_TXFM_INLINE static Products add_half(Products sum) {
    const V half = splat32<V>(kTxfmConstHalf);
    return sum + Products{half, half};
  }
  VEK_TXFM_INLINE static V drop_fraction(Products sum) {
    return pack_saturated(shift_right32(sum.low, kTxfmConstBits),
                          shift_right32(sum.high, kTxfmConstBits));
  }

  template <FlowNode Node>
  VEK_TXFM_INLINE static void rotate(V& x, V& y) {
    rotate_by_products<Lanes16, Node>(x, y);
  }
};

// The low 32 bits of x x Factor, for a factor below 2^16.
template <int Factor>
VEK_TXFM_INLINE Vec128 multiply32(Vec128 x) {
  const Vec128 carry = _mm_mulhi_epu16(x, splat32<Vec128>(Factor));
  return add32(multiply_low16(x, splat16<Vec128>(Factor)), _mm_slli_epi32(carry, 16));
}

#ifdef __AVX2__
template <int Factor>
VEK_TXFM_INLINE Vec256 multiply32(Vec256 x) {
  return _mm256_mullo_epi32(x, splat32<Vec256>(Factor));
}
#endif

// 32-bit lanes in which everything wraps, as in the portable forms. DCTs only.
template <typename V>
struct Lanes32 {
  using Value = V;

  VEK_TXFM_INLINE static V add(V x, V y) { return add32(x, y); }
  VEK_TXFM_INLINE static V sub(V x, V y) { return sub32(x, y); }

  // Multiplies are dear at this width. Every rotation has one multiplier in both of its rows, so
  // three products do for four, and two where all multipliers have the same magnitude.
  template <FlowNode Node>
  VEK_TXFM_INLINE static void rotate(V& x, V& y) {
    static_assert(Node.b == Node.c || Node.a == Node.d);
    constexpr int common = multiplier(Node.b == Node.c ? Node.b : Node.a);
    const V shared = add_product<common>(splat32<V>(kTxfmConstHalf), add32(x, y));
    const V first = finish<multiplier(Node.a) - common, multiplier(Node.b) - common>(shared, x, y);
    y = finish<multiplier(Node.c) - common, multiplier(Node.d) - common>(shared, x, y);
    x = first;
  }

 private:
  template <int Factor>
  VEK_TXFM_INLINE static V add_product(V sum, V x) {
    if constexpr (Factor > 0) return add32(sum, multiply32<Factor>(x));
    if constexpr (Factor < 0) return sub32(sum, multiply32<-Factor>(x));
    return sum;
  }

  template <int A, int B>
  VEK_TXFM_INLINE static V finish(V shared, V x, V y) {
    return shift_right32(add_product<B>(add_product<A>(shared, x), y), kTxfmConstBits);
  }
};

template <int N, typename V>
VEK_TXFM_INLINE void load_rows_times4(const int16_t* source, intptr_t stride, V* rows) {
  VEK_TXFM_UNROLL
  for (int r = 0; r < N; ++r) rows[r] = shift_left16(load_unaligned<V>(source + r * stride), 2);
}

template <int N, auto Operation, typename V>
VEK_TXFM_INLINE void apply_to_all(V* x) {
  VEK_TXFM_UNROLL
  for (int i = 0; i < N; ++i) x[i] = Operation(x[i]);
}

// Stores lane j of the N vectors as row j of a block that is N wide.
template <int N, typename V>
VEK_TXFM_INLINE void store_transposed(const V* x, tran_low_t* dest) {
  VEK_TXFM_UNROLL
  for (int first = 0; first < N; first += kLanes<V>) {
    V tile[kLanes<V>];
    if constexpr (kLanes<V> == 8) {
      transpose_8x8(x + first, tile);
    } else {
      transpose_16x16(x + first, tile);
    }
    store_rows<kLanes<V>>(tile, dest + first, N);
  }
}

// The total of a square block. Each lane adds up its share in 16 bits.
template <int N, typename V>
VEK_TXFM_INLINE int32_t block_sum(const int16_t* input, intptr_t stride) {
  V sum = {};
  VEK_TXFM_UNROLL
  for (int r = 0; r < N; ++r) {
    VEK_TXFM_UNROLL
    for (int c = 0; c < N; c += kLanes<V>) {
      sum = add16(sum, load_unaligned<V>(input + r * stride + c));
    }
  }
  return total16(sum);
}

template <typename ColumnArith, typename RowArith = ColumnArith>
VEK_TXFM_INLINE void fdct8x8(const int16_t* input, tran_low_t* output, int stride) {
  Vec128 x[8];
  load_rows_times4<8>(input, stride, x);
  forward_dct<ColumnArith, 8>(x);
  transpose_8x8(x, x);
  forward_dct<RowArith, 8>(x);
  apply_to_all<8, halve_toward_zero<Vec128>>(x);
  store_transposed<8>(x, output);
}

// The passes of the 32x32 DCTs. Each transforms as many columns of `source` as a vector has lanes
// and writes them as rows, so the second pass undoes the transposition of the first.

template <typename V>
void fdct32_column_pass(const int16_t* source, int stride, tran_low_t* dest) {
  V x[32];
  load_rows_times4<32>(source, stride, x);
  forward_dct<Lanes16<V>, 32>(x);
  apply_to_all<32, quarter_positive_corrected<Wrapping, V>>(x);
  store_transposed<32>(x, dest);
}

// Scaling down after two stages keeps the rest within 16 bits.
template <typename V>
void fdct32_rd_row_pass(const int16_t* source, tran_low_t* dest) {
  V x[32];
  load_rows<32>(source, 32, x);
  run_dct_stages<Lanes16<V>, 32, 1, 2>(x);
  apply_to_all<32, quarter_negative_corrected<Wrapping, V>>(x);
  forward_dct<Lanes16<V>, 32, 3>(x);
  store_transposed<32>(x, dest);
}

// quarter_negative_corrected() in 32-bit lanes.
template <typename V>
VEK_TXFM_INLINE V quarter32(V x) {
  return shift_right32(sub32(add32(x, splat32<V>(1)), shift_right32(x, 31)), 2);
}

// The column pass leaves 14-bit values, so only two stages are sure to fit 16 bits.
template <typename V>
void fdct32_full_row_pass(const int16_t* source, tran_low_t* dest) {
  V x[32];
  load_rows<32>(source, 32, x);
  run_dct_stages<Lanes16<V>, 32, 1, 2>(x);

  V halves[2][32];
  VEK_TXFM_UNROLL
  for (int i = 0; i < 32; ++i) {
    const Wide<V> wide = sign_extend(x[i]);
    halves[0][i] = wide.low;
    halves[1][i] = wide.high;
  }
  for (V* half : halves) forward_dct<Lanes32<V>, 32, 3>(half);
  VEK_TXFM_UNROLL
  for (int i = 0; i < 32; ++i) {
    x[i] = pack_saturated(quarter32(halves[0][i]), quarter32(halves[1][i]));
  }
  store_transposed<32>(x, dest);
}

template <typename V, void (*RowPass)(const int16_t*, tran_low_t*)>
VEK_TXFM_INLINE void fdct32x32(const int16_t* input, tran_low_t* output, int stride) {
  alignas(V) int16_t columns[32 * 32];
  for (int c = 0; c < 32; c += kLanes<V>)
    fdct32_column_pass<V>(input + c, stride, columns + c * 32);
  for (int r = 0; r < 32; r += kLanes<V>) RowPass(columns + r, output + r * 32);
}

}  // namespace

}  // namespace vek
