#include "encoder/search/inter_mode_rd.h"

#include <algorithm>
#include <optional>

#include "common/inter_pred.h"
#include "encoder/encoder_instance.h"
#include "encoder/search/joint_search.h"
#include "encoder/search/new_mv_search.h"
#include "encoder/search/residual.h"

namespace vek {

namespace {

// The reference border less the filter's reach, in eighth pels.
constexpr int kPredictionMargin = (VEK_ENC_BORDER - 4) * 8;

// ---- Vectors and mode ----

// Where no neighbour moves yet, the first new vector is also an investment for the blocks that will
// inherit it, so it is priced below its real rate.
bool new_mv_is_discounted(const InterBlock& inter) {
  if (inter.mi.luma_mode != PM_NEW_MV || inter.cpi.rc.source_is_altref) return false;
  const auto moves = [&](PredictionMode mode) {
    const MotionVector mv = inter.candidate_mvs[mode][inter.mi.ref_frames[0]];
    return !is_zero_mv(mv) && mv != kInvalidMv;
  };
  return moves(PM_NEW_MV) && !moves(PM_NEAREST_MV) && !moves(PM_NEAR_MV);
}

// These two fill in the PM_NEW_MV candidates and return their rate, if there are any.

std::optional<int> find_single_new_mv(InterBlock& inter, SingleNewMvs& new_mvs) {
  const RefFrame ref = inter.mi.ref_frames[0];
  const MotionVector mv = new_mvs[ref] = search_block_mv(inter, ref);
  if (mv == kInvalidMv) return std::nullopt;

  inter.candidate_mvs[PM_NEW_MV][ref] = mv;
  const int rate = new_mv_rate(inter, 0, mv, kMvCostWeight);
  return new_mv_is_discounted(inter) ? std::max(1, rate >> 3) : rate;
}

std::optional<int> find_compound_new_mvs(InterBlock& inter, const SingleNewMvs& new_mvs) {
  const RefPair& refs = inter.mi.ref_frames;
  MotionVector(&mvs)[kRefFrames] = inter.candidate_mvs[PM_NEW_MV];
  for (const RefFrame ref : refs) {
    if (mvs[ref] == kInvalidMv) return std::nullopt;
    if (!mv_is_codable(new_mvs[ref], inter.block.mode_info_ext->reference_mvs[ref][0])) {
      return std::nullopt;
    }
  }

  if (inter.bsize >= inter.cpi.sf.joint_search_min_size) {
    return joint_motion_search(inter.cpi, inter.block, inter.bsize, mvs, inter.mi_row, inter.mi_col,
                               new_mvs, 0);
  }
  int rate = 0;
  for (const int i : {0, 1}) {
    mvs[refs[i]] = new_mvs[refs[i]];
    rate += new_mv_rate(inter, i, mvs[refs[i]], kMvCostWeight);
  }
  return rate;
}

// Puts the mode's vectors into the mode info. False if one lies outside the search window.
bool assign_vectors(InterBlock& inter) {
  BlockModeInfo& mi = inter.mi;
  const PredictionMode mode = mi.luma_mode;
  const auto assign = [&](int i, MotionVector mv) {
    if (mode != PM_NEW_MV) mv = clamp_to_prediction_window(mv, inter.block.block_ctx);
    mi.motion_vectors[i] = mv;
    return mv_is_in_window(inter.block, mv);
  };

  for (int i = 0; i < reference_count(mi.ref_frames); ++i) {
    if (!assign(i, inter.candidate_mvs[mode][mi.ref_frames[i]])) return false;
  }
  if (!has_second_ref(mi) || (mode != PM_NEAREST_MV && mode != PM_NEAR_MV)) return true;

  // A pair borrows the vectors of its two references only where its own stack has none.
  const BlockModeInfoExt& ext = *inter.block.mode_info_ext;
  const RefTypeIndex type = ref_type_index(mi.ref_frames);
  const int entry = mode == PM_NEAR_MV ? mi.ref_mv_index + 1 : 0;
  if (entry >= ext.ref_mv_count[type]) return true;
  const RefMvCandidate& candidate = ext.ref_mv_stack[type][entry];
  return assign(0, candidate.this_mv) && assign(1, candidate.comp_mv);
}

int mode_rate(const InterBlock& inter) {
  const SymbolRates& rates = inter.cpi.rates;
  const int16_t word = mode_context_word(inter.block.mode_info_ext->mode_context_words,
                                         inter.mi.ref_frames, inter.bsize);
  const int rate = inter_mode_rate(rates, inter.mi.luma_mode, word);
  if (!new_mv_is_discounted(inter)) return rate;
  return std::min(rate, inter_mode_rate(rates, PM_NEAREST_MV, word));
}

// ---- Filter ----

// The block's reconstruction and a scratch area. Filter trials go to whichever does not hold the
// best prediction so far, which is therefore never copied.
class PredictionBuffers {
 public:
  explicit PredictionBuffers(BlockContext& xd) : xd_(xd) {
    for (int plane = 0; plane < kPlanes; ++plane) {
      spare_[plane] = {scratch_[plane], kSuperblockPixels};
    }
  }

