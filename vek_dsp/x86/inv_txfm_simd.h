// What the SIMD inverse transforms share: the flow graphs' vector arithmetic, the addition of a
// residual to the prediction, and the 2-D DCTs that are built once per instruction set.
#pragma once

#include <cstddef>
#include <type_traits>

#include "vek_dsp/inv_txfm.h"
#include "vek_dsp/inv_txfm_graph.h"
#include "vek_dsp/x86/pixel_simd.h"
#include "vek_dsp/x86/txfm_simd.h"

namespace vek {

namespace {

// Rotations saturate; stage sums are as `Sum` makes them.
template <typename V, typename Sum>
struct VectorOps : Sum {
  using Value = V;
  VEK_TXFM_INLINE static Wide<V> dot(V a, V b, int ca, int cb) { return vek::dot(a, b, ca, cb); }
  VEK_TXFM_INLINE static V round(Wide<V> sum) { return round_pack(sum); }
  VEK_TXFM_INLINE static V scale(V x, int c) { return round_multiply(x, c); }
};

// The 1-D transforms, lane by lane: vector k holds element k. Hostile streams overflow 16 bits and
// must still decode alike on every processor, so each transform's kind of sum is fixed here.

template <int N, int kUsed = N, typename V>
VEK_TXFM_INLINE void idct_lanes(const V* in, V* out) {
  using Sum = std::conditional_t<N == 8, Saturating, Wrapping>;
  InverseGraph<VectorOps<V, Sum>>::template dct<N, kUsed>(in, out);
}

template <typename V>
VEK_TXFM_INLINE void iadst8_lanes(V* x) {
  InverseGraph<VectorOps<V, Wrapping>>::adst8(x, x);
}

// Coarsely quantized high-contrast blocks overshoot 16 bits here; a wrap would turn white black.
template <typename V>
VEK_TXFM_INLINE void iadst16_lanes(V* x) {
  InverseGraph<VectorOps<V, Saturating>>::adst16(x, x);
}

// One copy of a long DCT for all its callers. Its values outnumber the registers in any case.
template <int N, int kUsed>
[[gnu::noinline]] void long_idct_lanes(const Vec128* in, Vec128* out) {
  idct_lanes<N, kUsed>(in, out);
}

// The 1-D transform of one direction. A type that is no TX_TYPE has none.
enum Transform1d : uint8_t { kInverseDct, kInverseAdst, kNoTransform };

VEK_TXFM_INLINE Transform1d row_transform(int tx_type) {
  if (!is_valid_tx_type(tx_type)) return kNoTransform;
  return has_adst_rows(tx_type) ? kInverseAdst : kInverseDct;
}

VEK_TXFM_INLINE Transform1d column_transform(int tx_type) {
  if (!is_valid_tx_type(tx_type)) return kNoTransform;
  return has_adst_columns(tx_type) ? kInverseAdst : kInverseDct;
}

// The 4-point transforms take a 4x4 block in two vectors of two rows, transform its rows and leave
// it transposed. These are a row's inputs, paired for multiply_add(): one row per 32-bit lane.
struct InputPairs4 {
  Vec128 x0_x2, x1_x3;
};

VEK_TXFM_INLINE InputPairs4 pair_inputs(const Vec128* block) {
  Vec128 columns[2];
  transpose_4x4(block, columns);
  return {interleave_low16(columns[0], columns[1]), interleave_high16(columns[0], columns[1])};
}

VEK_TXFM_INLINE Vec128 swap_halves(Vec128 x) {
  return _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2));
}

// Two 4x4 blocks side by side, as four rows of 8.
VEK_TXFM_INLINE void join_4x4_blocks(const Vec128* left, const Vec128* right, Vec128* rows) {
  rows[0] = interleave_low64(left[0], right[0]);
  rows[1] = interleave_high64(left[0], right[0]);
  rows[2] = interleave_low64(left[1], right[1]);
  rows[3] = interleave_high64(left[1], right[1]);
}

