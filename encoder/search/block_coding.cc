/*
 * Turns a chosen partitioning into pixels and tokens. encode_sb walks the tree of a square and
 * hands the blocks it finds to encode_b, which places the thread's block before committing the
 * choice; encode_superblock enters one step later, on a block already placed. The commit copies
 * the choice into the mode info, predicts and reconstructs, then tokenizes. Symbol counts and
 * stored motion follow in the output run alone, while dry runs still move the pixels and partition
 * contexts that later blocks read.
 */
#include "encoder/search/block_coding.h"

#include <algorithm>

#include "common/inter_pred.h"
#include "common/neighbor_contexts.h"
#include "encoder/search/block_counts.h"
#include "encoder/search/block_setup.h"
#include "encoder/search/residual.h"

namespace vek {

namespace {

void reconstruct_intra(EncoderBlock& block, BlockSize coded_size) {
  mode_info_of(block).skip_flag = 1;
  for (int plane = 0; plane < kPlanes; ++plane) {
    zq5_encode_intra_block_plane(block, coded_size, plane, true);
  }
}

void reconstruct_inter(const EncoderInstance& cpi, EncoderBlock& block,
                       const BlockChoiceContext& choice, int mi_row, int mi_col,
                       BlockSize coded_size) {
  BlockContext& xd = block.block_ctx;
  const BlockModeInfo& mi = mode_info_of(block);
  xd.block_references[1] = &cpi.cm.frame_references[0];
  for (int ref = 0; ref < 1 + has_second_ref(mi); ++ref) {
    point_at_reference(cpi, xd, ref, mi.ref_frames[ref], mi_row, mi_col);
  }

  // The luma prediction left by the search is reused when the speed feature allows it, the choice
  // is marked ready and the segment does not force a skip. Chroma is predicted afresh either way.
  const bool luma_in_place = cpi.sf.reuse_luma_prediction && choice.prediction_ready &&
                             !segfeature_active(cpi.cm.seg, mi.segment, SEGF_SKIP);
  if (!luma_in_place) zq5_build_inter_predictors_sby(xd, mi_row, mi_col, coded_size);
  zq5_build_inter_predictors_sbuv(xd, mi_row, mi_col, coded_size);
  zq5_encode_sb(block, coded_size);
}

void commit_and_code(TileCoder& coder, int mi_row, int mi_col, TokenRun run, BlockSize bsize,
                     BlockChoiceContext& choice) {
  EncoderBlock& block = coder.td.block;
  update_state(coder.cpi, block, choice, mi_row, mi_col, bsize);

  // Blocks below 8x8 are coded as their whole 8x8 square, so a 4x8 choice is predicted and
  // tokenized as BSZ_8X8.
  const BlockSize coded_size = std::max(bsize, BSZ_8X8);
  if (is_inter_block(mode_info_of(block))) {
    reconstruct_inter(coder.cpi, block, choice, mi_row, mi_col, coded_size);
  } else {
    reconstruct_intra(block, coded_size);
  }
  zq5_tokenize_sb(coder.cpi, coder.td, coder.tokens, run, coded_size, nullptr);
}

// Keeps the block's motion with the frame, for the candidates of the next one.
void record_motion(const CommonState& cm, const BlockModeInfo& mi, int mi_row, int mi_col) {
  const FrameMvRef record = motion_record(cm, mi);
  // Clipped to the frame, since the array holds mi_cols entries a row and extra columns would
  // spill into the next one.
  const int rows = visible_mi_rows(cm, mi.block_size, mi_row);
  const int cols = visible_mi_cols(cm, mi.block_size, mi_col);
  for (int row = mi_row; row < mi_row + rows; ++row) {
    std::fill_n(cm.cur_frame->mvs + row * cm.mi_cols + mi_col, cols, record);
  }
}

void encode_b(TileCoder& coder, int mi_row, int mi_col, TokenRun run, BlockSize bsize,
              BlockChoiceContext& choice) {
  EncoderBlock& block = coder.td.block;
  set_offsets(coder.cpi, coder.tile.geometry, block, mi_row, mi_col, bsize);
  commit_and_code(coder, mi_row, mi_col, run, bsize, choice);
  if (run != kOutputRun) return;

  count_block_symbols(coder.cpi, coder.td, choice, mi_row, mi_col);
  record_motion(coder.cpi.cm, mode_info_of(block), mi_row, mi_col);
}

}  // namespace

void encode_superblock(TileCoder& coder, int mi_row, int mi_col, BlockSize bsize,
                       BlockChoiceContext& choice) {
  commit_and_code(coder, mi_row, mi_col, kDryRun, bsize, choice);
}

void encode_sb(TileCoder& coder, Square square, TokenRun run, PartitionSearchNode& node) {
  const CommonState& cm = coder.cpi.cm;
  if (!square.in_frame(cm)) return;

  BlockContext& xd = coder.td.block.block_ctx;
  const auto [mi_row, mi_col, size] = square;
  const PartitionType partition = node.partitioning;
  // Both sides count a partition even where the frame's edge implies it.
  if (run == kOutputRun) {
    ++coder.td.counts->partition[get_partition_context(xd, mi_row, mi_col, size)][partition];
  }

  const BlockSize subsize = subsize_lookup[partition][size];
  if (partition == PART_NONE) {
    encode_b(coder, mi_row, mi_col, run, subsize, node.none);
  } else if (partition != PART_SPLIT) {
    BlockChoiceContext* const halves = partition == PART_HORZ ? node.horizontal : node.vertical;
    encode_b(coder, mi_row, mi_col, run, subsize, halves[0]);
    const Square second = square.second_half(partition);
    // At 8x8 half() is 0, so the second half would fall on the first, and one call covers both. A
    // larger half is left out when it starts beyond the frame: PART_HORZ on a 64x64 square at row
    // 8 puts it at row 12, absent if mi_rows is 12.
    if (size > BSZ_8X8 && second.in_frame(cm)) {
      encode_b(coder, second.mi_row, second.mi_col, run, subsize, halves[1]);
    }
  } else if (size == BSZ_8X8) {
    encode_b(coder, mi_row, mi_col, run, subsize, *node.leaf);
  } else {
    for (int i = 0; i < 4; ++i) encode_sb(coder, square.quarter(i), run, *node.split[i]);
    // The quarters have set the partition context themselves; falling through would overwrite it
    // with one size for the whole square.
    return;
  }
  update_partition_context(xd, mi_row, mi_col, subsize, size);
}

}  // namespace vek
