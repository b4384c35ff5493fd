/*
 * Chooses the mode of one candidate block and prices it. Both entry points run begin_decision,
 * search_modes and finish_decision in that order: the first places the block and sets its segment,
 * quantizer and RD multiplier, the second picks a search by frame, segment and size, and the third
 * records the price and puts the frame's multiplier back. pick_modes_without_fail searches without
 * a budget and slips take_dc_mode in when nothing was found.
 */
#include "encoder/search/block_decision.h"

#include <algorithm>

#include "codec_api/vek_mem.h"
#include "common/neighbor_contexts.h"
#include "common/quant_lookup.h"
#include "encoder/rate/adaptive_quant.h"
#include "encoder/rate/cyclic_refresh.h"
#include "encoder/search/block_setup.h"
#include "encoder/search/inter_search.h"
#include "encoder/search/intra_search.h"
#include "encoder/search/transform_rd.h"

namespace vek {

namespace {

// The caller has marked the block inactive, and adaptive quantization leaves it so.
bool is_inactive(const EncoderInstance& cpi, int mi_row, int mi_col, BlockSize bsize) {
  return cpi.active_map.enabled && segment_in_force(cpi, mi_row, mi_col, bsize) == kInactiveSegment;
}

// Gives the block the quantizer and the RD multiplier of its segment.
void apply_adaptive_quantization(const EncoderInstance& cpi, EncoderBlock& block, int mi_row,
                                 int mi_col, BlockSize bsize) {
  const CommonState& cm = cpi.cm;
  BlockModeInfo& mi = mode_info_of(block);
  const AqMode mode = cpi.config.aq_mode;
  if (mode == AQ_VARIANCE && cpi.vaq_refresh) {
    // Small blocks share the energy of their 16x16 square.
    const int energy = bsize > BSZ_16X16 ? zq5_block_energy(cpi, block, bsize) : block.block_energy;
    // set_offsets does not choose the segment while vaq_refresh is on, so it is chosen here. An
    // inactive block must not be given a segment by its energy.
    mi.segment = is_inactive(cpi, mi_row, mi_col, bsize)
                     ? kInactiveSegment
                     : static_cast<uint8_t>(zq5_vaq_segment_id(energy));
  }

  // The segment may just have changed, so the quantizers from set_offsets are replaced and the
  // multiplier follows the segment's own index.
  if (mode == AQ_VARIANCE || mode == AQ_COMPLEXITY) {
    zq5_init_plane_quantizers(cpi, block, mi.segment);
    const int qindex = zq5_get_qindex(cm.seg, mi.segment, cm.base_qindex);
    block.rd_mult = zq5_compute_rd_mult(cpi, qindex + cm.y_dc_delta_q);
  } else if (mode == AQ_CYCLIC_REFRESH && is_boosted_segment(mi.segment)) {
    block.rd_mult = zq5_cyclic_refresh_get_rdmult(*cpi.cyclic_refresh);
  }
}

void begin_decision(TileCoder& coder, int mi_row, int mi_col, BlockSize bsize,
                    BlockChoiceContext& choice) {
  const EncoderInstance& cpi = coder.cpi;
  EncoderBlock& block = coder.td.block;
  // MMX shares its registers with the x87 unit, so its state is cleared before floating-point work
  // can follow.
  vek_reset_mmx_state();
  // Comes before the rest because it attaches the mode info written below and the source plane
  // whose variance is measured.
  set_offsets(cpi, coder.tile.geometry, block, mi_row, mi_col, bsize);

  BlockModeInfo& mi = mode_info_of(block);
  mi.block_size = bsize;
  mi.skip_flag = 0;
  // From here coefficients land in the buffers of this choice, not in those of a candidate tried
  // before.
  use_coefficient_buffers(block, choice);
  choice.skippable = false;
  choice.prediction_ready = false;

  block.source_variance = zq5_get_sby_perpixel_variance(cpi, block.planes[0].source, bsize);
  apply_adaptive_quantization(cpi, block, mi_row, mi_col, bsize);
}

RdCost search_modes(TileCoder& coder, int mi_row, int mi_col, BlockSize bsize,
                    BlockChoiceContext& choice, int64_t budget) {
  const EncoderInstance& cpi = coder.cpi;
  EncoderBlock& block = coder.td.block;
  if (frame_is_intra(cpi.cm)) return zq5_rd_pick_intra_mode_sb(cpi, block, bsize, choice, budget);

  if (segfeature_active(cpi.cm.seg, mode_info_of(block).segment, SEGF_SKIP)) {
    // The format has no skipped segment in blocks below 8x8.
    if (bsize < BSZ_8X8) return kNoRdCost;
    return zq5_rd_pick_inter_mode_sb_seg_skip(cpi, coder.tile, block, bsize, choice, budget);
  }
  const auto search = bsize < BSZ_8X8 ? zq5_rd_pick_inter_mode_sub8x8 : zq5_rd_pick_inter_mode_sb;
  return search(cpi, coder.tile, block, mi_row, mi_col, bsize, choice, budget);
}

RdCost take_dc_mode(const EncoderInstance& cpi, EncoderBlock& block, BlockSize bsize,
                    BlockChoiceContext& choice) {
  BlockModeInfo& mi = mode_info_of(block);
  // The reset would clear the segment, for which the quantizers are already set.
  const uint8_t segment = mi.segment;
  mi = {};  // PM_DC throughout, and TXT_DCT_DCT.
  mi.block_size = bsize;
  mi.segment = segment;
  mi.ref_frames[0] = RF_INTRA;
  mi.ref_frames[1] = RF_NONE;
  mi.transform_size = implied_tx_size(cpi.cm, block.block_ctx, mi);

  // Below 8x8 the residual is priced for the whole 8x8 square, while the luma mode's rate keeps
  // the block's own size group.
  const BlockSize coded_size = std::max(bsize, BSZ_8X8);
  const ResidualRd luma = txfm_rd_in_plane(cpi, block, INT64_MAX, 0, coded_size, mi.transform_size,
                                           cpi.sf.fast_coef_costing);
  const ResidualRd chroma = super_block_uvrd(cpi, block, coded_size, INT64_MAX);

  // update_state later restores the block from this copy, so it is taken once the mode info is
  // complete.
  choice.chosen_mode_info = mi;
  choice.skip = false;
  choice.single_rd_diff = choice.compound_rd_diff = choice.select_rd_diff = 0;

  const int rate = luma.rate + chroma.rate + skip_flag_rates(cpi, block.block_ctx).coded +
                   cpi.rates.luma_mode_rates[size_group_lookup[bsize]][PM_DC] +
                   cpi.rates.chroma_mode_rates[PM_DC][PM_DC];
  const int64_t distortion = luma.distortion + chroma.distortion;
  return {rate, distortion, rd_cost(block, rate, distortion)};
}

RdCost finish_decision(TileCoder& coder, int mi_row, int mi_col, BlockSize bsize,
                       BlockChoiceContext& choice, RdCost result) {
  EncoderInstance& cpi = coder.cpi;
  EncoderBlock& block = coder.td.block;
  if (!is_valid(result)) {
    // Validity goes by the rate alone, so the other fields are brought in line with it.
    result = kNoRdCost;
  } else if (cpi.config.aq_mode == AQ_COMPLEXITY && bsize >= BSZ_16X16 &&
             (cpi.cm.frame_kind == FT_KEY || is_boosted_refresh(cpi)) &&
             !is_inactive(cpi, mi_row, mi_col, bsize)) {
    // Needs the rate just found, so it cannot run before the search. Blocks below 16x16, inactive
    // blocks and frames that are neither key nor boosted are passed over.
    zq5_caq_select_segment(cpi, block, bsize, mi_row, mi_col, result.rate);
  }
  // Undoes a segment's multiplier, so that it does not carry over into what the caller weighs
  // next.
  block.rd_mult = cpi.rd.rd_multiplier;
  // update_state hands both to cyclic refresh when the block is committed.
  choice.rate = result.rate;
  choice.dist = result.distortion;
  return result;
}

}  // namespace

RdCost rd_pick_sb_modes(TileCoder& coder, int mi_row, int mi_col, BlockSize bsize,
                        BlockChoiceContext& choice, int64_t budget) {
  begin_decision(coder, mi_row, mi_col, bsize, choice);
  const RdCost result = search_modes(coder, mi_row, mi_col, bsize, choice, budget);
  return finish_decision(coder, mi_row, mi_col, bsize, choice, result);
}

RdCost pick_modes_without_fail(TileCoder& coder, int mi_row, int mi_col, BlockSize bsize,
                               BlockChoiceContext& choice) {
  begin_decision(coder, mi_row, mi_col, bsize, choice);
  // No budget can rule a mode out here, but a skip segment below 8x8 still yields nothing, which
  // the next line catches.
  RdCost result = search_modes(coder, mi_row, mi_col, bsize, choice, INT64_MAX);
  if (!is_valid(result)) result = take_dc_mode(coder.cpi, coder.td.block, bsize, choice);
  return finish_decision(coder, mi_row, mi_col, bsize, choice, result);
}

}  // namespace vek
