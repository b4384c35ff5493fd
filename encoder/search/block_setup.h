// Positions an EncoderBlock on a block of the frame, and commits a search result to the frame.
#pragma once

#include "common/tile.h"
#include "encoder/search/search_tree.h"
#include "runtime/yv12_buffer.h"

namespace vek {

struct EncoderInstance;

// Points the grid entry of a unit at the unit's own record, as befits the first unit of a block.
inline BlockModeInfo& attach_mode_info(const CommonState& cm, int mi_row, int mi_col) {
  const int offset = mi_row * cm.mi_stride + mi_col;
  cm.mi_grid_visible[offset] = cm.mi_visible + offset;
  return cm.mi_visible[offset];
}

// The segment that the frame's map gives to a block. Segmentation must be enabled.
uint8_t segment_in_force(const EncoderInstance& cpi, int mi_row, int mi_col, BlockSize bsize);

// Makes `ref` the block's first (`index` 0) or second reference for prediction.
void point_at_reference(const EncoderInstance& cpi, BlockContext& xd, int index, RefFrame ref,
                        int mi_row, int mi_col);

void zq5_setup_src_planes(EncoderBlock& block, const Yv12Buffer& source, int mi_row, int mi_col);

// Lends the block the coefficient buffers of `choice`.
void use_coefficient_buffers(EncoderBlock& block, const BlockChoiceContext& choice);

// Precedes every search or coding of a block. With segmentation it also selects the quantizer.
void set_offsets(const EncoderInstance& cpi, const TileGeometry& tile, EncoderBlock& block,
                 int mi_row, int mi_col, BlockSize bsize);

// Makes `choice` the mode of the block on which set_offsets has placed `block`, and settles its
// segment. Nothing is counted.
void update_state(EncoderInstance& cpi, EncoderBlock& block, BlockChoiceContext& choice, int mi_row,
                  int mi_col, BlockSize bsize);

}  // namespace vek
