// Narrows the block sizes that the partition search tries to those that were used nearby, in this
// frame and in the last.
#pragma once

#include "encoder/encoder_instance.h"

namespace vek {

// Bounds included, in the order of BlockSize.
struct BlockSizeRange {
  BlockSize min;
  BlockSize max;
};

// Each is for the square on which `xd` has been placed: a superblock, and a square of 16x16.
BlockSizeRange superblock_partition_range(const EncoderInstance& cpi, const BlockContext& xd,
                                          int mi_row, int mi_col);
BlockSizeRange macroblock_partition_range(const CommonState& cm, const BlockContext& xd, int mi_row,
                                          int mi_col);

}  // namespace vek
