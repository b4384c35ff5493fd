// What the motion searches share: the rate terms of a vector, tests against the search window, and
// the measuring of full-pel candidates.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "encoder/search/block_metrics.h"
#include "encoder/search/encoder_block.h"
#include "vek_dsp/prob_cost.h"

namespace vek {

// No search strays further than this from the vector that its result is coded against.
inline constexpr int kMaxFullPelDistance = 1023;

// Rounds towards minus infinity.
constexpr MotionVector to_full_pel(MotionVector mv) { return make_mv(mv.row >> 3, mv.col >> 3); }
constexpr MotionVector to_eighth_pel(MotionVector mv) { return make_mv(mv.row * 8, mv.col * 8); }

// ---- The window ----

// Whether `mv` and all positions within `radius` of it are inside.
constexpr bool window_holds(const MvWindow& window, MotionVector mv, int radius = 0) {
  return mv.row - radius >= window.min_row && mv.row + radius <= window.max_row &&
         mv.col - radius >= window.min_col && mv.col + radius <= window.max_col;
}

constexpr MotionVector clamp_to_window(const MvWindow& window, MotionVector mv) {
  return make_mv(std::max(window.min_row, std::min<int>(mv.row, window.max_row)),
                 std::max(window.min_col, std::min<int>(mv.col, window.max_col)));
}

constexpr MvWindow intersect(const MvWindow& a, const MvWindow& b) {
  return {std::max(a.min_col, b.min_col), std::min(a.max_col, b.max_col),
          std::max(a.min_row, b.min_row), std::min(a.max_row, b.max_row)};
}

constexpr MvWindow window_around(MotionVector mv, int radius) {
  return {mv.col - radius, mv.col + radius, mv.row - radius, mv.row + radius};
}

// ---- Rates ----

// These two are in 1/512 bit; 0 without tables. The window of a large frame is wider than the
// tables, so a difference beyond them costs as much as their last entry.
inline int component_rate(const int* costs, int difference) {
  return costs ? costs[std::clamp(difference, -kMaxMvDifference, kMaxMvDifference)] : 0;
}

inline int mv_difference_rate(int row, int col, const int* joint_cost, MvComponentCosts comp_cost) {
  if (!comp_cost.row) return 0;
  return joint_cost[(row != 0) << 1 | (col != 0)] + component_rate(comp_cost.row, row) +
         component_rate(comp_cost.col, col);
}

// The rate of `mv` against `reference`, in the unit of a variance. The product outgrows 32 bits for
// long vectors at the coarsest quantizers.
inline unsigned mv_err_cost(MotionVector mv, MotionVector reference, const int* joint_cost,
                            MvComponentCosts comp_cost, int error_per_bit) {
  constexpr int kErrorPerBitShift = 14;
  const int rate =
      mv_difference_rate(mv.row - reference.row, mv.col - reference.col, joint_cost, comp_cost);
  return static_cast<unsigned>(round_shift(int64_t{error_per_bit} * rate, kErrorPerBitShift));
}

// ---- Full-pel candidates ----

inline constexpr int kNoCandidate = -1;

// The reference block at full-pel `mv`.
inline const uint8_t* displaced(const PlaneView& view, MotionVector mv) {
  return view.buf + ptrdiff_t{mv.row} * view.stride + mv.col;
}

// Compares a block's luma with its first reference and remembers the lowest SAD plus rate so far.
struct FullPelMatcher {
  FullPelMatcher(const EncoderBlock& searched, const BlockMetricFns& kernels, int rate_weight,
                 MotionVector fullpel_centre)
      : block(searched),
        metric(kernels),
        source(searched.planes[0].source),
        reference(searched.block_ctx.planes[0].ref_view[0]),
        window(get_mv_window(searched)),
        centre(fullpel_centre),
        sad_per_bit(rate_weight) {}

  const uint8_t* address(MotionVector mv) const { return displaced(reference, mv); }

