/*
 * Prepares a frame for coding, has its tiles coded, and then replaces choices made block by block
 * with one mode for the frame where the counts allow it. zq5_encode_frame settles compound
 * prediction first, as that limits the reference mode. encode_frame_internal clears the counters,
 * sets up block state, quantizers and transform mode in that order, and runs the tiles. The sums
 * and counts left in cpi.td then update the running gains and narrow the modes. With
 * per_frame_mode_update off, the reference mode is not chosen from the gains and these closing
 * steps are skipped.
 */
#include "encoder/search/encode_frame.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/quant_lookup.h"
#include "encoder/encoder_instance.h"
#include "encoder/search/block_setup.h"

namespace vek {

namespace {

// Must be a power of two, because superblock_delta_q rounds to it with a bit mask: an offset of 5
// becomes (5 + 2) & -4 = 4.
constexpr int kDeltaQResolution = 4;

// ---- Reference mode ----

// Frames of one class share their running averages of what each reference mode gains.
enum RdFrameClass : uint8_t { kIntraClass, kOrdinaryClass, kBoostedClass, kOverlayClass };

RdFrameClass rd_frame_class(const EncoderInstance& cpi) {
  if (frame_is_intra(cpi.cm)) return kIntraClass;
  // Tested before the boosted class, since an overlay also refreshes golden and would otherwise be
  // taken for a boosted frame.
  if (cpi.rc.source_is_altref && cpi.refresh.golden) return kOverlayClass;
  return cpi.refresh.golden || cpi.refresh.altref ? kBoostedClass : kOrdinaryClass;
}

// A pair is the alt-ref and one of the other two, which must both lie on the other side in time.
void permit_compound_prediction(EncoderInstance& cpi) {
  CommonState& cm = cpi.cm;
  const int* bias = cm.ref_sign_bias;
  cpi.allow_compound =
      !frame_is_intra(cm) && bias[RF_ALTREF] != bias[RF_GOLDEN] && bias[RF_ALTREF] != bias[RF_LAST];
  if (cpi.allow_compound) {
    zq5_setup_compound_references(cm);
  } else {
    cm.frame_reference_mode = RMODE_SINGLE;
  }
}

bool may_use_two_references(const EncoderInstance& cpi) {
  constexpr int kStaticSegment = 1;
  constexpr unsigned kAllReferences = REFF_LAST | REFF_GOLDEN | REFF_ALTREF;
  return !segfeature_active(cpi.cm.seg, kStaticSegment, SEGF_REF_FRAME) &&
         std::popcount(cpi.reference_flags & kAllReferences) >= 2;
}

ReferenceMode choose_reference_mode(const EncoderInstance& cpi, RdFrameClass frame_class) {
  if (frame_class == kOverlayClass || !cpi.allow_compound) return RMODE_SINGLE;
  const int64_t* gain = cpi.rd.prediction_type_thresholds[frame_class];
  // Compound must strictly beat both others and meet two further conditions, or the choice falls
  // to the other two. Gains of 50 for single, 90 for compound and 50 for select, with
  // static_mb_percent at 99, give RMODE_SELECT, which wins ties against single.
  if (gain[RMODE_COMPOUND] > std::max(gain[RMODE_SINGLE], gain[RMODE_SELECT]) &&
      may_use_two_references(cpi) && cpi.static_mb_percent == 100) {
    return RMODE_COMPOUND;
  }
  return gain[RMODE_SINGLE] > gain[RMODE_SELECT] ? RMODE_SINGLE : RMODE_SELECT;
}

void update_reference_mode_gains(EncoderInstance& cpi, RdFrameClass frame_class) {
  for (int mode = 0; mode < kReferenceModes; ++mode) {
    int64_t& gain = cpi.rd.prediction_type_thresholds[frame_class][mode];
    // The newest frame counts for half, so older ones fade by halves: a gain of 100 and a sum of
    // 6000 over an mb_count of 30 give (100 + 200) / 2 = 150.
    gain = (gain + cpi.td.rd_counts.reference_mode_rd_diff[mode] / cpi.cm.mb_count) / 2;
  }
}

// If all blocks chose alike, the frame header can say so for them.
void narrow_reference_mode(CommonState& cm, SymbolCounts& counts) {
  bool any_single = false;
  bool any_compound = false;
  for (const auto& choices : counts.comp_inter) {
    any_single |= choices[0] > 0;
    any_compound |= choices[1] > 0;
  }
  if (any_single && any_compound) return;
  // Also reached when no block counted a choice, and the frame is then single.
  cm.frame_reference_mode = any_compound ? RMODE_COMPOUND : RMODE_SINGLE;
  std::memset(counts.comp_inter, 0, sizeof(counts.comp_inter));
}

// ---- Transform mode ----

TxMode choose_transform_mode(const EncoderInstance& cpi) {
  // Reads what set_up_quantizers stored, so that has to run first.
  if (cpi.td.block.block_ctx.segment_lossless[0]) return TXM_ONLY_4X4;
  return cpi.sf.tx_size_search == kTxSearchLargestOnly ? TXM_ALLOW_32X32 : TXM_SELECT;
}

// Whether `mode` implies every transform size that the blocks coded.
bool mode_implies_all_sizes(const SymbolCounts& counts, TxMode mode) {
  for (int category = 0; category < kTxSizeCategories; ++category) {
    // The largest size of the category, capped by the mode: under TXM_ALLOW_16X16, category 2
    // comes down from 32x32 to 16x16, while category 0 stays at 8x8.
    const int implied = std::min<int>(TXS_8X8 + category, tx_mode_to_biggest_tx_size[mode]);
    for (const auto& sizes : counts.tx_size[category]) {
      for (int size = 0; size < kSquareTxSizes; ++size) {
        if (size != implied && sizes[size] > 0) return false;
      }
    }
  }
  return true;
}

// Blocks without residual coded no size, and follow the frame's new limit.
void limit_transform_sizes(const CommonState& cm, TX_SIZE largest) {
  for (int row = 0; row < cm.mi_rows; ++row) {
    for (int col = 0; col < cm.mi_cols; ++col) {
      BlockModeInfo& mi = *cm.mi_grid_visible[row * cm.mi_stride + col];
      // Rectangular sizes are judged by their longer side. Where grid entries share a record, a
      // second visit changes nothing, as the size then equals the limit.
      if (txsize_sqr_up_map[mi.transform_size] > largest) mi.transform_size = largest;
    }
  }
}

void narrow_transform_mode(CommonState& cm, const SymbolCounts& counts) {
  // The first fit wins, so the order matters. With no sizes counted every mode fits and
  // TXM_ALLOW_8X8 is taken; if none fits, the frame keeps TXM_SELECT.
  for (const TxMode mode : {TXM_ALLOW_8X8, TXM_ONLY_4X4, TXM_ALLOW_32X32, TXM_ALLOW_16X16}) {
    if (!mode_implies_all_sizes(counts, mode)) continue;
    cm.transform_mode = mode;
    if (mode != TXM_ALLOW_32X32) limit_transform_sizes(cm, tx_mode_to_biggest_tx_size[mode]);
    return;
  }
}

// ---- The tiles ----

void set_up_block_state(EncoderInstance& cpi) {
  CommonState& cm = cpi.cm;
  BlockContext& xd = cpi.td.block.block_ctx;
  cm.setup_mi(cm);
  zq5_init_block_context(xd, cm);
  zq5_setup_block_planes(xd, cm.subsampling_x, cm.subsampling_y);
  xd.mode_info = cm.mi_grid_visible;
  // Gives xd.mode_info[0] a record to point at before any block has been placed.
  attach_mode_info(cm, 0, 0);
  zq5_setup_src_planes(cpi.td.block, *cpi.source, 0, 0);
}

void set_up_quantizers(EncoderInstance& cpi) {
  CommonState& cm = cpi.cm;
  BlockContext& xd = cpi.td.block.block_ctx;
  for (int segment = 0; segment < kMaxSegments; ++segment) {
    xd.segment_qindex[segment] = zq5_get_qindex(cm.seg, segment, cm.base_qindex);
    xd.segment_lossless[segment] = is_lossless_qindex(cm, xd.segment_qindex[segment]);
  }

  // The header has no room for q deltas where segments have q indices of their own.
  cm.delta_q_present = cpi.config.aq_mode == AQ_DELTA_Q && !any_segment_has(cm.seg, SEGF_ALT_Q);
  cm.delta_q_res = kDeltaQResolution;
  xd.delta_qindex = 0;

  zq5_frame_init_quantizer(cpi);
  zq5_initialize_rd_consts(cpi);
  zq5_initialize_me_consts(cpi.td.block, cm.base_qindex);
}

void set_up_previous_motion(CommonState& cm) {
  cm.use_prev_frame_mvs = !cm.error_resilient && cm.width == cm.last_width &&
                          cm.height == cm.last_height && !cm.intra_only_frame &&
                          cm.last_frame_shown;
  cm.prev_mi_visible = cm.use_prev_frame_mvs ? cm.prev_mi_array + cm.mi_stride + 1 : nullptr;
}

void encode_tiles(EncoderInstance& cpi) {
  const CommonState& cm = cpi.cm;
  if (std::min(cm.tile_cols, cpi.config.max_threads) > 1 && cm.tile_rows == 1) {
    zq5_encode_tiles_mt(cpi);
    return;
  }
  zq5_init_tile_data(cpi);
  for (int row = 0; row < cm.tile_rows; ++row) {
    for (int col = 0; col < cm.tile_cols; ++col) zq5_encode_tile(cpi, cpi.td, row, col);
  }
}

void encode_frame_internal(EncoderInstance& cpi) {
  EncoderThreadData& td = cpi.td;
  *td.counts = {};
  td.rd_counts = {};
  set_up_block_state(cpi);
  set_up_quantizers(cpi);
  cpi.cm.transform_mode = choose_transform_mode(cpi);
  set_up_previous_motion(cpi.cm);
  if (cpi.sf.partition_search == PST_VARIANCE_BASED && !td.var_tree) zq5_setup_var_tree(cpi.cm, td);

  const uint64_t start_us = now_us();
  encode_tiles(cpi);
  cpi.tile_encode_time_us += now_us() - start_us;
}

}  // namespace

void zq5_encode_frame(EncoderInstance& cpi) {
  CommonState& cm = cpi.cm;
  permit_compound_prediction(cpi);
  if (!cpi.sf.per_frame_mode_update) {
    encode_frame_internal(cpi);
    return;
  }

  // Taken once, so that the gains are updated for the same class from which the mode was chosen.
  const RdFrameClass frame_class = rd_frame_class(cpi);
  cm.frame_reference_mode = choose_reference_mode(cpi, frame_class);
  encode_frame_internal(cpi);
  update_reference_mode_gains(cpi, frame_class);
  // Only a choice left to the blocks can be narrowed, and only after all tiles have added their
  // counts.
  if (cm.frame_reference_mode == RMODE_SELECT) narrow_reference_mode(cm, *cpi.td.counts);
  if (cm.transform_mode == TXM_SELECT) narrow_transform_mode(cm, *cpi.td.counts);
}

}  // namespace vek
