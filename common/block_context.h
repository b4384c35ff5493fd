// The working context of the block being coded: where it lies, who its neighbours are, its views
// of the pictures, and the nonzero flags that carry from one transform block to the next.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/block_geometry.h"
#include "common/common_state.h"
#include "common/enums.h"
#include "common/mode_info.h"
#include "common/scale.h"
#include "common/tile.h"
#include "vek_dsp/arith.h"

namespace vek {

// Edge distances are in 1/8 luma pixel, like motion vectors; this is one mode-info unit.
inline constexpr int kMiEdgeDistance = kMiSize * 8;

// A window on one plane of a picture.
struct PlaneView {
  uint8_t* buf;     // The block's top-left pixel.
  uint8_t* origin;  // The plane's first pixel.
  int width;        // The plane's cropped size.
  int height;
  int stride;
};

struct PlaneBlockContext {
  tran_low_t* dqcoeff;
  PlaneType plane_kind;
  int sub_x;
  int sub_y;
  PlaneView recon;
  PlaneView ref_view[2];
  uint8_t* above_nonzero;  // At the block; one flag per 4 pixels.
  uint8_t* left_nonzero;
  int16_t segment_dequant[kMaxSegments][2];  // DC, AC.
  const int16_t* dequant;                    // The encoder's pair in force.

  // The block's size in this plane, counting a block below 8x8 as 8x8.
  int16_t width_4x4;
  int16_t height_4x4;
  uint8_t width_log2;  // Of the size in 4x4 units.
  uint8_t height_log2;
  uint8_t width;  // In pixels.
  uint8_t height;
};

struct BlockContext {
  PlaneBlockContext planes[kPlanes];
  SymbolCounts* counts;  // Null when nothing is counted.
  TileGeometry tile;

  int mi_stride;
  BlockModeInfo** mode_info;       // The block's place in the grid; entry 0 is its record.
  BlockModeInfo* left_mode_info;   // Null at the tile's left edge.
  BlockModeInfo* above_mode_info;  // Null at the tile's top edge.
  bool above_present;
  bool left_present;

  const uint8_t (*partition_probs)[kPartitionTypes - 1];

  // From the block's edges to the frame's, in 1/8 pixel. Left and top are never positive; right
  // and bottom are negative when the block reaches past the frame.
  int to_left_edge;
  int to_right_edge;
  int to_top_edge;
  int to_bottom_edge;

  ProbabilityContext* fc;
  const FrameReference* block_references[2];
  const Yv12Buffer* cur_buf;  // The decoder's new frame; the encoder's source.

  // The frame's above contexts, and the left contexts of the current superblock row.
  uint8_t* above_context[kPlanes];
  uint8_t left_context[kPlanes][2 * kSuperblockMi];
  uint8_t* above_partition_context;
  uint8_t left_partition_context[kSuperblockMi];

  uint8_t width_mi;
  uint8_t height_mi;
  uint8_t subblock_width_log2;  // Below 8x8: 0 for sub-blocks 4 pixels wide, 1 for 8.
  uint8_t subblock_height_log2;

  uint8_t ref_mv_count[kRefTypes];
  RefMvCandidate ref_mv_stack[kRefTypes][kMaxRefMvStackSize];
  bool is_second_rect;  // The second half of a horizontal or vertical partition.

  bool segment_lossless[kMaxSegments];
  int segment_qindex[kMaxSegments];
  bool corrupted;
  InternalErrorInfo* error_info;

