// Codes the blocks that a search has chosen: prediction, residual, reconstruction and tokens. A dry
// run does so on trial, so that the neighbours are searched against the right pixels and contexts;
// only the output run, once for each superblock, appends tokens and counts symbols.
#pragma once

#include "encoder/encoder_instance.h"

namespace vek {

// One thread at work on one tile.
struct TileCoder {
  EncoderInstance& cpi;
  EncoderThreadData& td;
  TileEncodeData& tile;
  CoefficientToken* tokens;  // The end of the tile's list so far.
};

// A square of the partition tree, or a half of one.
struct Square {
  int mi_row;
  int mi_col;
  BlockSize size;

  // Half the side in mode-info units; 0 at 8x8.
  int half() const { return mi_size_wide[size] / 2; }

  // Quarters are numbered in raster order.
  Square quarter(int index) const {
    return {mi_row + (index >> 1) * half(), mi_col + (index & 1) * half(),
            subsize_lookup[PART_SPLIT][size]};
  }

  // The bottom half for PART_HORZ, the right half for PART_VERT.
  Square second_half(PartitionType partition) const {
    return {mi_row + (partition == PART_HORZ ? half() : 0),
            mi_col + (partition == PART_VERT ? half() : 0), subsize_lookup[partition][size]};
  }

  // Whether the square, its bottom half or its right half begins inside the frame.
  bool in_frame(const CommonState& cm) const { return mi_row < cm.mi_rows && mi_col < cm.mi_cols; }
  bool has_bottom_half(const CommonState& cm) const { return mi_row + half() < cm.mi_rows; }
  bool has_right_half(const CommonState& cm) const { return mi_col + half() < cm.mi_cols; }
};

// Commits `choice` and codes it on trial. The thread's block must still be placed on it.
void encode_superblock(TileCoder& coder, int mi_row, int mi_col, BlockSize bsize,
                       BlockChoiceContext& choice);

// Codes `square` as `node` partitions it.
void encode_sb(TileCoder& coder, Square square, TokenRun run, PartitionSearchNode& node);

}  // namespace vek
