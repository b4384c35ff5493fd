/*
 * Finds the best inter modes and vectors for the sub-blocks of an 8x8 block, with one set of
 * references and one attempt at the filter. The sub-blocks are decided in raster order, and each
 * choice hands its nonzero flags and the remaining budget to the next. For each mode the code sets
 * the vectors in the mode info, predicts, subtracts and codes the 4x4 units, unless an earlier
 * attempt already measured the same prediction. Results stay in the cache by attempt, unit and
 * mode, so attempts must be numbered from 0 in the order they run.
 */
#include "encoder/search/subblock_search.h"

#include <algorithm>
#include <cstdlib>

#include "common/inter_pred.h"
#include "common/mv_candidates.h"
#include "encoder/encoder_instance.h"
#include "encoder/search/joint_search.h"
#include "encoder/search/new_mv_search.h"
#include "encoder/search/transform_rd.h"
#include "vek_dsp/block_stats.h"

namespace vek {

namespace {

// The weight of a sub-block's vector rate, in 1/128.
constexpr int kSubblockMvCostWeight = 120;

// The cost of INT64_MAX says unusable, and the rate of 0 says that the mode was not even tried.
// find_equal_prediction tells the two apart.
constexpr SubBlockRd kUnmeasured = {INT64_MAX, 0, 0, 0, 0};

// The helpers take this as const, yet through its references they still write the cache, the mode
// info and the walk's contexts. Only rd_pick_best_sub8x8_mode advances the unit, budget and flags.
struct SubBlockSearch {
  InterBlock& inter;
  SubBlockCache& cache;
  TransformMeter& meter;
  int attempt;
  int mv_threshold;           // Of one sub-block.
  MotionVector mv_predictor;  // Tells the later sub-blocks how much motion to expect.
  int64_t budget;             // What the sub-blocks decided so far have left.
  NonzeroFlags flags;         // After them.
  int unit = 0;               // The first of the current sub-block.

  const RefPair& refs() const { return inter.mi.ref_frames; }
  int ref_count() const { return reference_count(refs()); }

  // What the current sub-block's new vector `index` is coded against.
  MotionVector& reference_mv(int index) const {
    // find_candidate_vectors overwrites this slot for each sub-block, so it must have run for the
    // current unit before the slot is read here.
    return inter.block.mode_info_ext->reference_mvs[refs()[index]][0];
  }
  MotionVector& new_mv(int index) const { return cache.new_mvs[unit][refs()[index]]; }

  SubBlockModeResult& result(int of_attempt, PredictionMode mode) const {
    return cache.searches[of_attempt].results[unit][inter_mode_offset(mode)];
  }

  int16_t context_word() const {
    return mode_context_word(inter.block.mode_info_ext->mode_context_words, refs(), inter.bsize,
                             unit);
  }

  // From the first to the last unit of a sub-block; 0 if it has only one.
  int second_unit_offset() const {
    // Units are numbered 0 and 1 in the top row, 2 and 3 below. The right half of a 4x8 split is
    // thus units 1 and 3, the lower half of an 8x4 split units 2 and 3.
    return inter.bsize == BSZ_4X8 ? 2 : inter.bsize == BSZ_8X4 ? 1 : 0;
  }

