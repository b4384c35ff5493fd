// The portable inverse hybrid transforms: a DCT or an ADST in each direction, for every block
// shape.

#include <array>

#include "vek_dsp/inv_txfm.h"
#include "vek_dsp/txfm_common.h"

namespace vek {

namespace {

// The column kernel has the length of the block's height and the row kernel that of its width, so
// they differ in length for oblong blocks.
struct HybridKernels {
  InvTxfm1dFn columns;
  InvTxfm1dFn rows;
};

// Indexed by TX_TYPE.
using HybridTable = std::array<HybridKernels, kTxTypes>;

constexpr HybridTable hybrid_table(int width, int height) {
  constexpr InvTxfm1dFn kDct[] = {vek_idct4_c, vek_idct8_c, vek_idct16_c, vek_idct32_c};
  constexpr InvTxfm1dFn kAdst[] = {vek_iadst4_c, vek_iadst8_c, vek_iadst16_c, ihalfright32_c};
  // Maps lengths 4, 8, 16 and 32 to 0 to 3. An 8x32 block gets w = 1 and h = 3, hence 8-point rows
  // and 32-point columns.
  const int w = get_msb(width / 4), h = get_msb(height / 4);
  return {{{kDct[h], kDct[w]}, {kAdst[h], kDct[w]}, {kDct[h], kAdst[w]}, {kAdst[h], kAdst[w]}}};
}

constexpr HybridTable IHT_4 = hybrid_table(4, 4);
constexpr HybridTable IHT_4x8 = hybrid_table(4, 8);
constexpr HybridTable IHT_8x4 = hybrid_table(8, 4);
constexpr HybridTable IHT_4x16 = hybrid_table(4, 16);
constexpr HybridTable IHT_16x4 = hybrid_table(16, 4);
constexpr HybridTable IHT_8 = hybrid_table(8, 8);
constexpr HybridTable IHT_8x16 = hybrid_table(8, 16);
constexpr HybridTable IHT_16x8 = hybrid_table(16, 8);
constexpr HybridTable IHT_8x32 = hybrid_table(8, 32);
constexpr HybridTable IHT_32x8 = hybrid_table(32, 8);
constexpr HybridTable IHT_16 = hybrid_table(16, 16);
constexpr HybridTable IHT_16x32 = hybrid_table(16, 32);
constexpr HybridTable IHT_32x16 = hybrid_table(32, 16);

tran_low_t times_sqrt2(tran_low_t x) { return wrap16(txfm_round(x * kTxfmSqrt2)); }

template <int W, int H>
void hybrid_add(const HybridKernels& kernels, const tran_low_t* input, uint8_t* dest, int stride) {
  // A 2:1 block has an area such as 32 or 128, whose square root is no power of two. The extra
  // factor of sqrt(2) leaves a scale that the final shift can remove; 4:1 blocks do not need it.
  constexpr bool kTwoToOne = W == 2 * H || H == 2 * W;
  tran_low_t columns[W][H];
  for (int y = 0; y < H; ++y) {
    tran_low_t row[W];
    kernels.rows(input + y * W, row);
    // Stored transposed, so that each column is contiguous and can be transformed in place.
    for (int x = 0; x < W; ++x) columns[x][y] = kTwoToOne ? times_sqrt2(row[x]) : row[x];
  }
  for (tran_low_t* column : columns) kernels.columns(column, column);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      uint8_t& pixel = dest[y * stride + x];
      // `dest` already holds the prediction; the rounded residual is added to it and the sum
      // clipped.
      pixel = clip_pixel(pixel + round_shift<int>(columns[x][y], inv_txfm_shift(W, H)));
    }
  }
}

}  // namespace

void ihalfright32_c(const tran_low_t* input, tran_low_t* output) {
  tran_low_t half[16];
  // The low half is saved first because hybrid_add passes the same array as input and output for
  // columns. The next loop overwrites it with the high half, and only then may the DCT write over
  // the high half.
  for (int i = 0; i < 16; ++i) half[i] = times_sqrt2(input[i]);
  for (int i = 0; i < 16; ++i) output[i] = wrap16(input[16 + i] * 4);
  vek_idct16_c(half, output + 16);
}

// `table` must be built for the same width and height, or the kernels would overrun the arrays of
// hybrid_add. `tx_type` indexes it unchecked.
#define VEK_DEFINE_IHT(name, table, width, height)                             \
  void name(const tran_low_t* input, uint8_t* dest, int stride, int tx_type) { \
    hybrid_add<width, height>(table[tx_type], input, dest, stride);            \
  }

VEK_DEFINE_IHT(zq5_iht4x4_16_add_c, IHT_4, 4, 4)
VEK_DEFINE_IHT(zq5_iht4x8_32_add_c, IHT_4x8, 4, 8)
VEK_DEFINE_IHT(zq5_iht8x4_32_add_c, IHT_8x4, 8, 4)
VEK_DEFINE_IHT(zq5_iht4x16_64_add_c, IHT_4x16, 4, 16)
VEK_DEFINE_IHT(zq5_iht16x4_64_add_c, IHT_16x4, 16, 4)
VEK_DEFINE_IHT(zq5_iht8x8_64_add_c, IHT_8, 8, 8)
VEK_DEFINE_IHT(zq5_iht8x16_128_add_c, IHT_8x16, 8, 16)
VEK_DEFINE_IHT(zq5_iht16x8_128_add_c, IHT_16x8, 16, 8)
VEK_DEFINE_IHT(zq5_iht8x32_256_add_c, IHT_8x32, 8, 32)
VEK_DEFINE_IHT(zq5_iht32x8_256_add_c, IHT_32x8, 32, 8)
VEK_DEFINE_IHT(zq5_iht16x16_256_add_c, IHT_16, 16, 16)
VEK_DEFINE_IHT(zq5_iht16x32_512_add_c, IHT_16x32, 16, 32)
VEK_DEFINE_IHT(zq5_iht32x16_512_add_c, IHT_32x16, 32, 16)

}  // namespace vek
