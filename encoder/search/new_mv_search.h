// The search for a new vector into one reference, from full pels down to the frame's precision.
// Vectors are in eighth pels; a search that finds none returns kInvalidMv.
#pragma once

#include <cstdlib>

#include "encoder/search/inter_candidates.h"
#include "encoder/search/motion_cost.h"

namespace vek {

// For a block of 8x8 or more whose first reference view shows `ref`.
MotionVector search_block_mv(const InterBlock& inter, RefFrame ref);

// For the sub-block at 4x4 unit `unit`, on which the luma views have been placed. `expected_motion`
// is in full pels and sets the search radius.
MotionVector search_subblock_mv(const InterBlock& inter, RefFrame ref, int unit,
                                int expected_motion);

inline bool mv_is_in_window(const EncoderBlock& block, MotionVector mv) {
  return window_holds(get_mv_window(block), to_full_pel(mv));
}

// Whether `mv`, even once rounded to full pels, is near enough to be coded against `reference_mv`.
// A vector that was searched around another reference vector need not be; kInvalidMv never is.
inline bool mv_is_codable(MotionVector mv, MotionVector reference_mv) {
  constexpr int kLimit = kMaxMvDifference - 7;
  return std::abs(mv.row - reference_mv.row) <= kLimit &&
         std::abs(mv.col - reference_mv.col) <= kLimit;
}

// The rate of the block's vector `index` (0 or 1) against its reference vector; `weight` is in
// 1/128.
int new_mv_rate(const InterBlock& inter, int index, MotionVector mv, int weight);

}  // namespace vek
