/*
 * Tallies coded symbols and turns the tallies into new probabilities once a frame is done.
 * zq5_inc_mv raises the motion vector counters during coding, and zq5_accumulate_frame_counts adds
 * one set of counters to another. The adaptation functions then blend the saved context selected
 * by `frame_context_index` with what `cm.counts` suggests, and write the result to `cm.fc`. The
 * counters must therefore be complete, and the saved context unchanged, before
 * zq5_adapt_frame_probs runs the groups that suit the frame type.
 */
#include "common/counts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/common_state.h"
#include "vek_dsp/prob.h"

namespace vek {

namespace {

// Observations beyond this number no longer increase the weight of the new statistics.
constexpr uint32_t kCoefCountSaturation = 24;
constexpr int kCoefUpdateFactor = 112;
// The first inter frame has learnt nothing yet and adapts faster.
constexpr int kCoefUpdateFactorAfterKey = 128;

void count_mv_component(int value, MvComponentCounts& counts, bool use_high_precision) {
  int offset;
  // Class and offset describe the magnitude less one, so `value` must not be zero. Both 5 and -5
  // look up 4 and differ only in the sign counter.
  const MvClass mv_class = zq5_get_mv_class(std::abs(value) - 1, &offset);
  const int integer = mv_offset_integer(offset);
  const int fraction = mv_offset_fraction(offset);
  const int high_precision = mv_offset_high_precision(offset);

  ++counts.sign[value < 0];
  ++counts.classes[mv_class];
  if (mv_class == MVC_0) {
    ++counts.class0[integer];
    ++counts.class0_fp[integer][fraction];
    // Adding the flag leaves this counter alone when high precision is off, while the others still
    // advance.
    counts.class0_hp[high_precision] += use_high_precision;
  } else {
    // Class n counts n integer bits, lowest first. In class 3 an integer part of 5 raises
    // bits[0][1], bits[1][0] and bits[2][1].
    for (int bit = 0; bit < mv_class; ++bit) ++counts.bits[bit][integer >> bit & 1];
    ++counts.fp[fraction];
    counts.hp[high_precision] += use_high_precision;
  }
}

// The saved context that the frame started from.
const ProbabilityContext& pre_context(const CommonState& cm) {
  return cm.frame_contexts[cm.frame_context_index];
}

// Adapts one binary probability, or each of an array of any rank.
void adapt_flags(uint8_t& prob, uint8_t pre, const uint32_t (&counts)[2]) {
  prob = merge_mode_prob(pre, counts[0], counts[1]);
}

// Peels off one dimension per call until a single probability faces its pair of counters. The
// shared N makes a mismatch between the three tables a compile error.
template <typename Probs, typename Counts, size_t N>
void adapt_flags(Probs (&probs)[N], const Probs (&pre)[N], const Counts (&counts)[N]) {
  for (size_t i = 0; i < N; ++i) adapt_flags(probs[i], pre[i], counts[i]);
}

// Adapts the nodes of one tree, or of each of an array of any rank.
template <size_t Nodes>
void adapt_trees(const TreeIndex* tree, uint8_t (&probs)[Nodes], const uint8_t (&pre)[Nodes],
                 const uint32_t (&counts)[Nodes + 1]) {
  vek_tree_merge_probs(tree, pre, counts, probs);
}

// Handles the outer dimensions only. At the last one the counters outnumber the probabilities by
// one, as a tree has one more leaf than inner nodes, so no single N fits and the overload above is
// chosen.
template <typename Probs, typename Counts, size_t N>
void adapt_trees(const TreeIndex* tree, Probs (&probs)[N], const Probs (&pre)[N],
                 const Counts (&counts)[N]) {
  for (size_t i = 0; i < N; ++i) adapt_trees(tree, probs[i], pre[i], counts[i]);
}

void adapt_coef_context(uint8_t* probs, const uint8_t* pre, const uint32_t* counts,
                        uint32_t eob_branches, int update_factor) {
  // The weight grows linearly with the number of observations up to the saturation point. With an
  // update factor of 112, 12 observations give 112 * 12 / 24 = 56, and 24 or more give the full
  // 112. A node that was never reached gets weight 0.
  const auto adapt = [&](CoefNode node, uint32_t count0, uint32_t count1) {
    const int count = std::min(count0 + count1, kCoefCountSaturation);
    const int factor = update_factor * count / kCoefCountSaturation;
    probs[node] = weighted_prob(pre[node], counts_to_prob(count0, count1), factor);
  };
  // The other outcome is whatever remains of the coded decisions: 3 counted out of 8 branches
  // gives 3 against 5. The branch count must not be the smaller one, since the subtraction is
  // unsigned and would wrap.
  adapt(kEobNode, counts[kCountEob], eob_branches - counts[kCountEob]);
  // Each later node sees only the tokens that got past the one before. Counts of 10 zeros, 4 ones
  // and 2 larger tokens give 10 against 6 here and 4 against 2 at the pivot.
  adapt(kZeroNode, counts[kCountZero], counts[kCountOne] + counts[kCountTwoOrMore]);
  adapt(kPivotNode, counts[kCountOne], counts[kCountTwoOrMore]);
}

void adapt_mv_component(MvComponentProbs& probs, const MvComponentProbs& pre,
                        const MvComponentCounts& counts, bool allow_high_precision) {
  adapt_flags(probs.sign, pre.sign, counts.sign);
  adapt_trees(zq5_mv_class_tree, probs.classes, pre.classes, counts.classes);
  adapt_trees(zq5_mv_class0_tree, probs.class0, pre.class0, counts.class0);
  adapt_flags(probs.bits, pre.bits, counts.bits);
  adapt_trees(zq5_mv_fp_tree, probs.class0_fp, pre.class0_fp, counts.class0_fp);
  adapt_trees(zq5_mv_fp_tree, probs.fp, pre.fp, counts.fp);
  // Without high precision these two keep the values already in `probs`; they are not reset to the
  // saved context.
  if (allow_high_precision) {
    adapt_flags(probs.class0_hp, pre.class0_hp, counts.class0_hp);
    adapt_flags(probs.hp, pre.hp, counts.hp);
  }
}

}  // namespace

void zq5_accumulate_frame_counts(SymbolCounts& sum, const SymbolCounts& part) {
  // The loop below treats the struct as a plain run of 32-bit counters, so every member has to be
  // made of uint32_t. Adding or resizing a table stops the build here until the number is updated.
  constexpr size_t kCounters = 4658;
  static_assert(sizeof(SymbolCounts) == kCounters * sizeof(uint32_t));

  auto* sum_bytes = reinterpret_cast<unsigned char*>(&sum);
  const auto* part_bytes = reinterpret_cast<const unsigned char*>(&part);
  for (size_t offset = 0; offset < sizeof(SymbolCounts); offset += sizeof(uint32_t)) {
    uint32_t total;
    uint32_t addend;
    std::memcpy(&total, sum_bytes + offset, sizeof(total));
    std::memcpy(&addend, part_bytes + offset, sizeof(addend));
    total += addend;
    std::memcpy(sum_bytes + offset, &total, sizeof(total));
  }
}

void zq5_inc_mv(MotionVector diff, MvCounts* counts, bool use_high_precision) {
  if (!counts) return;
  ++counts->joints[get_mv_joint(diff)];
  // A zero component is expressed by the joint alone, and count_mv_component cannot take it.
  if (diff.row != 0) count_mv_component(diff.row, counts->comps[0], use_high_precision);
  if (diff.col != 0) count_mv_component(diff.col, counts->comps[1], use_high_precision);
}

void zq5_adapt_coef_probs(CommonState& cm) {
  const bool after_key = !frame_is_intra(cm) && cm.last_frame_kind == FT_KEY;
  const int update_factor = after_key ? kCoefUpdateFactorAfterKey : kCoefUpdateFactor;
  const ProbabilityContext& pre = pre_context(cm);

  for (int tx = 0; tx < kSquareTxSizes; ++tx) {
    for_each_coef_context([&](int type, int ref, int band, int context) {
      adapt_coef_context(cm.fc->coef_probs[tx][type][ref][band][context],
                         pre.coef_probs[tx][type][ref][band][context],
                         cm.counts.coef[tx][type][ref][band][context],
                         cm.counts.eob_branch[tx][type][ref][band][context], update_factor);
    });
  }
}

void zq5_adapt_intra_frame_probs(CommonState& cm) {
  ProbabilityContext& fc = *cm.fc;
  const ProbabilityContext& pre = pre_context(cm);
  const SymbolCounts& counts = cm.counts;

  // In the other modes blocks do not choose a size, so `cm.fc` keeps its transform size
  // probabilities.
  if (cm.transform_mode == TXM_SELECT) {
    for (int category = 0; category < kTxSizeCategories; ++category) {
      adapt_trees(zq5_tx_size_tree[category], fc.tx_size_probs[category],
                  pre.tx_size_probs[category], counts.tx_size[category]);
    }
  }
  adapt_flags(fc.skip_probs, pre.skip_probs, counts.skip);
  adapt_trees(zq5_ext_tx_tree, fc.intra_ext_tx_probs, pre.intra_ext_tx_probs, counts.intra_ext_tx);
  adapt_trees(zq5_ext_tx_tree, fc.inter_ext_tx_probs, pre.inter_ext_tx_probs, counts.inter_ext_tx);
  if (cm.seg.temporal_update) {
    adapt_flags(fc.segment_pred_probs, pre.segment_pred_probs, counts.segment_pred);
  }
  // With temporal update, ids are coded explicitly only after a failed prediction, so the tree
  // must learn from those alone.
  adapt_trees(
      zq5_segment_tree, fc.segment_tree_probs, pre.segment_tree_probs,
      cm.seg.temporal_update ? counts.segment_tree_mispredicted : counts.segment_tree_total);
  adapt_trees(zq5_intra_mode_tree, fc.uv_mode_probs, pre.uv_mode_probs, counts.uv_mode);
  adapt_trees(zq5_partition_tree, fc.partition_probs, pre.partition_probs, counts.partition);
  adapt_flags(fc.delta_q_probs, pre.delta_q_probs, counts.delta_q);
}

void zq5_adapt_inter_frame_probs(CommonState& cm) {
  ProbabilityContext& fc = *cm.fc;
  const ProbabilityContext& pre = pre_context(cm);
  const SymbolCounts& counts = cm.counts;

  adapt_flags(fc.intra_inter_probs, pre.intra_inter_probs, counts.intra_inter);
  adapt_flags(fc.comp_inter_probs, pre.comp_inter_probs, counts.comp_inter);
  adapt_flags(fc.comp_ref_probs, pre.comp_ref_probs, counts.comp_ref);
  adapt_flags(fc.single_ref_probs, pre.single_ref_probs, counts.single_ref);
  adapt_flags(fc.newmv_probs, pre.newmv_probs, counts.newmv);
  adapt_flags(fc.zeromv_probs, pre.zeromv_probs, counts.zeromv);
  adapt_flags(fc.refmv_probs, pre.refmv_probs, counts.refmv);
  adapt_flags(fc.drl_probs, pre.drl_probs, counts.drl);
  adapt_trees(zq5_intra_mode_tree, fc.y_mode_probs, pre.y_mode_probs, counts.y_mode);
  if (cm.frame_filter_kind == FILT_SWITCHABLE) {
    adapt_trees(zq5_switchable_interp_tree, fc.switchable_interp_probs, pre.switchable_interp_probs,
                counts.switchable_interp);
  }
  // zq5_adapt_intra_frame_probs writes these as well. Both start from the saved context and not
  // from `cm.fc`, so running one after the other yields the same values instead of adapting twice.
  adapt_flags(fc.delta_q_probs, pre.delta_q_probs, counts.delta_q);
}

void zq5_adapt_mv_probs(CommonState& cm, bool allow_high_precision) {
  for (int context = 0; context < kMvContexts; ++context) {
    MvProbabilityContext& probs = cm.fc->mv[context];
    const MvProbabilityContext& pre = pre_context(cm).mv[context];
    const MvCounts& counts = cm.counts.mv[context];
    adapt_trees(zq5_mv_joint_tree, probs.joints, pre.joints, counts.joints);
    for (int i = 0; i < 2; ++i) {
      adapt_mv_component(probs.comps[i], pre.comps[i], counts.comps[i], allow_high_precision);
    }
  }
}

void zq5_adapt_frame_probs(CommonState& cm) {
  zq5_adapt_coef_probs(cm);
  zq5_adapt_intra_frame_probs(cm);
  // Intra frames leave the inter and motion vector probabilities in `cm.fc` as they were.
  if (frame_is_intra(cm)) return;
  zq5_adapt_inter_frame_probs(cm);
  zq5_adapt_mv_probs(cm, cm.high_precision_mv);
}

}  // namespace vek