  template <typename Predicate>
  bool for_all_references(Predicate holds) const {
    // The second reference is examined only for a pair, since a single reference has no second
    // vector to test.
    return holds(0) && (!is_compound(refs()) || holds(1));
  }
};

// ---- Vectors ----

void find_candidate_vectors(const SubBlockSearch& search) {
  InterBlock& inter = search.inter;
  const CommonState& cm = inter.cpi.cm;
  for (int i = 0; i < search.ref_count(); ++i) {
    const RefFrame ref = search.refs()[i];
    MotionVector& nearest = inter.candidate_mvs[PM_NEAREST_MV][ref];
    RefMvCandidate stack[kMaxRefMvStackSize];
    uint8_t count;
    zq5_append_sub8x8_mvs_for_idx(cm, inter.block.block_ctx, search.unit, i, inter.mi_row,
                                  inter.mi_col, stack, count, nearest,
                                  inter.candidate_mvs[PM_NEAR_MV][ref]);
    // New vectors are coded against, and later compared with, the nearest vector at the frame's
    // precision.
    search.reference_mv(i) = mv_at_precision(nearest, cm.high_precision_mv);
  }
}

// Moves the luma views of source and references to the current sub-block (1) or back (-1).
void shift_luma_views(const SubBlockSearch& search, int direction) {
  // The views are shared with the rest of the encoder, so each shift needs its reverse with the
  // same unit, or later reads would start at the wrong pixel.
  EncoderBlock& block = search.inter.block;
  const auto shift = [&](PlaneView& view) {
    view.buf += direction * zq5_raster_block_offset(BSZ_8X8, search.unit, view.stride);
  };
  shift(block.planes[0].source);
  for (int i = 0; i < search.ref_count(); ++i) shift(block.block_ctx.planes[0].ref_view[i]);
}

// Takes over the new vector that the search with an earlier filter found from the same start.
bool reuse_single_new_mv(const SubBlockSearch& search) {
  for (int attempt = 0; attempt < search.attempt; ++attempt) {
    const SubBlockModeResult& earlier = search.result(attempt, PM_NEW_MV);
    if (earlier.predicted_mvs[0] == search.reference_mv(0)) {
      search.new_mv(0) = earlier.motion_vectors[0];
      return true;
    }
  }
  return false;
}

void search_single_new_mv(const SubBlockSearch& search) {
  const RefFrame ref = search.refs()[0];
  // The first sub-block goes by the largest candidate of the whole block. Later ones take the
  // larger component of the predictor divided by 8: (-20, 36) gives 36 >> 3 = 4.
  const int expected_motion =
      search.unit == 0
          ? static_cast<int>(search.inter.block.max_candidate_mv[ref])
          : std::max(std::abs(search.mv_predictor.row), std::abs(search.mv_predictor.col)) >> 3;
  shift_luma_views(search, 1);
  const MotionVector mv = search_subblock_mv(search.inter, ref, search.unit, expected_motion);
  shift_luma_views(search, -1);
  // A failed search leaves the cached vector as it was.
  if (mv != kInvalidMv) search.new_mv(0) = mv;
}

// Whether the search with an earlier filter ended on the cached vectors, from the same start.
bool compound_new_mvs_are_refined(const SubBlockSearch& search) {
  for (int attempt = 0; attempt < search.attempt; ++attempt) {
    const SubBlockModeResult& earlier = search.result(attempt, PM_NEW_MV);
    if (search.for_all_references([&](int i) {
          return earlier.motion_vectors[i] == search.new_mv(i) &&
                 earlier.predicted_mvs[i] == search.reference_mv(i);
        })) {
      return true;
    }
  }
  return false;
}

void refine_compound_new_mvs(const SubBlockSearch& search) {
  InterBlock& inter = search.inter;
  // The joint search is given the PM_NEW_MV row of the shared candidate table, indexed by
  // reference frame, for its result. The two entries are then copied to the cache, which is where
  // the measurement reads them.
  MotionVector(&refined)[kRefFrames] = inter.candidate_mvs[PM_NEW_MV];
  shift_luma_views(search, 1);
  joint_motion_search(inter.cpi, inter.block, inter.bsize, refined, inter.mi_row, inter.mi_col,
                      search.cache.new_mvs[search.unit], search.unit);
  shift_luma_views(search, -1);
  for (const int i : {0, 1}) search.new_mv(i) = refined[search.refs()[i]];
}

// Brings the cached new vectors up to date. False if PM_NEW_MV is not to be tried.
bool find_new_mvs(const SubBlockSearch& search, int64_t best_cost) {
  const InterBlock& inter = search.inter;
  const bool compound = is_compound(search.refs());
  if (!compound && !reuse_single_new_mv(search)) {
    // Reuse comes first because it costs no search. A search is run only if the cheaper modes have
    // not already brought the cost below the threshold; with no usable mode yet, the cost is
    // INT64_MAX and the search goes ahead.
    if (best_cost < search.mv_threshold) return false;
    search_single_new_mv(search);
  }
  if (!search.for_all_references(
          [&](int i) { return mv_is_codable(search.new_mv(i), search.reference_mv(i)); })) {
    return false;
  }
  // A pair starts from the vectors that its references found singly, and is refined jointly only
  // at sizes where the speed settings permit it.
  if (compound && inter.bsize >= inter.cpi.sf.joint_search_min_size &&
      !compound_new_mvs_are_refined(search)) {
    refine_compound_new_mvs(search);
  }
  return true;
}

// Writes `mode` and its vectors into the units of the current sub-block and returns their rate.
int set_and_cost_bmi_mvs(const SubBlockSearch& search, PredictionMode mode) {
  InterBlock& inter = search.inter;
  // With a single reference the second vectors stay zero, so find_equal_prediction can compare
  // both entries without asking how many are in use.
  SubBlockInfo info = {mode, {}, {}};
  int rate = inter_mode_rate(inter.cpi.rates, mode, search.context_word());
  for (int i = 0; i < search.ref_count(); ++i) {
    if (mode == PM_NEW_MV) {
      info.motion_vectors[i] = search.new_mv(i);
      info.predicted_mvs[i] = search.reference_mv(i);
      rate += new_mv_rate(inter, i, info.motion_vectors[i], kSubblockMvCostWeight);
    } else {
      // These modes take their vector straight from the candidates, so no vector rate is added.
      info.motion_vectors[i] = info.predicted_mvs[i] = inter.candidate_mvs[mode][search.refs()[i]];
    }
  }
  inter.mi.subblocks[search.unit] = info;
  // For a 4x4 sub-block the offset is 0 and this repeats the same write.
  inter.mi.subblocks[search.unit + search.second_unit_offset()] = info;
  return rate;
}

// ---- Measurement ----

// The measurement of the same vectors with an earlier filter, if they need no filter.
const SubBlockModeResult* find_equal_prediction(const SubBlockSearch& search, PredictionMode mode) {
  const MotionVector* mvs = search.result(search.attempt, mode).motion_vectors;
  // Without interpolation the filter has no influence on the prediction, so its residual can be
  // shared between attempts.
  if (needs_interpolation(mvs[0]) || needs_interpolation(mvs[1])) return nullptr;

  for (int attempt = 0; attempt < search.attempt; ++attempt) {
    const SubBlockModeResult& earlier = search.result(attempt, mode);
    if (earlier.rd.rate > 0 && std::equal(mvs, mvs + 2, earlier.motion_vectors)) {
      // A matching result without a cost was abandoned over budget or for its vectors, and its
      // sums may be partial. It must not be reused, so the mode is measured afresh.
      return earlier.rd.cost == INT64_MAX ? nullptr : &earlier;
    }
  }
  return nullptr;
}

void predict_and_subtract(const SubBlockSearch& search) {
  const InterBlock& inter = search.inter;
  EncoderBlockPlane& luma = inter.block.planes[0];
  const BlockContext& xd = inter.block.block_ctx;
  const int unit = search.unit;
  const auto pixels_of = [unit](const PlaneView& view) {
    return view.buf + zq5_raster_block_offset(BSZ_8X8, unit, view.stride);
  };

  // No vectors are passed here: set_and_cost_bmi_mvs must have put them into the mode info
  // beforehand.
  zq5_build_inter_predictor_sub8x8(xd, 0, unit, unit >> 1, unit & 1, inter.mi_row, inter.mi_col);
  // The dimensions are those of the sub-block, so both units of an 8x4 or 4x8 one are subtracted
  // at once, into a residual laid out for the full 8x8 block.
  vek_subtract_block_sse2(block_size_high[inter.bsize], block_size_wide[inter.bsize],
                          zq5_raster_block_offset_int16(BSZ_8X8, unit, luma.residual), kMiSize,
                          pixels_of(luma.source), luma.source.stride, pixels_of(xd.planes[0].recon),
                          xd.planes[0].recon.stride);
}

// Measures the residual of one unit and adds it to `result`. False once that is over the budget.
bool code_unit(const SubBlockSearch& search, int unit, SubBlockModeResult& result) {
  const EncoderBlock& block = search.inter.block;
  const int row = unit >> 1;
  const int col = unit & 1;
  WalkContexts& contexts = search.meter.walk.contexts;
  // The walk is shared by all modes and still holds the flags of the last unit coded, so this
  // unit's two flags are loaded from the result first.
  contexts.above[col] = result.flags.above[col];
  contexts.left[row] = result.flags.left[row];
  const TransformRd measured = measure_4x4_block(search.meter, row, col);
  result.flags.above[col] = result.flags.left[row] = measured.has_levels;

  SubBlockRd& rd = result.rd;
  rd.distortion += measured.distortion;
  rd.residual_energy += measured.residual_energy;
  rd.luma_rate += measured.rate;
  // The residual may be coded or dropped, so the cheaper of the two is held against the budget.
  // With 1000 left, a coded cost of 1200 passes if dropping costs 900. The side rate is not
  // counted yet.
  return std::min(rd_cost(block, rd.luma_rate, rd.distortion),
                  rd_cost(block, 0, rd.residual_energy)) < search.budget;
}

// Completes the mode's result. Its cost stays INT64_MAX if the mode is unusable.
void measure_mode(const SubBlockSearch& search, PredictionMode mode) {
  const EncoderBlock& block = search.inter.block;
  SubBlockModeResult& result = search.result(search.attempt, mode);
  SubBlockRd& rd = result.rd;
  // The rate is stored before any early return, so that a rejected mode still counts as tried.
  const int side_rate = rd.rate = set_and_cost_bmi_mvs(search, mode);

  const SubBlockInfo& info = search.inter.mi.subblocks[search.unit];
  std::copy_n(info.motion_vectors, 2, result.motion_vectors);
  std::copy_n(info.predicted_mvs, 2, result.predicted_mvs);
  if (!search.for_all_references(
          [&](int i) { return mv_is_in_window(block, info.motion_vectors[i]); })) {
    return;
  }

  if (const SubBlockModeResult* earlier = find_equal_prediction(search, mode)) {
    result.flags = earlier->flags;
    rd = earlier->rd;
    // Only the residual's part carries over, as the mode and vector rates belong to this attempt.
    // An earlier total of 300 with 200 for luma becomes 320 if the side rate is now 120.
    rd.rate = side_rate + rd.luma_rate;
    rd.cost = rd_cost(block, rd.rate, rd.distortion);
    return;
  }

  // Each mode starts from the flags left by the decided sub-blocks, not from those of the mode
  // tried before it.
  result.flags = search.flags;
  predict_and_subtract(search);
  const int last_unit = search.unit + search.second_unit_offset();
  if (!code_unit(search, search.unit, result)) return;
  if (last_unit != search.unit && !code_unit(search, last_unit, result)) return;
  rd.rate = side_rate + rd.luma_rate;
  rd.cost = rd_cost(block, rd.luma_rate, rd.distortion) + rd_cost(block, side_rate, 0);
}

// ---- Decision ----

bool mode_is_worth_trying(const SubBlockSearch& search, PredictionMode mode) {
  const InterBlock& inter = search.inter;
  // The shift binds tighter than the mask, so this tests bit `mode` of the size's allowed modes.
  // The second test reads the candidate vectors, which must be those of the current sub-block.
  return (inter.cpi.sf.inter_modes_allowed[inter.bsize] >> mode & 1) &&
         check_best_zero_mv(inter.cpi.rates, search.context_word(), inter.candidate_mvs, mode,
                            search.refs());
}

// Leaves the best mode of the current sub-block in the mode info. Null if there is none.
const SubBlockModeResult* choose_mode(const SubBlockSearch& search) {
  // A pair is tried only where both of its references have been searched on their own.
  if (is_compound(search.refs()) &&
      (search.new_mv(0) == kInvalidMv || search.new_mv(1) == kInvalidMv)) {
    return nullptr;
  }
  find_candidate_vectors(search);

  PredictionMode best_mode = PM_ZERO_MV;
  int64_t best_cost = INT64_MAX;
  // PM_NEW_MV comes last so that the cost of the others can spare it a motion search.
  for (const PredictionMode mode : {PM_NEAREST_MV, PM_NEAR_MV, PM_ZERO_MV, PM_NEW_MV}) {
    if (!mode_is_worth_trying(search, mode)) continue;
    if (mode == PM_NEW_MV && !find_new_mvs(search, best_cost)) continue;
    measure_mode(search, mode);

    const int64_t cost = search.result(search.attempt, mode).rd.cost;
    const bool repeats_nearest = mode == PM_NEW_MV && search.for_all_references([&](int i) {
      return search.new_mv(i) == search.reference_mv(i);
    });
    // A new vector equal to its reference cannot win, though it was measured. On equal costs the
    // mode tried first stays.
    if (cost < best_cost && !repeats_nearest) {
      best_mode = mode;
      best_cost = cost;
    }
  }
  if (best_cost == INT64_MAX) return nullptr;

  // Each trial has overwritten the mode info, so the winner is written once more; its rate is
  // already in the result.
  set_and_cost_bmi_mvs(search, best_mode);
  return &search.result(search.attempt, best_mode);
}

// Reduces the flags bordering the 8x8 luma block, two columns above and two rows to the left, to
// plain booleans.
NonzeroFlags luma_flags_around(const BlockContext& xd) {
  const uint8_t* above = xd.planes[0].above_nonzero;
  const uint8_t* left = xd.planes[0].left_nonzero;
  return {{above[0] != 0, above[1] != 0}, {left[0] != 0, left[1] != 0}};
}

}  // namespace

SubBlockRd rd_pick_best_sub8x8_mode(InterBlock& inter, SubBlockCache& cache, int attempt,
                                    int mv_threshold, int64_t budget) {
  BlockModeInfo& mi = inter.mi;
  const SpeedFeatures& sf = inter.cpi.sf;
  ResidualWalk walk = start_residual_walk(inter.block, BSZ_8X8, 0, TXS_4X4, /*optimize=*/true);
  TransformMeter meter(inter.cpi, walk, sf.transform_domain_distortion, sf.fast_coef_costing);
  // The predictor is copied here because the first sub-block replaces the reference vector it
  // comes from.
  SubBlockSearch search = {
      .inter = inter,
      .cache = cache,
      .meter = meter,
      .attempt = attempt,
      .mv_threshold = mv_threshold / kSubblockUnits,
      .mv_predictor = inter.block.mode_info_ext->reference_mvs[mi.ref_frames[0]][0],
      .budget = budget,
      .flags = luma_flags_around(inter.block.block_ctx)};
  // Only this attempt's results are reset; those of earlier attempts must survive for reuse.
  for (auto& results : cache.searches[attempt].results) {
    std::fill_n(results, kInterModes, SubBlockModeResult{kUnmeasured, {}, {}, {}});
  }
  mi.transform_size = TXS_4X4;

  SubBlockRd total = {};
  for (int row = 0; row < 2; row += num_4x4_blocks_high_lookup[inter.bsize]) {
    for (int col = 0; col < 2; col += num_4x4_blocks_wide_lookup[inter.bsize]) {
      // The steps visit the first unit of each sub-block: 0 and 2 for 8x4, 0 and 1 for 4x8, all
      // four for 4x4.
      search.unit = 2 * row + col;
      const SubBlockModeResult* best = choose_mode(search);
      // One sub-block without an affordable mode rules out the whole block. With a budget of 1000
      // and a first cost of 400, a second of 700 exceeds the remaining 600. By then the sub-block
      // entries and transform size in the mode info have already changed.
      if (!best || best->rd.cost > search.budget) return kUnmeasured;

      search.flags = best->flags;
      search.budget -= best->rd.cost;
      total.cost += best->rd.cost;
      total.rate += best->rd.rate;
      total.luma_rate += best->rd.luma_rate;
      total.distortion += best->rd.distortion;
      total.residual_energy += best->rd.residual_energy;
    }
  }

  // Neighbours see the block as its last sub-block.
  const SubBlockInfo& last = mi.subblocks[kSubblockUnits - 1];
  // The last unit is filled for every split, since 8x4 and 4x8 sub-blocks also write their second
  // unit.
  mi.luma_mode = last.mode;
  std::copy_n(last.motion_vectors, 2, mi.motion_vectors);
  std::copy_n(last.predicted_mvs, 2, mi.predicted_mvs);
  return total;
}

}  // namespace vek
