// The contexts of a block's symbols: which probabilities code them, given what the blocks above
// and to the left did. Writer, reader and rate estimation all call these.
#pragma once

#include "common/block_context.h"
#include "common/block_geometry.h"
#include "common/common_state.h"

namespace vek {

// ---- Partition ----

// Of the square `size` at (mi_row, mi_col), 0..15: its level, and whether each neighbour was cut
// finer than that.
inline int get_partition_context(const BlockContext& xd, int mi_row, int mi_col, BlockSize size) {
  const int level = mi_width_log2_lookup[size];
  const int above = xd.above_partition_context[mi_col] >> level & 1;
  const int left = xd.left_partition_context[mi_row & kSuperblockMiMask] >> level & 1;
  return 4 * level + 2 * left + above;
}

// Records that the square `size` was coded as blocks of `subsize`. A square above 8x8 that is
// split in four leaves this to its quarters.
inline void update_partition_context(BlockContext& xd, int mi_row, int mi_col, BlockSize subsize,
                                     BlockSize size) {
  const PartitionContextBits bits = partition_context_lookup[subsize];
  const int side = mi_size_wide[size];
  fill_context(xd.above_partition_context + mi_col, side, bits.above);
  fill_context(xd.left_partition_context + (mi_row & kSuperblockMiMask), side, bits.left);
}

// ---- Segment, skip and transform ----

inline int get_segment_pred_context(const BlockContext& xd) {
  return (xd.above_mode_info ? xd.above_mode_info->segment_predicted : 0) +
         (xd.left_mode_info ? xd.left_mode_info->segment_predicted : 0);
}

inline int get_skip_context(const BlockContext& xd) {
  return (xd.above_mode_info ? xd.above_mode_info->skip_flag : 0) +
         (xd.left_mode_info ? xd.left_mode_info->skip_flag : 0);
}

// 1 when the neighbours lean towards large transforms. A skipped neighbour counts as the largest
// that the block allows, and a missing one as the other.
inline int get_tx_size_context(const BlockContext& xd) {
  const int largest = max_txsize_lookup[xd.mode_info[0]->block_size];
  const auto size_at = [largest](const BlockModeInfo* mi) -> int {
    return mi && !mi->skip_flag ? txsize_sqr_map[mi->transform_size] : largest;
  };
  const BlockModeInfo* above = xd.above_mode_info ? xd.above_mode_info : xd.left_mode_info;
  const BlockModeInfo* left = xd.left_mode_info ? xd.left_mode_info : xd.above_mode_info;
  return size_at(above) + size_at(left) > largest;
}

// Whether a block codes its transform size. An intra block does even without residual, because it
// is predicted transform block by transform block. The reader knows `inter` before the references.
inline bool tx_size_is_coded(const CommonState& cm, const BlockContext& xd, const BlockModeInfo& mi,
                             bool inter) {
  return cm.transform_mode == TXM_SELECT && mi.block_size >= BSZ_8X8 && !(mi.skip_flag && inter) &&
         !xd.segment_lossless[mi.segment];
}

// The transform size of a block that does not code one.
inline TX_SIZE implied_tx_size(const CommonState& cm, const BlockContext& xd,
                               const BlockModeInfo& mi) {
  return xd.segment_lossless[mi.segment] ? TXS_4X4
                                         : largest_tx_size(mi.block_size, cm.transform_mode);
}

// Whether a block codes its transform type; otherwise the type is TXT_DCT_DCT.
inline bool tx_type_is_coded(const CommonState& cm, const BlockModeInfo& mi) {
  return mi.transform_size < TXS_32X32 && cm.base_qindex > 0 && !mi.skip_flag &&
         !segfeature_active(cm.seg, mi.segment, SEGF_SKIP);
}

// Whether a block of a frame with q deltas codes one: the first of its superblock does, unless it
// is the whole superblock and has no residual.
constexpr bool delta_q_is_coded(BlockSize size, bool skip, int mi_row, int mi_col) {
  return ((mi_row | mi_col) & kSuperblockMiMask) == 0 && !(skip && size == kSuperblockSize);
}

// ---- Prediction ----

// 0..3: the filter that the inter neighbours agree on, else kSwitchableFilters.
inline int zq5_get_pred_context_switchable_interp(const BlockContext& xd) {
  const auto filter_at = [](const BlockModeInfo* mi) -> int {
    return mi && is_inter_block(*mi) ? int{mi->filter_kind} : kSwitchableFilters;
  };
  const int left = filter_at(xd.left_mode_info);
  const int above = filter_at(xd.above_mode_info);
  if (left == above || above == kSwitchableFilters) return left;
  return left == kSwitchableFilters ? above : kSwitchableFilters;
}

// 0..3, growing with the share of intra neighbours.
inline int zq5_get_intra_inter_context(const BlockContext& xd) {
  const bool above_intra = xd.above_mode_info && !is_inter_block(*xd.above_mode_info);
  const bool left_intra = xd.left_mode_info && !is_inter_block(*xd.left_mode_info);
  if (above_intra && left_intra) return 3;
  if (!above_intra && !left_intra) return 0;
  return xd.above_mode_info && xd.left_mode_info ? 1 : 2;
}

// Each 0..4. In order: single or compound; which variable reference of a compound block; LAST or
// another single reference; GOLDEN or ALTREF.
int zq5_get_reference_mode_context(const CommonState& cm, const BlockContext& xd);
int zq5_get_pred_context_comp_ref_p(const CommonState& cm, const BlockContext& xd);
int zq5_get_pred_context_single_ref_p1(const BlockContext& xd);
int zq5_get_pred_context_single_ref_p2(const BlockContext& xd);

}  // namespace vek