VEK_TXFM_INLINE void vek_idct4_sse2(Vec128* block) {
  const auto [x0_x2, x1_x3] = pair_inputs(block);
  const Vec128 even = round_pack<Vec128>(
      {weigh_pairs(x0_x2, cos64(16), cos64(16)), weigh_pairs(x0_x2, cos64(16), -cos64(16))});
  const Vec128 odd = round_pack<Vec128>(
      {weigh_pairs(x1_x3, cos64(8), sin64(8)), weigh_pairs(x1_x3, sin64(8), -cos64(8))});
  block[0] = add16(even, odd);
  block[1] = swap_halves(sub16(even, odd));
}

// Transforms the rows of an 8x8 block and leaves it transposed.
VEK_TXFM_INLINE void vek_idct8_sse2(Vec128* block) {
  transpose_8x8(block, block);
  idct_lanes<8>(block, block);
}

// Reconstruction.

// Takes column outputs to pixel scale. The two forms differ only where any pixel clamps to 255.
template <typename V>
VEK_TXFM_INLINE V descale(V x, int shift) {
#ifdef __SSSE3__
  return round_shift_exact16(x, shift);
#else
  return round_shift16<Saturating>(x, shift);
#endif
}

// Adds `first` to the first eight of 16 pixels and `second` to the others.
VEK_TXFM_INLINE Vec128 add_to_pixels(Vec128 pixels, Vec128 first, Vec128 second) {
  return pack_pixels(add16(widen_low8(pixels), first), add16(widen_high8(pixels), second));
}

// The residual is at pixel scale: rows 0 and 1 in `top`, rows 2 and 3 in `bottom`.
VEK_TXFM_INLINE void add_residual_4x4(Vec128 top, Vec128 bottom, uint8_t* dest, ptrdiff_t stride) {
  store_pixels_4x4(dest, stride, add_to_pixels(load_pixels_4x4(dest, stride), top, bottom));
}

// Alone among the sizes, 4x4 rounds with a wrapping sum.
VEK_TXFM_INLINE void reconstruct_4x4(const Vec128* block, uint8_t* dest, ptrdiff_t stride) {
  constexpr int kShift = inv_txfm_shift(4, 4);
  add_residual_4x4(round_shift16<Wrapping>(block[0], kShift),
                   round_shift16<Wrapping>(block[1], kShift), dest, stride);
}

// Descales and adds `height` rows of 8.
VEK_TXFM_INLINE void reconstruct_8_wide(const Vec128* rows, int height, int shift, uint8_t* dest,
                                        ptrdiff_t stride) {
#pragma GCC unroll 4
  for (int y = 0; y < height; y += 2) {
    uint8_t* const upper = dest + y * stride;
    uint8_t* const lower = upper + stride;
    const Vec128 pixels =
        pack_pixels(add16(widen_low8(load_pixels<8>(upper)), descale(rows[y], shift)),
                    add16(widen_low8(load_pixels<8>(lower)), descale(rows[y + 1], shift)));
    store_pixels<8>(upper, pixels);
    store_high_pixels(lower, pixels);
  }
}

// Descales and adds `height` rows of 16, held as their left and right halves.
VEK_TXFM_INLINE void reconstruct_16_wide(const Vec128* left, const Vec128* right, int height,
                                         int shift, uint8_t* dest, ptrdiff_t stride) {
#pragma GCC unroll 4
  for (int y = 0; y < height; ++y) {
    uint8_t* const row = dest + y * stride;
    store_pixels<16>(row, add_to_pixels(load_pixels<16>(row), descale(left[y], shift),
                                        descale(right[y], shift)));
  }
}

// A *strip* is 8 rows of a block, transposed: vector k holds their column k.
template <int kColumns>
VEK_TXFM_INLINE void load_strip(const tran_low_t* input, int stride, Vec128* strip) {
  VEK_TXFM_UNROLL
  for (int x = 0; x < kColumns; x += 8) {
    Vec128 rows[8];
    load_rows<8>(input + x, stride, rows);
    transpose_8x8(rows, strip + x);
  }
}

// Columns x to x + 7 of the first kRows rows, from the strips of a block W wide: a vector per row.
template <int W, int kRows>
VEK_TXFM_INLINE void gather_rows(const Vec128 (*strips)[W], int x, Vec128* rows) {
  VEK_TXFM_UNROLL
  for (int y = 0; y < kRows; y += 8) transpose_8x8(strips[y / 8] + x, rows + y);
}