  // Per-superblock q deltas.
  int prev_qindex;
  int delta_qindex;
  int current_qindex;
};

// ---- Per frame, tile and superblock row ----

void zq5_setup_block_planes(BlockContext& xd, int subsampling_x, int subsampling_y);

// Ties `xd` to the current frame of `cm`: probabilities, above contexts, per-segment dequantizers,
// grid stride and error record.
void zq5_init_block_context(BlockContext& xd, CommonState& cm);

// Clears the above nonzero flags and partition contexts of the tile's columns, and of no others.
void zq5_clear_above_contexts(const CommonState& cm, const TileGeometry& tile);

inline void zq5_clear_left_contexts(BlockContext& xd) {
  std::memset(xd.left_context, 0, sizeof(xd.left_context));
  std::memset(xd.left_partition_context, 0, sizeof(xd.left_partition_context));
}

// ---- Per block ----

// Sets the grid pointer, the size in units, the edge distances and the neighbours within
// `xd.tile`: all that the coding of mode information needs.
inline void set_block_position(BlockContext& xd, const CommonState& cm, int mi_row, int mi_col,
                               BlockSize size) {
  const int width = mi_size_wide[size];
  const int height = mi_size_high[size];
  xd.mode_info = cm.mi_grid_visible + mi_row * cm.mi_stride + mi_col;
  xd.width_mi = static_cast<uint8_t>(width);
  xd.height_mi = static_cast<uint8_t>(height);
  xd.is_second_rect = (width < height && (mi_col & (height - 1)) != 0) ||
                      (width > height && (mi_row & (width - 1)) != 0);

  xd.to_top_edge = -mi_row * kMiEdgeDistance;
  xd.to_bottom_edge = (cm.mi_rows - height - mi_row) * kMiEdgeDistance;
  xd.to_left_edge = -mi_col * kMiEdgeDistance;
  xd.to_right_edge = (cm.mi_cols - width - mi_col) * kMiEdgeDistance;

  xd.above_present = mi_row > xd.tile.mi_row_start;
  xd.left_present = mi_col > xd.tile.mi_col_start;
  xd.above_mode_info = xd.above_present ? xd.mode_info[-cm.mi_stride] : nullptr;
  xd.left_mode_info = xd.left_present ? xd.mode_info[-1] : nullptr;
}

// Sets each plane's block size and points it at the block's nonzero flags.
inline void set_block_planes(BlockContext& xd, int mi_row, int mi_col, BlockSize size) {
  const int width_log2 = mi_width_log2_lookup[size] + 1;
  const int height_log2 = mi_height_log2_lookup[size] + 1;
  for (int plane = 0; plane < kPlanes; ++plane) {
    PlaneBlockContext& pd = xd.planes[plane];
    const int plane_width_log2 = width_log2 - pd.sub_x;
    const int plane_height_log2 = height_log2 - pd.sub_y;
    pd.above_nonzero = xd.above_context[plane] + (2 * mi_col >> pd.sub_x);
    pd.left_nonzero = xd.left_context[plane] + (2 * (mi_row & kSuperblockMiMask) >> pd.sub_y);
    pd.width_4x4 = static_cast<int16_t>(1 << plane_width_log2);
    pd.height_4x4 = static_cast<int16_t>(1 << plane_height_log2);
    pd.width_log2 = static_cast<uint8_t>(plane_width_log2);
    pd.height_log2 = static_cast<uint8_t>(plane_height_log2);
    pd.width = static_cast<uint8_t>(4 << plane_width_log2);
    pd.height = static_cast<uint8_t>(4 << plane_height_log2);
  }
}

// Both of the above: all but the picture views.
inline void place_block(BlockContext& xd, const CommonState& cm, int mi_row, int mi_col,
                        BlockSize size) {
  set_block_position(xd, cm, mi_row, mi_col, size);
  set_block_planes(xd, mi_row, mi_col, size);
}

// ---- Transform blocks. Rows, columns and extents are in 4x4 units of the plane. ----

// BSZ_INVALID if the subsampling leaves no block size; pass at least BSZ_8X8 for chroma.
inline BlockSize get_plane_block_size(BlockSize size, const PlaneBlockContext& pd) {
  return ss_size_lookup[size][pd.sub_x][pd.sub_y];
}

inline TX_SIZE get_uv_tx_size(const BlockModeInfo& mi, const PlaneBlockContext& pd) {
  return uv_txsize_lookup[mi.block_size][mi.transform_size][pd.sub_x][pd.sub_y];
}

inline TX_SIZE get_plane_tx_size(const BlockContext& xd, int plane) {
  const BlockModeInfo& mi = *xd.mode_info[0];
  return plane == 0 ? mi.transform_size : get_uv_tx_size(mi, xd.planes[plane]);
}

// The type of a transform block; with the size, it also selects the scan order.
inline TX_TYPE get_tx_type(const BlockContext& xd, int plane, TX_SIZE tx_size) {
  const BlockModeInfo& mi = *xd.mode_info[0];
  const bool uses_block_type =
      plane == 0 && !xd.segment_lossless[mi.segment] && txsize_sqr_map[tx_size] < TXS_32X32;
  return uses_block_type ? mi.transform_type : TXT_DCT_DCT;
}

// How much of a run of `pixels` in a plane lies before the frame's edge.
constexpr int visible_4x4_units(int pixels, int edge_distance, int subsampling) {
  return (pixels + (std::min(edge_distance, 0) >> (3 + subsampling))) >> 2;
}

inline int visible_4x4_cols(const BlockContext& xd, BlockSize plane_size, int plane) {
  return visible_4x4_units(block_size_wide[plane_size], xd.to_right_edge, xd.planes[plane].sub_x);
}

inline int visible_4x4_rows(const BlockContext& xd, BlockSize plane_size, int plane) {
  return visible_4x4_units(block_size_high[plane_size], xd.to_bottom_edge, xd.planes[plane].sub_y);
}

// Calls visit(plane, block, row, col, plane_size, tx_size) for each transform block of the plane
// that starts inside the frame, in raster order. `block` counts the 4x4 units visited before it.
template <typename Visitor>
inline void zq5_foreach_transformed_block_in_plane(const BlockContext& xd, BlockSize size,
                                                   int plane, Visitor&& visit) {
  const TX_SIZE tx_size = get_plane_tx_size(xd, plane);
  const BlockSize plane_size = get_plane_block_size(size, xd.planes[plane]);
  const int cols = visible_4x4_cols(xd, plane_size, plane);
  const int rows = visible_4x4_rows(xd, plane_size, plane);
  const int col_step = tx_size_wide_unit[tx_size];
  const int row_step = tx_size_high_unit[tx_size];

  int block = 0;
  for (int row = 0; row < rows; row += row_step) {
    for (int col = 0; col < cols; col += col_step) {
      visit(plane, block, row, col, plane_size, tx_size);
      block += col_step * row_step;
    }
  }
}

template <typename Visitor>
inline void zq5_foreach_transformed_block(const BlockContext& xd, BlockSize size, Visitor&& visit) {
  for (int plane = 0; plane < kPlanes; ++plane) {
    zq5_foreach_transformed_block_in_plane(xd, size, plane, visit);
  }
}

// ---- Nonzero flags ----

// Sets a run of 1, 2, 4, 8 or 16 context bytes with one store in place of a call.
inline void fill_context(uint8_t* context, int count, uint8_t value) {
  switch (count) {
    case 1:
      *context = value;
      break;
    case 2:
      std::memset(context, value, 2);
      break;
    case 4:
      std::memset(context, value, 4);
      break;
    case 8:
      std::memset(context, value, 8);
      break;
    default:
      std::memset(context, value, count);
      break;
  }
}

// Whether any of 1, 2, 4 or 8 flags is set.
inline bool any_nonzero_flag(const uint8_t* flags, int count) {
  const auto load = [flags](auto word) {
    std::memcpy(&word, flags, sizeof(word));
    return word;
  };
  switch (count) {
    case 1:
      return *flags != 0;
    case 2:
      return load(uint16_t{}) != 0;
    case 4:
      return load(uint32_t{}) != 0;
    default:
      return load(uint64_t{}) != 0;
  }
}

// The context of a transform block's first token, 0..2, from the flags above and left of it.
inline int get_entropy_context(TX_SIZE tx_size, const uint8_t* above, const uint8_t* left) {
  if (tx_size >= TXS_4X16) return 0;
  return any_nonzero_flag(above, tx_size_wide_unit[tx_size]) +
         any_nonzero_flag(left, tx_size_high_unit[tx_size]);
}

// Zeroes the flags of a transform block that lie past the frame's right or bottom edge.
void zq5_clear_flags_outside_frame(const BlockContext& xd, const PlaneBlockContext& pd,
                                   TX_SIZE tx_size, int col, int row);

// Records whether the transform block at (col, row) had coefficients.
inline void zq5_set_contexts(const BlockContext& xd, int plane, TX_SIZE tx_size,
                             bool has_coefficients, int col, int row) {
  const PlaneBlockContext& pd = xd.planes[plane];
  fill_context(pd.above_nonzero + col, tx_size_wide_unit[tx_size], has_coefficients);
  fill_context(pd.left_nonzero + row, tx_size_high_unit[tx_size], has_coefficients);
  if ((xd.to_right_edge < 0 || xd.to_bottom_edge < 0) && has_coefficients) {
    zq5_clear_flags_outside_frame(xd, pd, tx_size, col, row);
  }
}

// Clears the flags of a whole block without residual, in every plane.
inline void zq5_reset_skip_context(const BlockContext& xd, BlockSize size) {
  for (const PlaneBlockContext& pd : xd.planes) {
    fill_context(pd.above_nonzero, 2 * mi_size_wide[size] >> pd.sub_x, 0);
    fill_context(pd.left_nonzero, 2 * mi_size_high[size] >> pd.sub_y, 0);
  }
}

}  // namespace vek
