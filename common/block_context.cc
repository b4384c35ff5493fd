/*
 * Prepares the state that block coding works in and trims its nonzero flags at the frame's edges.
 * Subsampling must be set before blocks are placed, since set_block_planes derives sizes and flag
 * offsets from it. The above contexts are shared with `cm` by pointer, so clearing them through
 * either is seen by both.
 */
#include "common/block_context.h"

namespace vek {

void zq5_setup_block_planes(BlockContext& xd, int subsampling_x, int subsampling_y) {
  for (int plane = 0; plane < kPlanes; ++plane) {
    PlaneBlockContext& pd = xd.planes[plane];
    pd.plane_kind = plane_type_of(plane);
    pd.sub_x = plane == 0 ? 0 : subsampling_x;
    pd.sub_y = plane == 0 ? 0 : subsampling_y;
  }
}

void zq5_init_block_context(BlockContext& xd, CommonState& cm) {
  for (int plane = 0; plane < kPlanes; ++plane) {
    xd.above_context[plane] = cm.above_context[plane];
    // Copied, unlike the pointers around it: later changes to the tables in `cm` need another
    // call.
    std::memcpy(xd.planes[plane].segment_dequant, plane == 0 ? cm.y_dequant : cm.uv_dequant,
                sizeof(cm.y_dequant));
  }
  xd.above_partition_context = cm.above_partition_context;
  xd.fc = cm.fc;
  xd.partition_probs = cm.fc->partition_probs;
  xd.mi_stride = cm.mi_stride;
  xd.error_info = &cm.error;
}

void zq5_clear_above_contexts(const CommonState& cm, const TileGeometry& tile) {
  // The last tile also owns the columns between the frame's edge and the end of its superblock.
  const int start = tile.mi_col_start;
  const int width = align_mi_to_superblock(tile.mi_col_end - start);
  for (int plane = 0; plane < kPlanes; ++plane) {
    const int sub_x = plane == 0 ? 0 : cm.subsampling_x;
    // Two flags per mode-info unit before subsampling: 16 units clear 32 luma flags.
    std::memset(cm.above_context[plane] + (2 * start >> sub_x), 0, 2 * width >> sub_x);
  }
  std::memset(cm.above_partition_context + start, 0, width);
}

void zq5_clear_flags_outside_frame(const BlockContext& xd, const PlaneBlockContext& pd,
                                   TX_SIZE tx_size, int col, int row) {
  const BlockSize size = xd.mode_info[0]->block_size;
  const int cols =
      visible_4x4_units(mi_size_wide[size] * kMiSize >> pd.sub_x, xd.to_right_edge, pd.sub_x);
  const int rows =
      visible_4x4_units(mi_size_high[size] * kMiSize >> pd.sub_y, xd.to_bottom_edge, pd.sub_y);
  // With 64 luma pixels and to_right_edge -192, cols is (64 - 24) >> 2 = 10, so a 32x32 transform
  // at col 8 keeps flags 8 and 9 and loses 10 to 15.
  for (int i = cols; i < col + tx_size_wide_unit[tx_size]; ++i) pd.above_nonzero[i] = 0;
  for (int i = rows; i < row + tx_size_high_unit[tx_size]; ++i) pd.left_nonzero[i] = 0;
}

}  // namespace vek
