#include "encoder/search/subpel_search.h"

#include <algorithm>
#include <climits>

#include "encoder/search/full_pel_search.h"
#include "encoder/search/motion_cost.h"
#include "runtime/prefetch.h"
#include "vek_dsp/variance.h"

namespace vek {

namespace {

// Step sizes, in eighth pels.
constexpr int kHalfPel = 4;
constexpr int kQuarterPel = 2;
constexpr int kEighthPel = 1;

// Left, right, up and down at each step size.
constexpr MotionVector search_step_table[12] = {{0, -4}, {0, 4}, {-4, 0}, {4, 0}, {0, -2}, {0, 2},
                                                {-2, 0}, {2, 0}, {0, -1}, {0, 1}, {-1, 0}, {1, 0}};

enum CostListEntry : uint8_t { kCentre, kLeft, kBelow, kRight, kAbove };

// One refinement, which begins at the block's full-pel vector. Positions are in eighth pels.
class Refinement {
 public:
  Refinement(EncoderBlock& block, const SubpelSearchParams& params, bool upsampled)
      : block_(block),
        params_(params),
        source_(block.planes[0].source),
        reference_(block.block_ctx.planes[0].ref_view[0]),
        window_(subpel_window(block, params.reference_mv)),
        upsampled_(upsampled),
        identity_(params.second_identity),
        best_(to_eighth_pel(block.best_mv)) {
    if (params.memo) {
      identity_.add(params.memo->generation, address_bits(params.metric));
      identity_.add(address_bits(source_.buf), address_bits(reference_.buf));
    }
    best_error_ = upsampled ? error_at(best_) : setup_center_error();
    best_cost_ = best_error_.variance + rate(best_);
  }

  MotionVector best() const { return best_; }
  bool has_second_level() const { return params_.iterations_per_step > 1; }

  // Returns the cost at `origin` + (`rows`, `cols`), INT_MAX outside the window, and moves the best
  // position there if it is strictly lower.
  unsigned check(MotionVector origin, int rows, int cols) {
    const MotionVector mv = origin + make_mv(rows, cols);
    if (!window_holds(window_, mv)) return INT_MAX;
    return keep_if_better(mv, rate(mv));
  }

  // The same where the cost itself is not wanted. An error is never negative, so a vector whose
  // rate alone reaches the best cost cannot win, and its error is not measured.
  void try_move(MotionVector origin, int rows, int cols) {
    const MotionVector mv = origin + make_mv(rows, cols);
    if (!window_holds(window_, mv)) return;
    const unsigned mv_rate = rate(mv);
    if (mv_rate < best_cost_) keep_if_better(mv, mv_rate);
  }

  // Asks ahead for the samples that a check at `origin` + (`rows`, `cols`) will read from an
  // upsampled copy. Such a copy is far larger than the caches, and a vector a few eighths of a pel
  // up or down reads other rows of it than the one before, which the processor cannot foresee.
  // Nothing is measured, so no result depends on it.
  void expect(MotionVector origin, int rows, int cols) const {
    if (!upsampled_) return;
    const MotionVector mv = origin + make_mv(rows, cols);
    if (!window_holds(window_, mv)) return;
    // The pick of a row reads up to 7 bytes past its last sample.
    const int row_bytes = kUpsampleFactor * params_.block_width + kUpsampleFactor;
    const uint8_t* const samples = displaced(reference_, mv);
    const ptrdiff_t row_step = ptrdiff_t{kUpsampleFactor} * reference_.stride;
    for (int x = 0; x < row_bytes; x += kCacheLine) {
      prefetch_column(samples, x, row_step, params_.block_height);
    }
    prefetch_column(samples, row_bytes - 1, row_step, params_.block_height);
  }

  SubpelSearchResult finish() {
    block_.best_mv = best_;
    const bool in_reach =
        window_holds(window_around(params_.reference_mv, 8 * kMaxFullPelDistance), best_);
    return {in_reach ? static_cast<int>(best_cost_) : INT_MAX, best_error_.variance,
            best_error_.sse};
  }

 private:
  static constexpr int kScratchSize = kSuperblockPixels * kSuperblockPixels;

  unsigned keep_if_better(MotionVector mv, unsigned mv_rate) {
    const SubpelError error = error_at(mv);
    const unsigned cost = error.variance + mv_rate;
    if (cost < best_cost_) {
      best_ = mv;
      best_cost_ = cost;
      best_error_ = error;
    }
    return cost;
  }

  unsigned rate(MotionVector mv) const {
    return mv_err_cost(mv, params_.reference_mv, params_.mv_joint_cost, params_.mv_comp_cost,
                       params_.error_per_bit);
  }

  SubpelError error_of(const uint8_t* prediction, int stride) const {
    SubpelError error;
    error.variance =
        params_.metric->variance(prediction, stride, source_.buf, source_.stride, &error.sse);
    return error;
  }