  // Points the block's `recon` views at the other buffer.
  void swap() {
    for (int plane = 0; plane < kPlanes; ++plane) {
      std::swap(xd_.planes[plane].recon.buf, spare_[plane].pixels);
      std::swap(xd_.planes[plane].recon.stride, spare_[plane].stride);
    }
    in_scratch_ = !in_scratch_;
  }

  void return_to_reconstruction() {
    if (in_scratch_) swap();
  }

 private:
  struct Target {
    uint8_t* pixels;
    int stride;
  };

  BlockContext& xd_;
  bool in_scratch_ = false;
  Target spare_[kPlanes];
  alignas(32) uint8_t scratch_[kPlanes][kSuperblockPixels * kSuperblockPixels];
};

// On the dark squares of a chessboard that flips with every frame, a block follows its neighbours.
InterpFilterKind filter_from_neighbours(const InterBlock& inter) {
  const BlockContext& xd = inter.block.block_ctx;
  const unsigned square = (inter.mi_row + inter.mi_col) >> mi_width_log2_lookup[inter.bsize];
  if ((square + inter.cpi.cm.frame_counter) % 2 == 0 || !xd.above_present) return FILT_SWITCHABLE;

  const InterpFilterKind above = xd.above_mode_info->filter_kind;
  const InterpFilterKind left = xd.left_present ? xd.left_mode_info->filter_kind : FILT_SWITCHABLE;
  return inter.mi.luma_mode != PM_NEW_MV || above == left ? above : FILT_SWITCHABLE;
}

// The filter that is taken without a search; FILT_SWITCHABLE if there is none.
InterpFilterKind assigned_filter(const InterBlock& inter, const SingleFilters& filters) {
  const EncoderInstance& cpi = inter.cpi;
  const BlockModeInfo& mi = inter.mi;
  if (cpi.cm.frame_filter_kind != FILT_SWITCHABLE) return cpi.cm.frame_filter_kind;
  if (inter.block.source_variance < cpi.sf.filter_search_var_thresh) return FILT_REGULAR;

  if (has_second_ref(mi) && cpi.sf.adaptive_mode_pruning) {
    const InterpFilterKind* single = filters[inter_mode_offset(mi.luma_mode)];
    if (single[mi.ref_frames[0]] == single[mi.ref_frames[1]]) return single[mi.ref_frames[0]];
  }
  return cpi.sf.chessboard_filter_prediction ? filter_from_neighbours(inter) : FILT_SWITCHABLE;
}

// If not, the prediction is a copy in every plane, the same with any filter.
bool prediction_is_interpolated(const InterBlock& inter) {
  for (int i = 0; i < reference_count(inter.mi.ref_frames); ++i) {
    if (needs_interpolation(inter.mi.motion_vectors[i])) return true;
    if (is_scaled(inter.block.block_ctx.block_references[i]->scale)) return true;
  }
  return false;
}

PredictionModel predict_and_model(const InterBlock& inter) {
  zq5_build_inter_predictors_sb(inter.block.block_ctx, inter.mi_row, inter.mi_col, inter.bsize);
  return model_rd_for_sb(inter.cpi, inter.block, inter.bsize);
}

struct FilterChoice {
  InterpFilterKind filter;
  int rate;  // Of naming the filter.
  PredictionModel model;
  int64_t cost;  // Of both.
};

// Of the filter in the mode info.
FilterChoice price_filter(const InterBlock& inter, const PredictionModel& model) {
  const int rate = zq5_get_switchable_rate(inter.cpi, inter.block.block_ctx);
  return {inter.mi.filter_kind, rate, model,
          rd_cost(inter.block, int64_t{rate} + model.rate, model.distortion)};
}

// Leaves the filter in the mode info and its prediction under the `recon` views.
FilterChoice choose_filter(InterBlock& inter, InterpFilterKind assigned,
                           PredictionBuffers& buffers) {
  BlockModeInfo& mi = inter.mi;
  mi.filter_kind = assigned == FILT_SWITCHABLE ? FILT_REGULAR : assigned;
  FilterChoice best = price_filter(inter, predict_and_model(inter));
  if (assigned != FILT_SWITCHABLE) return best;

  const bool interpolated = prediction_is_interpolated(inter);
  for (const InterpFilterKind filter : {FILT_SMOOTH, FILT_SHARP}) {
    mi.filter_kind = filter;
    if (interpolated) buffers.swap();
    const FilterChoice trial =
        price_filter(inter, interpolated ? predict_and_model(inter) : best.model);
    if (trial.cost < best.cost) {
      best = trial;
    } else if (interpolated) {
      buffers.swap();
    }
  }
  mi.filter_kind = best.filter;
  return best;
}

// ---- Residual ----

// `side_rate` is that of mode, vectors and filter.
ModeRd measure_residual(const InterBlock& inter, int side_rate, int64_t budget) {
  EncoderBlock& block = inter.block;
  ResidualRd total = {side_rate, 0, 0, true};

  zq5_subtract_plane(block, inter.bsize, 0);
  const ResidualRd luma = super_block_yrd(inter.cpi, block, inter.bsize, budget);
  if (luma.rate == INT_MAX) return kUnusableMode;
  accumulate(total, luma);

  const int64_t spent = std::min(rd_cost(block, total.rate, total.distortion),
                                 rd_cost(block, 0, total.residual_energy));
  const ResidualRd chroma = super_block_uvrd(inter.cpi, block, inter.bsize, budget - spent);
  if (chroma.rate == INT_MAX) return kUnusableMode;
  accumulate(total, chroma);
  return {total, luma.rate, chroma.rate, false};
}

ModeRd measure_prediction(InterBlock& inter, const FilterChoice& filter, int side_rate,
                          int64_t budget) {
  const EncoderInstance& cpi = inter.cpi;
  if (cpi.sf.rd_breakout && filter.cost / 2 > budget) return kUnusableMode;
  if (!filter.model.exact) return measure_residual(inter, side_rate, budget);

  inter.mi.transform_size = largest_tx_size(inter.bsize, cpi.cm.transform_mode);
  return {{side_rate + inter.skip_rates.skipped, 0, 0, true}, 0, 0, true};
}

// Straight lines in place of the Laplacian curves.
ModelRd simple_model(int64_t sse, int qstep) {
  constexpr int kNoCoefficientsQstep = 120;
  const int64_t rate = qstep < kNoCoefficientsQstep ? (280 - qstep) * sse >> 7 : 0;
  return {static_cast<int>(rate), qstep * sse >> 8};
}

}  // namespace

ModeRd handle_inter_mode(InterBlock& inter, SingleNewMvs& new_mvs, SingleFilters& filters,
                         int64_t budget) {
  const BlockModeInfo& mi = inter.mi;
  const PredictionMode mode = mi.luma_mode;

  int rate = 0;
  if (mode == PM_NEW_MV) {
    const std::optional<int> mv_rate = has_second_ref(mi) ? find_compound_new_mvs(inter, new_mvs)
                                                          : find_single_new_mv(inter, new_mvs);
    if (!mv_rate) return kUnusableMode;
    rate = *mv_rate;
  }
  if (!assign_vectors(inter)) return kUnusableMode;

  rate += mode_rate(inter);
  if (mode != PM_NEAREST_MV && rd_cost(inter.block, rate, 0) > budget) return kUnusableMode;

  PredictionBuffers buffers(inter.block.block_ctx);
  const FilterChoice filter = choose_filter(inter, assigned_filter(inter, filters), buffers);
  if (!has_second_ref(mi)) filters[inter_mode_offset(mode)][mi.ref_frames[0]] = filter.filter;

  const ModeRd result = measure_prediction(inter, filter, rate + filter.rate, budget);
  buffers.return_to_reconstruction();
  return result;
}

MotionVector clamp_to_prediction_window(MotionVector mv, const BlockContext& xd) {
  return make_mv(std::clamp<int>(mv.row, xd.to_top_edge - kPredictionMargin,
                                 xd.to_bottom_edge + kPredictionMargin),
                 std::clamp<int>(mv.col, xd.to_left_edge - kPredictionMargin,
                                 xd.to_right_edge + kPredictionMargin));
}

PredictionModel model_rd_for_sb(const EncoderInstance& cpi, EncoderBlock& block, BlockSize bsize) {
  PredictionModel model = {0, 0, true};
  for (int plane = 0; plane < kPlanes; ++plane) {
    const PlaneBlockContext& pd = block.block_ctx.planes[plane];
    const PlaneView& source = block.planes[plane].source;
    const BlockSize plane_size = get_plane_block_size(bsize, pd);

    unsigned sse;
    cpi.metric_fns[plane_size].variance(source.buf, source.stride, pd.recon.buf, pd.recon.stride,
                                        &sse);
    if (plane == 0) block.last_pred_sse[mode_info_of(block).ref_frames[0]] = sse;

    // The transforms gain a factor of 8 over the pixels.
    const int qstep = pd.dequant[1] >> 3;
    const ModelRd estimate =
        cpi.sf.simple_rd_model
            ? simple_model(sse, qstep)
            : zq5_model_rd_from_var_lapndz(sse, num_pels_log2_lookup[plane_size], qstep);
    model.rate += estimate.rate;
    model.distortion += kDistortionScale * estimate.distortion;
    model.exact &= sse == 0;
  }
  return model;
}

}  // namespace vek
