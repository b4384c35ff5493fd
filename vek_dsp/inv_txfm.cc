/*
 * Scalar inverse transforms, 1-D and 2-D, built on the shared flow graphs. The 2-D DCT kernels run
 * a 1-D pass over the rows, then one over the columns, and add the scaled result to the pixels in
 * `dest` with clamping. DC-only forms collapse both passes into one constant, and the
 * Walsh-Hadamard kernels work on plain integers without a final shift. Rounding happens inside
 * each pass, so rows must stay before columns for the pixels to stay the same.
 */
#include "vek_dsp/inv_txfm.h"

#include <algorithm>

#include "vek_dsp/inv_txfm_graph.h"

namespace vek {

namespace {

// Stage values are truncated to `Sample`; sums of products wrap at 32 bits.
template <typename Sample>
struct ScalarOps {
  using Value = Sample;
  // With a 16-bit `Sample` the operands are promoted to int and the cast wraps the result: 32767 +
  // 1 becomes -32768.
  static Value add(Value a, Value b) { return static_cast<Value>(a + b); }
  static Value sub(Value a, Value b) { return static_cast<Value>(a - b); }
  // The sum stays in 64 bits and unrounded, because the ADST butterflies add and subtract two of
  // these before they round once.
  static int64_t dot(int64_t a, int64_t b, int ca, int cb) { return a * ca + b * cb; }
  static Value round(int64_t sum) { return static_cast<Value>(txfm_round(sum)); }
  static Value scale(Value x, int c) { return round(int64_t{x} * c); }
};

// The DCT wraps every stage to 16 bits, the ADST only its outputs.
using DctGraph = InverseGraph<ScalarOps<tran_low_t>>;
using AdstGraph = InverseGraph<ScalarOps<int32_t>>;

template <int N>
void inverse_adst(const tran_low_t* input, tran_low_t* output) {
  if (std::all_of(input, input + N, [](tran_low_t x) { return x == 0; })) {
    std::fill_n(output, N, 0);
    return;
  }
  // Working on a widened copy leaves room for stage values beyond 16 bits and lets `input` and
  // `output` be the same array.
  int32_t x[N];
  std::copy_n(input, N, x);
  if constexpr (N == 4) {
    const int64_t first = int64_t{sin9(1)} * x[0] + sin9(4) * x[2] + sin9(2) * x[3];
    const int64_t second = int64_t{sin9(2)} * x[0] - sin9(1) * x[2] - sin9(4) * x[3];
    const int64_t shared = int64_t{sin9(3)} * x[1];
    // This must come before the other three stores, since it still reads the original x[0], x[2]
    // and x[3]; the others use only the sums taken above.
    x[2] = txfm_round(int64_t{sin9(3)} * (x[0] - x[2] + x[3]));
    x[0] = txfm_round(first + shared);
    x[1] = txfm_round(second + shared);
    x[3] = txfm_round(first + second - shared);
  } else if constexpr (N == 8) {
    AdstGraph::adst8(x, x);
  } else {
    AdstGraph::adst16(x, x);
  }
  std::transform(x, x + N, output, wrap16);
}

// The coefficient rows from kRows on are taken as zero.
template <int N, int kRows, InvTxfm1dFn kDct>
void idct_add(const tran_low_t* input, uint8_t* dest, int stride) {
  // The zero fill stands for the row pass of the rows that are skipped, which the column pass
  // still reads.
  tran_low_t rows[N][N] = {};
  for (int y = 0; y < kRows; ++y) kDct(input + y * N, rows[y]);

  for (int x = 0; x < N; ++x) {
    tran_low_t column[N];
    for (int y = 0; y < N; ++y) column[y] = rows[y][x];
    kDct(column, column);
    for (int y = 0; y < N; ++y) {
      uint8_t& pixel = dest[y * stride + x];
      pixel = clip_pixel(pixel + round_shift<int>(column[y], inv_txfm_shift(N, N)));
    }
  }
}

template <int N>
void idct_dc_add(const tran_low_t* input, uint8_t* dest, int stride) {
  // Scales by 1 / sqrt(2) twice, rounding each time as the two passes would. In a 4x4 block a DC
  // of 64 gives 45, then 32, and the shift by 4 leaves 2 for every pixel.
  const int residual = dc_only_residual(input[0], inv_txfm_shift(N, N));
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) dest[y * stride + x] = clip_pixel(dest[y * stride + x] + residual);
  }
}

