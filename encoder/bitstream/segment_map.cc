/*
 * Walks the frame's blocks tile by tile to count segment ids, then compares the estimated rate of
 * coding the ids outright with that of predicting them from the last frame's map. The walk leaves
 * its counts in cm.counts and, outside key frames, a segment_predicted flag in the blocks, which
 * the tile writer later sends. The outcome is seg.temporal_update. The remaining functions edit
 * the segmentation settings and count nothing.
 */
#include "encoder/bitstream/segment_map.h"

#include <cstring>

#include "common/neighbor_contexts.h"
#include "encoder/bitstream/prob_writer.h"
#include "vek_dsp/prob_cost.h"

namespace vek {

namespace {

void count_segs(CommonState& cm, BlockContext& xd, int mi_row, int mi_col) {
  // The second half of a cut square can start outside the frame, where there is no block to count.
  if (mi_row >= cm.mi_rows || mi_col >= cm.mi_cols) return;
  BlockModeInfo& mi = *cm.mi_grid_visible[mi_row * cm.mi_stride + mi_col];
  ++cm.counts.segment_tree_total[mi.segment];
  if (cm.frame_kind == FT_KEY) return;

  set_block_position(xd, cm, mi_row, mi_col, mi.block_size);
  mi.segment_predicted =
      mi.segment == zq5_get_segment_id(cm, cm.last_frame_seg_map, mi.block_size, mi_row, mi_col);
  ++cm.counts.segment_pred[get_segment_pred_context(xd)][mi.segment_predicted];
  // With prediction on, write_segment_id codes an id only after a failed prediction, so these are
  // the ids that would still cost bits.
  if (!mi.segment_predicted) ++cm.counts.segment_tree_mispredicted[mi.segment];
}

// Visits the blocks of a square of `side` units in coding order.
void count_segs_sb(CommonState& cm, BlockContext& xd, int mi_row, int mi_col, int side) {
  if (mi_row >= cm.mi_rows || mi_col >= cm.mi_cols) return;
  const BlockSize size = cm.mi_grid_visible[mi_row * cm.mi_stride + mi_col]->block_size;
  // The block at the top left corner tells how the square was cut. In a square of 8 units, a block
  // 8 wide and 4 high is just low, so a second one follows 4 rows down; a block of 4 by 4 is both,
  // and four squares of 4 are visited.
  const bool narrow = mi_size_wide[size] < side;
  const bool low = mi_size_high[size] < side;
  const int half = side / 2;
  if (narrow && low) {
    for (int i = 0; i < 4; ++i) {
      count_segs_sb(cm, xd, mi_row + (i >> 1) * half, mi_col + (i & 1) * half, half);
    }
    return;
  }
  count_segs(cm, xd, mi_row, mi_col);
  if (low) count_segs(cm, xd, mi_row + half, mi_col);
  if (narrow) count_segs(cm, xd, mi_row, mi_col + half);
}

void count_frame_segs(CommonState& cm, BlockContext& xd) {
  SymbolCounts& counts = cm.counts;
  std::memset(counts.segment_tree_total, 0, sizeof(counts.segment_tree_total));
  std::memset(counts.segment_tree_mispredicted, 0, sizeof(counts.segment_tree_mispredicted));
  std::memset(counts.segment_pred, 0, sizeof(counts.segment_pred));

  for (int tile_row = 0; tile_row < cm.tile_rows; ++tile_row) {
    for (int tile_col = 0; tile_col < cm.tile_cols; ++tile_col) {
      zq5_tile_init(xd.tile, cm, tile_row, tile_col);
      for (int row = xd.tile.mi_row_start; row < xd.tile.mi_row_end; row += kSuperblockMi) {
        for (int col = xd.tile.mi_col_start; col < xd.tile.mi_col_end; col += kSuperblockMi) {
          count_segs_sb(cm, xd, row, col, kSuperblockMi);
        }
      }
    }
  }
}

// The rate of the counted decisions at the probability that the compressed header would leave.
int64_t rate_after_update(const uint32_t (&counts)[2], uint8_t old_prob) {
  uint8_t prob = counts_to_prob(counts[0], counts[1]);
  // The search runs with the weight that update_prob uses, so the estimate follows the choice made
  // for the header. The bits of the update itself are not in the returned rate.
  zq5_prob_diff_update_savings_search(counts, old_prob, prob, kDiffUpdateProb, kUpdateWeight);
  // 600,000 decisions of 8 bits, in units of 1/512 bit, make 2,457,600,000, which is past a signed
  // 32-bit int.
  return int64_t{counts[0]} * cost_zero(prob) + int64_t{counts[1]} * cost_one(prob);
}

template <size_t N>
int64_t rate_after_updates(const uint32_t (&counts)[N][2], const uint8_t (&old_probs)[N]) {
  int64_t rate = 0;
  for (size_t i = 0; i < N; ++i) rate += rate_after_update(counts[i], old_probs[i]);
  return rate;
}

int64_t cost_segmap(const uint32_t (&counts)[kMaxSegments], const ProbabilityContext& fc) {
  uint32_t branch_counts[kMaxSegments - 1][2];
  zq5_tree_probs_from_distribution(zq5_segment_tree, branch_counts, counts);
  return rate_after_updates(branch_counts, fc.segment_tree_probs);
}

bool prediction_pays(const SymbolCounts& counts, const ProbabilityContext& fc) {
  const int64_t predicted_rate = cost_segmap(counts.segment_tree_mispredicted, fc) +
                                 rate_after_updates(counts.segment_pred, fc.segment_pred_probs);
  // On a tie the ids are coded directly.
  return predicted_rate < cost_segmap(counts.segment_tree_total, fc);
}

}  // namespace

void zq5_enable_segmentation(SegmentationParams& seg) {
  seg.enabled = seg.update_map = seg.update_data = true;
}

void zq5_disable_segmentation(SegmentationParams& seg) {
  seg.enabled = seg.update_map = seg.update_data = false;
}

void zq5_set_segment_data(SegmentationParams& seg,
                          const int16_t (&feature_data)[kMaxSegments][kSegFeatures],
                          bool absolute_delta) {
  std::memcpy(seg.feature_data, feature_data, sizeof(seg.feature_data));
  seg.absolute_delta = absolute_delta;
}

void zq5_disable_segfeature(SegmentationParams& seg, int segment, SegFeature feature) {
  // The feature's stored value stays; just its mask bit goes.
  seg.feature_mask[segment] &= ~(1u << feature);
}

void zq5_clear_segdata(SegmentationParams& seg, int segment, SegFeature feature) {
  zq5_set_segdata(seg, segment, feature, 0);
}

void zq5_reset_segment_features(CommonState& cm) {
  zq5_disable_segmentation(cm.seg);
  zq5_clearall_segfeatures(cm.seg);
}

void zq5_choose_segmap_coding_method(CommonState& cm, BlockContext& xd) {
  count_frame_segs(cm, xd);
  cm.seg.temporal_update = !frame_is_past_independent(cm) && prediction_pays(cm.counts, *cm.fc);
}

}  // namespace vek
