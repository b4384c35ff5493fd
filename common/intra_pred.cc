#include "common/intra_pred.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "common/coding_order.h"
#include "vek_dsp/intra_pred.h"

namespace vek {

namespace {

// The edge pixels that a mode reads.
enum EdgeFlag : uint8_t {
  EXT_LEFT = 2,
  EXT_ABOVE = 4,
  EXT_ABOVE_RIGHT = 8,
  EXT_ABOVE_LEFT = 16,
  EXT_BELOW_LEFT = 32,
};

constexpr uint8_t extend_modes[kIntraModes] = {
    EXT_ABOVE | EXT_LEFT,                   // PM_DC
    EXT_ABOVE,                              // PM_V
    EXT_LEFT,                               // PM_H
    EXT_ABOVE | EXT_ABOVE_RIGHT,            // PM_D45
    EXT_ABOVE | EXT_LEFT | EXT_ABOVE_LEFT,  // PM_D135
    EXT_ABOVE | EXT_LEFT | EXT_ABOVE_LEFT,  // PM_D117
    EXT_ABOVE | EXT_LEFT | EXT_ABOVE_LEFT,  // PM_D153
    EXT_LEFT | EXT_BELOW_LEFT,              // PM_D207
    EXT_ABOVE | EXT_ABOVE_RIGHT,            // PM_D63
    EXT_ABOVE | EXT_LEFT | EXT_ABOVE_LEFT,  // PM_TM
};

// What stands in for an edge that does not exist.
constexpr uint8_t kMissingAbove = 127;
constexpr uint8_t kMissingLeft = 129;

using PredictorsBySize = std::array<IntraPredFn, kSquareTxSizes>;

PredictorsBySize pred[kIntraModes];  // The PM_DC row stays empty.
PredictorsBySize dc_pred[2][2];      // [has left][has above]

// A transform block's place in its coding block.
struct TxPosition {
  int col;  // In 4x4 units of the plane.
  int row;
  int side;
  int right_room;  // Pixels of the plane up to the frame's edges; negative when it reaches past.
  int bottom_room;
};

inline int block_mi_row(const BlockContext& xd) { return -xd.to_top_edge / kMiEdgeDistance; }
inline int block_mi_col(const BlockContext& xd) { return -xd.to_left_edge / kMiEdgeDistance; }

// For a transform block that has a row above it: whether that row is coded further to the right.
bool has_top_right(const BlockContext& xd, int sub_x, const TxPosition& tx) {
  const BlockSize size = xd.mode_info[0]->block_size;
  const int next_col = tx.col + tx.side;
  if (block_mi_col(xd) + (next_col >> (1 - sub_x)) >= xd.tile.mi_col_end) return false;
  if (size == BSZ_4X8 && tx.row == 1) return false;

  const int block_cols = num_4x4_blocks_wide_lookup[size];
  if (block_cols == 1 && !sub_x && tx.col == 0) return true;  // The left half of an 8x8 unit.
  if (next_col < block_cols >> sub_x) return true;
  return tx.row == 0 && top_right_is_coded(size, block_mi_row(xd), block_mi_col(xd));
}

// For a transform block that has a column to its left: whether that column is coded further down.
bool has_bottom_left(const BlockContext& xd, int sub_y, const TxPosition& tx) {
  if (tx.col != 0) return false;

  const BlockSize size = xd.mode_info[0]->block_size;
  const int block_rows = num_4x4_blocks_high_lookup[size];
  if (block_rows == 1 && !sub_y && tx.row == 0) return true;  // The top half of an 8x8 unit.
  if (tx.row + tx.side < block_rows >> sub_y) return true;
  return bottom_left_is_coded(size, block_mi_row(xd), block_mi_col(xd));
}

// The two gatherers fill an edge of N pixels, or of 2N if `extended`. `count` pixels of it exist,
// at least one; the rest repeat the last of them. Runs of N have a constant length, which is what
// lets the compiler inline them.

template <int N>
inline void gather_above(uint8_t* above, const uint8_t* row, int count, bool extended) {
  if (count % N != 0) [[unlikely]] {  // Cut short by the frame's edge.
    std::memcpy(above, row, count);
    std::memset(above + count, row[count - 1], 2 * N - count);
    return;
  }
  std::memcpy(above, row, N);
  if (count > N) {
    std::memcpy(above + N, row + N, N);
  } else if (extended) {
    std::memset(above + N, row[N - 1], N);
  }
}

// Writes whole words, so that the predictor's wide loads need not wait for many byte stores.
template <int N>
inline void copy_column(uint8_t* left, const uint8_t* column, ptrdiff_t stride) {
  constexpr int kWordBytes = std::min(N, 8);
  for (int i = 0; i < N; i += kWordBytes) {
    uint64_t word = 0;
#pragma GCC unroll 8
    for (int k = 0; k < kWordBytes; ++k) word |= uint64_t{column[(i + k) * stride]} << (8 * k);
    std::memcpy(left + i, &word, kWordBytes);
  }
}

template <int N>
inline void gather_left(uint8_t* left, const uint8_t* column, ptrdiff_t stride, int count,
                        bool extended) {
  if (count % N != 0) [[unlikely]] {  // Cut short by the frame's edge.
    for (int i = 0; i < count; ++i) left[i] = column[i * stride];
    std::memset(left + count, left[count - 1], 2 * N - count);
    return;
  }
  copy_column<N>(left, column, stride);
  if (count > N) {
    copy_column<N>(left + N, column + N * stride, stride);
  } else if (extended) {
    std::memset(left + N, left[N - 1], N);
  }
}

template <int N>
void fill_block(uint8_t* dst, ptrdiff_t stride, uint8_t value) {
  for (int y = 0; y < N; ++y) std::memset(dst + y * stride, value, N);
}

// Where a transform block sits: the size of its plane block in pixels, and its column and row in
// that block in 4x4 units.
struct IntraPlace {
  int block_width;
  int block_height;
  int col;
  int row;
};

// The pixels that a transform block is predicted from (its edges) and into.
struct IntraPixels {
  const uint8_t* ref;
  ptrdiff_t ref_stride;
  uint8_t* dst;
  ptrdiff_t dst_stride;
};

template <TX_SIZE kTxSize>
void predict_block(const BlockContext& xd, const PlaneBlockContext& pd, const IntraPlace& place,
                   PredictionMode mode, const IntraPixels& pixels) {
  constexpr int N = tx_size_wide[kTxSize];
  const int col = place.col;
  const int row = place.row;
  const uint8_t* const ref = pixels.ref;
  const ptrdiff_t ref_stride = pixels.ref_stride;
  uint8_t* const dst = pixels.dst;
  const ptrdiff_t dst_stride = pixels.dst_stride;
  const TxPosition tx = {col, row, N / 4,
                         (xd.to_right_edge >> (3 + pd.sub_x)) + place.block_width - 4 * col - N,
                         (xd.to_bottom_edge >> (3 + pd.sub_y)) + place.block_height - 4 * row - N};
  const bool has_above = (row != 0 || xd.above_present) && tx.right_room > -N;
  const bool has_left = (col != 0 || xd.left_present) && tx.bottom_room > -N;
  const int needs = extend_modes[mode];

  // A mode that reads one edge only is flat without it.
  if (!has_left && !(needs & EXT_ABOVE)) return fill_block<N>(dst, dst_stride, kMissingLeft);
  if (!has_above && !(needs & EXT_LEFT)) return fill_block<N>(dst, dst_stride, kMissingAbove);

  constexpr int kAlignment = 16;
  alignas(kAlignment) uint8_t left[2 * N];
  alignas(kAlignment) uint8_t corner_and_above[kAlignment + 2 * N];
  uint8_t* const above = corner_and_above + kAlignment;

  if (!has_left) {
    std::memset(left, kMissingLeft, N);
  } else if (needs & EXT_LEFT) {
    const bool extended = needs & EXT_BELOW_LEFT;
    const int coded_below = extended && has_bottom_left(xd, pd.sub_y, tx) ? N : 0;
    gather_left<N>(left, ref - 1, ref_stride, N + std::min(coded_below, tx.bottom_room), extended);
  }

  if (!has_above) {
    std::memset(above - 1, kMissingAbove, 1 + N);
  } else if (needs & EXT_ABOVE) {
    const bool extended = needs & EXT_ABOVE_RIGHT;
    const int coded_right = extended && has_top_right(xd, pd.sub_x, tx) ? N : 0;
    gather_above<N>(above, ref - ref_stride, N + std::min(coded_right, tx.right_room), extended);
    if (needs & EXT_ABOVE_LEFT) above[-1] = has_left ? ref[-ref_stride - 1] : kMissingLeft;
  }

  const PredictorsBySize& predictors = mode == PM_DC ? dc_pred[has_left][has_above] : pred[mode];
  predictors[kTxSize](dst, dst_stride, above, left);
}

}  // namespace

void zq5_init_intra_predictors_internal() {
  dc_pred[0][0] = {vek_dc_128_predictor_4x4_sse2, vek_dc_128_predictor_8x8_sse2,
                   vek_dc_128_predictor_16x16_sse2, vek_dc_128_predictor_32x32_sse2};
  dc_pred[0][1] = {vek_dc_top_predictor_4x4_sse2, vek_dc_top_predictor_8x8_sse2,
                   vek_dc_top_predictor_16x16_sse2, vek_dc_top_predictor_32x32_sse2};
  dc_pred[1][0] = {vek_dc_left_predictor_4x4_sse2, vek_dc_left_predictor_8x8_sse2,
                   vek_dc_left_predictor_16x16_sse2, vek_dc_left_predictor_32x32_sse2};
  dc_pred[1][1] = {vek_dc_predictor_4x4_sse2, vek_dc_predictor_8x8_sse2,
                   vek_dc_predictor_16x16_sse2, vek_dc_predictor_32x32_sse2};
  pred[PM_V] = {vek_v_predictor_4x4_sse2, vek_v_predictor_8x8_sse2, vek_v_predictor_16x16_sse2,
                vek_v_predictor_32x32_sse2};
  pred[PM_H] = {vek_h_predictor_4x4_sse2, vek_h_predictor_8x8_sse2, vek_h_predictor_16x16_sse2,
                vek_h_predictor_32x32_sse2};
  pred[PM_D45] = {vek_d45e_predictor_4x4_c, vek_d45e_predictor_8x8_c, vek_d45e_predictor_16x16_c,
                  vek_d45e_predictor_32x32_c};
  pred[PM_D135] = {vek_d135_predictor_4x4_c, vek_d135_predictor_8x8_c, vek_d135_predictor_16x16_c,
                   vek_d135_predictor_32x32_c};
  pred[PM_D117] = {vek_d117_predictor_4x4_c, vek_d117_predictor_8x8_c, vek_d117_predictor_16x16_c,
                   vek_d117_predictor_32x32_c};
  pred[PM_D153] = {vek_d153_predictor_4x4, vek_d153_predictor_8x8, vek_d153_predictor_16x16,
                   vek_d153_predictor_32x32};
  pred[PM_D207] = {vek_d207e_predictor_4x4_c, vek_d207e_predictor_8x8_c,
                   vek_d207e_predictor_16x16_c, vek_d207e_predictor_32x32_c};
  pred[PM_D63] = {vek_d63e_predictor_4x4_c, vek_d63e_predictor_8x8_c, vek_d63e_predictor_16x16_c,
                  vek_d63e_predictor_32x32_c};
  pred[PM_TM] = {vek_tm_predictor_4x4_sse2, vek_tm_predictor_8x8_sse2, vek_tm_predictor_16x16_sse2,
                 vek_tm_predictor_32x32_sse2};
}

void zq5_init_intra_predictors() {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, zq5_init_intra_predictors_internal);
}

void zq5_predict_intra_block(const BlockContext& xd, int block_width, int block_height,
                             TX_SIZE tx_size, PredictionMode mode, const uint8_t* ref,
                             int ref_stride, uint8_t* dst, int dst_stride, int col, int row,
                             int plane) {
  static constexpr std::array by_size = {predict_block<TXS_4X4>, predict_block<TXS_8X8>,
                                         predict_block<TXS_16X16>, predict_block<TXS_32X32>};
  by_size[tx_size](xd, xd.planes[plane], {block_width, block_height, col, row}, mode,
                   {ref, ref_stride, dst, dst_stride});
}

}  // namespace vek
