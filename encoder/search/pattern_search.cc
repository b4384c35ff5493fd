// The full-pel searches that walk a hexagon, a diamond or a square downhill.

#include <algorithm>
#include <array>
#include <climits>
#include <span>

#include "encoder/search/full_pel_search.h"
#include "encoder/search/motion_cost.h"

namespace vek {

namespace {

// The candidates of scale s lie within 2^s pels and are listed in order around the centre.
constexpr int kScales = 11;
constexpr int kNoScale = -1;
using Ring = std::array<MotionVector, 8>;
using CountTable = std::array<int, kScales>;
using CandidateTable = std::array<Ring, kScales>;

constexpr CountTable make_counts(int finest, int others) {
  return make_table<int, kScales>([=](int scale) { return scale == 0 ? finest : others; });
}

constexpr Ring magnified(Ring ring, int factor) {
  for (MotionVector& mv : ring) mv = make_mv(mv.row * factor, mv.col * factor);
  return ring;
}

constexpr CandidateTable make_candidates(const Ring& scale0, const Ring& scale1) {
  return make_table<Ring, kScales>(
      [&](int scale) { return scale == 0 ? scale0 : magnified(scale1, 1 << (scale - 1)); });
}

constexpr Ring kSquare = {{{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}}};
constexpr Ring kHexagon = {{{-1, -2}, {1, -2}, {2, 0}, {1, 2}, {-1, 2}, {-2, 0}}};
constexpr Ring kDiamond = {{{-1, -1}, {0, -2}, {1, -1}, {2, 0}, {1, 1}, {0, 2}, {-1, 1}, {-2, 0}}};
constexpr Ring kCross = {neighbors[0], neighbors[1], neighbors[2], neighbors[3]};

constexpr CountTable hex_num_candidates = make_counts(8, 6);
constexpr CountTable bigdia_num_candidates = make_counts(4, 8);
constexpr CountTable square_num_candidates = make_counts(8, 8);
constexpr CandidateTable hex_candidates = make_candidates(kSquare, kHexagon);
constexpr CandidateTable bigdia_candidates = make_candidates(kCross, kDiamond);
constexpr CandidateTable square_candidates = make_candidates(kSquare, magnified(kSquare, 2));

static_assert(hex_candidates[10][5] == MotionVector{-1024, 0});
static_assert(square_candidates[3][2] == MotionVector{8, -8});

// The largest scale, by first step.
constexpr auto search_param_to_steps =
    make_table<int, kScales>([](int first_step) { return kScales - 1 - first_step; });

// After a move by candidate `direction`, only that one and the two beside it are worth trying.
constexpr std::array<int, 3> ahead_of(int direction, int count) {
  return {direction == 0 ? count - 1 : direction - 1, direction,
          direction == count - 1 ? 0 : direction + 1};
}

struct PatternWalk {
  FullPelMatcher matcher;
  const CountTable& counts;
  const CandidateTable& candidates;
  MotionVector position;
  int direction = kNoCandidate;  // The candidate of the last move.
};

int try_scale(PatternWalk& walk, int scale) {
  const auto ring = std::span(walk.candidates[scale]).first(walk.counts[scale]);
  return walk.matcher.try_offsets(walk.position, ring, 1 << scale);
}

// Returns whether there was a winner to move to.
bool move_to(PatternWalk& walk, int scale, int winner) {
  if (winner == kNoCandidate) return false;
  walk.position = walk.position + walk.candidates[scale][winner];
  walk.direction = winner;
  return true;
}

// Moves to the best candidate of all scales up to `largest`, and returns its scale.
int move_to_best_scale(PatternWalk& walk, int largest) {
  int best_scale = kNoScale;
  int best_candidate = kNoCandidate;
  for (int scale = 0; scale <= largest; ++scale) {
    const int winner = try_scale(walk, scale);
    if (winner == kNoCandidate) continue;
    best_scale = scale;
    best_candidate = winner;
  }
  move_to(walk, best_scale, best_candidate);
  return best_scale;
}

// Carries on from the last move for as long as the cost falls.
void descend(PatternWalk& walk, int scale) {
  int winner;
  do {
    winner = kNoCandidate;
    for (const int i : ahead_of(walk.direction, walk.counts[scale])) {
      if (walk.matcher.try_position(walk.position + walk.candidates[scale][i])) winner = i;
    }
  } while (move_to(walk, scale, winner));
}

// Tries some of the four neighbours and leaves their SADs in the cost list.
int try_and_record(PatternWalk& walk, std::span<const int> directions, int* cost_list) {
  int winner = kNoCandidate;
  for (const int i : directions) {
    const MotionVector mv = walk.position + neighbors[i];
    if (!window_holds(walk.matcher.window, mv)) continue;
    const unsigned sad = walk.matcher.sad(mv);
    cost_list[i + 1] = sad;
    if (walk.matcher.improves(sad, mv)) winner = i;
  }
  return winner;
}

// The finest scale of the diamond visits the positions of the cost list, so it fills the list on
// the way.
void descend_and_record(PatternWalk& walk, int* cost_list) {
  constexpr int kAllDirections[] = {0, 1, 2, 3};
  int winner = try_and_record(walk, kAllDirections, cost_list);
  while (move_to(walk, 0, winner)) {
    std::fill_n(cost_list + 1, 4, INT_MAX);
    cost_list[(winner + 2) % 4 + 1] = cost_list[0];
    cost_list[0] = walk.matcher.best_cost;
    winner = try_and_record(walk, ahead_of(winner, 4), cost_list);
  }
}

// Adds rates to the SADs that the walk recorded. A walk that never began gets bare SADs.
void complete_sad_cost_list(const PatternWalk& walk, int* cost_list) {
  const FullPelMatcher& matcher = walk.matcher;
  const bool recorded = cost_list[0] != INT_MAX;
  cost_list[0] = matcher.best_cost;
  for (int i = 0; i < 4; ++i) {
    const MotionVector mv = walk.position + neighbors[i];
    int& cost = cost_list[i + 1];
    if (!recorded) {
      if (window_holds(matcher.window, mv)) cost = matcher.sad(mv);
    } else if (matcher.add_rate && cost != INT_MAX) {
      cost += matcher.rate(mv);
    }
  }
}

int pattern_search(EncoderBlock& block, MotionVector& start, int first_step, int sad_per_bit,
                   bool scan_scales, int* cost_list, const BlockMetricFns& metric, bool add_rate,
                   MotionVector centre, const CountTable& counts,
                   const CandidateTable& candidates) {
  start = clamp_to_window(get_mv_window(block), start);
  PatternWalk walk{{block, metric, sad_per_bit, to_full_pel(centre)}, counts, candidates, start};
  walk.matcher.add_rate = add_rate;
  walk.matcher.start_at(start);

  const bool records_costs = cost_list && counts[0] == 4;
  if (records_costs) std::fill_n(cost_list, kCostListSize, INT_MAX);

  int top_scale = search_param_to_steps[first_step];
  if (scan_scales) top_scale = move_to_best_scale(walk, top_scale);

  for (int scale = top_scale; scale >= 0; --scale) {
    const bool already_moved = scan_scales && scale == top_scale;
    if (scale == 0 && records_costs) {
      cost_list[0] = walk.matcher.best_cost;
      if (!already_moved) descend_and_record(walk, cost_list);
    } else if (already_moved || move_to(walk, scale, try_scale(walk, scale))) {
      descend(walk, scale);
    }
  }

  if (records_costs) {
    complete_sad_cost_list(walk, cost_list);
  } else if (cost_list) {
    fill_variance_cost_list(walk.matcher, walk.position, cost_list);
  }
  block.best_mv = walk.position;
  return walk.matcher.best_cost;
}

}  // namespace

int zq5_hex_search(EncoderBlock& block, MotionVector& start, int first_step, int sad_per_bit,
                   bool scan_scales, int* fullpel_cost_list, const BlockMetricFns& metric,
                   bool add_rate, MotionVector centre) {
  return pattern_search(block, start, first_step, sad_per_bit, scan_scales, fullpel_cost_list,
                        metric, add_rate, centre, hex_num_candidates, hex_candidates);
}

int big_diamond_search(EncoderBlock& block, MotionVector& start, int first_step, int sad_per_bit,
                       bool scan_scales, int* fullpel_cost_list, const BlockMetricFns& metric,
                       bool add_rate, MotionVector centre) {
  return pattern_search(block, start, first_step, sad_per_bit, scan_scales, fullpel_cost_list,
                        metric, add_rate, centre, bigdia_num_candidates, bigdia_candidates);
}

int square_search(EncoderBlock& block, MotionVector& start, int first_step, int sad_per_bit,
                  bool scan_scales, int* fullpel_cost_list, const BlockMetricFns& metric,
                  bool add_rate, MotionVector centre) {
  return pattern_search(block, start, first_step, sad_per_bit, scan_scales, fullpel_cost_list,
                        metric, add_rate, centre, square_num_candidates, square_candidates);
}

}  // namespace vek
