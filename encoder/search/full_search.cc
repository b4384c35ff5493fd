/*
 * Measures each position of a clipped window by SAD plus vector rate and keeps the cheapest. One
 * template does the scan, and the entry points differ in the widest SAD kernel that they let it
 * use. A matcher holds the block, the reference, the window and the best cost so far, so it has to
 * be given the start vector before the scan compares anything with it.
 */
#include "encoder/search/full_search.h"

#include "encoder/search/motion_cost.h"

namespace vek {

namespace {

// Scans the window row by row in the widest groups of columns, up to kWidestGroup, that the block
// size has kernels for. The last row and column of the window are not part of the scan.
template <int kWidestGroup>
int full_search(const EncoderBlock& block, MotionVector start, int sad_per_bit, int distance,
                const BlockMetricFns& metric, MotionVector centre, MotionVector& result) {
  FullPelMatcher matcher(block, metric, sad_per_bit, to_full_pel(centre));
  const MvWindow area = intersect(matcher.window, window_around(start, distance));
  matcher.start_at(start);
  // An area without rows or columns leaves this as the result.
  result = start;

  for (int row = area.min_row; row < area.max_row; ++row) {
    int col = area.min_col;
    // Moves `col` on by one, so SADs have to be handed over from left to right, one for each
    // column.
    const auto take_next = [&](unsigned sad) {
      const MotionVector mv = make_mv(row, col++);
      if (matcher.improves(sad, mv)) result = mv;
    };
    [[maybe_unused]] const auto scan_groups = [&](SadMultiFn kernel, int group) {
      // A null kernel leaves its columns to the narrower forms. With columns 0 to 19 to scan
      // (`max_col` is 20), groups of eight take 0 to 15, a group of three takes 16 to 18, and 19
      // is measured singly.
      while (kernel && col + group <= area.max_col) {
        alignas(16) uint32_t sads[8];
        kernel(matcher.source.buf, matcher.source.stride, matcher.address(make_mv(row, col)),
               matcher.reference.stride, sads);
        for (int i = 0; i < group; ++i) take_next(sads[i]);
      }
    };
    if constexpr (kWidestGroup >= 8) scan_groups(metric.sad_x8, 8);
    if constexpr (kWidestGroup >= 3) scan_groups(metric.sad_x3, 3);
    while (col < area.max_col) take_next(matcher.sad(make_mv(row, col)));
  }
  return matcher.best_cost;
}

}  // namespace

int zq5_full_search_sad_c(const EncoderBlock& block, const MotionVector& start, int sad_per_bit,
                          int distance, const BlockMetricFns& metric, const MotionVector& centre,
                          MotionVector& result) {
  return full_search<1>(block, start, sad_per_bit, distance, metric, centre, result);
}

int zq5_full_search_sadx3(const EncoderBlock& block, const MotionVector& start, int sad_per_bit,
                          int distance, const BlockMetricFns& metric, const MotionVector& centre,
                          MotionVector& result) {
  return full_search<3>(block, start, sad_per_bit, distance, metric, centre, result);
}

int zq5_full_search_sadx8(const EncoderBlock& block, const MotionVector& start, int sad_per_bit,
                          int distance, const BlockMetricFns& metric, const MotionVector& centre,
                          MotionVector& result) {
  return full_search<8>(block, start, sad_per_bit, distance, metric, centre, result);
}

}  // namespace vek
