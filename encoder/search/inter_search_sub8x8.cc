// The mode decision of blocks below 8x8 in inter frames: a choice among references, for each of
// which the sub-blocks choose their own modes.
#include <algorithm>
#include <climits>
#include <optional>

#include "common/inter_pred.h"
#include "encoder/encoder_instance.h"
#include "encoder/search/active_area.h"
#include "encoder/search/inter_candidates.h"
#include "encoder/search/inter_search.h"
#include "encoder/search/intra_search.h"
#include "encoder/search/mode_order.h"
#include "encoder/search/subblock_search.h"

namespace vek {

namespace {

// Entries below this index use a single reference or intra, and the loop in try_candidates narrows
// the reference mask when it gets here. The assertion checks only the boundary itself, entries 2
// and 3, so a reordered table that moves it fails to compile.
constexpr int kFirstCompoundEntry = 3;
static_assert(!is_compound(zq5_ref_order[kFirstCompoundEntry - 1]) &&
              is_compound(zq5_ref_order[kFirstCompoundEntry]));

// A measured candidate, with all of its rates.
struct PricedCandidate {
  RdCost rd;
  int64_t chroma_cost;  // The part of the cost that is chroma's.
  bool skip;
};

// State of one block's search. The inter block and the cache are held by reference and change with
// each candidate, even through a const Sub8x8Search, so a winner has to be copied out of the mode
// info before the next candidate is loaded.
struct Sub8x8Search {
  InterBlock& inter;
  SubBlockCache& cache;
  const int* thresholds;  // By entry, as are the factors.
  const int* threshold_factors;
  bool on_letterbox_edge;  // There thresholds do not apply.
  InterpFilterKind parent_filter;

  // The winner so far. Until there is one, its cost is the caller's budget and it reads as intra.
  int best_entry = -1;
  PricedCandidate best{};
  BlockModeInfo best_mi{};

