// Codes a superblock whose block sizes have been laid down without a search. The size of each block
// stands in the mode-info grid, at the block's first unit.
#pragma once

#include "encoder/search/block_coding.h"

namespace vek {

// Lays down squares of `bsize`, and smaller ones where these would cross the frame's edge.
void set_fixed_partitioning(const CommonState& cm, Square square, BlockSize bsize);

// Chooses the modes of the blocks in `square`, and tries one level coarser and finer if the speed
// features ask for it. With `code`, the result is coded: with output if it is a superblock, else on
// trial. Never fails.
RdCost rd_use_partition(TileCoder& coder, Square square, bool code, PartitionSearchNode& node);

}  // namespace vek
