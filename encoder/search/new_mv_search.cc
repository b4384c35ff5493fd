/*
 * Finds a vector for one block or sub-block against one reference. Both entry points pack their
 * choices into an MvSearch and hand it to find_new_mv, which runs the full-pel search and then
 * refine_best_mv. The two stages talk through fields of EncoderBlock (best_mv, second_best_mv, the
 * vector window and the cost tables), so searches on one block must run one after another. With
 * reuse_pred_mv, each successful search also leaves its result in pred_mv for later searches to
 * start from.
 */
#include "encoder/search/new_mv_search.h"

#include <algorithm>
#include <climits>

#include "common/inter_pred.h"
#include "encoder/encoder_instance.h"
#include "encoder/search/full_pel_search.h"
#include "encoder/search/joint_search.h"
#include "encoder/search/motion_cost.h"

namespace vek {

namespace {

// A sub-block that starts from its parent's vector looks no further than a few pels.
constexpr int kSubblockReuseFirstStep = 8;

// A candidate vector with a mean error up to this needs only a quarter of the search radius.
constexpr int kGoodCandidateSadPerPixel = 4;

struct MvSearch {
  const InterBlock& inter;
  RefFrame ref;
  int unit;  // Of a sub-block; 0 for a whole block.
  // In eighth pels; find_new_mv rounds it to full pels.
  MotionVector start;
  // A larger step means a shorter reach: the pattern searches begin at scale 10 - first_step, so
  // step 8 begins with offsets of up to 2^2 = 4 pels.
  int first_step;
  int sad_per_bit;
};

// The rate of a vector is counted against this first entry of the reference's list, so the search
// and new_mv_rate must both use it.
MotionVector reference_mv_of(const EncoderBlock& block, RefFrame ref) {
  return block.mode_info_ext->reference_mvs[ref][0];
}

// Whether the sub-pixel search may start from the full-pel vector `mv`.
bool can_refine_from(const EncoderBlock& block, MotionVector mv, MotionVector reference_mv) {
  return window_holds(subpel_window(block, reference_mv), to_eighth_pel(mv));
}

// Takes block.best_mv to sub-pixel precision. The search on upsampled references also refines the
// full-pel runner-up.
void refine_best_mv(const MvSearch& search, const int* cost_list) {
  const InterBlock& inter = search.inter;
  const EncoderInstance& cpi = inter.cpi;
  EncoderBlock& block = inter.block;
  const SubpelSearchParams params = {.reference_mv = reference_mv_of(block, search.ref),
                                     .allow_high_precision = cpi.cm.high_precision_mv,
                                     .error_per_bit = block.error_per_bit,
                                     .metric = &cpi.metric_fns[inter.bsize],
                                     .stop_level = cpi.sf.subpel_stop_level,
                                     .iterations_per_step = cpi.sf.subpel_iterations_per_step,
                                     .cost_list = cost_list,
                                     .mv_joint_cost = block.mv_joint_cost,
                                     .mv_comp_cost = block.mv_comp_cost,
                                     .block_width = block_size_wide[inter.bsize],
                                     .block_height = block_size_high[inter.bsize],
                                     .memo = block.memo};
  // Each call starts from block.best_mv and overwrites it, which is why the runner-up has to be
  // put there before the second call.
  const auto refine = [&] {
    const SubpelSearchResult result =
        refine_to_subpel(cpi, block, search.ref, inter.mi_row, inter.mi_col, search.unit, params);
    block.last_pred_sse[search.ref] = result.sse;
    return result.cost;
  };

  // This must be settled before the first refinement: until then best_mv is still in full pels
  // like the runner-up, and afterwards the two could not be compared.
  const MotionVector runner_up = block.second_best_mv;
  const bool try_runner_up = cpi.sf.upsampled_reference_search && runner_up != kInvalidMv &&
                             runner_up != block.best_mv &&
                             can_refine_from(block, runner_up, params.reference_mv);
  const int first_cost = refine();
  if (!try_runner_up) return;

  const MotionVector first = block.best_mv;
  block.best_mv = runner_up;
  // On a tie the first result stays: with a first cost of 900, the runner-up needs 899 or less.
  if (refine() >= first_cost) block.best_mv = first;
}

MotionVector find_new_mv(const MvSearch& search) {
  const InterBlock& inter = search.inter;
  const EncoderInstance& cpi = inter.cpi;
  EncoderBlock& block = inter.block;
  const MotionVector reference_mv = reference_mv_of(block, search.ref);

  int costs[kCostListSize];
  // With SPM_TREE neither stage gets a cost list.
  int* const cost_list = cpi.sf.subpel_method == SPM_TREE ? nullptr : costs;
  MotionVector start = to_full_pel(search.start);
  // Clearing both keeps refine_best_mv from taking the runner-up of an earlier search for one of
  // this search.
  block.best_mv = block.second_best_mv = kInvalidMv;
  zq5_set_mvcost(block, 0, inter.mi.ref_mv_index);

  // The range set around reference_mv holds for the full-pel search only. The window is put back
  // before the failure test, so that both exits leave the block as it was; otherwise the next
  // search would inherit limits meant for another reference vector.
  const MvWindow window = get_mv_window(block);
  zq5_set_mv_search_range(block, reference_mv);
  const int cost =
      zq5_full_pixel_search(cpi, block, inter.bsize, start, search.first_step, search.sad_per_bit,
                            cost_list, reference_mv, INT_MAX, /*rd_measure=*/true);
  set_mv_window(block, window);
  // On failure pred_mv keeps its former value, as the assignment below is not reached.
  if (cost == INT_MAX) return kInvalidMv;

  refine_best_mv(search, cost_list);
  if (cpi.sf.reuse_pred_mv) block.pred_mv[search.ref] = block.best_mv;
  return block.best_mv;
}

// The search reads the copy of the reference that has the frame's size.
MotionVector find_new_mv_in_scaled_copy(const MvSearch& search, const Yv12Buffer& copy) {
  const InterBlock& inter = search.inter;
  PlaneBlockContext& luma = inter.block.block_ctx.planes[0];
  // A copy, so that the view can be put back after the search. Only the first luma view is
  // exchanged, and find_new_mv returns normally even when it finds nothing, so the view is
  // restored in that case too.
  const PlaneView view = luma.ref_view[0];
  luma.ref_view[0] = block_plane_view(copy, 0, luma, inter.mi_row, inter.mi_col);
  const MotionVector mv = find_new_mv(search);
  luma.ref_view[0] = view;
  return mv;
}

// Averages the step suited to the expected motion with the default one, rounding down: 7 and 4
// give 5. Hidden frames keep the default.
int first_step_for_motion(const EncoderInstance& cpi, int expected_motion) {
  if (!cpi.sf.auto_first_step || !cpi.cm.frame_shown) return cpi.default_first_step;
  return (zq5_init_search_range(expected_motion) + cpi.default_first_step) / 2;
}

// Small blocks and blocks with a good candidate stay close to where they start.
int block_first_step(const InterBlock& inter, RefFrame ref) {
  const EncoderBlock& block = inter.block;
  int step = first_step_for_motion(inter.cpi, static_cast<int>(block.max_candidate_mv[ref]));
  if (!inter.cpi.sf.reuse_pred_mv) return step;

  // Sets a lower bound on the step that grows as blocks shrink. A short side of a quarter of the
  // superblock's differs by 2 in log2, so the step is at least 4; at an eighth it is at least 6.
  const int short_side_log2 =
      std::min(b_width_log2_lookup[inter.bsize], b_height_log2_lookup[inter.bsize]);
  step = std::max(step, 2 * (b_width_log2_lookup[kSuperblockSize] - short_side_log2));
  // The shift divides by the number of pixels and rounds down. For a 16x16 block a SAD of 1279
  // gives 4, which still counts as good, while 1280 gives 5.
  const int sad_per_pixel = block.pred_mv_sad[ref] >> num_pels_log2_lookup[inter.bsize];
  return sad_per_pixel <= kGoodCandidateSadPerPixel ? step + 2 : step;
}

// Whether another reference predicts more than eight times as well without any search.
bool reference_is_outclassed(const InterBlock& inter, RefFrame ref) {
  const EncoderInstance& cpi = inter.cpi;
  if (!cpi.sf.reuse_pred_mv || cpi.config.resize_mode == RESIZE_ADAPTIVE || !cpi.cm.frame_shown) {
    return false;
  }
  const int* sad = inter.block.pred_mv_sad;
  // The shift binds tighter than the comparison. If the best SAD is 1000, a reference with 8007 is
  // still searched and one with 8008 is not. The best reference itself can never be dropped.
  return sad[ref] >> 3 > std::min({sad[RF_LAST], sad[RF_GOLDEN], sad[RF_ALTREF]});
}

}  // namespace

MotionVector search_block_mv(const InterBlock& inter, RefFrame ref) {
  EncoderBlock& block = inter.block;
  if (reference_is_outclassed(inter, ref)) {
    // No search will set this entry, so it is zeroed rather than left with the vector of some
    // other block.
    block.pred_mv[ref] = {};
    return kInvalidMv;
  }

  const MotionVector* list = block.mode_info_ext->reference_mvs[ref];
  // best_mv_candidate indexes this array, so its order must match the order in which the
  // candidates were ranked: the two list entries, then the predicted vector.
  const MotionVector ranked[] = {list[0], list[1], block.pred_mv[ref]};
  const MvSearch search = {.inter = inter,
                           .ref = ref,
                           .unit = 0,
                           .start = ranked[block.best_mv_candidate[ref]],
                           .first_step = block_first_step(inter, ref),
                           .sad_per_bit = block.sad_per_bit16};
  const Yv12Buffer* scaled_copy = zq5_get_scaled_ref_frame(inter.cpi, ref);
  // Without a scaled copy the search reads the view that is already in place.
  return scaled_copy ? find_new_mv_in_scaled_copy(search, *scaled_copy) : find_new_mv(search);
}

MotionVector search_subblock_mv(const InterBlock& inter, RefFrame ref, int unit,
                                int expected_motion) {
  const EncoderBlock& block = inter.block;
  MvSearch search = {.inter = inter,
                     .ref = ref,
                     .unit = unit,
                     .start = reference_mv_of(block, ref),
                     .first_step = first_step_for_motion(inter.cpi, expected_motion),
                     .sad_per_bit = block.sad_per_bit4};
  // The start is whatever pred_mv holds now, and find_new_mv then writes the sub-block's own
  // result to the same entry.
  if (inter.cpi.sf.reuse_pred_mv) {
    search.start = block.pred_mv[ref];
    search.first_step = std::max(search.first_step, kSubblockReuseFirstStep);
  }
  return find_new_mv(search);
}

int new_mv_rate(const InterBlock& inter, int index, MotionVector mv, int weight) {
  EncoderBlock& block = inter.block;
  // Must come first: the cost tables passed below are read from the block, and they have to be
  // those for this `index`.
  zq5_set_mvcost(block, index, inter.mi.ref_mv_index);
  return zq5_mv_bit_cost(mv, reference_mv_of(block, inter.mi.ref_frames[index]),
                         block.mv_joint_cost, block.mv_comp_cost, weight);
}

}  // namespace vek
