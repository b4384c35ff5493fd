/*
 * Points the thread's block at a place in the frame and moves decisions into it. set_offsets comes
 * first, attaching the mode info, planes, vector limits and segment that search and coding then
 * work on. update_state commits a winner: it copies the mode info back, settles predicted vectors
 * and the segment, and spreads the result over the grid. Coefficient buffers are shared with the
 * choice, not copied, so they have to outlive their use by the block.
 */
#include "encoder/search/block_setup.h"

#include <algorithm>

#include "common/inter_pred.h"
#include "common/mv_candidates.h"
#include "common/neighbor_contexts.h"
#include "encoder/encoder_instance.h"
#include "encoder/rate/cyclic_refresh.h"

namespace vek {

namespace {

// How many pixels beyond the frame's edge a displaced block may begin: half the filter's length.
constexpr int kMvWindowMargin = 4;

void open_mv_window(const CommonState& cm, EncoderBlock& block, int mi_row, int mi_col,
                    BlockSize bsize) {
  // The limits are displacements in pixels from the block's own position. With 8-pixel units, a
  // 16x16 block at row 2 of a 10-row frame gets -(2 + 2) * 8 - 4 = -36 and (10 - 2) * 8 + 4 = 68:
  // it may end 4 pixels above the frame or start 4 pixels below it.
  block.mv_min_row = -(mi_row + mi_size_high[bsize]) * kMiSize - kMvWindowMargin;
  block.mv_min_col = -(mi_col + mi_size_wide[bsize]) * kMiSize - kMvWindowMargin;
  block.mv_max_row = (cm.mi_rows - mi_row) * kMiSize + kMvWindowMargin;
  block.mv_max_col = (cm.mi_cols - mi_col) * kMiSize + kMvWindowMargin;
}

// With several candidates, a new vector is coded against the one that the ref-MV index names.
void settle_predicted_mvs(EncoderBlock& block, BlockChoiceContext& choice) {
  BlockModeInfo& mi = mode_info_of(block);
  BlockModeInfoExt& ext = *block.mode_info_ext;
  const RefTypeIndex type = ref_type_index(mi.ref_frames);
  if (mi.block_size < BSZ_8X8 || mi.luma_mode != PM_NEW_MV || ext.ref_mv_count[type] <= 1) return;

  const RefMvCandidate& candidate = ext.ref_mv_stack[type][mi.ref_mv_index];
  for (int ref = 0; ref < 1 + has_second_ref(mi); ++ref) {
    const MotionVector mv = clamp_candidate_mv(candidate_mv(candidate, ref), block.block_ctx);
    ext.reference_mvs[mi.ref_frames[ref]][0] = mv;
    mi.predicted_mvs[ref] = mv;
    // The choice takes the vector too, so that its copy agrees with the block's.
    choice.chosen_mode_info.predicted_mvs[ref] = mv;
  }
}

// Adaptive quantization may move a block to another segment than the one it was searched in.
void settle_segment(EncoderInstance& cpi, EncoderBlock& block, const BlockChoiceContext& choice,
                    int mi_row, int mi_col, BlockSize bsize) {
  const CommonState& cm = cpi.cm;
  BlockModeInfo& mi = mode_info_of(block);
  if (cpi.config.aq_mode == AQ_COMPLEXITY) {
    // Read from the map again, since the complexity selection runs after the search.
    mi.segment = segment_in_force(cpi, mi_row, mi_col, bsize);
  } else if (cpi.config.aq_mode == AQ_CYCLIC_REFRESH && cm.seg.update_map) {
    zq5_cyclic_refresh_update_segment(cpi, mi, mi_row, mi_col, bsize, choice.rate, choice.dist,
                                      block.skip_residual);
  }

  // The decoder infers the transform size from the segment that is coded.
  const bool* lossless = block.block_ctx.segment_lossless;
  // A move between two lossy segments keeps the searched transform size; it is replaced when one
  // segment is lossless and the other is not.
  if (lossless[mi.segment] != lossless[choice.chosen_mode_info.segment]) {
    mi.transform_size = implied_tx_size(cm, block.block_ctx, mi);
  }
}

void point_grid_at_block(const CommonState& cm, const BlockContext& xd, int mi_row, int mi_col,
                         BlockSize bsize) {
  BlockModeInfo* const mi = xd.mode_info[0];
  const int rows = visible_mi_rows(cm, bsize, mi_row);
  const int cols = visible_mi_cols(cm, bsize, mi_col);
  // The entries share one mode info, so a later change to it is seen from any position of the
  // block. Positions outside the frame keep what they had.
  for (int row = 0; row < rows; ++row) std::fill_n(xd.mode_info + row * cm.mi_stride, cols, mi);
}

constexpr bool assigns_segments(AqMode mode) {
  return mode == AQ_VARIANCE || mode == AQ_COMPLEXITY || mode == AQ_CYCLIC_REFRESH;
}

}  // namespace

uint8_t segment_in_force(const EncoderInstance& cpi, int mi_row, int mi_col, BlockSize bsize) {
  return static_cast<uint8_t>(
      zq5_get_segment_id(cpi.cm, segment_map_in_force(cpi), bsize, mi_row, mi_col));
}

void zq5_setup_src_planes(EncoderBlock& block, const Yv12Buffer& source, int mi_row, int mi_col) {
  BlockContext& xd = block.block_ctx;
  xd.cur_buf = &source;
  for (int plane = 0; plane < kPlanes; ++plane) {
    block.planes[plane].source = block_plane_view(source, plane, xd.planes[plane], mi_row, mi_col);
  }
}

void use_coefficient_buffers(EncoderBlock& block, const BlockChoiceContext& choice) {
  for (int plane = 0; plane < kPlanes; ++plane) {
    block.planes[plane].coeff = choice.coeff[plane];
    block.planes[plane].qcoeff = choice.qcoeff[plane];
    block.planes[plane].eobs = choice.eobs[plane];
    block.block_ctx.planes[plane].dqcoeff = choice.dqcoeff[plane];
  }
}

void point_at_reference(const EncoderInstance& cpi, BlockContext& xd, int index, RefFrame ref,
                        int mi_row, int mi_col) {
  // RF_LAST is entry 0, so this takes inter references, not RF_INTRA.
  const FrameReference& reference = cpi.cm.frame_references[ref - RF_LAST];
  xd.block_references[index] = &reference;
  zq5_setup_pre_planes(xd, index, reference_picture(cpi, ref), mi_row, mi_col, &reference.scale);
}

void set_offsets(const EncoderInstance& cpi, const TileGeometry& tile, EncoderBlock& block,
                 int mi_row, int mi_col, BlockSize bsize) {
  const CommonState& cm = cpi.cm;
  BlockContext& xd = block.block_ctx;
  xd.tile = tile;
  place_block(xd, cm, mi_row, mi_col, bsize);
  BlockModeInfo& mi = attach_mode_info(cm, mi_row, mi_col);
  // This array has mi_cols entries a row, while the mode-info grid steps by mi_stride, so their
  // offsets are not interchangeable.
  block.mode_info_ext = cpi.mode_info_ext + mi_row * cm.mi_cols + mi_col;

  zq5_setup_dst_planes(xd.planes, new_frame_buffer(cm), mi_row, mi_col);
  zq5_setup_src_planes(block, *cpi.source, mi_row, mi_col);
  open_mv_window(cm, block, mi_row, mi_col, bsize);
  block.rd_div = cpi.rd.rd_divisor_bits;
  block.rd_mult = cpi.rd.rd_multiplier;

  // Without segmentation the quantizers already in the block stay in use.
  if (!cm.seg.enabled) {
    mi.segment = 0;
    return;
  }
  // While vaq_refresh is on, the segment is left for the mode decision to choose, and the
  // quantizers below go by what the field already held.
  if (!cpi.vaq_refresh) mi.segment = segment_in_force(cpi, mi_row, mi_col, bsize);
  zq5_init_plane_quantizers(cpi, block, mi.segment);
}

void update_state(EncoderInstance& cpi, EncoderBlock& block, BlockChoiceContext& choice, int mi_row,
                  int mi_col, BlockSize bsize) {
  const CommonState& cm = cpi.cm;
  const BlockContext& xd = block.block_ctx;
  BlockModeInfo& mi = mode_info_of(block);
  mi = choice.chosen_mode_info;
  // Set after the copy, which would otherwise bring back the index stored with the choice.
  mi.current_qindex = cm.base_qindex + xd.delta_qindex;

  // The candidates are large, and mean nothing to an intra block.
  if (is_inter_block(mi)) {
    *block.mode_info_ext = choice.chosen_mode_info_ext;
    settle_predicted_mvs(block, choice);
    // The last sub-block's vectors stand for the whole block, where code that reads one vector for
    // each reference finds them.
    if (mi.block_size < BSZ_8X8) std::copy_n(mi.subblocks[3].motion_vectors, 2, mi.motion_vectors);
  }

  if (cm.seg.enabled) settle_segment(cpi, block, choice, mi_row, mi_col, bsize);
  // Follows the settling of the segment, so that the residual is quantized for the segment that is
  // coded.
  if (assigns_segments(cpi.config.aq_mode)) zq5_init_plane_quantizers(cpi, block, mi.segment);

  // Candidates tried after this one may have left the block pointing at their own buffers.
  use_coefficient_buffers(block, choice);
  point_grid_at_block(cm, xd, mi_row, mi_col, bsize);
  block.skip_residual = choice.skip;
}

}  // namespace vek