  unsigned sad(const uint8_t* candidate) const {
    return metric.sad(source.buf, source.stride, candidate, reference.stride);
  }
  unsigned sad(MotionVector mv) const { return sad(address(mv)); }

  void four_sads(const uint8_t* const (&candidates)[4], uint32_t (&sads)[4]) const {
    metric.sad_x4d(source.buf, source.stride, candidates, reference.stride, sads);
  }

  unsigned variance(MotionVector mv) const {
    unsigned sse;
    return metric.variance(source.buf, source.stride, address(mv), reference.stride, &sse);
  }

  // In the unit of a SAD.
  unsigned rate(MotionVector mv) const {
    const unsigned bits = mv_difference_rate((mv.row - centre.row) * 8, (mv.col - centre.col) * 8,
                                             block.mv_joint_sad_cost, block.mv_sad_cost);
    return round_shift(bits * sad_per_bit, kProbCostShift);
  }

  // A row or a column of candidates.
  struct Line {
    int rate;       // Of that component, in 1/512 bit.
    int joint_bit;  // Its part of the MvJoint.
    bool inside;    // The window.
  };

  Line row(int at) const {
    return {component_rate(block.mv_sad_cost.row, (at - centre.row) * 8),
            at != centre.row ? MVJ_ROW_ONLY : 0, at >= window.min_row && at <= window.max_row};
  }
  Line col(int at) const {
    return {component_rate(block.mv_sad_cost.col, (at - centre.col) * 8),
            at != centre.col ? MVJ_COL_ONLY : 0, at >= window.min_col && at <= window.max_col};
  }

  // Of the candidate where the two cross.
  unsigned rate(const Line& row, const Line& col) const {
    if (!block.mv_sad_cost.row) return 0;
    const unsigned bits =
        block.mv_joint_sad_cost[row.joint_bit | col.joint_bit] + row.rate + col.rate;
    return round_shift(bits * sad_per_bit, kProbCostShift);
  }

  void start_at(MotionVector mv) { best_cost = sad(mv) + rate(mv); }

  // Takes the candidate if it is strictly better. Most fail on their SAD alone.
  bool improves(unsigned cost, MotionVector mv) {
    if (cost >= best_cost) return false;
    if (add_rate) cost += rate(mv);
    if (cost >= best_cost) return false;
    best_cost = cost;
    return true;
  }

  bool try_position(MotionVector mv) { return window_holds(window, mv) && improves(sad(mv), mv); }

  // Tries `origin` plus each offset, none longer than `radius`. Returns the index of the winner, or
  // kNoCandidate.
  int try_offsets(MotionVector origin, std::span<const MotionVector> offsets, int radius) {
    const int count = static_cast<int>(offsets.size());
    const int batched = window_holds(window, origin, radius) ? count & ~3 : 0;
    int winner = kNoCandidate;
    for (int i = 0; i < batched; i += 4) {
      const uint8_t* candidates[4];
      uint32_t sads[4];
      for (int j = 0; j < 4; ++j) candidates[j] = address(origin + offsets[i + j]);
      four_sads(candidates, sads);
      for (int j = 0; j < 4; ++j) {
        if (improves(sads[j], origin + offsets[i + j])) winner = i + j;
      }
    }
    for (int i = batched; i < count; ++i) {
      if (try_position(origin + offsets[i])) winner = i;
    }
    return winner;
  }

  const EncoderBlock& block;
  const BlockMetricFns& metric;
  const PlaneView source;
  const PlaneView reference;
  const MvWindow window;
  const MotionVector centre;  // In full pels.
  const unsigned sad_per_bit;
  bool add_rate = true;  // To candidates; the start always pays its rate.
  unsigned best_cost = 0;
};

// ---- Cost lists ----

// The positions of entries 1 to 4.
inline constexpr MotionVector neighbors[4] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};

// Fills a cost list with the variances at and around `best`, plus rates.
void fill_variance_cost_list(const FullPelMatcher& matcher, MotionVector best, int* cost_list);

}  // namespace vek