  // Shrinks with each new winner, so later candidates face a tighter limit.
  int64_t budget() const { return best.rd.cost; }
  // What luma may cost if chroma costs the same as the winner's. With a best cost of 1000, of
  // which 200 is chroma, luma gets 800. Before there is a winner the chroma part is 0 and this
  // equals the full budget.
  int64_t luma_budget() const { return best.rd.cost - best.chroma_cost; }
};

// ---- Which candidates are tried ----

bool threshold_rules_out(const Sub8x8Search& search, int entry) {
  // The factor counts in 32nds: a threshold of 6400 with factor 48 gives 6400 * 48 >> 5 = 9600,
  // and the entry is dropped if the budget is below that. The 64-bit type keeps the product from
  // overflowing int. INT_MAX turns an entry off whatever its factor.
  const int64_t threshold = search.thresholds[entry];
  return threshold == INT_MAX || threshold * search.threshold_factors[entry] >> 5 > search.budget();
}

// The test against RF_INTRA comes first because intra or an absent second reference has no slot in
// frame_references.
bool has_scaled_reference(const CommonState& cm, const RefPair& refs) {
  return std::any_of(refs, refs + 2, [&](RefFrame ref) {
    return ref > RF_INTRA && is_scaled(cm.frame_references[ref - RF_LAST].scale);
  });
}

// The answer depends on the search so far, through the mask, the budget and the best mode, so it
// must be asked just before each entry is tried.
bool is_pruned(const Sub8x8Search& search, int entry) {
  const InterBlock& inter = search.inter;
  const EncoderInstance& cpi = inter.cpi;
  const RefPair& refs = zq5_ref_order[entry];
  if (inter.ref_mask.covers(refs)) return true;
  if (!search.on_letterbox_edge && threshold_rules_out(search, entry)) return true;

  if (is_compound(refs)) {
    if (!compound_pair_is_usable(inter, refs)) return true;
    // With no winner yet the best mode reads as intra, so this flag drops compound pairs then too.
    if (cpi.sf.mode_skip_flags & kSkipCompoundWhenIntraBest && !is_inter_block(search.best_mi)) {
      return true;
    }
  }
  if (has_scaled_reference(cpi.cm, refs)) return true;

  // A segment tied to a reference returns here and never reaches the overlay rule below, which
  // would otherwise reject its one permitted reference and leave the block without a candidate.
  if (segfeature_active(cpi.cm.seg, inter.mi.segment, SEGF_REF_FRAME)) {
    return get_segdata(cpi.cm.seg, inter.mi.segment, SEGF_REF_FRAME) != refs[0];
  }
  // The overlay of an unfiltered alt-ref is served by whole blocks.
  return cpi.rc.source_is_altref && cpi.config.arnr_max_frames == 0;
}

// ---- Measuring a candidate ----

void load_candidate(InterBlock& inter, const RefPair& refs) {
  BlockModeInfo& mi = inter.mi;
  mi.ref_frames[0] = refs[0];
  mi.ref_frames[1] = refs[1];
  mi.ref_mv_index = 0;
  mi.chroma_mode = PM_DC;
  mi.transform_size = TXS_4X4;
  mi.transform_type = TXT_DCT_DCT;
  mi.filter_kind = default_filter(inter.cpi.cm);
  mi.motion_vectors[0] = mi.motion_vectors[1] = {};
  select_references(inter);

  // The pair's stack gives new vectors their probability context.
  if (is_compound(refs)) set_up_compound_pair(inter, refs);
}

// `rate` holds everything but the references.
PricedCandidate add_reference_rate(const InterBlock& inter, int rate, int64_t distortion,
                                   int64_t chroma_cost, bool skip) {
  // The cost is computed once from the complete rate, so rate, distortion and cost in the result
  // agree.
  rate += reference_rate(inter.cpi.cm, inter.ref_rates, inter.mi.ref_frames);
  return {{rate, distortion, rd_cost(inter.block, rate, distortion)}, chroma_cost, skip};
}

std::optional<PricedCandidate> measure_intra(const Sub8x8Search& search) {
  const InterBlock& inter = search.inter;
  const EncoderInstance& cpi = inter.cpi;
  const IntraChoice luma = rd_pick_intra_sub_8x8_y_mode(cpi, inter.block, search.budget());
  // Luma alone has used up the budget, so the chroma search is spared.
  if (luma.cost >= search.budget()) return std::nullopt;
  const IntraChoice chroma = rd_pick_intra_chroma_mode(cpi, inter.block, BSZ_8X8, TXS_4X4);

  const int penalty =
      zq5_get_intra_cost_penalty(cpi.cm.base_qindex, cpi.cm.y_dc_delta_q, cpi.cm.bit_depth);
  return add_reference_rate(inter, luma.rate + chroma.rate + penalty + inter.skip_rates.coded,
                            luma.distortion + chroma.distortion,
                            rd_cost(inter.block, chroma.token_rate, chroma.distortion), false);
}

// The one filter to try; FILT_SWITCHABLE if all are to be tried.
InterpFilterKind assigned_filter(const Sub8x8Search& search) {
  const EncoderInstance& cpi = search.inter.cpi;
  const InterpFilterKind frame_filter = cpi.cm.frame_filter_kind;
  // Bilinear is not among the filters choose_filter_and_modes loops over, so it has to be settled
  // here.
  if (frame_filter == FILT_BILINEAR) return frame_filter;

  InterpFilterKind filter = FILT_SWITCHABLE;
  if (search.inter.block.source_variance < cpi.sf.filter_search_var_thresh) {
    filter = FILT_REGULAR;
  } else if (cpi.sf.predict_interp_filter == 1) {
    filter = search.parent_filter;
  } else if (cpi.sf.predict_interp_filter == 2) {
    filter = search.parent_filter == FILT_SWITCHABLE ? FILT_REGULAR : search.parent_filter;
  }
  // A fixed frame filter replaces an assigned one: regular chosen for low variance becomes smooth
  // in a smooth frame. If nothing was assigned, the result stays FILT_SWITCHABLE even then, and
  // the caller's loop keeps only the trial that matches the frame.
  return filter == FILT_SWITCHABLE || frame_filter == FILT_SWITCHABLE ? filter : frame_filter;
}

SubBlockRd search_with_filter(const Sub8x8Search& search, InterpFilterKind filter, int attempt) {
  InterBlock& inter = search.inter;
  inter.mi.filter_kind = filter;
  // Indexed by the first reference, so a compound pair shares the threshold of that reference's
  // single entry.
  const int mv_threshold = search.thresholds[inter.mi.ref_frames[0] - RF_LAST];
  return rd_pick_best_sub8x8_mode(inter, search.cache, attempt, mv_threshold, search.luma_budget());
}

// Leaves the filter and the sub-block modes in the mode info.
SubBlockRd choose_filter_and_modes(const Sub8x8Search& search) {
  const InterpFilterKind assigned = assigned_filter(search);
  if (assigned != FILT_SWITCHABLE) return search_with_filter(search, assigned, 0);

  InterBlock& inter = search.inter;
  const InterpFilterKind frame_filter = inter.cpi.cm.frame_filter_kind;
  int64_t best_cost = INT64_MAX;
  SubBlockRd best{};
  BlockModeInfo best_mi{};
  for (const InterpFilterKind filter : {FILT_REGULAR, FILT_SMOOTH, FILT_SHARP}) {
    const SubBlockRd trial = search_with_filter(search, filter, /*attempt=*/filter);
    // A failed trial must be left out before the filter rate is added, or the sum would overflow.
    if (trial.cost == INT64_MAX) continue;
    if (frame_filter != FILT_SWITCHABLE && filter != frame_filter) continue;

    const int filter_rate = zq5_get_switchable_rate(inter.cpi, inter.block.block_ctx);
    // The filter rate only ranks the trials. It is not put into the returned rate, because
    // measure_inter adds it for the filter finally chosen.
    const int64_t cost = trial.cost + rd_cost(inter.block, filter_rate, 0);
    if (cost < best_cost) {
      best_cost = cost;
      best = trial;
      best_mi = inter.mi;
    }
  }

  // The failed searches have moved the cached vectors on, so one more may yet succeed.
  if (best_cost == INT64_MAX) return search_with_filter(search, default_filter(inter.cpi.cm), 0);
  // The mode info still holds the last filter tried, so the winner's vectors and modes are put
  // back before chroma is predicted from them.
  inter.mi = best_mi;
  return best;
}

std::optional<PricedCandidate> measure_inter(const Sub8x8Search& search) {
  const InterBlock& inter = search.inter;
  const EncoderInstance& cpi = inter.cpi;
  EncoderBlock& block = inter.block;
  const BlockContext& xd = block.block_ctx;
  const bool lossless = xd.segment_lossless[inter.mi.segment];

  const SubBlockRd luma = choose_filter_and_modes(search);
  if (luma.cost == INT64_MAX) return std::nullopt;
  const int type_rate = lossless ? 0 : cpi.rates.inter_transform_type_rates[TXS_4X4][TXT_DCT_DCT];
  // Side rate is what remains to be paid when the residual is skipped. With a total of 900, of
  // which 600 is luma coefficients, and a filter rate of 40, it is 340. The transform type goes
  // with the coefficients and is dropped on a skip.
  const int side_rate = luma.rate - luma.luma_rate + zq5_get_switchable_rate(cpi, xd);
  const int luma_rate = luma.luma_rate + type_rate;

  // The cheaper of coding the luma residual and dropping it, before chroma, reference and skip
  // flag are counted. Whatever is left of the budget is the limit for chroma.
  const int64_t spent = std::min(rd_cost(block, side_rate + luma_rate, luma.distortion),
                                 rd_cost(block, 0, luma.residual_energy));
  if (spent >= search.budget()) return std::nullopt;
  zq5_build_inter_predictors_sbuv(xd, inter.mi_row, inter.mi_col, BSZ_8X8);
  const ResidualRd chroma = super_block_uvrd(cpi, block, BSZ_8X8, search.budget() - spent);
  if (chroma.rate == INT_MAX) return std::nullopt;

  const int token_rate = luma_rate + chroma.rate;
  const int64_t distortion = luma.distortion + chroma.distortion;
  const int64_t energy = luma.residual_energy + chroma.residual_energy;
  // Both choices pay the side rate, so it is left out of the comparison. If coding the residual
  // costs 700 and its energy alone costs 650, the block is skipped and the energy becomes its
  // distortion. Lossless blocks never skip.
  if (lossless || rd_cost(block, token_rate, distortion) < rd_cost(block, 0, energy)) {
    return add_reference_rate(inter, side_rate + token_rate + inter.skip_rates.coded, distortion,
                              rd_cost(block, chroma.rate, chroma.distortion), /*skip=*/false);
  }
  return add_reference_rate(inter, side_rate + inter.skip_rates.skipped, energy,
                            rd_cost(block, 0, chroma.distortion), /*skip=*/true);
}

void try_candidates(Sub8x8Search& search) {
  InterBlock& inter = search.inter;
  const EncoderInstance& cpi = inter.cpi;
  for (int entry = 0; entry < kSub8x8Candidates; ++entry) {
    // Runs once, when the single references have been tried, and narrows the mask to the winner's
    // reference for the compound entries. An intra winner, or none, leaves the mask as it was.
    if (entry == kFirstCompoundEntry && cpi.sf.ref_narrowing_start < kModeCandidates &&
        is_inter_block(search.best_mi)) {
      inter.ref_mask.narrow_to(search.best_mi.ref_frames[0]);
    }
    if (is_pruned(search, entry)) continue;

    const RefPair& refs = zq5_ref_order[entry];
    load_candidate(inter, refs);
    const std::optional<PricedCandidate> candidate =
        refs[0] == RF_INTRA ? measure_intra(search) : measure_inter(search);
    if (!candidate) continue;

    // Recorded before the comparison, so that losing candidates and those the frame's reference
    // mode excludes still count in reference_mode_gains.
    record_reference_mode_costs(inter, candidate->rd);
    if (candidate->rd.cost < search.budget() && !excluded_by_reference_mode(cpi.cm, refs)) {
      search.best_entry = entry;
      search.best = *candidate;
      search.best_mi = inter.mi;
    }
  }
}

}  // namespace

RdCost zq5_rd_pick_inter_mode_sub8x8(const EncoderInstance& cpi, TileEncodeData& tile,
                                     EncoderBlock& block, int mi_row, int mi_col, BlockSize bsize,
                                     BlockChoiceContext& choice, int64_t budget) {
  InterBlock inter = {cpi, block, mode_info_of(block), bsize, mi_row, mi_col};
  set_up_inter_block(inter);

  SubBlockCache cache;
  // No new vector has been searched yet for any sub-block and reference. The cache then lives
  // through all candidates and filter attempts of this block.
  for (auto& mvs : cache.new_mvs) std::fill_n(mvs, kRefFrames, kInvalidMv);
  Sub8x8Search search = {
      .inter = inter,
      .cache = cache,
      .thresholds = cpi.rd.block_thresholds[inter.mi.segment][bsize],
      .threshold_factors = tile.mode_threshold_factor[bsize],
      .on_letterbox_edge = zq5_internal_image_edge(cpi) && zq5_active_edge_sb(cpi, mi_row, mi_col),
      .parent_filter = choice.pred_interp_filter};
  // The caller's budget stands in as the cost to beat. A candidate must be strictly cheaper, so an
  // equal cost does not win.
  search.best.rd.cost = budget;
  try_candidates(search);
  // On failure the threshold factors and `choice` stay untouched, but the mode info may hold a
  // losing candidate.
  if (search.best_entry < 0) return kNoRdCost;

  zq5_update_rd_thresh_fact(tile.mode_threshold_factor, cpi.sf.rd_thresh_adapt_level, bsize,
                            search.best_entry);
  // Must come before the context is stored, since later candidates may have overwritten the
  // winner's mode info.
  inter.mi = search.best_mi;
  block.skip_residual = search.best.skip;
  store_coding_context(block, choice, search.best_entry,
                       reference_mode_gains(inter, search.best.rd.cost), /*all_zero=*/false);
  return search.best.rd;
}

}  // namespace vek
