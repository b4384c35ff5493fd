// Chooses the luma and chroma modes of an intra block.
#pragma once

#include "encoder/search/rd.h"
#include "encoder/search/search_tree.h"

namespace vek {

// The best mode of one kind of plane.
struct IntraChoice {
  int64_t cost;  // INT64_MAX: nothing within the budget.
  int rate;      // Mode and tokens.
  int token_rate;
  int64_t distortion;
  bool all_zero;
  PredictionMode mode;
};

// The mode decision of key and intra-only frames.
RdCost zq5_rd_pick_intra_mode_sb(const EncoderInstance& cpi, EncoderBlock& block, BlockSize bsize,
                                 BlockChoiceContext& choice, int64_t budget);

// The sub-block modes of a block below 8x8, left in its mode info.
IntraChoice rd_pick_intra_sub_8x8_y_mode(const EncoderInstance& cpi, EncoderBlock& block,
                                         int64_t budget);

// The chroma mode, left in the mode info. `bsize` is at least 8x8; `max_tx_size` selects the mask
// of allowed modes.
IntraChoice rd_pick_intra_chroma_mode(const EncoderInstance& cpi, EncoderBlock& block,
                                      BlockSize bsize, TX_SIZE max_tx_size);

// Whether `mode` is oblique and `best_mode` is not one of the two directions beside it.
bool is_off_best_direction(PredictionMode mode, PredictionMode best_mode);

}  // namespace vek
