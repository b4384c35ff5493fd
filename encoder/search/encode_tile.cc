// Walks the superblocks of a tile and hands each to the partitioning method that suits it.
#include <algorithm>
#include <climits>

#include "common/inter_pred.h"
#include "common/quant_lookup.h"
#include "encoder/search/active_map_edges.h"
#include "encoder/search/block_setup.h"
#include "encoder/search/encode_frame.h"
#include "encoder/search/given_partition.h"
#include "encoder/search/partition_range.h"
#include "encoder/search/partition_search.h"

namespace vek {

namespace {

// Searches hand hints to the next block through the thread's state. None may cross into another
// tile, or the coded bytes would depend on how the tiles are shared among the threads.
void forget_previous_tile(const SpeedFeatures& sf, EncoderBlock& block) {
  block.partition_min_size = std::min(sf.default_min_partition_size, kSuperblockSize);
  block.partition_max_size = std::min(sf.default_max_partition_size, kSuperblockSize);
  std::fill_n(block.best_mv_candidate, kRefFrames, 0);
  std::fill_n(block.max_candidate_mv, kRefFrames, 0);
  std::fill_n(block.pred_mv_sad, kRefFrames, INT_MAX);
  std::fill_n(block.last_pred_sse, kRefFrames, INT_MAX);
  block.best_mv = block.second_best_mv = {};
  block.mv_joint_cost = block.mv_joint_sad_cost = block.mv_joint_cost_ctx[0];
  block.mv_comp_cost = block.mv_sad_cost = block.mv_cost_stack[0];
  block.block_energy = 0;
  block.skip_residual = false;
  block.default_intra_tx_type = block.default_inter_tx_type = false;
}

void begin_tile(TileCoder& coder) {
  const CommonState& cm = coder.cpi.cm;
  TileEncodeData& tile = coder.tile;
  EncoderBlock& block = coder.td.block;
  zq5_clear_above_contexts(cm, tile.geometry);
  forget_previous_tile(coder.cpi.sf, block);
  block.block_ctx.prev_qindex = cm.base_qindex;

  // What is remembered holds for one picture at one set of rates.
  block.memo = &coder.td.memo;
  ++block.memo->generation;
  block.memo->bypassed = coder.cpi.bypassed_memos;

  tile.full_pel_search_count = 0;
  tile.exhaustive_search_count = 0;
  block.full_pel_search_count = &tile.full_pel_search_count;
  block.exhaustive_search_count = &tile.exhaustive_search_count;
}

void clear_filter_hints(EncoderThreadData& td) {
  for (int i = 0; i < kSearchTreeLeaves; ++i) {
    PartitionSearchNode& node = td.pc_tree[i];
    node.leaf->pred_interp_filter = FILT_SWITCHABLE;
    node.horizontal[0].pred_interp_filter = FILT_SWITCHABLE;
    node.vertical[0].pred_interp_filter = FILT_SWITCHABLE;
  }
}

// A triangle wave over the frame's superblocks in raster order, in whole steps of the resolution.
int superblock_delta_q(const CommonState& cm, int mi_row, int mi_col) {
  constexpr int kAmplitude = 8;
  constexpr int kPeriod = 4 * kAmplitude;
  const int index =
      (mi_row >> kSuperblockMiLog2) * mi_to_superblocks(cm.mi_cols) + (mi_col >> kSuperblockMiLog2);
  const int phase = (index + kAmplitude) % kPeriod;
  const int offset = phase < kPeriod / 2 ? kAmplitude - phase : phase - 3 * kAmplitude;

  const int step = cm.delta_q_res;
  const int qindex = std::clamp(cm.base_qindex + offset, step, kQIndexRange - step);
  return (qindex - cm.base_qindex + step / 2) & -step;
}

void begin_superblock(TileCoder& coder, int mi_row, int mi_col) {
  const EncoderInstance& cpi = coder.cpi;
  EncoderBlock& block = coder.td.block;
  if (cpi.sf.predict_interp_filter) clear_filter_hints(coder.td);
  std::fill_n(block.pred_mv, kRefFrames, MotionVector{});
  block.source_variance = kVarianceUnknown;
  coder.td.pc_tree_root->index = 0;

  // A lossless frame has to stay at q index 0.
  if (cpi.cm.delta_q_present && !block.block_ctx.segment_lossless[0]) {
    block.block_ctx.delta_qindex = superblock_delta_q(cpi.cm, mi_row, mi_col);
    zq5_init_plane_quantizers(cpi, block, 0);
  }
}

bool is_skipped_by_segment(const EncoderInstance& cpi, Square superblock) {
  if (!cpi.cm.seg.enabled) return false;
  const int segment = segment_in_force(cpi, superblock.mi_row, superblock.mi_col, superblock.size);
  return segfeature_active(cpi.cm.seg, segment, SEGF_SKIP);
}

// In a frame that the first pass found almost still: the more has changed, the smaller the blocks.
BlockSize block_size_from_change(const TileCoder& coder, Square superblock) {
  const EncoderInstance& cpi = coder.cpi;
  const auto [mi_row, mi_col, size] = superblock;
  const PlaneBlockContext& luma = coder.td.block.block_ctx.planes[0];
  const PlaneView source = block_plane_view(*cpi.source, 0, luma, mi_row, mi_col);

  // A last frame of another size has a scaled copy only if the frame may refer to it.
  const Yv12Buffer* scaled = zq5_get_scaled_ref_frame(cpi, RF_LAST);
  const FrameReference& last = cpi.cm.frame_references[0];
  const PlaneView before = scaled
                               ? block_plane_view(*scaled, 0, luma, mi_row, mi_col)
                               : block_plane_view(*last.buf, 0, luma, mi_row, mi_col, &last.scale);
  unsigned sse;
  const unsigned variance = round_shift(
      cpi.metric_fns[size].variance(source.buf, source.stride, before.buf, before.stride, &sse),
      num_pels_log2_lookup[size]);

  if (variance < 8) return BSZ_64X64;
  if (variance < 128) return BSZ_32X32;
  return variance < 2048 ? BSZ_16X16 : BSZ_8X8;
}

// False if the block sizes are left to the rate-distortion search.
bool lay_down_partitioning(TileCoder& coder, Square superblock) {
  const EncoderInstance& cpi = coder.cpi;
  if (is_skipped_by_segment(cpi, superblock)) {
    set_fixed_partitioning(cpi.cm, superblock, kSuperblockSize);
  } else if (cpi.sf.partition_search == PST_FIXED) {
    set_fixed_partitioning(cpi.cm, superblock, cpi.sf.fixed_partition_size);
  } else if (cpi.partition_skippable_frame) {
    set_fixed_partitioning(cpi.cm, superblock, block_size_from_change(coder, superblock));
  } else if (cpi.sf.partition_search == PST_VARIANCE_BASED) {
    choose_variance_partitioning(cpi, coder.td, coder.tile.geometry, superblock.mi_row,
                                 superblock.mi_col);
  } else {
    return false;
  }
  return true;
}

void search_and_code_superblock(TileCoder& coder, int mi_row, int mi_col) {
  const EncoderInstance& cpi = coder.cpi;
  EncoderBlock& block = coder.td.block;
  const Square superblock = {mi_row, mi_col, kSuperblockSize};
  begin_superblock(coder, mi_row, mi_col);
  if (lay_down_partitioning(coder, superblock)) {
    split_at_active_map_edges(cpi, superblock);
    rd_use_partition(coder, superblock, true, *coder.td.pc_tree_root);
    return;
  }

  if (cpi.sf.neighbour_partition_range != kRangeOff) {
    set_offsets(cpi, coder.tile.geometry, block, mi_row, mi_col, kSuperblockSize);
    const BlockSizeRange range = superblock_partition_range(cpi, block.block_ctx, mi_row, mi_col);
    block.partition_min_size = range.min;
    block.partition_max_size = range.max;
  }
  rd_pick_partition(coder, superblock, INT64_MAX, *coder.td.pc_tree_root);
}

}  // namespace

void zq5_encode_tile(EncoderInstance& cpi, EncoderThreadData& td, int tile_row, int tile_col) {
  CoefficientToken* const first_token = cpi.tile_tok[tile_row][tile_col];
  TileCoder coder = {cpi, td, cpi.tile_data[tile_row * cpi.cm.tile_cols + tile_col], first_token};
  begin_tile(coder);

  const TileGeometry& tile = coder.tile.geometry;
  for (int mi_row = tile.mi_row_start; mi_row < tile.mi_row_end; mi_row += kSuperblockMi) {
    zq5_clear_left_contexts(td.block.block_ctx);
    for (int mi_col = tile.mi_col_start; mi_col < tile.mi_col_end; mi_col += kSuperblockMi) {
      search_and_code_superblock(coder, mi_row, mi_col);
    }
  }
  cpi.tile_token_count[tile_row][tile_col] = static_cast<unsigned>(coder.tokens - first_token);
}

}  // namespace vek