  SubpelError setup_center_error() const {
    const uint8_t* const pixels = displaced(reference_, block_.best_mv);
    if (!params_.second_prediction) return error_of(pixels, reference_.stride);
    alignas(32) uint8_t average[kScratchSize];
    vek_comp_avg_pred_c(average, params_.second_prediction, params_.block_width,
                        params_.block_height, pixels, reference_.stride);
    return error_of(average, params_.block_width);
  }

  SubpelError upsampled_pref_error(MotionVector mv) const {
    const uint8_t* const samples = displaced(reference_, mv);
    alignas(32) uint8_t prediction[kScratchSize];
    if (params_.second_prediction) {
      vek_comp_avg_upsampled_pred_sse2(prediction, params_.second_prediction, params_.block_width,
                                       params_.block_height, samples, reference_.stride);
    } else {
      vek_upsampled_pred_sse2(prediction, params_.block_width, params_.block_height, samples,
                              reference_.stride);
    }
    return error_of(prediction, params_.block_width);
  }

  SubpelError interpolated_error(MotionVector mv) const {
    const BlockMetricFns& metric = *params_.metric;
    const uint8_t* const pixels = displaced(reference_, to_full_pel(mv));
    SubpelError error;
    error.variance = params_.second_prediction
                         ? metric.subpel_avg_variance(pixels, reference_.stride, mv.col & 7,
                                                      mv.row & 7, source_.buf, source_.stride,
                                                      &error.sse, params_.second_prediction)
                         : metric.subpel_variance(pixels, reference_.stride, mv.col & 7, mv.row & 7,
                                                  source_.buf, source_.stride, &error.sse);
    return error;
  }

  SubpelError measure(MotionVector mv) const {
    return upsampled_ ? upsampled_pref_error(mv) : interpolated_error(mv);
  }

  SubpelError error_at(MotionVector mv) const {
    if (!params_.memo || (params_.memo->bypassed & kSubpelErrorsMemo)) return measure(mv);
    Fingerprint key = identity_;
    key.add(mv.row, mv.col);
    auto& errors = params_.memo->subpel_errors;
    const SubpelError* const known = errors.find(key);
    return known ? *known : errors.claim(key) = measure(mv);
  }

  EncoderBlock& block_;
  const SubpelSearchParams& params_;
  const PlaneView& source_;
  const PlaneView& reference_;
  const MvWindow window_;
  const bool upsampled_;
  Fingerprint identity_;  // Of all but the vector that an error depends on.

