/*
 * Prepares the mode search of an inter block and keeps its accounts: reference rates, candidate
 * vectors, reference views, and what the block would have cost under each reference mode of the
 * frame. set_up_inter_block has to come first, as it fills in the rates, the views and the
 * single-reference candidates that later steps read. Compound pairs are prepared on first use,
 * from the candidates of both their references. While candidates are costed,
 * record_reference_mode_costs keeps a minimum for each reference mode, and those minima become the
 * gains stored with the final choice.
 */
#include "encoder/search/inter_candidates.h"

#include <algorithm>
#include <climits>

#include "common/mv_candidates.h"
#include "common/neighbor_contexts.h"
#include "encoder/encoder_instance.h"
#include "vek_dsp/prob_cost.h"

namespace vek {

namespace {

constexpr uint8_t kEvenOdds = 128;

// Stands in for the references of a kind of prediction that the frame does not code.
constexpr int kUncodedReferenceRate = cost_zero(kEvenOdds);

int compound_flag_rate(const ReferenceRates& rates, const RefPair& refs) {
  return cost_bit(rates.compound_flag_prob, is_compound(refs));
}

void find_candidates(InterBlock& inter, RefTypeIndex type) {
  BlockModeInfoExt& ext = *inter.block.mode_info_ext;
  zq5_find_mv_refs(inter.cpi.cm, inter.block.block_ctx, inter.mi, type, ext.ref_mv_count[type],
                   ext.ref_mv_stack[type], ext.reference_mvs[type], inter.mi_row, inter.mi_col,
                   nullptr, nullptr, ext.mode_context_words);
}

}  // namespace

ReferenceRates estimate_ref_frame_costs(const CommonState& cm, const BlockContext& xd,
                                        int segment) {
  // A segment with a fixed reference codes none, so it returns with these zero rates. At even
  // odds, both values of the compound flag cost the same.
  ReferenceRates rates = {{}, {}, kEvenOdds};
  if (segfeature_active(cm.seg, segment, SEGF_REF_FRAME)) return rates;

  const ProbabilityContext& fc = *cm.fc;
  const uint8_t intra_prob = fc.intra_inter_probs[zq5_get_intra_inter_context(xd)];
  const int inter_rate = cost_one(intra_prob);
  rates.single_ref_rates[RF_INTRA] = cost_zero(intra_prob);

  if (cm.frame_reference_mode == RMODE_SELECT) {
    rates.compound_flag_prob = fc.comp_inter_probs[zq5_get_reference_mode_context(cm, xd)];
  }

  if (cm.frame_reference_mode == RMODE_COMPOUND) {
    // `inter_rate` is left out here: the placeholder is the same for each reference and
    // independent of the contexts.
    for (const RefFrame ref : kInterReferences) rates.single_ref_rates[ref] = kUncodedReferenceRate;
  } else {
    const uint8_t last_prob = fc.single_ref_probs[zq5_get_pred_context_single_ref_p1(xd)][0];
    const uint8_t golden_prob = fc.single_ref_probs[zq5_get_pred_context_single_ref_p2(xd)][1];
    // The choice is a chain of binary decisions. RF_LAST ends it after the first; RF_GOLDEN and
    // RF_ALTREF share the other outcome of that one and pay for a second.
    rates.single_ref_rates[RF_LAST] = inter_rate + cost_zero(last_prob);
    rates.single_ref_rates[RF_GOLDEN] = inter_rate + cost_one(last_prob) + cost_zero(golden_prob);
    rates.single_ref_rates[RF_ALTREF] = inter_rate + cost_one(last_prob) + cost_one(golden_prob);
  }

  if (cm.frame_reference_mode == RMODE_SINGLE) {
    rates.compound_ref_rates[RF_LAST] = rates.compound_ref_rates[RF_GOLDEN] = kUncodedReferenceRate;
  } else {
    const uint8_t last_prob = fc.comp_ref_probs[zq5_get_pred_context_comp_ref_p(cm, xd)];
    rates.compound_ref_rates[RF_LAST] = inter_rate + cost_zero(last_prob);
    rates.compound_ref_rates[RF_GOLDEN] = inter_rate + cost_one(last_prob);
  }
  return rates;
}

int reference_rate(const CommonState& cm, const ReferenceRates& rates, const RefPair& refs) {
  // Intra blocks carry no compound flag, and other blocks carry it only if the frame lets each
  // block choose.
  const bool codes_flag = refs[0] > RF_INTRA && cm.frame_reference_mode == RMODE_SELECT;
  return (is_compound(refs) ? rates.compound_ref_rates : rates.single_ref_rates)[refs[0]] +
         (codes_flag ? compound_flag_rate(rates, refs) : 0);
}

// Returns whether `mode` is worth trying. Modes whose vectors are all zero predict the same block,
// so a costlier duplicate can go. If PM_ZERO_MV costs 300 and a still PM_NEAREST_MV costs 250 or
// 300, the nearest mode is tried and the zero mode is not; at 350 it is the other way round. The
// nearest and near vectors must have been filled in for the references of `refs`.
bool check_best_zero_mv(const SymbolRates& rates, int16_t word, const CandidateMvs& mvs,
                        PredictionMode mode, const RefPair& refs) {
  const auto is_still = [&](PredictionMode m) {
    return is_zero_mv(mvs[m][refs[0]]) && (!is_compound(refs) || is_zero_mv(mvs[m][refs[1]]));
  };
  if (mode == PM_NEW_MV || !is_still(mode)) return true;

  const int zero_rate = inter_mode_rate(rates, PM_ZERO_MV, word);
  const auto replaces_zero_mode = [&](PredictionMode m) {
    return is_still(m) && inter_mode_rate(rates, m, word) <= zero_rate;
  };
  if (mode != PM_ZERO_MV) return replaces_zero_mode(mode);
  return !replaces_zero_mode(PM_NEAREST_MV) && !replaces_zero_mode(PM_NEAR_MV);
}

void set_up_inter_block(InterBlock& inter) {
  const EncoderInstance& cpi = inter.cpi;
  EncoderBlock& block = inter.block;
  inter.skip_rates = skip_flag_rates(cpi, block.block_ctx);
  inter.ref_rates = estimate_ref_frame_costs(cpi.cm, block.block_ctx, inter.mi.segment);
  block.skip_residual = false;

  for (const RefFrame ref : kInterReferences) {
    inter.candidate_mvs[PM_NEW_MV][ref] = kInvalidMv;
    // Cleared before setup_buffer_inter, whose candidate scan is handed these words to fill.
    block.mode_info_ext->mode_context_words[ref] = 0;
    if (may_reference(cpi, ref)) {
      setup_buffer_inter(inter, ref);
    } else {
      // A reference that may not be used gets no views or candidates, so the mask has to keep the
      // search away from it.
      inter.ref_mask.add(ref);
    }
  }
}

void setup_buffer_inter(InterBlock& inter, RefFrame ref) {
  const EncoderInstance& cpi = inter.cpi;
  EncoderBlock& block = inter.block;
  const RefScale& scale = cpi.cm.frame_references[ref - RF_LAST].scale;
  PlaneView(&views)[kPlanes] = inter.reference_views[ref];
  zq5_setup_pred_block(block.block_ctx, views, *reference_picture(cpi, ref), inter.mi_row,
                       inter.mi_col, &scale, &scale);

  find_candidates(inter, RefTypeIndex(ref));
  // Takes the nearest and near vectors from the list that find_candidates has just filled, so the
  // two calls cannot change places.
  zq5_find_best_ref_mvs(cpi.cm.high_precision_mv, block.mode_info_ext->reference_mvs[ref],
                        inter.candidate_mvs[PM_NEAREST_MV][ref],
                        inter.candidate_mvs[PM_NEAR_MV][ref]);

  if (is_scaled(scale)) {
    // A SAD against a picture of another size means nothing.
    block.best_mv_candidate[ref] = 0;
    block.max_candidate_mv[ref] = 0;
  } else if (inter.bsize >= BSZ_8X8) {
    zq5_mv_pred(cpi, block, views[0].buf, views[0].stride, ref, inter.bsize);
  }
}

void set_up_compound_pair(InterBlock& inter, const RefPair& refs) {
  // The flag is kept under the first reference alone, which relies on that reference having the
  // same partner throughout the block's search.
  if (inter.pair_is_set_up[refs[0]]) return;
  inter.pair_is_set_up[refs[0]] = true;

  BlockModeInfoExt& ext = *inter.block.mode_info_ext;
  const RefTypeIndex type = ref_type_index(refs);
  find_candidates(inter, type);
  // Reads the single-reference lists of both references, so setup_buffer_inter must have run for
  // each of them.
  refine_compound_word(ext.mode_context_words[type], ext.ref_mv_count[type],
                       ext.reference_mvs[refs[0]], ext.reference_mvs[refs[1]],
                       inter.cpi.cm.high_precision_mv);
}

bool compound_pair_is_usable(const InterBlock& inter, const RefPair& refs) {
  const EncoderInstance& cpi = inter.cpi;
  // A segment that fixes its reference leaves no room for a pair.
  return cpi.allow_compound && may_reference(cpi, refs[1]) &&
         !segfeature_active(cpi.cm.seg, inter.mi.segment, SEGF_REF_FRAME);
}

bool excluded_by_reference_mode(const CommonState& cm, const RefPair& refs) {
  // Intra blocks fit every reference mode, and RMODE_SELECT excludes nothing.
  return refs[0] > RF_INTRA &&
         cm.frame_reference_mode == (is_compound(refs) ? RMODE_SINGLE : RMODE_COMPOUND);
}

InterpFilterKind default_filter(const CommonState& cm) {
  return cm.frame_filter_kind == FILT_SWITCHABLE ? FILT_REGULAR : cm.frame_filter_kind;
}

void select_references(InterBlock& inter) {
  BlockContext& xd = inter.block.block_ctx;
  for (const int i : {0, 1}) {
    const RefFrame ref = inter.mi.ref_frames[i];
    // For an intra block or an absent second reference, std::max picks the entry of RF_LAST and so
    // keeps the index from going negative. The views of that slot are left as they were.
    xd.block_references[i] = &inter.cpi.cm.frame_references[std::max(ref, RF_LAST) - RF_LAST];
    if (ref < RF_LAST) continue;
    for (int plane = 0; plane < kPlanes; ++plane) {
      xd.planes[plane].ref_view[i] = inter.reference_views[ref][plane];
    }
  }
}

// Works out what the candidate would cost if the frame used another reference mode, by changing
// the flag's share of the rate and leaving the distortion alone.
void record_reference_mode_costs(InterBlock& inter, const RdCost& candidate) {
  const auto record = [&](ReferenceMode mode, int rate) {
    int64_t& best = inter.reference_mode_costs[mode];
    best = std::min(best, rd_cost(inter.block, rate, candidate.distortion));
  };

  if (!is_inter_block(inter.mi)) {
    // No flag is paid for an intra block, so its rate holds under all three modes.
    for (const ReferenceMode mode : {RMODE_SINGLE, RMODE_COMPOUND, RMODE_SELECT}) {
      record(mode, candidate.rate);
    }
    return;
  }
  const int flag_rate = compound_flag_rate(inter.ref_rates, inter.mi.ref_frames);
  const bool paid_for_flag = inter.cpi.cm.frame_reference_mode == RMODE_SELECT;
  // With a flag rate of 200, a single-reference candidate of rate 1000 under RMODE_SELECT is
  // recorded as 800 for RMODE_SINGLE and 1000 for RMODE_SELECT. In a frame without the flag, its
  // rate of 800 gives the same two entries, with the flag then priced at even odds.
  const int rate_without_flag = candidate.rate - (paid_for_flag ? flag_rate : 0);
  record(has_second_ref(inter.mi) ? RMODE_COMPOUND : RMODE_SINGLE, rate_without_flag);
  record(RMODE_SELECT, rate_without_flag + flag_rate);
}

ReferenceModeGains reference_mode_gains(const InterBlock& inter, int64_t best_cost) {
  ReferenceModeGains gains;
  for (int mode = 0; mode < kReferenceModes; ++mode) {
    const int64_t cost = inter.reference_mode_costs[mode];
    // A gain above zero means that the mode would have beaten `best_cost`: 5000 against 4800 gives
    // 200, and against 5300 gives -300. INT64_MAX means that nothing was recorded, and becomes
    // INT_MIN so that the mode looks as bad as possible.
    gains.gain[mode] = cost == INT64_MAX ? INT_MIN : best_cost - cost;
  }
  return gains;
}

// Has to run while the block still describes the winning mode, because the mode info, its
// extension and the skip flag are read from the block and not passed in.
void store_coding_context(const EncoderBlock& block, BlockChoiceContext& choice, int mode_index,
                          const ReferenceModeGains& gains, bool all_zero) {
  choice.skip = block.skip_residual;
  choice.skippable = all_zero;
  choice.best_mode_index = mode_index;
  choice.chosen_mode_info = mode_info_of(block);
  choice.chosen_mode_info_ext = *block.mode_info_ext;
  choice.single_rd_diff = wrap32(gains.gain[RMODE_SINGLE]);
  choice.compound_rd_diff = wrap32(gains.gain[RMODE_COMPOUND]);
  choice.select_rd_diff = wrap32(gains.gain[RMODE_SELECT]);
}

}  // namespace vek
