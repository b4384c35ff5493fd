/*
 * Improves the two vectors of a compound block by turns: one side's prediction is held fixed while
 * the other side's vector is searched against it, first in full pels and then below. A turn that
 * brings no gain ends the search, and the rate of the final pair is returned. The searches work
 * through state in the block, namely its first reference view, search window, best vector and
 * vector cost tables, so each step sets up what it needs and puts the view and window back.
 */
#include "encoder/search/joint_search.h"

#include <climits>

#include "common/inter_pred.h"
#include "encoder/encoder_instance.h"
#include "encoder/search/full_pel_search.h"
#include "encoder/search/motion_cost.h"
#include "encoder/search/rd.h"
#include "vek_dsp/variance.h"

namespace vek {

namespace {

// At most two turns for each side.
constexpr int kJointIterations = 4;
constexpr int kJointFullPelMoves = 3;

// Null when the reference has no upsampled copy that matches the frame's size.
const Yv12Buffer* upsampled_copy(const EncoderInstance& cpi, RefFrame ref) {
  const int index = cpi.upsampled_ref_index[slot_of(cpi, ref)];
  if (index < 0) return nullptr;
  const Yv12Buffer& copy = cpi.upsampled_refs[index].frame;
  // A reference of another size would put the block at the wrong place in the copy.
  const bool matches = copy.luma_crop_width == kUpsampleFactor * cpi.cm.width &&
                       copy.luma_crop_height == kUpsampleFactor * cpi.cm.height;
  return matches ? &copy : nullptr;
}

// One of the two references of a compound block.
struct JointSide {
  RefFrame ref;
  MotionVector reference_mv;
  PlaneView view;  // Of its luma, at the frame's scale.
  // Compared only with later turns of the same side. INT_MAX lets the first turn win unless its
  // search finds nothing.
  int best_cost = INT_MAX;
};

struct JointSearch {
  const EncoderInstance& cpi;
  EncoderBlock& block;
  BlockSize bsize;
  int mi_row;
  int mi_col;
  int subblock;
};

// Prefers the reference's scaled copy, so that both views can be read without scaling. It reads
// the block's own views, so both sides must be made before the search starts to replace the first
// one.
JointSide make_side(const JointSearch& search, int index) {
  const PlaneBlockContext& luma = search.block.block_ctx.planes[0];
  const RefFrame ref = mode_info_of(search.block).ref_frames[index];
  const Yv12Buffer* scaled = zq5_get_scaled_ref_frame(search.cpi, ref);
  return {ref, search.block.mode_info_ext->reference_mvs[ref][0],
          scaled ? block_plane_view(*scaled, 0, luma, search.mi_row, search.mi_col)
                 : luma.ref_view[index]};
}

// Looks near `start` for the vector of `side` that best complements `other_prediction`. Leaves it
// in block.best_mv and returns its cost.
int search_side(const JointSearch& search, const JointSide& side, MotionVector start,
                const uint8_t* other_prediction, Fingerprint other_identity) {
  const EncoderInstance& cpi = search.cpi;
  EncoderBlock& block = search.block;
  const BlockMetricFns& metric = cpi.metric_fns[search.bsize];

  // The next call changes the window to suit this side's reference vector, so the old one is kept
  // for the other side and for later searches.
  const MvWindow window = get_mv_window(block);
  zq5_set_mv_search_range(block, side.reference_mv);
  // Both the start and the result of the full-pel search, which then passes its result on to the
  // sub-pixel search.
  block.best_mv = to_full_pel(start);
  int cost = zq5_refining_search_8p_c(block, block.sad_per_bit16, kJointFullPelMoves, metric,
                                      side.reference_mv, other_prediction);
  if (cost != INT_MAX) {
    // Measures the winner again, since the full-pel search ranks by SAD and its cost is in another
    // unit than a variance.
    cost = zq5_get_mvpred_av_var(block, block.best_mv, side.reference_mv, other_prediction, metric,
                                 true);
  }
  // Comes before the early return, so the window is restored when nothing was found too.
  set_mv_window(block, window);
  if (cost == INT_MAX) return cost;

  const SubpelSearchParams params = {.reference_mv = side.reference_mv,
                                     .allow_high_precision = cpi.cm.high_precision_mv,
                                     .error_per_bit = block.error_per_bit,
                                     .metric = &metric,
                                     .stop_level = 0,
                                     .iterations_per_step = cpi.sf.subpel_iterations_per_step,
                                     .mv_joint_cost = block.mv_joint_cost,
                                     .mv_comp_cost = block.mv_comp_cost,
                                     .second_prediction = other_prediction,
                                     .block_width = block_size_wide[search.bsize],
                                     .block_height = block_size_high[search.bsize],
                                     .memo = block.memo,
                                     .second_identity = other_identity};
  return refine_to_subpel(cpi, block, side.ref, search.mi_row, search.mi_col, search.subblock,
                          params)
      .cost;
}

}  // namespace

int joint_motion_search(const EncoderInstance& cpi, EncoderBlock& block, BlockSize bsize,
                        MotionVector (&frame_mvs)[kRefFrames], int mi_row, int mi_col,
                        const MotionVector (&single_new_mvs)[kRefFrames], int subblock) {
  const JointSearch search{cpi, block, bsize, mi_row, mi_col, bsize < BSZ_8X8 ? subblock : 0};
  const BlockModeInfo& mi = mode_info_of(block);
  const int width = block_size_wide[bsize];
  JointSide sides[2] = {make_side(search, 0), make_side(search, 1)};
  // Both entries are needed before the first turn, which already predicts from the second side's
  // vector. They are indexed by reference, so the two references must differ.
  for (const JointSide& side : sides) frame_mvs[side.ref] = single_new_mvs[side.ref];

  // Both views are at the frame's size, so the predictor is given equal sizes and does not scale.
  RefScale unit_scale;
  zq5_setup_scale_factors_for_frame(unit_scale, cpi.cm.width, cpi.cm.height, cpi.cm.width,
                                    cpi.cm.height);

  // The searches read the first view, so the two sides take turns in it.
  PlaneView& searched_view = block.block_ctx.planes[0].ref_view[0];
  const PlaneView saved_view = searched_view;
  for (int iteration = 0; iteration < kJointIterations; ++iteration) {
    const int index = iteration % 2;
    JointSide& side = sides[index];
    const JointSide& held = sides[1 - index];

    alignas(32) uint8_t held_prediction[kSuperblockPixels * kSuperblockPixels];
    zq5_build_inter_predictor(held.view.buf, held.view.stride, held_prediction, width,
                              frame_mvs[held.ref], unit_scale, width, block_size_high[bsize], 0,
                              mi.filter_kind, MVP_EIGHTH_PEL, mi_col * kMiSize, mi_row * kMiSize);
    // The buffer is filled anew each turn, so its address cannot tell one prediction from another.
    // The identity is made from what does vary: the reference, the filter and the vector.
    Fingerprint held_identity;
    held_identity.add(address_bits(held.view.buf), mi.filter_kind);
    held_identity.add(frame_mvs[held.ref].row, frame_mvs[held.ref].col);

    searched_view = side.view;
    zq5_set_mvcost(block, index, mi.ref_mv_index);
    const int cost = search_side(search, side, frame_mvs[side.ref], held_prediction, held_identity);
    // Stops instead of passing to the other side, which would face the same held vector as before.
    // With costs 900, 850, 880 and 850, the third turn improves the first side and the fourth, a
    // mere tie, ends the loop with its vector dropped.
    if (cost >= side.best_cost) break;
    side.best_cost = cost;
    frame_mvs[side.ref] = block.best_mv;
  }
  searched_view = saved_view;

  int rate = 0;
  for (int index = 0; index < 2; ++index) {
    // The loop leaves the tables of whichever side was searched last, so each side's are set again
    // before its rate is read.
    zq5_set_mvcost(block, index, mi.ref_mv_index);
    rate += zq5_mv_bit_cost(frame_mvs[sides[index].ref], sides[index].reference_mv,
                            block.mv_joint_cost, block.mv_comp_cost, kMvCostWeight);
  }
  return rate;
}

SubpelSearchResult refine_to_subpel(const EncoderInstance& cpi, EncoderBlock& block, RefFrame ref,
                                    int mi_row, int mi_col, int subblock,
                                    SubpelSearchParams params) {
  const Yv12Buffer* copy = cpi.sf.upsampled_reference_search ? upsampled_copy(cpi, ref) : nullptr;
  // Tells the search how to step through the view. The parameters are a copy, so the caller's are
  // unchanged.
  params.upsampled_reference = copy != nullptr;
  if (!copy) return cpi.subpel_search(block, params);

  PlaneBlockContext& luma = block.block_ctx.planes[0];
  PlaneView& view = luma.ref_view[0];
  const PlaneView saved_view = view;
  // The copy is larger by the factor in both directions, so the block's position grows with it.
  view = block_plane_view(*copy, 0, luma, kUpsampleFactor * mi_row, kUpsampleFactor * mi_col);
  // Scaling the whole offset scales both parts: 4 rows and 4 columns, or 4 * stride + 4, become 4
  // * factor rows and 4 * factor columns at the copy's stride.
  view.buf += kUpsampleFactor * zq5_raster_block_offset(BSZ_8X8, subblock, view.stride);
  const SubpelSearchResult result = cpi.subpel_search(block, params);
  // Callers go on to use this view at the frame's scale.
  view = saved_view;
  return result;
}

}  // namespace vek
