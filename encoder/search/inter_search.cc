#include "encoder/search/inter_search.h"

#include <algorithm>
#include <climits>

#include "common/mv_candidates.h"
#include "common/neighbor_contexts.h"
#include "encoder/encoder_instance.h"
#include "encoder/search/inter_candidates.h"
#include "encoder/search/inter_mode_rd.h"
#include "encoder/search/intra_search.h"
#include "encoder/search/mode_order.h"
#include "encoder/search/new_mv_search.h"
#include "encoder/search/residual.h"

namespace vek {

namespace {

// Landmarks of zq5_mode_order.
constexpr int kFirstSortedEntry = 4;     // The entries before it are always visited first.
constexpr int kFirstThresholdEntry = 7;  // The entries before it have no threshold.
constexpr int kDcEntry = 3;
static_assert(zq5_mode_order[kDcEntry].mode == PM_DC);
constexpr int kZeroMvLastEntry = 10;
static_assert(zq5_mode_order[kZeroMvLastEntry].mode == PM_ZERO_MV &&
              zq5_mode_order[kZeroMvLastEntry].refs[0] == RF_LAST);

constexpr unsigned kLowSourceVariance = 64;

constexpr unsigned mode_bit(PredictionMode mode) { return 1u << mode; }
constexpr unsigned kUnsearchedMvModes =
    mode_bit(PM_NEAREST_MV) | mode_bit(PM_NEAR_MV) | mode_bit(PM_ZERO_MV);
constexpr unsigned kAllInterModes = kUnsearchedMvModes | mode_bit(PM_NEW_MV);

// A candidate with all of its rates.
struct PricedMode {
  RdCost rd;
  int residual_rate;  // Of the skip flag and whatever follows from it.
  bool skip;          // The residual is dropped although it has coefficients.
  bool all_zero;
};

struct ModeSearch {
  InterBlock& inter;
  TileEncodeData& tile;

  unsigned mode_masks[kRefFrames]{};  // By first reference: a mode_bit for each mode not to try.
  SingleNewMvs newmv_by_ref{};
  SingleFilters filter_by_mode_ref{};
  IntraChoice chroma_intra_cache[kSquareTxSizes]{};  // By chroma transform size.
  bool chroma_is_chosen[kSquareTxSizes]{};

  // The winner so far. Until there is one, its cost is the caller's budget.
  int best_entry = -1;
  PricedMode best{};
  BlockModeInfo best_mi{};
  unsigned best_pred_sse = UINT_MAX;  // Of the last inter candidate that led.

  int64_t best_intra_cost = INT64_MAX;
  PredictionMode best_intra_mode = PM_DC;

