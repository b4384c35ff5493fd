#include "encoder/search/rd.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "codec_api/vek_mem.h"
#include "common/inter_mode_context.h"
#include "common/inter_pred.h"
#include "common/neighbor_contexts.h"
#include "common/quant_lookup.h"
#include "encoder/bitstream/mv_costs.h"
#include "encoder/bitstream/token_costs.h"
#include "encoder/encoder_instance.h"
#include "encoder/rate/rate_model.h"
#include "vek_dsp/prob_cost.h"

namespace vek {

namespace {

constexpr int kRdDivisorBits = 7;

// In 1/128: the multiplier's scale by FrameUpdateType, and its increase by golden boost / 100.
constexpr int rd_frame_type_factor[] = {128, 144, 128, 128, 144};
constexpr int rd_boost_factor[16] = {64, 32, 32, 32, 24, 16, 12, 12, 8, 8, 4, 4, 2, 2, 1, 0};

// In quarters, by BlockSize.
constexpr uint8_t rd_thresh_block_size_factor[kBlockSizes] = {2,  3,  3,  4,  6,  6, 8,
                                                              12, 12, 16, 24, 24, 32};

// How reluctantly each entry of zq5_mode_order is tried.
constexpr int kModeReluctance[kModeCandidates] = {
    0,    0,    0,                       // Nearest.
    1000,                                // DC.
    1000, 1000, 1000,                    // New.
    1000, 1000, 1000,                    // Near.
    2000, 2000, 2000,                    // Zero.
    1000, 1000,                          // Compound nearest.
    1000,                                // TM.
    1500, 2000, 1500, 2000,              // Compound near and new, for each pair.
    2500, 2500,                          // Compound zero.
    2000, 2000,                          // H and V.
    2500, 2500, 2500, 2500, 2500, 2500,  // The oblique directions.
};

// The same for zq5_ref_order; the second row is for EMODE_BEST.
constexpr int thresh_mult[2][kSub8x8Candidates] = {{2500, 2500, 2500, 4500, 4500, 2500},
                                                   {2000, 2000, 2000, 4000, 4000, 2000}};

// By q index.
int sad_per_bit16lut_8[kQIndexRange];
int sad_per_bit4lut_8[kQIndexRange];

constexpr int candidate_count(int bsize) {
  return bsize < BSZ_8X8 ? kSub8x8Candidates : kModeCandidates;
}

void set_block_thresholds(const CommonState& cm, RdSearchState& rd) {
  for (int segment = 0; segment < kMaxSegments; ++segment) {
    const int step = zq5_dc_quant(zq5_get_qindex(cm.seg, segment, cm.base_qindex), cm.y_dc_delta_q);
    const int q_factor = std::max(8, static_cast<int>(5.12 * std::pow(0.25 * step, 1.25)));
    for (int bsize = 0; bsize < kBlockSizes; ++bsize) {
      const int factor = q_factor * rd_thresh_block_size_factor[bsize];
      const int limit = INT_MAX / factor;
      const int* mults = bsize < BSZ_8X8 ? rd.sub8x8_thresh_mults : rd.mode_thresh_mults;
      for (int i = 0; i < candidate_count(bsize); ++i) {
        rd.block_thresholds[segment][bsize][i] = mults[i] < limit ? mults[i] * factor / 4 : INT_MAX;
      }
    }
  }
}

void select_mv_costs(EncoderBlock& block, int context) {
  block.mv_joint_cost = block.mv_joint_sad_cost = block.mv_joint_cost_ctx[context];
  block.mv_comp_cost = block.mv_sad_cost = block.mv_cost_stack[context];
}

void fill_mv_costs(const CommonState& cm, EncoderBlock& block) {
  const auto& tables = cm.high_precision_mv ? block.mv_comp_cost_hp_ctx : block.mv_comp_cost_ctx;
  for (int context = 0; context < kMvContexts; ++context) {
    zq5_build_nmv_cost_table(block.mv_joint_cost_ctx[context], tables[context], cm.fc->mv[context],
                             cm.high_precision_mv);
  }
  select_mv_costs(block, 0);
}

// The rates of a tree-coded symbol in each of its contexts.
template <int kContexts, int kValues>
void fill_tree_rates(int (&rates)[kContexts][kValues],
                     const uint8_t (&probs)[kContexts][kValues - 1], const TreeIndex* tree) {
  for (int context = 0; context < kContexts; ++context) {
    zq5_cost_tokens(rates[context], probs[context], tree);
  }
}

template <int kContexts>
void fill_flag_rates(int (&rates)[kContexts][2], const uint8_t (&probs)[kContexts]) {
  for (int context = 0; context < kContexts; ++context) {
    rates[context][0] = cost_zero(probs[context]);
    rates[context][1] = cost_one(probs[context]);
  }
}

void fill_mode_rates(const ProbabilityContext& fc, SymbolRates& rates) {
  for (int above = 0; above < kIntraModes; ++above) {
    fill_tree_rates(rates.kf_luma_mode_rates[above], zq5_kf_y_mode_prob[above],
                    zq5_intra_mode_tree);
  }
  fill_tree_rates(rates.luma_mode_rates, fc.y_mode_probs, zq5_intra_mode_tree);
  fill_tree_rates(rates.chroma_mode_rates, fc.uv_mode_probs, zq5_intra_mode_tree);
  fill_tree_rates(rates.interp_filter_rates, fc.switchable_interp_probs,
                  zq5_switchable_interp_tree);
  for (int category = 0; category < kTxSizeCategories; ++category) {
    fill_tree_rates(rates.transform_size_rates[category], fc.tx_size_probs[category],
                    zq5_tx_size_tree[category]);
  }
  for (int size = 0; size < kExtTxSizes; ++size) {
    fill_tree_rates(rates.intra_transform_type_rates[size], fc.intra_ext_tx_probs[size],
                    zq5_ext_tx_tree);
  }
  fill_tree_rates(rates.inter_transform_type_rates, fc.inter_ext_tx_probs, zq5_ext_tx_tree);
}

void fill_inter_mode_rates(const ProbabilityContext& fc, SymbolRates& rates) {
  fill_flag_rates(rates.new_mv_flag_rates, fc.newmv_probs);
  fill_flag_rates(rates.zero_mv_flag_rates, fc.zeromv_probs);
  fill_flag_rates(rates.ref_mv_flag_rates, fc.refmv_probs);
  fill_flag_rates(rates.ref_mv_index_rates, fc.drl_probs);
}

// One side of a block, `count` units of 4 pixels long, with transforms of `group` units.
void merge_flags(uint8_t* merged, const uint8_t* flags, int count, int group) {
  if (group == 1) {
    std::memcpy(merged, flags, count);
    return;
  }
  for (int i = 0; i < count; i += group) merged[i] = any_nonzero_flag(flags + i, group);
}

// Halves round away from zero.
constexpr int nearest_full_pel(int eighths) { return (eighths + 3 + (eighths >= 0)) >> 3; }

}  // namespace

void zq5_init_me_luts() {
  for (int qindex = 0; qindex < kQIndexRange; ++qindex) {
    const double q = zq5_convert_qindex_to_q(qindex, VEK_BITS_8);
    sad_per_bit16lut_8[qindex] = static_cast<int>(0.0418 * q + 2.4107);
    sad_per_bit4lut_8[qindex] = static_cast<int>(0.063 * q + 2.742);
  }
}

void zq5_set_rd_speed_thresholds(EncoderInstance& cpi) {
  constexpr int kNearestCandidates = 3;
  int* const mults = cpi.rd.mode_thresh_mults;
  const int base = cpi.config.mode == EMODE_BEST ? -500 : 0;
  for (int i = 0; i < kModeCandidates; ++i) mults[i] = base + kModeReluctance[i];
  std::fill_n(mults, kNearestCandidates, cpi.sf.rd_thresh_adapt_level ? 300 : 0);
}

void zq5_set_rd_speed_thresholds_sub8x8(EncoderInstance& cpi) {
  std::copy_n(thresh_mult[cpi.config.mode == EMODE_BEST], kSub8x8Candidates,
              cpi.rd.sub8x8_thresh_mults);
}

void zq5_initialize_rd_consts(EncoderInstance& cpi) {
  const CommonState& cm = cpi.cm;
  EncoderBlock& block = cpi.td.block;
  vek_reset_mmx_state();

  cpi.rd.rd_divisor_bits = kRdDivisorBits;
  cpi.rd.rd_multiplier = zq5_compute_rd_mult(cpi, cm.base_qindex + cm.y_dc_delta_q);
  block.error_per_bit = std::max(1, cpi.rd.rd_multiplier >> 6);
  set_block_thresholds(cm, cpi.rd);
  fill_mv_costs(cm, block);
  if (cpi.config.pass == VEK_RC_FIRST_PASS) return;

  zq5_fill_token_costs(block.token_costs, cm.fc->coef_probs);
  if (cpi.sf.partition_search != PST_VARIANCE_BASED || cm.frame_kind == FT_KEY) {
    fill_tree_rates(cpi.rates.partition_rates, cm.fc->partition_probs, zq5_partition_tree);
  }
  fill_mode_rates(*cm.fc, cpi.rates);
  if (!frame_is_intra(cm)) fill_inter_mode_rates(*cm.fc, cpi.rates);
}

void zq5_fill_token_costs(TokenCostTable (&costs)[kSquareTxSizes][kPlaneTypes][kCoefRefClasses],
                          const CoefModelProbs (&probs)[kSquareTxSizes]) {
  for (int size = 0; size < kSquareTxSizes; ++size) {
    for_each_coef_context([&](int type, int ref, int band, int context) {
      uint8_t full_probs[kCoefTreeNodes];
      zq5_model_to_full_probs(probs[size][type][ref][band][context], full_probs);
      auto& variants = costs[size][type][ref][band];
      zq5_cost_tokens(variants[0][context], full_probs, zq5_coef_tree);
      zq5_cost_tokens_skip(variants[1][context], full_probs, zq5_coef_tree);
    });
  }
}

int zq5_compute_rd_mult(const EncoderInstance& cpi, int qindex) {
  const int64_t step = zq5_dc_quant(qindex, 0, cpi.cm.bit_depth);
  int64_t mult = 88 * step * step / 24;
  if (cpi.config.pass == VEK_RC_LAST_PASS && cpi.cm.frame_kind != FT_KEY) {
    const GoldenGroupPlan& group = cpi.twopass.golden_group;
    const int boost_index =
        std::min<int>(cpi.rc.golden_boost / 100, std::size(rd_boost_factor) - 1);
    mult = mult * rd_frame_type_factor[group.update_type[group.index]] >> 7;
    mult += mult * rd_boost_factor[boost_index] >> 7;
  }
  return static_cast<int>(std::max<int64_t>(mult, 1));
}

void zq5_initialize_me_consts(EncoderBlock& block, int qindex) {
  block.sad_per_bit16 = sad_per_bit16lut_8[qindex];
  block.sad_per_bit4 = sad_per_bit4lut_8[qindex];
}

void zq5_set_mvcost(EncoderBlock& block, int ref, int ref_mv_index) {
  const BlockModeInfoExt& ext = *block.mode_info_ext;
  const RefTypeIndex type = ref_type_index(mode_info_of(block).ref_frames);
  select_mv_costs(block,
                  mv_context(ext.ref_mv_count[type], ext.ref_mv_stack[type], ref, ref_mv_index));
}

void zq5_update_rd_thresh_fact(int (&factors)[kBlockSizes][kModeCandidates], int level,
                               BlockSize bsize, int best_mode_index) {
  if (level <= 0) return;
  const int cap = level * 64;
  const int count = candidate_count(bsize);
  const int largest = std::min<int>(bsize + 2, kSuperblockSize);
  for (int size = std::max(bsize - 1, 0); size <= largest; ++size) {
    for (int i = 0; i < count; ++i) {
      int& factor = factors[size][i];
      factor = i == best_mode_index ? factor - (factor >> 4) : std::min(factor + 1, cap);
    }
  }
}

void zq5_get_entropy_contexts(BlockSize bsize, TX_SIZE tx_size, const PlaneBlockContext& plane,
                              uint8_t above[16], uint8_t left[16]) {
  if (tx_size >= TXS_4X16) return;
  const BlockSize plane_size = get_plane_block_size(bsize, plane);
  merge_flags(above, plane.above_nonzero, num_4x4_blocks_wide_lookup[plane_size],
              tx_size_wide_unit[tx_size]);
  merge_flags(left, plane.left_nonzero, num_4x4_blocks_high_lookup[plane_size],
              tx_size_high_unit[tx_size]);
}

void zq5_mv_pred(const EncoderInstance& cpi, EncoderBlock& block, const uint8_t* reference,
                 int reference_stride, RefFrame ref, BlockSize bsize) {
  const MotionVector(&reference_mvs)[2] = block.mode_info_ext->reference_mvs[ref];
  const MotionVector candidates[] = {reference_mvs[0], reference_mvs[1], block.pred_mv[ref]};
  const int count = cpi.sf.reuse_pred_mv && bsize < block.partition_max_size ? 3 : 2;
  const PlaneView& source = block.planes[0].source;

  int best_index = 0;
  int best_sad = INT_MAX;
  int largest = 0;
  bool zero_measured = false;
  for (int i = 0; i < count; ++i) {
    const MotionVector mv = candidates[i];
    if (i == 1 && mv == candidates[0]) continue;
    largest = std::max(largest, std::max(std::abs(mv.row), std::abs(mv.col)) >> 3);

    const int row = nearest_full_pel(mv.row);
    const int col = nearest_full_pel(mv.col);
    if (row == 0 && col == 0 && std::exchange(zero_measured, true)) continue;
    const int sad = cpi.metric_fns[bsize].sad(
        source.buf, source.stride, reference + row * reference_stride + col, reference_stride);
    if (sad < best_sad) {
      best_sad = sad;
      best_index = i;
    }
  }
  block.best_mv_candidate[ref] = best_index;
  block.max_candidate_mv[ref] = largest;
  block.pred_mv_sad[ref] = best_sad;
}

void zq5_setup_pred_block(const BlockContext& xd, PlaneView (&views)[kPlanes],
                          const Yv12Buffer& frame, int mi_row, int mi_col,
                          const RefScale* luma_scale, const RefScale* chroma_scale) {
  for (int plane = 0; plane < kPlanes; ++plane) {
    views[plane] = block_plane_view(frame, plane, xd.planes[plane], mi_row, mi_col,
                                    plane == 0 ? luma_scale : chroma_scale);
  }
}

const Yv12Buffer* zq5_get_scaled_ref_frame(const EncoderInstance& cpi, RefFrame ref) {
  const int index = cpi.scaled_ref_index[ref - RF_LAST];
  if (index < 0) return nullptr;
  const Yv12Buffer* scaled = &cpi.cm.pool->frames[index].buf;
  return scaled == reference_picture(cpi, ref) ? nullptr : scaled;
}

int zq5_get_switchable_rate(const EncoderInstance& cpi, const BlockContext& xd) {
  if (cpi.cm.frame_filter_kind != FILT_SWITCHABLE) return 0;
  const int context = zq5_get_pred_context_switchable_interp(xd);
  return cpi.rates.interp_filter_rates[context][xd.mode_info[0]->filter_kind];
}

int zq5_get_intra_cost_penalty(int qindex, int qdelta, int bit_depth) {
  return 20 * zq5_dc_quant(qindex, qdelta, vek_bit_depth(bit_depth));
}

}  // namespace vek
