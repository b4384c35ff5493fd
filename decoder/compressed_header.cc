/*
 * Applies a frame's coded probability changes and then derives from them the distributions that
 * its blocks are read with. One bool reader passes through all the readers below, common updates
 * first and then either the luma modes of an intra frame or the inter-frame set. Nothing in the
 * stream names the table being updated, so the order of the calls and the conditions around them
 * are the format: moving or dropping one shifts the meaning of everything after it.
 */
#include "decoder/compressed_header.h"

#include "common/coding_trees.h"
#include "vek_dsp/prob_update.h"

namespace vek {

namespace {

// Ends the recursion of the overload for arrays.
void read_updates(BoolReader& reader, uint8_t& prob) { zq5_diff_update_prob_(reader, prob); }

// Every probability of a table, in memory order.
template <typename Entry, size_t N>
void read_updates(BoolReader& reader, Entry (&table)[N]) {
  // Each call strips one dimension, so a table of any rank is walked with its last index fastest.
  // Changing the dimension order of a table would therefore change the bitstream.
  for (Entry& entry : table) read_updates(reader, entry);
}

void read_tx_size_updates(ProbabilityContext& fc, BoolReader& reader) {
  for (int category = 0; category < kTxSizeCategories; ++category) {
    for (auto& probs : fc.tx_size_probs[category]) {
      // Category c uses c + 1 nodes: category 0 has one decision, between two sizes. Entries past
      // that are not in the stream and keep their values.
      for (int node = 0; node <= category; ++node) read_updates(reader, probs[node]);
    }
  }
}

void read_coef_updates(CoefModelProbs& probs, BoolReader& reader) {
  // One raw bit covers the whole table of a transform size; when it is 0, nothing more is read for
  // that size.
  if (!vek_read_raw_bit(reader)) return;
  for_each_coef_context([&](int type, int ref, int band, int context) {
    read_updates(reader, probs[type][ref][band][context]);
  });
}

void read_mv_updates(MvProbabilityContext& mv, bool high_precision, BoolReader& reader) {
  read_updates(reader, mv.joints);
  for (MvComponentProbs& component : mv.comps) {
    read_updates(reader, component.sign);
    read_updates(reader, component.classes);
    read_updates(reader, component.class0);
    read_updates(reader, component.bits);
  }
  // The fractional probabilities of both components follow the integer ones of both, so this loop
  // cannot be merged with the one above.
  for (MvComponentProbs& component : mv.comps) {
    read_updates(reader, component.class0_fp);
    read_updates(reader, component.fp);
  }
  if (!high_precision) return;
  for (MvComponentProbs& component : mv.comps) {
    read_updates(reader, component.class0_hp);
    read_updates(reader, component.hp);
  }
}

// The probabilities that frames of every kind use.
void read_common_updates(CommonState& cm, BoolReader& reader) {
  ProbabilityContext& fc = *cm.fc;
  if (cm.transform_mode == TXM_SELECT) read_tx_size_updates(fc, reader);
  // Sizes above the largest that the mode allows are absent from the stream.
  for (int size = TXS_4X4; size <= tx_mode_to_biggest_tx_size[cm.transform_mode]; ++size) {
    read_coef_updates(fc.coef_probs[size], reader);
  }
  read_updates(reader, fc.skip_probs);
  read_updates(reader, fc.delta_q_probs);
  if (cm.seg.enabled && cm.seg.update_map) {
    if (cm.seg.temporal_update) read_updates(reader, fc.segment_pred_probs);
    read_updates(reader, fc.segment_tree_probs);
  }
  read_updates(reader, fc.uv_mode_probs);
  read_updates(reader, fc.partition_probs);
}

void read_inter_frame_updates(CommonState& cm, BoolReader& reader) {
  ProbabilityContext& fc = *cm.fc;
  read_updates(reader, fc.newmv_probs);
  read_updates(reader, fc.zeromv_probs);
  read_updates(reader, fc.refmv_probs);
  read_updates(reader, fc.drl_probs);
  if (cm.frame_filter_kind == FILT_SWITCHABLE) read_updates(reader, fc.switchable_interp_probs);
  read_updates(reader, fc.intra_inter_probs);

  if (cm.frame_reference_mode == RMODE_SELECT) read_updates(reader, fc.comp_inter_probs);
  // RMODE_SELECT satisfies all three conditions, so it reads the selector and both reference
  // tables; a fixed mode reads just its own.
  if (cm.frame_reference_mode != RMODE_COMPOUND) read_updates(reader, fc.single_ref_probs);
  if (cm.frame_reference_mode != RMODE_SINGLE) read_updates(reader, fc.comp_ref_probs);

  read_updates(reader, fc.y_mode_probs);
  for (MvProbabilityContext& mv : fc.mv) read_mv_updates(mv, cm.high_precision_mv, reader);

  // Each group of transform-type updates is behind one flag.
  if (vek_read_(reader, kDiffUpdateProb)) {
    read_updates(reader, fc.intra_ext_tx_probs);
  }
  if (vek_read_(reader, kDiffUpdateProb)) {
    read_updates(reader, fc.inter_ext_tx_probs);
  }
}

// The leaves of these trees are the sizes in order, so a symbol is its size. Built once per header,
// the distributions spare every block the walk over its tree: about 1.6% of a decode's
// instructions.
void build_tx_size_cdfs(DecoderInstance& pbi) {
  for (int category = 0; category < kTxSizeCategories; ++category) {
    for (int context = 0; context < kTxSizeContexts; ++context) {
      tree_to_cdf(zq5_tx_size_tree[category], pbi.cm.fc->tx_size_probs[category][context], 0,
                  pbi.tx_size_cdf[category][context]);
    }
  }
}

}  // namespace

void zq5_read_compressed_header(DecoderInstance& pbi, const uint8_t* data, size_t size) {
  CommonState& cm = pbi.cm;
  BoolReader reader;
  if (vek_merth_reader_init(reader, data, size)) {
    vek_internal_error(cm.error, VEK_CODEC_NO_MEMORY, "Failed to allocate bool decoder 0");
  }

  read_common_updates(cm, reader);
  if (frame_is_intra(cm)) {
    // The reset comes first, so the updates apply to a fixed starting point and not to what an
    // earlier intra frame left.
    zq5_reset_kf_y_mode_probs(cm);
    read_updates(reader, cm.kf_y_mode_probs);
  } else {
    read_inter_frame_updates(cm, reader);
  }
  // The reader is checked once, after all updates. By then `cm.fc` has already been changed, so a
  // caller that recovers from the error cannot count on its old contents.
  if (vek_reader_has_error(reader)) {
    vek_internal_error(cm.error, VEK_CODEC_FRAME_CORRUPTED,
                       "Decode failed. Frame data header is corrupted.");
  }

  // Has to follow the last update, because the CDFs are derived from the probabilities.
  zq5_rebuild_cdfs(cm);
  // In other modes `pbi.tx_size_cdf` keeps what an earlier header left there.
  if (cm.transform_mode == TXM_SELECT) build_tx_size_cdfs(pbi);
}

}  // namespace vek
