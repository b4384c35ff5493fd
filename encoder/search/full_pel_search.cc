/*
 * Finds full-pel motion vectors by comparing a block's source with displaced reference pixels, at
 * a cost of SAD or variance plus the rate of the vector. zq5_full_pixel_search picks the method.
 * Pattern searches run directly, while the n-step method runs diamond searches, often a local
 * refinement and sometimes a mesh, and keeps in block.best_mv the result of least variance cost.
 * The window stored in the block bounds the candidates. Search centres arrive in eighth pels and
 * are converted for the SAD searches. A site table must be filled before a diamond search uses it.
 */
#include "encoder/search/full_pel_search.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <span>

#include "encoder/encoder_instance.h"
#include "encoder/search/motion_cost.h"
#include "runtime/prefetch.h"

namespace vek {

namespace {

// Step k of a diamond search has the radius 1 << (kLastStep - k).
constexpr int kLastStep = DiamondTrail::kSteps - 1;

// The full-pel vectors that the format can hold.
constexpr MvWindow kCodableWindow = {-2047, 2046, -2047, 2046};

// In both tables, the first four are the axial directions.
constexpr MotionVector kSiteDirections[8] = {{-1, 0},  {1, 0},  {0, -1}, {0, 1},
                                             {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
constexpr MotionVector kRefinementOrder[8] = {{-1, 0},  {0, -1}, {0, 1},  {1, 0},
                                              {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};

// Entry 0 is the null site, and step k begins at entry 1 + k * sites_per_step, which is where
// zq5_diamond_search_sad_c looks. The offsets contain the stride, so a table serves only
// references of that stride: at a stride of 100, the site at row 4, column -4 has the offset 396.
void fill_sites(SearchSiteTable& table, int stride, int sites_per_step) {
  int count = 0;
  table.sites[count++] = {};
  for (int radius = 1 << kLastStep; radius > 0; radius /= 2) {
    for (const MotionVector direction : std::span(kSiteDirections).first(sites_per_step)) {
      const MotionVector mv = make_mv(direction.row * radius, direction.col * radius);
      table.sites[count++] = {mv, mv.row * stride + mv.col};
    }
  }
  table.site_count = count;
  table.sites_per_step = sites_per_step;
}

// The best of one step's sites around `origin`; null if none is an improvement.
template <int kSites>
const SearchSite* try_sites(FullPelMatcher& matcher, MotionVector origin, const SearchSite* sites,
                            int radius) {
  // Among them, the sites have only three rows and three columns.
  const FullPelMatcher::Line rows[] = {matcher.row(origin.row - radius), matcher.row(origin.row),
                                       matcher.row(origin.row + radius)};
  const FullPelMatcher::Line cols[] = {matcher.col(origin.col - radius), matcher.col(origin.col),
                                       matcher.col(origin.col + radius)};
  const uint8_t* const base = matcher.address(origin);

  // The cost is in the upper half and the site in the lower, so the first of equals is the least.
  // Picking that takes no branches, which would be hard to predict.
  const uint64_t standing = uint64_t{matcher.best_cost} << 32;
  // The lower half of `standing` is 0, so a site must be strictly cheaper to win. Against a best
  // cost of 900, site 3 at 900 bids 900 << 32 | 3 and loses, while site 5 at 899 wins.
  uint64_t best = standing;
#pragma GCC unroll 2
  for (int first = 0; first < kSites; first += 4) {
    const uint8_t* candidates[4];
    uint64_t bids[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      const FullPelMatcher::Line& row = rows[1 + kSiteDirections[first + i].row];
      const FullPelMatcher::Line& col = cols[1 + kSiteDirections[first + i].col];
      const bool inside = row.inside & col.inside;
      // A site outside the window is measured at the origin instead, so its own pixels are not
      // read. The rate of INT_MAX keeps it from winning and leaves room in the upper half for
      // adding a SAD.
      candidates[i] = base + (inside ? sites[first + i].offset : 0);
      bids[i] = uint64_t{inside ? matcher.rate(row, col) : INT_MAX} << 32 | (first + i);
    }
    // A SAD can only raise a bid, so four rates that already lose need no measuring.
    if (std::min({bids[0], bids[1], bids[2], bids[3]}) >= best) continue;  // On their rates alone.

    uint32_t sads[4];
    matcher.four_sads(candidates, sads);
    for (int i = 0; i < 4; ++i) best = std::min(best, bids[i] + (uint64_t{sads[i]} << 32));
  }
  matcher.best_cost = static_cast<unsigned>(best >> 32);
  return best == standing ? nullptr : sites + static_cast<uint32_t>(best);
}

// The rate tables are far larger than a cache, and the rows and columns of one step lie far apart
// in them. Wherever a step of `radius` around `origin` ends, the next step's new rows and columns
// are among these four of each, so their rates are asked for while this step measures. Nothing is
// read, so no choice changes.
void expect_next_rates(const FullPelMatcher& matcher, MotionVector origin, int radius) {
  const MvComponentCosts& costs = matcher.block.mv_sad_cost;
  const int next = radius / 2;
  if (next == 0 || !costs.row) return;
  const auto ask = [](const int* table, int difference) {
    // The tables are indexed in eighth pels, and the clamp keeps a distant centre from pointing
    // beyond either end.
    const int index = std::clamp(8 * difference, -kMaxMvDifference, kMaxMvDifference);
    prefetch_column(table, sizeof(int) * ptrdiff_t{index}, 0, 1);
  };
  // With a radius of 8 the step ends at -8, 0 or 8, and the next one looks 4 to either side: -12,
  // -4, 4 and 12. Its middle lines, -8, 0 and 8, are priced by the present step.
  for (const int offset : {-radius - next, -next, next, radius + next}) {
    ask(costs.row, origin.row + offset - matcher.centre.row);
    ask(costs.col, origin.col + offset - matcher.centre.col);
  }
}

unsigned error_domain_rate(const EncoderBlock& block, MotionVector mv, MotionVector centre) {
  return mv_err_cost(mv, centre, block.mv_joint_cost, block.mv_comp_cost, block.error_per_bit);
}

// The n-step method runs several SAD searches and judges their results by variance.
struct NStepSearch {
  const EncoderInstance& cpi;
  EncoderBlock& block;
  BlockSize bsize;
  const BlockMetricFns& metric;
  int sad_per_bit;
  MotionVector centre;
  // INT_MAX means that no result has been kept yet, so block.best_mv still holds a vector from
  // before this search.
  int best_cost = INT_MAX;
};

// Compares by variance plus rate, whichever SAD search the vector came from. On equal cost the
// earlier vector stays.
void keep_if_better(NStepSearch& search, MotionVector mv) {
  EncoderBlock& block = search.block;
  if (search.best_cost != INT_MAX && mv == block.best_mv) return;  // The searches often agree.
  const int cost = zq5_get_mvpred_var(block, mv, search.centre, search.metric, true);
  if (cost >= search.best_cost) return;
  search.best_cost = cost;
  block.best_mv = mv;
}

// Searches from `start` with every first step in turn. A search that sat out its first n steps on
// the start has also done the work of the next n searches. Returns whether the result still wants
// a local refinement.
bool run_diamond_searches(NStepSearch& search, MotionVector& start, int first_step) {
  bool wants_refinement = true;
  int step = first_step;
  // Lets a search that reaches the same origin at the same step reuse the outcome. This holds
  // because block, centre, site table and SAD weight are the same for all searches of the loop.
  DiamondTrail trail;
  do {
    MotionVector mv;
    int unmoved_steps;
    search.cpi.diamond_search(search.block, search.cpi.search_sites, start, mv, step,
                              search.sad_per_bit, unmoved_steps, search.metric, search.centre,
                              trail);
    keep_if_better(search, mv);
    // The start beat every site down to radius 1, so its neighbours have been measured.
    if (step + unmoved_steps > kLastStep) wants_refinement = false;
    // If a search from step 2 stays put for three steps, it has done steps 2 to 4 at the start.
    // Searches beginning at 3, 4 or 5 would follow the same path, so the next begins at 6.
    step += unmoved_steps + 1;
  } while (step <= kLastStep);
  return wants_refinement;
}

// The mesh is for blocks that the diamonds served badly, and each tile has a budget of them.
bool wants_mesh_search(const NStepSearch& search) {
  constexpr int64_t kMinMeshBudget = 128;
  constexpr int kSuperblockUnitsLog2 = 8;  // The threshold is that of 256 units of 4x4.
  const SpeedFeatures& sf = search.cpi.sf;
  if (!sf.exhaustive_search_enabled || sf.exhaustive_search_threshold == INT_MAX ||
      search.cpi.rc.source_is_altref) {
    return false;
  }
  const int64_t searches = *search.block.full_pel_search_count;
  // At 10 percent, 2000 searches in the tile give a budget of 200, and up to 1280 searches the
  // minimum of 128 applies.
  const int64_t budget =
      std::max(kMinMeshBudget, searches * sf.exhaustive_search_max_percent / 100);
  const int units_log2 = b_width_log2_lookup[search.bsize] + b_height_log2_lookup[search.bsize];
  // The threshold shrinks with the area: a 16x16 block has 16 units, so the shift is 8 - 4 and a
  // sixteenth of the threshold applies.
  return *search.block.exhaustive_search_count <= budget &&
         search.best_cost > sf.exhaustive_search_threshold >> (kSuperblockUnitsLog2 - units_log2);
}

// Tries every `interval`-th position within `range` pels of `start`.
int exhaustive_mesh_search(EncoderBlock& block, MotionVector fullpel_centre, MotionVector& result,
                           int range, int interval, int sad_per_bit, const BlockMetricFns& metric,
                           MotionVector start) {
  FullPelMatcher matcher(block, metric, sad_per_bit, fullpel_centre);
  // `start` is a copy, so run_mesh_searches can pass one vector as both start and result. It is
  // measured first, and the mesh has to improve on it.
  result = clamp_to_window(matcher.window, start);
  matcher.start_at(result);
  const MvWindow area = intersect(matcher.window, window_around(result, range));

  for (int row = area.min_row; row <= area.max_row; row += interval) {
    int col = area.min_col;
    // Must receive the SADs in column order, as each call credits its SAD to the current column
    // and then advances it.
    const auto take_next = [&](unsigned sad) {
      const MotionVector mv = make_mv(row, col);
      col += interval;
      if (!matcher.improves(sad, mv)) return;
      block.second_best_mv = result;
      result = mv;
    };
    // Four go together only while the fourth is inside: with an interval of 2 and columns 0 to 9,
    // these are 0, 2, 4 and 6, and 8 is left to the single loop.
    while (col + 3 * interval <= area.max_col) {
      const uint8_t* const first = matcher.address(make_mv(row, col));
      uint32_t sads[4];
      matcher.four_sads({first, first + interval, first + 2 * interval, first + 3 * interval},
                        sads);
      for (const uint32_t sad : sads) take_next(sad);
    }
    while (col <= area.max_col) take_next(matcher.sad(make_mv(row, col)));
  }
  return matcher.best_cost;
}

// Searches ever finer meshes, each around the result of the one before.
void run_mesh_searches(NStepSearch& search) {
  constexpr int kMinRange = 7;
  constexpr int kMaxRange = 256;
  const auto& steps = search.cpi.sf.mesh_steps;
  const auto [base_range, base_interval] = steps[0];
  // These bounds also keep base_range / base_interval at 1 or more, so that it can be a divisor
  // below.
  if (base_range < kMinRange || base_range > kMaxRange || base_interval < 1 ||
      base_interval > base_range) {
    return;
  }

  MotionVector mv = search.block.best_mv;
  const auto search_mesh = [&](MeshStep mesh) {
    exhaustive_mesh_search(search.block, to_full_pel(search.centre), mv, mesh.range, mesh.interval,
                           search.sad_per_bit, search.metric, mv);
  };

  // The first mesh stretches with the vector found so far.
  const int magnitude = std::max(std::abs(mv.row), std::abs(mv.col));
  const int range = std::clamp(5 * magnitude / 4, base_range, kMaxRange);
  // The interval grows with the range, so the number of positions stays about the same. With a
  // first mesh of range 64 and interval 8, a vector of magnitude 100 gives the range 125 and the
  // interval max(8, 125 / 8) = 15.
  const int interval = std::max(base_interval, range / (base_range / base_interval));
  search_mesh({range, interval});

  if (interval > 1 && range > kMinRange) {
    for (const MeshStep mesh : std::span(steps).subspan(1)) {
      search_mesh(mesh);
      if (mesh.interval == 1) break;
    }
  }
  keep_if_better(search, mv);
}

int n_step_search(NStepSearch search, MotionVector& start, int first_step, int* cost_list) {
  constexpr int kRefinementMoves = 8;
  EncoderBlock& block = search.block;
  if (run_diamond_searches(search, start, first_step)) {
    // Refines a copy, because block.best_mv must stay the vector that search.best_cost belongs to
    // until the variance has judged the new one.
    MotionVector mv = block.best_mv;
    zq5_refining_search_sad(block, mv, search.sad_per_bit, kRefinementMoves, search.metric,
                            search.centre);
    keep_if_better(search, mv);
  }
  if (wants_mesh_search(search)) {
    ++*block.exhaustive_search_count;
    run_mesh_searches(search);
  }
  if (cost_list) {
    fill_variance_cost_list({block, search.metric, search.sad_per_bit, to_full_pel(search.centre)},
                            block.best_mv, cost_list);
  }
  return search.best_cost;
}

}  // namespace

void zq5_init_dsmotion_compensation(SearchSiteTable& table, int stride) {
  fill_sites(table, stride, 4);
}

void zq5_init3smotion_compensation(SearchSiteTable& table, int stride) {
  fill_sites(table, stride, 8);
}

int zq5_init_search_range(int size) {
  // The lower limit also ends the loop below, since a size of 0 would stay 0 however far it is
  // shifted. Above 16, doubling the size lowers the first step by one until it is 0, so larger
  // sizes begin with a wider radius.
  size = std::max(size, 16);
  int first_step = 0;
  while (size << first_step < kMaxFullPelDistance) ++first_step;
  return first_step;
}

void zq5_set_mv_search_range(EncoderBlock& block, MotionVector centre) {
  // A centre at column 20 is 2.5 pels and becomes 2. The lower bound, 2 - kMaxFullPelDistance, is
  // then half a pel too far from the true centre and moves in by one; the upper bound is within
  // reach.
  MvWindow reach = window_around(to_full_pel(centre), kMaxFullPelDistance);
  // A fractional centre was rounded down, which put the lower bound out of its reach.
  reach.min_col += (centre.col & 7) != 0;
  reach.min_row += (centre.row & 7) != 0;
  // This only ever narrows the window, so a caller that needs the old one has to save it first.
  set_mv_window(block, intersect(get_mv_window(block), intersect(reach, kCodableWindow)));
}

int zq5_mv_bit_cost(MotionVector mv, MotionVector centre, const int* joint_cost,
                    MvComponentCosts comp_cost, int weight) {
  const int rate =
      mv_difference_rate(mv.row - centre.row, mv.col - centre.col, joint_cost, comp_cost);
  return round_shift(weight * rate, 7);
}

int zq5_diamond_search_sad_c(EncoderBlock& block, const SearchSiteTable& table, MotionVector& start,
                             MotionVector& result, int first_step, int sad_per_bit,
                             int& unmoved_steps, const BlockMetricFns& metric, MotionVector centre,
                             DiamondTrail& trail) {
  FullPelMatcher matcher(block, metric, sad_per_bit, to_full_pel(centre));
  // Clamped in place, so the caller's later searches share this start, and the comparison of
  // `best` with `start` below stays valid.
  start = clamp_to_window(matcher.window, start);
  matcher.start_at(start);
  MotionVector best = start;
  unmoved_steps = 0;

  for (int step = first_step; step <= kLastStep; ++step) {
    DiamondTrail::Step& known = trail.steps[step];
    // Here matcher.best_cost is the cost of `best`, so the outcome of a step depends on its origin
    // alone and a recorded one can stand in for it.
    if (!known.taken || known.origin != best) {
      const SearchSite* const sites = table.sites + 1 + step * table.sites_per_step;
      const int radius = 1 << (kLastStep - step);
      expect_next_rates(matcher, best, radius);
      const SearchSite* const winner = table.sites_per_step == 8
                                           ? try_sites<8>(matcher, best, sites, radius)
                                           : try_sites<4>(matcher, best, sites, radius);
      known = {true, best, winner, matcher.best_cost};
    }
    // Needed for a reused step, where try_sites has not run to set the cost.
    matcher.best_cost = known.cost;
    if (known.winner) {
      block.second_best_mv = best;
      best = best + known.winner->mv;
    } else if (best == start) {
      // Each move lowers the cost, so a search that has left the start cannot come back to it, and
      // only the leading idle steps are counted.
      ++unmoved_steps;
    }
  }
  result = best;
  return matcher.best_cost;
}

int zq5_refining_search_sad(EncoderBlock& block, MotionVector& mv, int sad_per_bit, int max_moves,
                            const BlockMetricFns& metric, MotionVector centre) {
  FullPelMatcher matcher(block, metric, sad_per_bit, to_full_pel(centre));
  // Unlike the diamond search, this one does not clamp, so `mv` must already lie inside the
  // window.
  matcher.start_at(mv);
  for (int move = 0; move < max_moves; ++move) {
    const int winner = matcher.try_offsets(mv, std::span(kRefinementOrder).first(4), 1);
    if (winner == kNoCandidate) break;
    block.second_best_mv = mv;
    mv = mv + kRefinementOrder[winner];
  }
  return matcher.best_cost;
}

int zq5_refining_search_8p_c(EncoderBlock& block, int sad_per_bit, int max_moves,
                             const BlockMetricFns& metric, MotionVector centre,
                             const uint8_t* second_prediction) {
  FullPelMatcher matcher(block, metric, sad_per_bit, to_full_pel(centre));
  const auto compound_sad = [&](MotionVector mv) {
    return metric.sad_avg(matcher.source.buf, matcher.source.stride, matcher.address(mv),
                          matcher.reference.stride, second_prediction);
  };
  // block.best_mv is both start and result. Its cost is measured with the averaged prediction, as
  // the candidates' costs are, so that the two can be compared.
  matcher.best_cost = compound_sad(block.best_mv) + matcher.rate(block.best_mv);
  for (int move = 0; move < max_moves; ++move) {
    const MotionVector origin = block.best_mv;
    // All eight offsets are taken from the same origin even when best_mv changes on the way, so a
    // round ends on the best neighbour and not on the first better one.
    for (const MotionVector offset : kRefinementOrder) {
      const MotionVector mv = origin + offset;
      if (window_holds(matcher.window, mv) && matcher.improves(compound_sad(mv), mv)) {
        block.best_mv = mv;
      }
    }
    if (block.best_mv == origin) break;
  }
  return matcher.best_cost;
}

// Entry 0 belongs to `best` and entries 1 to 4 to the neighbours in the order of `neighbors`, with
// INT_MAX for one outside the window.
void fill_variance_cost_list(const FullPelMatcher& matcher, MotionVector best, int* cost_list) {
  cost_list[0] = matcher.variance(best) + matcher.rate(best);
  for (int i = 0; i < 4; ++i) {
    // The neighbours are priced by their full-pel difference, as if it were in eighth pels.
    const MotionVector mv = best + neighbors[i];
    cost_list[i + 1] =
        window_holds(matcher.window, mv)
            ? matcher.variance(mv) + error_domain_rate(matcher.block, mv, matcher.centre)
            : INT_MAX;
  }
}

int zq5_full_pixel_search(const EncoderInstance& cpi, EncoderBlock& block, BlockSize bsize,
                          MotionVector& start, int first_step, int sad_per_bit,
                          int* fullpel_cost_list, MotionVector centre, int variance_limit,
                          bool rd_measure) {
  constexpr int kFastFirstStep = 9;
  const BlockMetricFns& metric = cpi.metric_fns[bsize];
  const auto run_pattern = [&](PatternSearchKernel& pattern, bool fast) {
    const int step = fast ? std::max(first_step, kFastFirstStep) : first_step;
    const int cost =
        pattern(block, start, step, sad_per_bit, !fast, fullpel_cost_list, metric, true, centre);
    // Without rd_measure, or at a cost of variance_limit or more, the pattern's own cost is
    // returned; otherwise the vector is priced again by variance.
    if (!rd_measure || cost >= variance_limit) return cost;
    return zq5_get_mvpred_var(block, block.best_mv, centre, metric, true);
  };

  // Counted before the search runs, because the mesh budget is worked out from this number.
  ++*block.full_pel_search_count;
  switch (cpi.sf.motion_search_method) {
    case MSM_NSTEP:
      // The cost returned here is already based on variance, so rd_measure and variance_limit play
      // no part.
      return n_step_search({cpi, block, bsize, metric, sad_per_bit, centre}, start, first_step,
                           fullpel_cost_list);
    case MSM_HEX:
      return run_pattern(zq5_hex_search, false);
    case MSM_BIG_DIAMOND:
      return run_pattern(big_diamond_search, false);
    case MSM_SQUARE:
      return run_pattern(square_search, false);
    case MSM_FAST_HEX:
      return run_pattern(zq5_hex_search, true);
    case MSM_FAST_DIAMOND:
      return run_pattern(big_diamond_search, true);
    case MSM_DIAMOND:  // Only chooses the site table.
      break;
  }
  // No search has run, so block.best_mv is unchanged and INT_MAX stands for the missing result.
  if (fullpel_cost_list) std::fill_n(fullpel_cost_list, kCostListSize, INT_MAX);
  return INT_MAX;
}

// `mv` is in full pels but `centre` in eighth pels, so `mv` is scaled before its rate is taken.
int zq5_get_mvpred_var(const EncoderBlock& block, MotionVector mv, MotionVector centre,
                       const BlockMetricFns& metric, bool add_rate) {
  const PlaneView& source = block.planes[0].source;
  const PlaneView& reference = block.block_ctx.planes[0].ref_view[0];
  unsigned sse;
  const unsigned variance =
      metric.variance(source.buf, source.stride, displaced(reference, mv), reference.stride, &sse);
  return variance + (add_rate ? error_domain_rate(block, to_eighth_pel(mv), centre) : 0);
}

int zq5_get_mvpred_av_var(const EncoderBlock& block, MotionVector mv, MotionVector centre,
                          const uint8_t* second_prediction, const BlockMetricFns& metric,
                          bool add_rate) {
  const PlaneView& source = block.planes[0].source;
  const PlaneView& reference = block.block_ctx.planes[0].ref_view[0];
  unsigned sse;
  // The zero offsets select whole-pel reference pixels, which are averaged with second_prediction.
  // The reference comes first and the source second, the reverse of the order that `variance`
  // takes.
  const unsigned variance =
      metric.subpel_avg_variance(displaced(reference, mv), reference.stride, 0, 0, source.buf,
                                 source.stride, &sse, second_prediction);
  return variance + (add_rate ? error_domain_rate(block, to_eighth_pel(mv), centre) : 0);
}

}  // namespace vek