  bool has_winner() const { return best_entry >= 0; }
  int64_t budget() const { return best.rd.cost; }
};

bool is_lossless(const InterBlock& inter) {
  return inter.block.block_ctx.segment_lossless[inter.mi.segment];
}

void forget_prediction_errors(EncoderBlock& block) {
  std::fill_n(block.last_pred_sse, kRefFrames, INT_MAX);
  for (const RefFrame ref : kInterReferences) block.pred_mv_sad[ref] = INT_MAX;
}

// ---- Which candidates are tried ----

// Where a reference's candidate vectors do four times worse than another's, only a search can help.
void mask_poor_candidate_vectors(ModeSearch& search) {
  const int* sad = search.inter.block.pred_mv_sad;
  const int least_sad = std::min({sad[RF_LAST], sad[RF_GOLDEN], sad[RF_ALTREF]});
  for (const RefFrame ref : kInterReferences) {
    if (least_sad < sad[ref] >> 2) search.mode_masks[ref] |= kUnsearchedMvModes;
  }
}

// An overlay frame shows the picture from which the alt-ref was made.
void mask_for_overlay(ModeSearch& search) {
  InterBlock& inter = search.inter;
  const EncoderInstance& cpi = inter.cpi;
  unsigned& altref_modes = search.mode_masks[RF_ALTREF];

  // An unfiltered alt-ref is that very picture, so nothing has moved.
  if (cpi.config.arnr_max_frames == 0 &&
      !segfeature_active(cpi.cm.seg, inter.mi.segment, SEGF_REF_FRAME)) {
    inter.ref_mask.add(RF_LAST);
    inter.ref_mask.add(RF_GOLDEN);
    altref_modes = ~kUnsearchedMvModes;
    for (const PredictionMode mode : {PM_NEAREST_MV, PM_NEAR_MV}) {
      if (!is_zero_mv(inter.candidate_mvs[mode][RF_ALTREF])) altref_modes |= mode_bit(mode);
    }
  }
  if (cpi.sf.altref_focused_search) {
    for (const RefFrame ref : {RF_INTRA, RF_LAST, RF_GOLDEN}) inter.ref_mask.add(ref);
    altref_modes = 0;
  }
}

void mask_distant_references(ModeSearch& search) {
  const EncoderInstance& cpi = search.inter.cpi;
  const auto mask_if_twice_as_bad = [&](RefFrame ref, RefFrame rival) {
    const int* sad = search.inter.block.pred_mv_sad;
    if (sad[ref] > 2 * int64_t{sad[rival]}) search.mode_masks[ref] |= kAllInterModes;
  };

  if (cpi.sf.altref_focused_search && !cpi.cm.frame_shown) {
    mask_if_twice_as_bad(RF_ALTREF, RF_GOLDEN);
  }
  if (cpi.sf.adaptive_mode_pruning && cpi.cm.frame_shown && !cpi.rc.source_is_altref &&
      cpi.rc.frames_since_golden >= 3) {
    mask_if_twice_as_bad(RF_GOLDEN, RF_LAST);
  }
}

void build_masks(ModeSearch& search) {
  InterBlock& inter = search.inter;
  const EncoderInstance& cpi = inter.cpi;
  mask_poor_candidate_vectors(search);

  // A segment's reference is not coded, so no other can be.
  if (segfeature_active(cpi.cm.seg, inter.mi.segment, SEGF_REF_FRAME)) {
    for (const RefFrame ref : {RF_INTRA, RF_LAST, RF_GOLDEN, RF_ALTREF}) {
      if (ref != get_segdata(cpi.cm.seg, inter.mi.segment, SEGF_REF_FRAME)) inter.ref_mask.add(ref);
    }
  }
  if (cpi.rc.source_is_altref && !inter.ref_mask.covers({RF_ALTREF, RF_NONE})) {
    mask_for_overlay(search);
  }
  mask_distant_references(search);

  if (inter.bsize > cpi.sf.max_intra_block_size) inter.ref_mask.add(RF_INTRA);
  search.mode_masks[RF_INTRA] = ~cpi.sf.luma_intra_mode_mask[max_txsize_lookup[inter.bsize]];
}

void narrow_to_winning_reference(ModeSearch& search) {
  if (!search.has_winner() || !is_inter_block(search.best_mi)) return;
  ReferenceMask& mask = search.inter.ref_mask;
  mask.narrow_to(search.best_mi.ref_frames[0]);
  mask.first |= reference_bit(RF_INTRA);
}

// An entry is not tried once the best cost is below this.
int64_t threshold_of(const ModeSearch& search, int entry) {
  if (entry < kFirstThresholdEntry) return 0;
  const InterBlock& inter = search.inter;
  const int64_t base = inter.cpi.rd.block_thresholds[inter.mi.segment][inter.bsize][entry];
  return base * search.tile.mode_threshold_factor[inter.bsize][entry] >> 5;
}

// Brings the entries that often win forward, among the positions before `end`. Equals keep their
// order, which carries over to the tile's later blocks.
void sort_by_threshold(const ModeSearch& search, int* order, int end) {
  for (int next = kFirstSortedEntry + 1; next < end; ++next) {
    const int entry = order[next];
    const int64_t threshold = threshold_of(search, entry);
    int at = next;
    for (; at > kFirstSortedEntry && threshold_of(search, order[at - 1]) > threshold; --at) {
      order[at] = order[at - 1];
    }
    order[at] = entry;
  }
}

bool intra_mode_is_pruned(const ModeSearch& search, PredictionMode mode) {
  const InterBlock& inter = search.inter;
  const SpeedFeatures& sf = inter.cpi.sf;
  const unsigned variance = inter.block.source_variance;
  const unsigned flat_prediction_sse = variance << num_pels_log2_lookup[inter.bsize];
  if (sf.adaptive_mode_pruning && search.best_pred_sse < flat_prediction_sse) return true;
  if (mode == PM_DC) return false;

  const int flags = sf.mode_skip_flags;
  const bool inter_leads = search.has_winner() && is_inter_block(search.best_mi);
  return (flags & kSkipIntraAtLowVariance && variance < kLowSourceVariance) ||
         (flags & kSkipObliqueIntraWhenInterBest && mode >= PM_D45 && inter_leads) ||
         (flags & kSkipIntraOffBestDirection &&
          is_off_best_direction(mode, search.best_intra_mode));
}

bool inter_mode_is_pruned(const ModeSearch& search, const ModeCandidate& candidate) {
  InterBlock& inter = search.inter;
  const EncoderInstance& cpi = inter.cpi;
  if (is_compound(candidate.refs)) {
    if (!compound_pair_is_usable(inter, candidate.refs)) return true;
    const bool intra_leads = search.has_winner() && !is_inter_block(search.best_mi);
    if (cpi.sf.mode_skip_flags & kSkipCompoundWhenIntraBest && intra_leads) return true;
    set_up_compound_pair(inter, candidate.refs);
  }
  const int16_t word =
      mode_context_word(inter.block.mode_info_ext->mode_context_words, candidate.refs, inter.bsize);
  return !check_best_zero_mv(cpi.rates, word, inter.candidate_mvs, candidate.mode, candidate.refs);
}

bool is_pruned(const ModeSearch& search, int entry) {
  const ModeCandidate& candidate = zq5_mode_order[entry];
  if (search.inter.ref_mask.covers(candidate.refs)) return true;
  if (search.mode_masks[candidate.refs[0]] & mode_bit(candidate.mode)) return true;

  const bool hard_to_beat = search.best.all_zero && search.inter.cpi.sf.sort_modes_by_threshold;
  if (search.budget() < threshold_of(search, entry) * (hard_to_beat ? 2 : 1)) return true;

  return is_inter_mode(candidate.mode) ? inter_mode_is_pruned(search, candidate)
                                       : intra_mode_is_pruned(search, candidate.mode);
}

// ---- Measuring a candidate ----

void load_candidate(InterBlock& inter, const ModeCandidate& candidate) {
  BlockModeInfo& mi = inter.mi;
  mi.luma_mode = candidate.mode;
  mi.chroma_mode = PM_DC;
  mi.ref_frames[0] = candidate.refs[0];
  mi.ref_frames[1] = candidate.refs[1];
  mi.ref_mv_index = 0;
  mi.filter_kind = default_filter(inter.cpi.cm);
  mi.motion_vectors[0] = mi.motion_vectors[1] = {};
  select_references(inter);
}

// The chroma mode is chosen once for each transform size, whatever the luma mode.
const IntraChoice& choose_chroma_mode(ModeSearch& search) {
  InterBlock& inter = search.inter;
  const TX_SIZE tx_size = get_uv_tx_size(inter.mi, inter.block.block_ctx.planes[1]);
  IntraChoice& choice = search.chroma_intra_cache[tx_size];
  if (!search.chroma_is_chosen[tx_size]) {
    choice = rd_pick_intra_chroma_mode(inter.cpi, inter.block, inter.bsize, tx_size);
    search.chroma_is_chosen[tx_size] = true;
  }
  inter.mi.chroma_mode = choice.mode;
  return choice;
}

ModeRd measure_intra(ModeSearch& search) {
  InterBlock& inter = search.inter;
  const EncoderInstance& cpi = inter.cpi;
  const SymbolRates& rates = cpi.rates;
  const PredictionMode mode = inter.mi.luma_mode;

  const ResidualRd luma = super_block_yrd(cpi, inter.block, inter.bsize, search.budget());
  if (luma.rate == INT_MAX) return kUnusableMode;
  const IntraChoice& chroma = choose_chroma_mode(search);

  int rate = luma.rate + chroma.token_rate +
             rates.luma_mode_rates[size_group_lookup[inter.bsize]][mode] +
             rates.chroma_mode_rates[mode][chroma.mode];
  if (mode != PM_DC && mode != PM_TM) {
    rate += zq5_get_intra_cost_penalty(cpi.cm.base_qindex, cpi.cm.y_dc_delta_q, cpi.cm.bit_depth);
  }

  // An intra block codes its transform size even when it has no residual.
  int luma_rate = luma.rate;
  if (!is_lossless(inter)) {
    luma_rate -= transform_size_rate(cpi, inter.block.block_ctx, inter.mi.transform_size);
  }
  const ResidualRd total = {rate, luma.distortion + chroma.distortion, INT64_MAX,
                            luma.all_zero && chroma.all_zero};
  return {total, luma_rate, chroma.token_rate, false};
}

// The candidate stack of the references in the mode info.
struct CandidateStack {
  const RefMvCandidate* entries;
  int count;
};

CandidateStack stack_of(const EncoderBlock& block, const BlockModeInfo& mi) {
  const RefTypeIndex type = ref_type_index(mi.ref_frames);
  return {block.mode_info_ext->ref_mv_stack[type], block.mode_info_ext->ref_mv_count[type]};
}

// Makes `entry` what new vectors are coded against.
void set_reference_mvs(InterBlock& inter, const RefMvCandidate& entry) {
  for (int i = 0; i < reference_count(inter.mi.ref_frames); ++i) {
    inter.block.mode_info_ext->reference_mvs[inter.mi.ref_frames[i]][0] =
        clamp_candidate_mv(candidate_mv(entry, i), inter.block.block_ctx);
  }
}

int ref_mv_index_rate(const InterBlock& inter, CandidateStack stack, int index) {
  const PredictionMode mode = inter.mi.luma_mode;
  const int flags = std::min(index + 1, max_ref_mv_index(mode, stack.count));
  int rate = 0;
  for (int flag = 0; flag < flags; ++flag) {
    const int context = drl_context(stack.entries, first_ref_mv_entry(mode) + flag);
    rate += inter.cpi.rates.ref_mv_index_rates[context][index > flag];
  }
  return rate;
}

// What the ref-MV indices of one candidate are compared by.
int64_t cost_with_skip_flag(const InterBlock& inter, const ModeRd& mode) {
  const EncoderBlock& block = inter.block;
  const ResidualRd& total = mode.total;
  const int token_rate = mode.luma_rate + mode.chroma_rate;
  if (rd_cost(block, token_rate, total.distortion) < rd_cost(block, 0, total.residual_energy)) {
    return rd_cost(block, total.rate + inter.skip_rates.coded, total.distortion);
  }
  return rd_cost(block, total.rate + inter.skip_rates.skipped - token_rate, total.residual_energy);
}

// Measures the current candidate with a ref-MV index above 0.
ModeRd measure_later_entry(ModeSearch& search, CandidateStack stack, int index) {
  InterBlock& inter = search.inter;
  BlockModeInfo& mi = inter.mi;
  const MotionVector mv = clamp_to_prediction_window(
      stack.entries[first_ref_mv_entry(mi.luma_mode) + index].this_mv, inter.block.block_ctx);
  if (!mv_is_in_window(inter.block, mv)) return kUnusableMode;

  mi.ref_mv_index = static_cast<uint8_t>(index);
  set_reference_mvs(inter, stack.entries[index]);
  inter.candidate_mvs[PM_NEAR_MV][mi.ref_frames[0]] = mv;
  SingleNewMvs new_mvs = {};
  return handle_inter_mode(inter, new_mvs, search.filter_by_mode_ref, search.budget());
}

// Tries the other stack entries that the mode can name. `best` is the outcome with the first. The
// mode info is left as the winner's.
ModeRd choose_ref_mv_index(ModeSearch& search, CandidateStack stack, ModeRd best) {
  InterBlock& inter = search.inter;
  const auto add_index_rate = [&](ModeRd& mode, int index) {
    if (!mode.valid()) return INT64_MAX;
    mode.total.rate += ref_mv_index_rate(inter, stack, index);
    return cost_with_skip_flag(inter, mode);
  };

  MotionVector near_mvs[kRefFrames];
  MotionVector new_mvs[kRefFrames];
  std::copy_n(inter.candidate_mvs[PM_NEAR_MV], kRefFrames, near_mvs);
  std::copy_n(inter.candidate_mvs[PM_NEW_MV], kRefFrames, new_mvs);

  int64_t best_cost = add_index_rate(best, 0);
  for (int index = 1; index <= max_ref_mv_index(inter.mi.luma_mode, stack.count); ++index) {
    const BlockModeInfo best_mi = inter.mi;
    ModeRd trial = measure_later_entry(search, stack, index);
    const int64_t cost = add_index_rate(trial, index);
    if (cost < best_cost) {
      best = trial;
      best_cost = cost;
    } else {
      inter.mi = best_mi;
    }
  }

  std::copy_n(near_mvs, kRefFrames, inter.candidate_mvs[PM_NEAR_MV]);
  std::copy_n(new_mvs, kRefFrames, inter.candidate_mvs[PM_NEW_MV]);
  return best;
}

ModeRd measure_inter(ModeSearch& search) {
  InterBlock& inter = search.inter;
  const BlockModeInfo& mi = inter.mi;
  const CandidateStack stack = stack_of(inter.block, mi);
  const auto measure = [&] {
    return handle_inter_mode(inter, search.newmv_by_ref, search.filter_by_mode_ref,
                             search.budget());
  };
  if (max_ref_mv_index(mi.luma_mode, stack.count) == 0) return measure();

  if (mi.luma_mode == PM_NEW_MV) set_reference_mvs(inter, stack.entries[0]);
  const ModeRd best = choose_ref_mv_index(search, stack, measure());

  // Outside this search, a reference's new vectors are coded against its nearest one.
  for (int i = 0; i < reference_count(mi.ref_frames); ++i) {
    const RefFrame ref = mi.ref_frames[i];
    inter.block.mode_info_ext->reference_mvs[ref][0] = inter.candidate_mvs[PM_NEAREST_MV][ref];
  }
  return best;
}

// Adds the rates of the references and of the skip flag, which it decides.
PricedMode price_candidate(const InterBlock& inter, const ModeRd& mode) {
  const EncoderBlock& block = inter.block;
  const SkipFlagRates& flag = inter.skip_rates;
  const ResidualRd& total = mode.total;
  const int ref_rate = reference_rate(inter.cpi.cm, inter.ref_rates, inter.mi.ref_frames);

  if (mode.exact) {
    // Nothing predicts better, so it counts as free unless it had to beat another stack entry.
    const int64_t cost = inter.mi.ref_mv_index == 0 ? 0 : cost_with_skip_flag(inter, mode);
    return {{total.rate + ref_rate, 0, cost}, flag.skipped, false, true};
  }

  const int token_rate = mode.luma_rate + mode.chroma_rate;
  const bool skip = !total.all_zero && is_inter_block(inter.mi) && !is_lossless(inter) &&
                    rd_cost(block, flag.coded + token_rate, total.distortion) >=
                        rd_cost(block, flag.skipped, total.residual_energy);
  const int residual_rate = skip || total.all_zero ? flag.skipped : flag.coded + token_rate;
  const int rate = total.rate - token_rate + residual_rate + ref_rate;
  const int64_t distortion = skip ? total.residual_energy : total.distortion;
  return {
      {rate, distortion, rd_cost(block, rate, distortion)}, residual_rate, skip, total.all_zero};
}

void keep_if_better(ModeSearch& search, int entry, const ModeRd& mode) {
  InterBlock& inter = search.inter;
  const BlockModeInfo& mi = inter.mi;
  const PricedMode priced = price_candidate(inter, mode);

  if (!mode.exact) record_reference_mode_costs(inter, priced.rd);
  if (!is_inter_block(mi) && priced.rd.cost < search.best_intra_cost) {
    search.best_intra_cost = priced.rd.cost;
    search.best_intra_mode = mi.luma_mode;
  }

  if (priced.rd.cost >= search.budget() && !mode.exact) return;
  if (excluded_by_reference_mode(inter.cpi.cm, mi.ref_frames)) return;
  search.best_entry = entry;
  search.best = priced;
  search.best_mi = mi;
  if (is_inter_block(mi)) search.best_pred_sse = inter.block.last_pred_sse[mi.ref_frames[0]];
}

void try_candidates(ModeSearch& search) {
  InterBlock& inter = search.inter;
  const SpeedFeatures& sf = inter.cpi.sf;
  const int narrowing_position = std::min(sf.ref_narrowing_start + 1, kModeCandidates);
  int* const order = search.tile.mode_order_map[inter.bsize];
  if (sf.sort_modes_by_threshold) sort_by_threshold(search, order, narrowing_position);

  for (int position = 0; position < kModeCandidates; ++position) {
    if (position == narrowing_position) narrow_to_winning_reference(search);
    const int entry = order[position];
    if (is_pruned(search, entry)) continue;

    const ModeCandidate& candidate = zq5_mode_order[entry];
    load_candidate(inter, candidate);
    const ModeRd mode =
        is_inter_mode(candidate.mode) ? measure_inter(search) : measure_intra(search);
    if (!mode.valid()) continue;

    keep_if_better(search, entry, mode);
    if (mode.exact && !is_compound(candidate.refs)) break;
  }
}

// ---- Finishing the winner, which is in the block's mode info ----

bool winner_had_default_tx_type(const InterBlock& inter) {
  const EncoderBlock& block = inter.block;
  return !is_lossless(inter) &&
         (is_inter_block(inter.mi) ? block.default_inter_tx_type : block.default_intra_tx_type);
}

// Gives the winner the search over transform types that the candidates were spared.
void search_tx_type_of_winner(ModeSearch& search) {
  InterBlock& inter = search.inter;
  EncoderBlock& block = inter.block;
  block.default_intra_tx_type = block.default_inter_tx_type = false;
  select_references(inter);
  if (is_inter_block(inter.mi)) {
    zq5_build_inter_predictors_sb(block.block_ctx, inter.mi_row, inter.mi_col, inter.bsize);
    zq5_subtract_plane(block, inter.bsize, 0);
  }
  const ResidualRd luma = super_block_yrd(inter.cpi, block, inter.bsize, INT64_MAX);
  const ResidualRd chroma = super_block_uvrd(inter.cpi, block, inter.bsize, INT64_MAX);

  const int token_rate = luma.rate + chroma.rate;
  const int64_t coded_distortion = luma.distortion + chroma.distortion;
  const int64_t energy = luma.residual_energy + chroma.residual_energy;
  const bool skip = rd_cost(block, token_rate, coded_distortion) > rd_cost(block, 0, energy);
  const int residual_rate = skip ? inter.skip_rates.skipped : inter.skip_rates.coded + token_rate;
  const int64_t distortion = skip ? energy : coded_distortion;

  PricedMode& best = search.best;
  if (rd_cost(block, residual_rate, distortion) <
      rd_cost(block, best.residual_rate, best.rd.distortion)) {
    const int rate = best.rd.rate - best.residual_rate + residual_rate;
    best.rd = {rate, distortion, rd_cost(block, rate, distortion)};
    best.skip = skip;
  } else {
    inter.mi = search.best_mi;
  }
}

bool has_vectors(const BlockModeInfo& mi, MotionVector first, MotionVector second) {
  return mi.motion_vectors[0] == first && (!has_second_ref(mi) || mi.motion_vectors[1] == second);
}

// A search may end on vectors that a cheaper mode implies.
void replace_redundant_new_mv(InterBlock& inter) {
  BlockModeInfo& mi = inter.mi;
  const CandidateStack stack = stack_of(inter.block, mi);
  const auto has_entry = [&](int entry) {
    return entry < stack.count &&
           has_vectors(mi, stack.entries[entry].this_mv, stack.entries[entry].comp_mv);
  };
  const auto become = [&](PredictionMode mode, int index) {
    mi.luma_mode = mode;
    mi.ref_mv_index = static_cast<uint8_t>(index);
  };

  for (int index = 0; index <= kMaxRefMvIndex; ++index) {
    if (has_entry(first_ref_mv_entry(PM_NEAR_MV) + index)) become(PM_NEAR_MV, index);
  }

  const MotionVector* nearest = inter.candidate_mvs[PM_NEAREST_MV];
  const bool is_nearest = has_second_ref(mi) && stack.count > 0
                              ? has_entry(0)
                              : has_vectors(mi, nearest[mi.ref_frames[0]], nearest[RF_ALTREF]);
  if (is_nearest) {
    become(PM_NEAREST_MV, 0);
  } else if (has_vectors(mi, {}, {})) {
    become(PM_ZERO_MV, 0);
  }
}

// Settles the mode under which the winner's vectors are coded.
void settle_inter_mode(InterBlock& inter) {
  BlockModeInfo& mi = inter.mi;
  const BlockModeInfoExt& ext = *inter.block.mode_info_ext;
  if (mi.luma_mode == PM_NEW_MV) replace_redundant_new_mv(inter);

  // The syntax has no PM_NEAREST_MV or PM_NEAR_MV where they would not move.
  const int16_t word = mode_context_word(ext.mode_context_words, mi.ref_frames, inter.bsize);
  if (all_candidates_zero(word) && has_vectors(mi, {}, {})) mi.luma_mode = PM_ZERO_MV;
}

void set_predicted_mvs(InterBlock& inter) {
  BlockModeInfo& mi = inter.mi;
  for (int i = 0; i < reference_count(mi.ref_frames); ++i) {
    mi.predicted_mvs[i] = mi.luma_mode == PM_NEW_MV
                              ? inter.block.mode_info_ext->reference_mvs[mi.ref_frames[i]][0]
                              : mi.motion_vectors[i];
  }
}

// ---- Blocks of a skipped segment ----

// Without motion every filter predicts alike. Returns the rate of the one left in the mode info.
int choose_cheapest_filter(const EncoderInstance& cpi, EncoderBlock& block) {
  BlockModeInfo& mi = mode_info_of(block);
  const auto rate_of = [&](InterpFilterKind filter) {
    mi.filter_kind = filter;
    return zq5_get_switchable_rate(cpi, block.block_ctx);
  };

  InterpFilterKind best = default_filter(cpi.cm);
  if (cpi.cm.frame_filter_kind == FILT_SWITCHABLE &&
      block.source_variance >= cpi.sf.filter_search_var_thresh) {
    for (const InterpFilterKind filter : {FILT_SMOOTH, FILT_SHARP}) {
      if (rate_of(filter) < rate_of(best)) best = filter;
    }
  }
  return rate_of(best);
}

// A skipped block shows again the newest picture that the frame may read: the one shown last where
// a reference holds it, else the one shown before that, as after a frame that renewed no
// reference or when the caller ruled out the reference that holds it. A reference that the caller
// ruled out is never read, nor one of a size that cannot be scaled from, which a decoder refuses.
// One of another size that can be is fine, as both sides scale it alike. A hidden alt-ref was
// never shown and serves only where nothing shown is left. RF_INTRA where no reference will do.
RefFrame newest_usable_reference(const EncoderInstance& cpi) {
  RefFrame newest = RF_INTRA;
  unsigned newest_order = 0;
  for (const RefFrame ref : kInterReferences) {
    const int index = cpi.cm.frame_references[ref - RF_LAST].pool_index;
    if (!may_reference(cpi, ref) || index == kNoFrame) continue;
    // Of twins the first is taken: it costs the fewest bits to name.
    if (newest == RF_INTRA || cpi.shown_order[index] > newest_order) {
      newest = ref;
      newest_order = cpi.shown_order[index];
    }
  }
  return newest;
}

RefFrame skipped_segment_reference(const EncoderInstance& cpi, int segment) {
  const SegmentationParams& seg = cpi.cm.seg;
  if (!segfeature_active(seg, segment, SEGF_REF_FRAME)) return newest_usable_reference(cpi);
  return std::max(RefFrame(get_segdata(seg, segment, SEGF_REF_FRAME)), RF_LAST);
}

// Returns the rate of the mode info that it leaves.
int predict_without_motion(const EncoderInstance& cpi, EncoderBlock& block, BlockSize bsize,
                           RefFrame ref, const ReferenceRates& ref_rates) {
  BlockModeInfo& mi = mode_info_of(block);
  mi.luma_mode = PM_ZERO_MV;
  mi.chroma_mode = PM_DC;
  mi.ref_frames[0] = ref;
  mi.ref_frames[1] = RF_NONE;
  mi.ref_mv_index = 0;
  mi.motion_vectors[0] = mi.predicted_mvs[0] = {};
  mi.transform_size = max_txsize_lookup[bsize];
  return choose_cheapest_filter(cpi, block) + reference_rate(cpi.cm, ref_rates, mi.ref_frames);
}

// Without a reference to read, the block is predicted as a frame without references predicts its
// blocks: from its neighbours, here in DC. Returns the rate of the mode info that it leaves.
int predict_from_neighbours(const EncoderInstance& cpi, EncoderBlock& block, BlockSize bsize,
                            const ReferenceRates& ref_rates) {
  const CommonState& cm = cpi.cm;
  BlockModeInfo& mi = mode_info_of(block);
  mi.luma_mode = mi.chroma_mode = PM_DC;
  mi.ref_frames[0] = RF_INTRA;
  mi.ref_frames[1] = RF_NONE;
  mi.ref_mv_index = 0;
  mi.motion_vectors[0] = mi.motion_vectors[1] = {};
  mi.filter_kind = default_filter(cm);
  mi.transform_type = TXT_DCT_DCT;
  const bool lossless = block.block_ctx.segment_lossless[mi.segment];
  mi.transform_size = lossless ? TXS_4X4 : largest_tx_size(bsize, cm.transform_mode);

  int rate = reference_rate(cm, ref_rates, mi.ref_frames) +
             cpi.rates.luma_mode_rates[size_group_lookup[bsize]][PM_DC] +
             cpi.rates.chroma_mode_rates[PM_DC][PM_DC];
  // An intra block codes its transform size even when it has no residual.
  if (cm.transform_mode == TXM_SELECT && !lossless) {
    const int category = intra_tx_size_cat_lookup[bsize];
    const int context = get_tx_size_context(block.block_ctx);
    rate += cpi.rates.transform_size_rates[category][context][txsize_sqr_up_map[mi.transform_size]];
  }
  return rate;
}

}  // namespace

RdCost zq5_rd_pick_inter_mode_sb(const EncoderInstance& cpi, TileEncodeData& tile,
                                 EncoderBlock& block, int mi_row, int mi_col, BlockSize bsize,
                                 BlockChoiceContext& choice, int64_t budget) {
  InterBlock inter = {cpi, block, mode_info_of(block), bsize, mi_row, mi_col};
  forget_prediction_errors(block);
  set_up_inter_block(inter);
  block.default_intra_tx_type = cpi.sf.intra_default_type_first;
  block.default_inter_tx_type = cpi.sf.inter_default_type_first;

  ModeSearch search = {inter, tile};
  search.best.rd.cost = budget;
  for (auto& filters : search.filter_by_mode_ref) std::fill_n(filters, kRefFrames, FILT_SWITCHABLE);
  build_masks(search);
  try_candidates(search);
  if (search.best.rd.cost >= budget) return kNoRdCost;

  const ReferenceModeGains gains = reference_mode_gains(inter, search.best.rd.cost);
  inter.mi = search.best_mi;
  if (winner_had_default_tx_type(inter)) search_tx_type_of_winner(search);
  if (is_inter_block(inter.mi)) settle_inter_mode(inter);
  set_predicted_mvs(inter);

  if (!cpi.rc.source_is_altref) {
    zq5_update_rd_thresh_fact(tile.mode_threshold_factor, cpi.sf.rd_thresh_adapt_level, bsize,
                              search.best_entry);
  }
  block.skip_residual = search.best.skip || search.best.all_zero;
  store_coding_context(block, choice, search.best_entry, gains, search.best.all_zero);
  return search.best.rd;
}

RdCost zq5_rd_pick_inter_mode_sb_seg_skip(const EncoderInstance& cpi, TileEncodeData& tile,
                                          EncoderBlock& block, BlockSize bsize,
                                          BlockChoiceContext& choice, int64_t budget) {
  BlockModeInfo& mi = mode_info_of(block);
  forget_prediction_errors(block);
  block.skip_residual = true;

  const ReferenceRates ref_rates = estimate_ref_frame_costs(cpi.cm, block.block_ctx, mi.segment);
  const RefFrame ref = skipped_segment_reference(cpi, mi.segment);
  const int rate = ref == RF_INTRA ? predict_from_neighbours(cpi, block, bsize, ref_rates)
                                   : predict_without_motion(cpi, block, bsize, ref, ref_rates);
  const int64_t cost = rd_cost(block, rate, 0);
  if (cost >= budget) return kNoRdCost;

  const int entry = ref == RF_INTRA ? kDcEntry : kZeroMvLastEntry;
  zq5_update_rd_thresh_fact(tile.mode_threshold_factor, cpi.sf.rd_thresh_adapt_level, bsize, entry);
  store_coding_context(block, choice, entry, {}, /*all_zero=*/false);
  return {rate, 0, cost};
}

}  // namespace vek