// The Walsh-Hadamard transform of four values `step` apart, in place, by exactly reversible
// lifting.
void inverse_wht4(int* values, int step) {
  // All inputs are read into locals before the first store, so the transform can run in place.
  const int sum = values[0] + values[step];
  const int difference = values[2 * step] - values[3 * step];
  // The only halving, which rounds down; the outputs are all derived from it, so the dropped bit
  // is not lost: 4, 0, 0, 0 gives 2, 2, 2, 2, while 1, 0, 0, 0 stays as it is.
  const int middle = (sum - difference) >> 1;
  const int second = middle - values[3 * step];
  const int third = middle - values[step];
  values[0] = sum - second;
  values[step] = second;
  values[2 * step] = third;
  values[3 * step] = difference + third;
}

// The coefficients from number `count` on, in raster order, are taken as zero.
void iwht_add(const tran_low_t* input, int count, uint8_t* dest, int stride) {
  int block[16] = {};
  // Undoes the scaling of lossless coefficients. A lone 16 becomes 4, the row pass spreads it as
  // 2, 2, 2, 2, and the column pass leaves 1 to add to every pixel.
  for (int i = 0; i < count; ++i) block[i] = input[i] >> kWhtCoeffShift;
  for (int y = 0; y < 4; ++y) inverse_wht4(block + 4 * y, 1);
  for (int x = 0; x < 4; ++x) inverse_wht4(block + x, 4);
  for (int y = 0; y < 4; ++y) {
    uint8_t* row = dest + y * stride;
    for (int x = 0; x < 4; ++x) row[x] = clip_pixel(row[x] + block[4 * y + x]);
  }
}

}  // namespace

void vek_idct4_c(const tran_low_t* input, tran_low_t* output) { DctGraph::dct<4>(input, output); }
void vek_idct8_c(const tran_low_t* input, tran_low_t* output) { DctGraph::dct<8>(input, output); }
void vek_idct16_c(const tran_low_t* input, tran_low_t* output) { DctGraph::dct<16>(input, output); }
void vek_idct32_c(const tran_low_t* input, tran_low_t* output) { DctGraph::dct<32>(input, output); }

void vek_iadst4_c(const tran_low_t* input, tran_low_t* output) { inverse_adst<4>(input, output); }
void vek_iadst8_c(const tran_low_t* input, tran_low_t* output) { inverse_adst<8>(input, output); }
void vek_iadst16_c(const tran_low_t* input, tran_low_t* output) { inverse_adst<16>(input, output); }

// The second template argument is the number of rows transformed, so a nonzero coefficient below
// them is silently dropped. The 135 form runs 16 row and 32 column transforms instead of 64 in
// all.
VEK_DEFINE_INV_TXFM(vek_idct4x4_16_add_c, idct_add<4, 4, vek_idct4_c>)
VEK_DEFINE_INV_TXFM(vek_idct8x8_64_add_c, idct_add<8, 8, vek_idct8_c>)
VEK_DEFINE_INV_TXFM(vek_idct8x8_12_add_c, idct_add<8, 4, vek_idct8_c>)
VEK_DEFINE_INV_TXFM(vek_idct16x16_256_add_c, idct_add<16, 16, vek_idct16_c>)
VEK_DEFINE_INV_TXFM(vek_idct16x16_10_add_c, idct_add<16, 4, vek_idct16_c>)
VEK_DEFINE_INV_TXFM(vek_idct32x32_1024_add_c, idct_add<32, 32, vek_idct32_c>)
VEK_DEFINE_INV_TXFM(vek_idct32x32_135_add_c, idct_add<32, 16, vek_idct32_c>)
VEK_DEFINE_INV_TXFM(vek_idct32x32_34_add_c, idct_add<32, 8, vek_idct32_c>)

VEK_DEFINE_INV_TXFM(vek_idct4x4_1_add_c, idct_dc_add<4>)
VEK_DEFINE_INV_TXFM(vek_idct8x8_1_add_c, idct_dc_add<8>)
VEK_DEFINE_INV_TXFM(vek_idct16x16_1_add_c, idct_dc_add<16>)
VEK_DEFINE_INV_TXFM(vek_idct32x32_1_add_c, idct_dc_add<32>)

void vek_iwht4x4_16_add_c(const tran_low_t* input, uint8_t* dest, int stride) {
  iwht_add(input, 16, dest, stride);
}

void vek_iwht4x4_1_add_c(const tran_low_t* input, uint8_t* dest, int stride) {
  // Reads just input[0] but still runs both full passes, as the halving makes the result depend on
  // more than a constant: a scaled-down value of 1 reaches one pixel only.
  iwht_add(input, 1, dest, stride);
}

}  // namespace vek
