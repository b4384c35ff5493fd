/*
 * Finds a 16x16 motion vector with a whole-pel hexagon search that a subpel search then refines.
 * The block must first be prepared, then aimed at each macroblock, and have its window set by the
 * caller. Results stay in the block, so one block serves one search at a time.
 */
#include "encoder/macroblock_search.h"

#include <algorithm>

#include "common/inter_pred.h"

namespace vek {

void prepare_macroblock_search(EncoderInstance& cpi) {
  prepare_macroblock_search(cpi, cpi.td.block);
}

void prepare_macroblock_search(EncoderInstance& cpi, EncoderBlock& block) {
  // Cleared first, because zq5_init_plane_quantizers adds it to the frame's q index when delta q
  // is present.
  block.block_ctx.delta_qindex = 0;
  zq5_init_plane_quantizers(cpi, block, 0);
  block.mv_joint_cost = block.mv_joint_sad_cost = block.mv_joint_cost_ctx[0];
  block.mv_comp_cost = block.mv_sad_cost = block.mv_cost_stack[0];
}

void aim_macroblock_search(EncoderBlock& block, const Yv12Buffer& source,
                           const Yv12Buffer& reference, int mb_row, int mb_col) {
  // Only luma views are set; the chroma planes keep their former ones.
  PlaneBlockContext& luma = block.block_ctx.planes[VEK_PLANE_Y];
  block.planes[VEK_PLANE_Y].source =
      block_plane_view(source, VEK_PLANE_Y, luma, 2 * mb_row, 2 * mb_col);
  luma.ref_view[0] = block_plane_view(reference, VEK_PLANE_Y, luma, 2 * mb_row, 2 * mb_col);
}

int search_macroblock(EncoderInstance& cpi, MotionVector centre, int sad_per_bit) {
  return search_macroblock(cpi, cpi.td.block, centre, sad_per_bit);
}

int search_macroblock(const EncoderInstance& cpi, EncoderBlock& block, MotionVector centre,
                      int sad_per_bit) {
  constexpr int kLastFirstStep = 9;
  const SpeedFeatures& sf = cpi.sf;
  const BlockMetricFns& metric = cpi.metric_fns[BSZ_16X16];

  int costs[kCostListSize];
  // The hexagon search gets the same list that the subpel search receives; the tree method goes
  // without.
  int* const cost_list = sf.subpel_method == SPM_TREE ? nullptr : costs;
  // Eighth pels become whole pels, rounded down: -13 gives -2, not -1.
  MotionVector start = make_mv(centre.row >> 3, centre.col >> 3);
  zq5_hex_search(block, start, std::min(sf.reduce_first_step, kLastFirstStep), sad_per_bit, true,
                 cost_list, metric, false, centre);

  const SubpelSearchParams params = {.reference_mv = centre,
                                     .allow_high_precision = cpi.cm.high_precision_mv,
                                     .error_per_bit = block.error_per_bit,
                                     .metric = &metric,
                                     .iterations_per_step = sf.subpel_iterations_per_step,
                                     .cost_list = cost_list};
  return cpi.subpel_search(block, params).cost;
}

}  // namespace vek