  MotionVector best_;
  unsigned best_cost_;
  SubpelError best_error_;
};

bool reaches_quarter_pel(const SubpelSearchParams& params) { return params.stop_level != 2; }

bool reaches_eighth_pel(const SubpelSearchParams& params) {
  return params.allow_high_precision && params.stop_level == 0;
}

// Checks the four axial points and the diagonal between the better two, then looks one step past
// the winner.
void tree_stage(Refinement& search, int stage) {
  const int step = kHalfPel >> stage;
  const MotionVector origin = search.best();
  // Left and right read the rows of the origin, which the cache holds already.
  search.expect(origin, -step, 0);
  search.expect(origin, step, 0);
  unsigned costs[4];
  for (int i = 0; i < 4; ++i) {
    const MotionVector offset = search_step_table[4 * stage + i];
    costs[i] = search.check(origin, offset.row, offset.col);
  }
  int cols = costs[0] <= costs[1] ? -step : step;
  int rows = costs[2] <= costs[3] ? -step : step;
  search.try_move(origin, rows, cols);

  const MotionVector winner = search.best();
  if (!search.has_second_level() || winner == origin) return;

  // Beside an axial winner the diagonal has lost already, so its other side is tried.
  const MotionVector diagonal = origin + make_mv(rows, cols);
  if (winner.row == diagonal.row && winner.col != diagonal.col) {
    cols = winner.col - diagonal.col;
  } else if (winner.row != diagonal.row && winner.col == diagonal.col) {
    rows = winner.row - diagonal.row;
  }
  search.expect(winner, rows, 0);  // The other two share the rows of the winner or of this one.
  search.try_move(winner, rows, 0);
  search.try_move(winner, 0, cols);
  if (search.best() != winner) search.try_move(winner, rows, cols);
}

// The same first five points, with ties going the other way, and a second level that stays anchored
// on the stage's origin.
void pruned_stage(Refinement& search, int step) {
  const MotionVector origin = search.best();
  const unsigned left = search.check(origin, 0, -step);
  const unsigned right = search.check(origin, 0, step);
  const unsigned up = search.check(origin, -step, 0);
  const unsigned down = search.check(origin, step, 0);
  const MotionVector diagonal = make_mv(up < down ? -step : step, left < right ? -step : step);
  search.try_move(origin, diagonal.row, diagonal.col);
  if (!search.has_second_level()) return;

  const auto [rows, cols] = search.best() - origin;
  if (rows != 0 && cols != 0) {
    search.try_move(origin, rows, 2 * cols);
    search.try_move(origin, 2 * rows, cols);
  } else if (cols != 0) {
    search.try_move(origin, step, 2 * cols);
    search.try_move(origin, -step, 2 * cols);
    search.try_move(origin, -diagonal.row, cols);
  } else if (rows != 0) {
    search.try_move(origin, 2 * rows, step);
    search.try_move(origin, 2 * rows, -step);
    search.try_move(origin, rows, -diagonal.col);
  }
}

SubpelSearchResult finish_below_half_pel(Refinement& search, const SubpelSearchParams& params) {
  if (reaches_quarter_pel(params)) pruned_stage(search, kQuarterPel);
  if (reaches_eighth_pel(params)) pruned_stage(search, kEighthPel);
  return search.finish();
}

bool is_complete(const int* cost_list) {
  return cost_list && std::count(cost_list, cost_list + kCostListSize, INT_MAX) == 0;
}

// Whether the costs form a bowl with the full-pel vector at its bottom.
bool fits_surface(const int* cost_list) {
  return is_complete(cost_list) &&
         cost_list[kCentre] < *std::min_element(cost_list + kLeft, cost_list + kCostListSize);
}

// The vertex of the parabola through three costs one pel apart, to the nearest multiple of `step`.
int parabola_vertex(int before, int centre, int after, int step) {
  const int slope = (before - after) * (kHalfPel / step);
  const int curvature = before + after - 2 * centre;
  const int half = slope < 0 ? -curvature / 2 : curvature / 2;
  return (slope + half) / curvature * step;
}

void check_surface_minimum(Refinement& search, const int* costs, int step) {
  const int rows = parabola_vertex(costs[kAbove], costs[kCentre], costs[kBelow], step);
  const int cols = parabola_vertex(costs[kLeft], costs[kCentre], costs[kRight], step);
  if (rows != 0 || cols != 0) search.try_move(search.best(), rows, cols);
}

}  // namespace

MvWindow subpel_window(const EncoderBlock& block, MotionVector reference_mv) {
  return intersect(
      {8 * block.mv_min_col, 8 * block.mv_max_col, 8 * block.mv_min_row, 8 * block.mv_max_row},
      window_around(reference_mv, kMaxMvDifference));
}

SubpelSearchResult zq5_find_best_sub_pixel_tree(EncoderBlock& block,
                                                const SubpelSearchParams& params) {
  Refinement search(block, params, params.upsampled_reference);
  const int stages = 1 + reaches_quarter_pel(params) + reaches_eighth_pel(params);
  for (int stage = 0; stage < stages; ++stage) tree_stage(search, stage);
  return search.finish();
}

SubpelSearchResult zq5_find_best_sub_pixel_tree_pruned(EncoderBlock& block,
                                                       const SubpelSearchParams& params) {
  Refinement search(block, params, false);
  if (const int* costs = params.cost_list; is_complete(costs)) {
    // The full-pel costs tell which quadrant holds the minimum.
    const MotionVector origin = search.best();
    const int cols = costs[kLeft] < costs[kRight] ? -kHalfPel : kHalfPel;
    const int rows = costs[kBelow] < costs[kAbove] ? kHalfPel : -kHalfPel;
    search.try_move(origin, 0, cols);
    search.try_move(origin, rows, 0);
    search.try_move(origin, rows, cols);
  } else {
    pruned_stage(search, kHalfPel);
  }
  return finish_below_half_pel(search, params);
}

SubpelSearchResult zq5_find_best_sub_pixel_tree_pruned_more(EncoderBlock& block,
                                                            const SubpelSearchParams& params) {
  Refinement search(block, params, false);
  if (fits_surface(params.cost_list)) {
    check_surface_minimum(search, params.cost_list, kHalfPel);
  } else {
    pruned_stage(search, kHalfPel);
  }
  return finish_below_half_pel(search, params);
}

SubpelSearchResult zq5_find_best_sub_pixel_tree_pruned_evenmore(EncoderBlock& block,
                                                                const SubpelSearchParams& params) {
  Refinement search(block, params, false);
  if (!fits_surface(params.cost_list)) {
    pruned_stage(search, kHalfPel);
    return finish_below_half_pel(search, params);
  }
  // After a fit, even the finest setting goes no further than quarter pels.
  check_surface_minimum(search, params.cost_list, kQuarterPel);
  if (reaches_eighth_pel(params)) pruned_stage(search, kQuarterPel);
  return search.finish();
}

}  // namespace vek
