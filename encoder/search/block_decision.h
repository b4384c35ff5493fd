// The mode decision of one candidate block, under its adaptive-quantization settings. The thread's
// block stays placed on it, and the winner is left in `choice`.
#pragma once

#include <climits>

#include "encoder/search/block_coding.h"

namespace vek {

constexpr bool is_valid(const RdCost& result) { return result.rate != INT_MAX; }

// Of two parts of an area, both of which must be valid.
constexpr RdCost joined(const RdCost& a, const RdCost& b) {
  if (!is_valid(a) || !is_valid(b)) return kNoRdCost;
  return {a.rate + b.rate, a.distortion + b.distortion, a.cost + b.cost};
}

// kNoRdCost when no mode beats `budget`.
RdCost rd_pick_sb_modes(TileCoder& coder, int mi_row, int mi_col, BlockSize bsize,
                        BlockChoiceContext& choice, int64_t budget);

// For a block that has to be coded: where the speed features rule out every mode, it takes PM_DC.
RdCost pick_modes_without_fail(TileCoder& coder, int mi_row, int mi_col, BlockSize bsize,
                               BlockChoiceContext& choice);

}  // namespace vek
