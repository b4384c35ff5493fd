/*
 * Adds one coded block to the thread's symbol counts, under the conditions on which a symbol is
 * coded. count_block_symbols takes the transform first, then the quantizer step, then motion or
 * intra modes, and ends with the references on frames that are not intra. Contexts come from the
 * neighbours as they stand at the call, so a block is counted before coding moves on. Besides the
 * counts, it can write an implied transform size to the mode info and move prev_qindex on.
 */
#include "encoder/search/block_counts.h"

#include <cstdlib>

#include "common/inter_mode_context.h"
#include "common/neighbor_contexts.h"
#include "encoder/bitstream/mv_writer.h"
#include "encoder/encoder_instance.h"
#include "encoder/search/block_setup.h"

namespace vek {

namespace {

// In an intra frame a luma mode is counted under the modes above and to the left, elsewhere under
// the block's size group. Sub-blocks count separately, while chroma counts once.
void count_intra_modes(const CommonState& cm, const BlockContext& xd, SymbolCounts& counts) {
  const BlockModeInfo& mi = *xd.mode_info[0];
  for_each_subblock(mi.block_size, [&](int subblock) {
    const PredictionMode mode = subblock_mode(mi, subblock);
    if (frame_is_intra(cm)) {
      const PredictionMode above = zq5_above_block_mode(mi, xd.above_mode_info, subblock);
      const PredictionMode left = zq5_left_block_mode(mi, xd.left_mode_info, subblock);
      ++counts.kf_y_mode[above][left][mode];
    } else {
      ++counts.y_mode[size_group_lookup[mi.block_size]][mode];
    }
  });
  ++counts.uv_mode[mi.luma_mode][mi.chroma_mode];
}

void count_transform(const CommonState& cm, const BlockContext& xd, SymbolCounts& counts) {
  BlockModeInfo& mi = *xd.mode_info[0];
  // Kept because an implied size may replace the field below. The luma totals go by the size
  // searched, the chroma totals by what the field then holds.
  const TX_SIZE searched_size = mi.transform_size;
  if (tx_size_is_coded(cm, xd, mi, is_inter_block(mi))) {
    const int category = intra_tx_size_cat_lookup[mi.block_size];
    ++counts.tx_size[category][get_tx_size_context(xd)][txsize_sqr_up_map[searched_size]];
  } else if (is_inter_block(mi) || mi.block_size < BSZ_8X8) {
    mi.transform_size = implied_tx_size(cm, xd, mi);
  }
  ++counts.tx_size_totals[txsize_sqr_map[searched_size]];
  ++counts.tx_size_totals[txsize_sqr_map[get_uv_tx_size(mi, xd.planes[1])]];

  if (!tx_type_is_coded(cm, mi)) return;
  if (is_inter_block(mi)) {
    ++counts.inter_ext_tx[mi.transform_size][mi.transform_type];
  } else {
    const int context = intra_mode_to_tx_type_context[mi.luma_mode];
    ++counts.intra_ext_tx[mi.transform_size][context][mi.transform_type];
  }
}

void count_delta_q(const CommonState& cm, BlockContext& xd, SymbolCounts& counts) {
  const int qindex = xd.mode_info[0]->current_qindex;
  // The step count is unary and its sign is not counted. Going from 60 to 68 at a resolution of 4
  // makes 2 steps: delta_q[0][1] and delta_q[1][1] say to go on and delta_q[2][0] to stop, as far
  // as kDeltaQContexts reaches. No change counts delta_q[0][0] alone.
  const int steps = std::abs((qindex - xd.prev_qindex) / cm.delta_q_res);
  for (int step = 0; step <= steps && step < kDeltaQContexts; ++step) {
    ++counts.delta_q[step][step < steps];
  }
  // The next difference is taken from this block; one that codes no step leaves the base as it
  // was.
  xd.prev_qindex = qindex;
}

void count_references(const CommonState& cm, const BlockContext& xd, SymbolCounts& counts) {
  const BlockModeInfo& mi = *xd.mode_info[0];
  ++counts.intra_inter[zq5_get_intra_inter_context(xd)][is_inter_block(mi)];
  if (!is_inter_block(mi)) return;

  if (cm.frame_reference_mode == RMODE_SELECT) {
    ++counts.comp_inter[zq5_get_reference_mode_context(cm, xd)][has_second_ref(mi)];
  }
  const RefFrame ref = mi.ref_frames[0];
  if (has_second_ref(mi)) {
    ++counts.comp_ref[zq5_get_pred_context_comp_ref_p(cm, xd)][ref == RF_GOLDEN];
    return;
  }
  // One flag settles RF_LAST, and other references need a second: RF_GOLDEN counts 1, then 0.
  ++counts.single_ref[zq5_get_pred_context_single_ref_p1(xd)][0][ref != RF_LAST];
  if (ref != RF_LAST) {
    ++counts.single_ref[zq5_get_pred_context_single_ref_p2(xd)][1][ref != RF_GOLDEN];
  }
}

void count_inter_mode(SymbolCounts& counts, PredictionMode mode, int16_t word) {
  // A 0 ends the chain of flags. PM_NEAREST_MV counts 1 for newmv, 1 for zeromv and 0 for refmv;
  // when all_candidates_zero holds, newmv is the last flag whatever the mode.
  ++counts.newmv[new_mv_context(word)][mode != PM_NEW_MV];
  if (mode == PM_NEW_MV || all_candidates_zero(word)) return;
  ++counts.zeromv[zero_mv_context(word)][mode != PM_ZERO_MV];
  if (mode != PM_ZERO_MV) ++counts.refmv[ref_mv_context(word)][mode != PM_NEAREST_MV];
}

void count_ref_mv_index(SymbolCounts& counts, const BlockModeInfo& mi,
                        const BlockModeInfoExt& ext) {
  const RefTypeIndex type = ref_type_index(mi.ref_frames);
  const int flags = max_ref_mv_index(mi.luma_mode, ext.ref_mv_count[type]);
  // Unary again: with two flags to code, index 0 counts a single 0, index 1 counts 1 then 0, and
  // index 2 counts 1 twice, the limit making a stop needless.
  for (int flag = 0; flag < flags && flag <= mi.ref_mv_index; ++flag) {
    const int context =
        drl_context(ext.ref_mv_stack[type], first_ref_mv_entry(mi.luma_mode) + flag);
    ++counts.drl[context][mi.ref_mv_index > flag];
  }
}

void count_inter_modes(SymbolCounts& counts, const BlockModeInfo& mi, const BlockModeInfoExt& ext) {
  const int16_t* words = ext.mode_context_words;
  if (mi.block_size >= BSZ_8X8) {
    count_inter_mode(counts, mi.luma_mode, mode_context_word(words, mi.ref_frames, mi.block_size));
    count_ref_mv_index(counts, mi, ext);
    return;
  }
  for_each_subblock(mi.block_size, [&](int subblock) {
    count_inter_mode(counts, mi.subblocks[subblock].mode,
                     mode_context_word(words, mi.ref_frames, mi.block_size, subblock));
  });
}

void count_motion(const CommonState& cm, EncoderThreadData& td) {
  const BlockModeInfo& mi = mode_info_of(td.block);
  SymbolCounts& counts = *td.counts;
  // A skip segment counts no mode symbol, though the filter still counts when the frame lets
  // blocks choose it.
  if (!segfeature_active(cm.seg, mi.segment, SEGF_SKIP)) {
    count_inter_modes(counts, mi, *td.block.mode_info_ext);
  }
  if (cm.frame_filter_kind == FILT_SWITCHABLE) {
    const int context = zq5_get_pred_context_switchable_interp(td.block.block_ctx);
    ++counts.switchable_interp[context][mi.filter_kind];
  }
  zq5_update_mv_count(td);
}

// These are sums of RD differences found by the search, not symbol counts.
void add_reference_mode_gains(RdCounts& rd_counts, const BlockChoiceContext& choice) {
  rd_counts.reference_mode_rd_diff[RMODE_SINGLE] += choice.single_rd_diff;
  rd_counts.reference_mode_rd_diff[RMODE_COMPOUND] += choice.compound_rd_diff;
  rd_counts.reference_mode_rd_diff[RMODE_SELECT] += choice.select_rd_diff;
}

}  // namespace

void count_block_symbols(const EncoderInstance& cpi, EncoderThreadData& td,
                         const BlockChoiceContext& choice, int mi_row, int mi_col) {
  const CommonState& cm = cpi.cm;
  BlockContext& xd = td.block.block_ctx;
  const BlockModeInfo& mi = mode_info_of(td.block);
  SymbolCounts& counts = *td.counts;

  count_transform(cm, xd, counts);
  if (cm.delta_q_present && delta_q_is_coded(mi.block_size, mi.skip_flag, mi_row, mi_col)) {
    count_delta_q(cm, xd, counts);
  }
  if (is_inter_block(mi)) {
    count_motion(cm, td);
  } else {
    count_intra_modes(cm, xd, counts);
  }
  if (frame_is_intra(cm)) return;

  if (!segfeature_active(cm.seg, mi.segment, SEGF_REF_FRAME)) count_references(cm, xd, counts);
  add_reference_mode_gains(td.rd_counts, choice);
}

}  // namespace vek
