/*
 * Writes the frame's probability updates, weighing the frame's symbol counts against the current
 * probabilities. Coefficients are first planned per transform size, then sent as flags and
 * differences while `cm.fc` is brought up to date in place. Transform types are gated by the
 * savings of a whole group, and other groups depend on frame settings such as segmentation,
 * reference mode and filter. The calls in the entry point fix the order of the groups in the
 * stream, and the CDFs are rebuilt last from the result.
 */
#include "encoder/bitstream/compressed_header.h"

#include "codec_api/vek_mem.h"
#include "encoder/bitstream/mv_writer.h"
#include "encoder/bitstream/prob_writer.h"
#include "encoder/encoder_instance.h"
#include "vek_dsp/prob_cost.h"

namespace vek {

namespace {

// ---- Coefficients ----

// So few transform blocks of a size are not worth a search.
constexpr uint32_t kNegligibleTxBlocks = 20;

// The best probabilities for one transform size.
struct CoefUpdatePlan {
  CoefModelProbs probs;  // The old one wherever no update pays.
  bool any_update;
  int64_t savings;  // Net of the flags of all nodes.
};

// Adds the nodes of one context to `plan`. The 1 side of the end-of-block node is derived from the
// branch count: if the node was passed 100 times and has 30 counts on its 0 side, the 1 side
// becomes 70.
void plan_coef_context(const unsigned (&token_counts)[kTokenKinds], uint32_t eob_branch_count,
                       const uint8_t (&old_probs)[kCoefModelNodes], int pivot_step,
                       uint8_t (&new_probs)[kCoefModelNodes], CoefUpdatePlan& plan) {
  uint32_t counts[kCoefTreeNodes][2];
  zq5_tree_probs_from_distribution(zq5_coef_tree, counts, token_counts);
  // The tokens that follow a zero never passed the end-of-block node.
  counts[kEobNode][1] = eob_branch_count - counts[kEobNode][0];

  for (int node = 0; node < kCoefModelNodes; ++node) {
    const uint8_t old_prob = old_probs[node];
    // Starts as the best fit to the counts; the search below then settles on the value to send, or
    // on the old one.
    uint8_t& prob = new_probs[node] = counts_to_prob(counts[node][0], counts[node][1]);
    // The pivot node's search gets the counts of the whole tree and the Pareto table, because the
    // nodes beyond the model take their probabilities from the pivot.
    const int savings =
        node == kPivotNode
            ? zq5_prob_diff_update_savings_search_model(counts, old_prob, prob, kDiffUpdateProb,
                                                        pivot_step, kUpdateWeight, zq5_pareto8_full)
            : zq5_prob_diff_update_savings_search(counts[node], old_prob, prob, kDiffUpdateProb,
                                                  kUpdateWeight);
    plan.any_update |= prob != old_prob;
    // A flag is written for each node even when it stays as it was, so the cost of a 0 comes off:
    // a node that saves nothing lowers the total.
    plan.savings += savings - cost_zero(kDiffUpdateProb);
  }
}

// Whether to send updates for `tx_size`; if so, `plan` holds them.
bool plan_coef_updates(const EncoderInstance& cpi, int tx_size, CoefUpdatePlan& plan) {
  const CommonState& cm = cpi.cm;
  // At 20 blocks no plan is made; at 21 one is.
  if (cm.counts.tx_size_totals[tx_size] <= kNegligibleTxBlocks) return false;
  if (tx_size >= TXS_16X16 && cpi.sf.tx_size_search == kTxSearchUpTo8x8) return false;

  for_each_coef_context([&](int type, int ref, int band, int context) {
    plan_coef_context(cpi.td.rd_counts.coef_counts[tx_size][type][ref][band][context],
                      cm.counts.eob_branch[tx_size][type][ref][band][context],
                      cm.fc->coef_probs[tx_size][type][ref][band][context],
                      cpi.sf.coef_prob_update_step, plan.probs[type][ref][band][context], plan);
  });
  // The one-loop method commits at the first update, without weighing the flags of the rest.
  return plan.any_update && (cpi.sf.coef_update_method == kCoefUpdateOneLoop || plan.savings >= 0);
}

void write_coef_updates(BoolWriter& writer, CoefModelProbs& probs, const CoefModelProbs& planned) {
  for_each_coef_context([&](int type, int ref, int band, int context) {
    for (int node = 0; node < kCoefModelNodes; ++node) {
      uint8_t& prob = probs[type][ref][band][context][node];
      const uint8_t new_prob = planned[type][ref][band][context][node];
      vek_write_bool(writer, new_prob != prob, kDiffUpdateProb);
      // The difference is coded against the old probability, so the array may be overwritten only
      // afterwards.
      if (new_prob != prob) zq5_write_prob_diff_update(writer, new_prob, prob);
      prob = new_prob;
    }
  });
}

void update_coef_probs(EncoderInstance& cpi, BoolWriter& writer) {
  const TX_SIZE largest = tx_mode_to_biggest_tx_size[cpi.cm.transform_mode];
  for (int tx_size = TXS_4X4; tx_size <= largest; ++tx_size) {
    // Zeroed for each size, since planning only adds to `any_update` and `savings`.
    CoefUpdatePlan plan{};
    const bool send = plan_coef_updates(cpi, tx_size, plan);
    // Written even when no updates follow, one bit per size up to the largest: a limit of
    // TXS_16X16 gives three bits.
    vek_write_raw_bit(writer, send);
    if (send) write_coef_updates(writer, cpi.cm.fc->coef_probs[tx_size], plan.probs);
  }
}

// ---- Transform types: each group of updates is behind one flag ----

int64_t tx_type_savings(const uint8_t (&probs)[kTxTypes - 1], const uint32_t (&counts)[kTxTypes]) {
  uint32_t branch_counts[kTxTypes - 1][2];
  zq5_tree_probs_from_distribution(zq5_ext_tx_tree, branch_counts, counts);
  int64_t savings = 0;
  for (int node = 0; node < kTxTypes - 1; ++node) {
    savings += zq5_cond_prob_diff_update_savings(probs[node], branch_counts[node], kUpdateWeight);
  }
  return savings;
}

// Writes and returns whether a group's savings pay for setting its flag.
bool write_group_flag(BoolWriter& writer, int64_t savings) {
  // The flag is written either way, so only the extra cost of a 1 over a 0 has to be earned. If a
  // 1 cost 1000 units and a 0 cost 10, savings of 990 would not do and 991 would.
  const bool pays = savings > cost_one(kDiffUpdateProb) - cost_zero(kDiffUpdateProb);
  vek_write_bool(writer, pays, kDiffUpdateProb);
  return pays;
}

void update_intra_tx_type_probs(CommonState& cm, BoolWriter& writer) {
  auto& probs = cm.fc->intra_ext_tx_probs;
  const auto& counts = cm.counts.intra_ext_tx;
  int64_t savings = 0;
  for (int size = 0; size < kExtTxSizes; ++size) {
    // The context of an intra block is itself a transform type, hence the bound kTxTypes.
    for (int context = 0; context < kTxTypes; ++context) {
      savings += tx_type_savings(probs[size][context], counts[size][context]);
    }
  }
  // One flag covers all sizes and contexts together, so a gain in one table can make up for a loss
  // in another.
  if (!write_group_flag(writer, savings)) return;
  for (int size = 0; size < kExtTxSizes; ++size) {
    update_tree_probs(writer, zq5_ext_tx_tree, probs[size], counts[size]);
  }
}

void update_inter_tx_type_probs(CommonState& cm, BoolWriter& writer) {
  auto& probs = cm.fc->inter_ext_tx_probs;
  const auto& counts = cm.counts.inter_ext_tx;
  int64_t savings = 0;
  for (int size = 0; size < kExtTxSizes; ++size) {
    savings += tx_type_savings(probs[size], counts[size]);
  }
  if (write_group_flag(writer, savings)) update_tree_probs(writer, zq5_ext_tx_tree, probs, counts);
}

// ---- Modes ----

void update_tx_size_probs(CommonState& cm, BoolWriter& writer) {
  // In the other modes the size is not chosen block by block, so no probabilities are sent.
  if (cm.transform_mode != TXM_SELECT) return;
  for (int category = 0; category < kTxSizeCategories; ++category) {
    // Category 0 has two sizes and so a tree of one node, hence `category + 1` nodes.
    update_tree_probs(writer, zq5_tx_size_tree[category], cm.fc->tx_size_probs[category],
                      cm.counts.tx_size[category], category + 1);
  }
}

void update_segment_probs(CommonState& cm, BoolWriter& writer) {
  if (!cm.seg.enabled || !cm.seg.update_map) return;
  const SymbolCounts& counts = cm.counts;
  const bool predicted = cm.seg.temporal_update;
  if (predicted) update_probs(writer, cm.fc->segment_pred_probs, counts.segment_pred);
  // With temporal prediction the tree codes just the ids whose prediction failed, so the counts of
  // those alone fit.
  update_tree_probs(writer, zq5_segment_tree, cm.fc->segment_tree_probs,
                    predicted ? counts.segment_tree_mispredicted : counts.segment_tree_total);
}

void update_intra_frame_probs(CommonState& cm, BoolWriter& writer) {
  // Comes first, because the updates that follow are made against the reset values.
  zq5_reset_kf_y_mode_probs(cm);
  for (int above = 0; above < kIntraModes; ++above) {
    update_tree_probs(writer, zq5_intra_mode_tree, cm.kf_y_mode_probs[above],
                      cm.counts.kf_y_mode[above]);
  }
}

// RMODE_SELECT sends all three groups, RMODE_SINGLE only the single references, RMODE_COMPOUND
// only the compound ones.
void update_reference_probs(CommonState& cm, BoolWriter& writer) {
  ProbabilityContext& fc = *cm.fc;
  const SymbolCounts& counts = cm.counts;
  const ReferenceMode mode = cm.frame_reference_mode;
  if (mode == RMODE_SELECT) update_probs(writer, fc.comp_inter_probs, counts.comp_inter);
  if (mode != RMODE_COMPOUND) {
    for (int context = 0; context < kRefContexts; ++context) {
      update_probs(writer, fc.single_ref_probs[context], counts.single_ref[context]);
    }
  }
  if (mode != RMODE_SINGLE) update_probs(writer, fc.comp_ref_probs, counts.comp_ref);
}

void update_inter_frame_probs(CommonState& cm, BoolWriter& writer) {
  ProbabilityContext& fc = *cm.fc;
  const SymbolCounts& counts = cm.counts;
  update_probs(writer, fc.newmv_probs, counts.newmv);
  update_probs(writer, fc.zeromv_probs, counts.zeromv);
  update_probs(writer, fc.refmv_probs, counts.refmv);
  update_probs(writer, fc.drl_probs, counts.drl);
  // A filter fixed for the whole frame is not coded per block, so its probabilities are not
  // needed.
  if (cm.frame_filter_kind == FILT_SWITCHABLE) {
    update_tree_probs(writer, zq5_switchable_interp_tree, fc.switchable_interp_probs,
                      counts.switchable_interp);
  }
  update_probs(writer, fc.intra_inter_probs, counts.intra_inter);
  update_reference_probs(cm, writer);
  update_tree_probs(writer, zq5_intra_mode_tree, fc.y_mode_probs, counts.y_mode);
  zq5_write_nmv_probs(cm, cm.high_precision_mv, writer, counts.mv);
  update_intra_tx_type_probs(cm, writer);
  update_inter_tx_type_probs(cm, writer);
}

}  // namespace

void write_compressed_header(EncoderInstance& cpi, BoolWriter& writer) {
  CommonState& cm = cpi.cm;
  ProbabilityContext& fc = *cm.fc;
  vek_reset_mmx_state();

  update_tx_size_probs(cm, writer);
  update_coef_probs(cpi, writer);
  update_probs(writer, fc.skip_probs, cm.counts.skip);
  update_probs(writer, fc.delta_q_probs, cm.counts.delta_q);
  update_segment_probs(cm, writer);
  update_tree_probs(writer, zq5_intra_mode_tree, fc.uv_mode_probs, cm.counts.uv_mode);
  update_tree_probs(writer, zq5_partition_tree, fc.partition_probs, cm.counts.partition);
  if (frame_is_intra(cm)) {
    update_intra_frame_probs(cm, writer);
  } else {
    update_inter_frame_probs(cm, writer);
  }
  // After the last update: CDFs rebuilt earlier would miss the probabilities changed later, and
  // would no longer match what the header describes.
  zq5_rebuild_cdfs(cm);
}

}  // namespace vek
