// The mode decisions of inter frames. The block has been positioned and has its size and segment.
// When something beats `budget`, the winner is left in the block's mode info and in `choice`.
#pragma once

#include "encoder/search/rd.h"
#include "encoder/search/search_tree.h"
#include "encoder/search/tile_state.h"

namespace vek {

RdCost zq5_rd_pick_inter_mode_sb(const EncoderInstance& cpi, TileEncodeData& tile,
                                 EncoderBlock& block, int mi_row, int mi_col, BlockSize bsize,
                                 BlockChoiceContext& choice, int64_t budget);

// For a block whose segment has SEGF_SKIP.
RdCost zq5_rd_pick_inter_mode_sb_seg_skip(const EncoderInstance& cpi, TileEncodeData& tile,
                                          EncoderBlock& block, BlockSize bsize,
                                          BlockChoiceContext& choice, int64_t budget);

RdCost zq5_rd_pick_inter_mode_sub8x8(const EncoderInstance& cpi, TileEncodeData& tile,
                                     EncoderBlock& block, int mi_row, int mi_col, BlockSize bsize,
                                     BlockChoiceContext& choice, int64_t budget);

}  // namespace vek
