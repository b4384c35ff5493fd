/*
 * Portable forms of block measurements, along with the subtraction that makes residuals. They keep
 * no state between calls and mostly stand alone. The exceptions are the 16x16 Hadamard transform,
 * which combines four 8x8 ones, and the two-dimensional sum of squares, which adds up its rows as
 * runs. Residuals and coefficients are 16 bits wide, so much of the care here goes into value
 * ranges.
 */
#include "vek_dsp/block_stats.h"

#include <algorithm>
#include <cstdlib>

#include "vek_dsp/arith.h"

namespace vek {

namespace {

template <int N>
unsigned block_average(const uint8_t* src, int stride) {
  unsigned sum = 0;
  for (int y = 0; y < N; ++y, src += stride) {
    for (int x = 0; x < N; ++x) sum += src[x];
  }
  // The pixel count is a power of two, so its highest set bit is its logarithm: a shift by 6 for
  // 8x8 and by 4 for 4x4.
  return round_shift(sum, get_msb(N * N));
}

// The 8-point transform of a column. Its outputs are not in order of frequency.
void hadamard8(const int16_t* column, int stride, int16_t* output) {
  // Three stages of sums and differences combine values 1, 2 and then 4 places apart. The first
  // two work in int, and narrowing waits until the outputs.
  int pairs[8];
  for (int i = 0; i < 8; i += 2) {
    pairs[i] = column[i * stride] + column[(i + 1) * stride];
    pairs[i + 1] = column[i * stride] - column[(i + 1) * stride];
  }
  int quads[8];
  // These are the first members of the pairs that lie 2 apart; i + 2 reaches the others.
  for (const int i : {0, 1, 4, 5}) {
    quads[i] = pairs[i] + pairs[i + 2];
    quads[i + 2] = pairs[i] - pairs[i + 2];
  }
  // Nothing is scaled down here: a column of eight ones gives output[0] = 8 and zeros elsewhere.
  output[0] = wrap16(quads[0] + quads[4]);
  output[1] = wrap16(quads[2] - quads[6]);
  output[2] = wrap16(quads[0] - quads[4]);
  output[3] = wrap16(quads[2] + quads[6]);
  output[4] = wrap16(quads[3] + quads[7]);
  output[5] = wrap16(quads[3] - quads[7]);
  output[6] = wrap16(quads[1] - quads[5]);
  output[7] = wrap16(quads[1] + quads[5]);
}

}  // namespace

unsigned vek_avg_8x8_c(const uint8_t* src, int stride) { return block_average<8>(src, stride); }
unsigned vek_avg_4x4_c(const uint8_t* src, int stride) { return block_average<4>(src, stride); }

void vek_hadamard_8x8_c(const int16_t* residual, int stride, int16_t* coeff) {
  int16_t transposed[8 * 8];
  // Each column's outputs are stored as a row, so the second pass can again run down columns and
  // thereby transform the other direction. It also turns the result back: row i of coeff holds
  // vertical output i.
  for (int i = 0; i < 8; ++i) hadamard8(residual + i, stride, transposed + 8 * i);
  for (int i = 0; i < 8; ++i) hadamard8(transposed + i, 8, coeff + 8 * i);
}

void vek_hadamard_16x16_c(const int16_t* residual, int stride, int16_t* coeff) {
  constexpr int kQuadrantSize = 8 * 8;
  // Each quadrant's 64 coefficients stay contiguous, so the result is four 8x8 blocks in sequence
  // and not a 16x16 raster.
  int16_t* const top_left = coeff;
  int16_t* const top_right = top_left + kQuadrantSize;
  int16_t* const bottom_left = top_right + kQuadrantSize;
  int16_t* const bottom_right = bottom_left + kQuadrantSize;
  vek_hadamard_8x8_c(residual, stride, top_left);
  vek_hadamard_8x8_c(residual + 8, stride, top_right);
  vek_hadamard_8x8_c(residual + 8 * stride, stride, bottom_left);
  vek_hadamard_8x8_c(residual + 8 * stride + 8, stride, bottom_right);

  // The halving keeps the transform of 9-bit residuals within 16 bits.
  for (int i = 0; i < kQuadrantSize; ++i) {
    // All four inputs are read before any is replaced, which lets the step run in place. For
    // residuals up to 255 in magnitude, an 8x8 coefficient reaches 255 * 64 = 16320. A halved sum
    // of two is again at most 16320, and the final sum at most 32640.
    const int top_sum = (top_left[i] + top_right[i]) >> 1;
    const int top_diff = (top_left[i] - top_right[i]) >> 1;
    const int bottom_sum = (bottom_left[i] + bottom_right[i]) >> 1;
    const int bottom_diff = (bottom_left[i] - bottom_right[i]) >> 1;
    top_left[i] = wrap16(top_sum + bottom_sum);
    top_right[i] = wrap16(top_diff + bottom_diff);
    bottom_left[i] = wrap16(top_sum - bottom_sum);
    bottom_right[i] = wrap16(top_diff - bottom_diff);
  }
}

int vek_satd_c(const int16_t* coeff, int length) {
  int sum = 0;
  // The magnitude is taken in int, so -32768 gives 32768 without overflow.
  for (int i = 0; i < length; ++i) sum += std::abs(coeff[i]);
  return sum;
}

void vek_int_pro_row_c(int16_t* projection, const uint8_t* ref, int stride, int height) {
  for (int x = 0; x < kProjectionColumns; ++x) {
    int sum = 0;
    for (int y = 0; y < height; ++y) sum += ref[y * stride + x];
    // Dividing by half the height gives twice the mean, truncated, which keeps one more bit of
    // precision. A column of 64 pixels of 255 gives 16320 / 32 = 510. The height must be at least
    // 2, or the divisor is 0.
    projection[x] = static_cast<int16_t>(sum / (height >> 1));
  }
}

int16_t vek_int_pro_col_c(const uint8_t* ref, int width) {
  int sum = 0;
  for (int x = 0; x < width; ++x) sum += ref[x];
  // At the limit of 128 pixels the sum is at most 128 * 255 = 32640, which still fits.
  return static_cast<int16_t>(sum);
}

int vek_vector_var_c(const int16_t* a, const int16_t* b, int bwl) {
  const int log2_length = bwl + 2;
  int sum = 0;
  int sse = 0;
  for (int i = 0; i < 1 << log2_length; ++i) {
    const int diff = a[i] - b[i];
    sum += diff;
    sse += diff * diff;
  }
  // Subtracting the squared sum over the count removes a constant offset. If 16 values all differ
  // by 3, sse is 144 and 48 * 48 >> 4 is also 144, so the result is 0.
  return sse - ((sum * sum) >> log2_length);
}

void vek_minmax_8x8_c(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int* min,
                      int* max) {
  // The two start at opposite ends of the range 0..255, so the first difference sets both.
  int smallest = UINT8_MAX;
  int largest = 0;
  for (int y = 0; y < 8; ++y, a += a_stride, b += b_stride) {
    for (int x = 0; x < 8; ++x) {
      const int diff = std::abs(a[x] - b[x]);
      smallest = std::min(smallest, diff);
      largest = std::max(largest, diff);
    }
  }
  *min = smallest;
  *max = largest;
}

uint64_t vek_sum_squares_2d_i16_c(const int16_t* values, int stride, int size) {
  uint64_t sum = 0;
  for (int y = 0; y < size; ++y, values += stride) sum += vek_sum_squares_i16_c(values, size);
  return sum;
}

uint64_t vek_sum_squares_i16_c(const int16_t* values, uint32_t count) {
  uint64_t sum = 0;
  // The product is formed in int, where even the square of -32768, 1 << 30, fits. Four of those
  // already exceed 32 bits, hence the wider sum.
  for (uint32_t i = 0; i < count; ++i) sum += values[i] * values[i];
  return sum;
}

void vek_subtract_block_c(int rows, int cols, int16_t* residual, ptrdiff_t residual_stride,
                          const uint8_t* src, ptrdiff_t src_stride, const uint8_t* pred,
                          ptrdiff_t pred_stride) {
  for (int y = 0; y < rows;
       ++y, residual += residual_stride, src += src_stride, pred += pred_stride) {
    // Differences span -255..255, which needs more than 8 bits. The residual stride counts int16_t
    // elements, not bytes.
    for (int x = 0; x < cols; ++x) residual[x] = static_cast<int16_t>(src[x] - pred[x]);
  }
}

}  // namespace vek