// The 2-D DCTs.

VEK_TXFM_INLINE void idct8x8_add(const tran_low_t* input, uint8_t* dest, int stride) {
  Vec128 block[8];
  load_rows<8>(input, 8, block);
  vek_idct8_sse2(block);
  vek_idct8_sse2(block);
  reconstruct_8_wide(block, 8, inv_txfm_shift(8, 8), dest, stride);
}

// The row pass over a strip whose coefficients from column kColumns on are zero.
template <int N, int kColumns>
[[gnu::noinline]] void idct_strip(const tran_low_t* input, Vec128* strip) {
  Vec128 columns[kColumns];
  load_strip<kColumns>(input, N, columns);
  long_idct_lanes<N, kColumns>(columns, strip);
}

// The column pass and reconstruction of a block whose rows from kRows on are zero.
template <int N, int kRows>
[[gnu::noinline]] void idct_columns_add(const Vec128 (*strips)[N], uint8_t* dest, int stride) {
  for (int x = 0; x < N; x += 16) {
    Vec128 halves[2][N];
    for (int half = 0; half < 2; ++half) {
      Vec128 rows[kRows];
      gather_rows<N, kRows>(strips, x + 8 * half, rows);
      long_idct_lanes<N, kRows>(rows, halves[half]);
    }
    reconstruct_16_wide(halves[0], halves[1], N, inv_txfm_shift(N, N), dest + x, stride);
  }
}

// Reads only the top-left kCorner x kCorner coefficients, a multiple of 8.
template <int N, int kCorner>
VEK_TXFM_INLINE void idct_corner_add(const tran_low_t* input, uint8_t* dest, int stride) {
  Vec128 strips[kCorner / 8][N];
  for (int y = 0; y < kCorner; y += 8) idct_strip<N, kCorner>(input + y * N, strips[y / 8]);
  idct_columns_add<N, kCorner>(strips, dest, stride);
}

// Whether 8 rows of a block N wide have a nonzero coefficient in columns kBegin to kEnd - 1.
template <int N, int kBegin, int kEnd>
VEK_TXFM_INLINE bool any_coefficient(const tran_low_t* input) {
  Vec128 any = {};
  VEK_TXFM_UNROLL
  for (int y = 0; y < 8; ++y) {
    VEK_TXFM_UNROLL
    for (int x = kBegin; x < kEnd; x += 8) any |= load_aligned(input + y * N + x);
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, Vec128{})) != 0xffff;
}

// Runs the shortest row transform that covers a strip. Returns false, with `strip` unset, if it has
// no coefficients.
template <int N, int kColumns = N>
VEK_TXFM_INLINE bool idct_sparse_strip(const tran_low_t* input, Vec128* strip) {
  constexpr int kNarrower = kColumns > 8 ? kColumns / 2 : 0;
  if (any_coefficient<N, kNarrower, kColumns>(input)) {
    idct_strip<N, kColumns>(input, strip);
    return true;
  }
  if constexpr (kNarrower > 0) return idct_sparse_strip<N, kNarrower>(input, strip);
  return false;
}

// The full 16x16 or 32x32 DCT. Even with a late end of block the high frequencies are mostly zero,
// and looking costs far less than transforming them. The result is the same.
template <int N>
VEK_TXFM_INLINE void idct_full_add(const tran_low_t* input, uint8_t* dest, int stride) {
  constexpr int kStrips = N / 8;
  Vec128 strips[kStrips][N];
  unsigned coded = 0;  // A bit per strip.
  for (int s = 0; s < kStrips; ++s)
    coded |= idct_sparse_strip<N>(input + 8 * s * N, strips[s]) << s;
  if (coded == 0) return;
  if (coded == 1) return idct_columns_add<N, 8>(strips, dest, stride);

  const int strips_read = coded < 4 ? 2 : kStrips;
  for (int s = 0; s < strips_read; ++s) {
    if (coded >> s & 1) continue;
    for (Vec128& column : strips[s]) column = Vec128{};
  }
  if (strips_read == 2) return idct_columns_add<N, 16>(strips, dest, stride);
  idct_columns_add<N, N>(strips, dest, stride);
}

}  // namespace

}  // namespace vek
