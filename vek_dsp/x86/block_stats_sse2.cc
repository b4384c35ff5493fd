/*
 * Gathers block statistics with SSE2 (means, projections, variances, extremes, sums of squares and
 * of magnitudes), and also forms residuals and their Hadamard transforms. The entry points share
 * no state. The statistics are built up in vector lanes and reduced to a scalar or a short row at
 * the end, so the lane width and the block size together decide whether a sum can overflow. Loops
 * step by whole vectors or row pairs, which makes the permitted sizes a precondition.
 */
#include "vek_dsp/arith.h"
#include "vek_dsp/block_stats.h"
#include "vek_dsp/x86/hadamard_simd.h"
#include "vek_dsp/x86/metric_simd.h"

namespace vek {

namespace {

constexpr int kVectorValues = kLanes<Vec128>;

template <int N>
VEK_SIMD_INLINE unsigned block_average(const uint8_t* src, ptrdiff_t stride) {
  Vec128 sum = {};
  VEK_SIMD_UNROLL
  for (int y = 0; y < N; y += kSliceRows<Vec128, N>) {
    sum = add64(sum, sad_by_eights(load_slice<Vec128, N>(src + y * stride, stride), Vec128{}));
  }
  // The absolute differences from zero are the pixels themselves, so `sum` is their plain total.
  // The shift is log2 of the pixel count: a 4x4 block totalling 1000 gives (1000 + 8) >> 4 = 63.
  return round_shift(static_cast<unsigned>(total64(sum)), get_msb(N * N));
}

// Each step folds the upper part of the live bytes onto the lower, 16 to 8 to 4 to 2 to 1. Bytes
// above the live part hold leftovers, which the final mask removes.
VEK_SIMD_INLINE int largest_byte(Vec128 x) {
  x = max8(x, high_half(x));
  x = max8(x, shift_right_unsigned64(x, 32));
  x = max8(x, shift_right_unsigned64(x, 16));
  return _mm_cvtsi128_si32(max8(x, shift_right_unsigned64(x, 8))) & UINT8_MAX;
}

// The squares of eight vectors that lie `step` values apart, in 32-bit lanes.
VEK_SIMD_INLINE Vec128 eight_vectors_squared(const int16_t* values, ptrdiff_t step) {
  // A lane gathers 16 squares, two from each vector, so values must stay below 2^14 in magnitude
  // for one call to fit in 32 unsigned bits.
  Vec128 sum = {};
  VEK_SIMD_UNROLL
  for (int i = 0; i < 8; ++i)
    sum = add32(sum, square_pairs(load_unaligned<Vec128>(values + i * step)));
  return sum;
}

// Rows go in pairs when they are no wider than a vector.
template <int W>
VEK_SIMD_INLINE void subtract_rows(int rows, int16_t* residual, ptrdiff_t residual_stride,
                                   const uint8_t* src, ptrdiff_t src_stride, const uint8_t* pred,
                                   ptrdiff_t pred_stride) {
  // With two rows per step the row count must be even, or a row past the end would be read and
  // written.
  constexpr int kRowsPerStep = W <= 16 ? 2 : 1;
  constexpr int kPiece = W < 16 ? W : 16;
  for (; rows > 0; rows -= kRowsPerStep) {
    VEK_SIMD_UNROLL
    for (int y = 0; y < kRowsPerStep;
         ++y, residual += residual_stride, src += src_stride, pred += pred_stride) {
      VEK_SIMD_UNROLL
      for (int x = 0; x < W; x += kPiece) {
        const Vec128 a = load_pixels<kPiece>(src + x);
        const Vec128 b = load_pixels<kPiece>(pred + x);
        const Vec128 low = sub16(widen_low8(a), widen_low8(b));
        if constexpr (W == 4) {
          // A full store would overwrite the four values after the row.
          _mm_storeu_si64(residual, low);
        } else {
          store_unaligned(residual + x, low);
        }
        if constexpr (W >= 16)
          store_unaligned(residual + x + 8, sub16(widen_high8(a), widen_high8(b)));
      }
    }
  }
}

}  // namespace

unsigned vek_avg_8x8_sse2(const uint8_t* src, int stride) { return block_average<8>(src, stride); }
unsigned vek_avg_4x4_sse2(const uint8_t* src, int stride) { return block_average<4>(src, stride); }

// The 16x16 transform builds its quadrants with this function, so a change of order here reorders
// its coefficients too.
void vek_hadamard_8x8_sse2(const int16_t* residual, int stride, int16_t* coeff) {
  constexpr HadamardOrder kPortableOrder = {0, 6, 4, 2, 3, 7, 5, 1};
  hadamard_8x8(residual, stride, coeff, kPortableOrder);
}

void vek_hadamard_16x16_sse2(const int16_t* residual, int stride, int16_t* coeff) {
  constexpr int kQuadrantSize = 8 * 8;
  for (int i = 0; i < 4; ++i) {
    vek_hadamard_8x8_sse2(residual + 8 * (i / 2 * stride + i % 2), stride,
                          coeff + i * kQuadrantSize);
  }

  for (int16_t* at = coeff; at < coeff + kQuadrantSize; at += kVectorValues) {
    const Vec128 top_left = load_unaligned<Vec128>(at);
    const Vec128 top_right = load_unaligned<Vec128>(at + kQuadrantSize);
    const Vec128 bottom_left = load_unaligned<Vec128>(at + 2 * kQuadrantSize);
    const Vec128 bottom_right = load_unaligned<Vec128>(at + 3 * kQuadrantSize);
    // Halving between the two stages keeps the sums in 16 bits. Residuals of up to 255 give
    // quadrant coefficients of up to 64 * 255 = 16320; two of them make 32640, halved to 16320,
    // and the second stage again reaches 32640 at most.
    const Vec128 top_sum = shift_right16(add16(top_left, top_right), 1);
    const Vec128 top_diff = shift_right16(sub16(top_left, top_right), 1);
    const Vec128 bottom_sum = shift_right16(add16(bottom_left, bottom_right), 1);
    const Vec128 bottom_diff = shift_right16(sub16(bottom_left, bottom_right), 1);
    store_unaligned(at, add16(top_sum, bottom_sum));
    store_unaligned(at + kQuadrantSize, add16(top_diff, bottom_diff));
    store_unaligned(at + 2 * kQuadrantSize, sub16(top_sum, bottom_sum));
    store_unaligned(at + 3 * kQuadrantSize, sub16(top_diff, bottom_diff));
  }
}

int vek_satd_sse2(const int16_t* coeff, int length) {
  Vec128 sum = {};
#pragma GCC unroll 2
  for (int i = 0; i < length; i += kVectorValues) {
    // Each value times its sign, in 32 bits, so that -32768 too has a magnitude.
    const Vec128 values = load_unaligned<Vec128>(coeff + i);
    // The shift gives -1 for negative values and 0 for others, and setting the low bit turns that
    // 0 into 1. So -5 is multiplied by -1 and 5 by 1.
    sum = add32(sum, multiply_add(values, shift_right16(values, 15) | splat16<Vec128>(1)));
  }
  return static_cast<int>(total32(sum));
}

void vek_int_pro_row_sse2(int16_t* projection, const uint8_t* ref, int stride, int height) {
  Vec128 left = {};
  Vec128 right = {};
  for (int y = 0; y < height; y += 2, ref += 2 * stride) {
    const Vec128 upper = load_pixels<kProjectionColumns>(ref);
    const Vec128 lower = load_pixels<kProjectionColumns>(ref + stride);
    left = add16(left, add16(widen_low8(upper), widen_low8(lower)));
    right = add16(right, add16(widen_high8(upper), widen_high8(lower)));
  }
  // The sums are divided by half the height, so the result is twice the column mean: 64 rows of
  // 100 give 6400 >> 5 = 200. Any height other than 64 or 32 is treated as 16.
  const int log2_half_height = height == 64 ? 5 : height == 32 ? 4 : 3;
  store_unaligned(projection, shift_right_unsigned16(left, log2_half_height));
  store_unaligned(projection + kVectorValues, shift_right_unsigned16(right, log2_half_height));
}

int16_t vek_int_pro_col_sse2(const uint8_t* ref, int width) {
  Vec128 sum = {};
  for (int x = 0; x < width; x += 16)
    sum = add64(sum, sad_by_eights(load_pixels<16>(ref + x), Vec128{}));
  // The sum is not scaled. It fits in 16 signed bits for up to 128 pixels, as 128 * 255 = 32640.
  return static_cast<int16_t>(total64(sum));
}

int vek_vector_var_sse2(const int16_t* a, const int16_t* b, int bwl) {
  const int log2_length = bwl + 2;
  Vec128 sums = {};
  Vec128 squares = {};
  for (int i = 0; i < 1 << log2_length; i += kVectorValues) {
    const Vec128 diff =
        sub16_saturated(load_unaligned<Vec128>(a + i), load_unaligned<Vec128>(b + i));
    sums = add16(sums, diff);
    squares = add32(squares, square_pairs(diff));
  }
  const int sum = total16(sums);
  // This is the variance times the length, which is 4 << bwl and must be a multiple of 8. Eight
  // differences of 3 give squares of 72 and a sum of 24, and 72 - (576 >> 3) = 0.
  return static_cast<int>(total32(squares)) - ((sum * sum) >> log2_length);
}

// The minimum is found as the maximum of the complements, so that largest_byte serves both: a
// smallest difference of 3 becomes 252, and 255 - 252 = 3.
void vek_minmax_8x8_sse2(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int* min,
                         int* max) {
  Vec128 smallest = splat8(UINT8_MAX);
  Vec128 largest = {};
  VEK_SIMD_UNROLL
  for (int y = 0; y < 8; y += 2, a += 2 * a_stride, b += 2 * b_stride) {
    const Vec128 diff = abs_diff8(load_two_rows<8>(a, a_stride), load_two_rows<8>(b, b_stride));
    smallest = _mm_min_epu8(smallest, diff);
    largest = max8(largest, diff);
  }
  *min = UINT8_MAX - largest_byte(~smallest);
  *max = largest_byte(largest);
}

uint64_t vek_sum_squares_2d_i16_nxn_sse2(const int16_t* values, int stride, int size) {
  // A lane of a strip of 8 rows holds up to 2 x 128 squares of 4095, which is just below 2^32.
  LongSum<Vec128> sum;
  for (int y = 0; y < size; y += 8, values += 8 * stride) {
    Vec128 strip = {};
    for (int x = 0; x < size; x += kVectorValues) {
      strip = add32(strip, eight_vectors_squared(values + x, stride));
    }
    // Moving each strip into the wider sum before the next begins keeps the 32-bit lanes within
    // their bound.
    sum.add(strip);
  }
  return sum.total();
}

uint64_t vek_sum_squares_2d_i16_sse2(const int16_t* values, int stride, int size) {
  if (size != 4) return vek_sum_squares_2d_i16_nxn_sse2(values, stride, size);
  // Rows of four fill only half a vector, so they are joined in pairs.
  const Vec128 top = interleave_low64(load_four(values), load_four(values + stride));
  const Vec128 bottom =
      interleave_low64(load_four(values + 2 * stride), load_four(values + 3 * stride));
  return total32(add32(square_pairs(top), square_pairs(bottom)));
}

uint64_t vek_sum_squares_i16_sse2(const int16_t* values, uint32_t count) {
  constexpr uint32_t kRun = 8 * kVectorValues;
  LongSum<Vec128> sum;
  // The count is unsigned, so it is compared before it is reduced. Of 100 values, 64 are summed
  // here and the portable form takes the other 36.
  for (; count >= kRun; count -= kRun, values += kRun) {
    sum.add(eight_vectors_squared(values, kVectorValues));
  }
  return sum.total() + vek_sum_squares_i16_c(values, count);
}

void vek_subtract_block_sse2(int rows, int cols, int16_t* residual, ptrdiff_t residual_stride,
                             const uint8_t* src, ptrdiff_t src_stride, const uint8_t* pred,
                             ptrdiff_t pred_stride) {
  // Any width not listed is handled as 64.
  switch (cols) {
    case 4:
      return subtract_rows<4>(rows, residual, residual_stride, src, src_stride, pred, pred_stride);
    case 8:
      return subtract_rows<8>(rows, residual, residual_stride, src, src_stride, pred, pred_stride);
    case 16:
      return subtract_rows<16>(rows, residual, residual_stride, src, src_stride, pred, pred_stride);
    case 32:
      return subtract_rows<32>(rows, residual, residual_stride, src, src_stride, pred, pred_stride);
    default:
      return subtract_rows<64>(rows, residual, residual_stride, src, src_stride, pred, pred_stride);
  }
}

}  // namespace vek
