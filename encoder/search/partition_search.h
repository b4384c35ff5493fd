// The recursive rate-distortion search for the best way to cut a superblock into blocks.
#pragma once

#include "encoder/search/block_coding.h"

namespace vek {

// Leaves in `node` the cheapest way to code `square`, if any beats `budget`; with a budget of
// INT64_MAX one always does. The winner is coded: with output if it is a superblock, else on trial,
// except that a last quarter is left to its parent.
RdCost rd_pick_partition(TileCoder& coder, Square square, int64_t budget,
                         PartitionSearchNode& node);

}  // namespace vek
