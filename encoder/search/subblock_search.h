// Chooses the inter modes and vectors of the two or four sub-blocks of a block below 8x8, for given
// references and a given filter. Units are the 4x4 quarters of the 8x8 area, in raster order.
#pragma once

#include <cstdint>

#include "encoder/search/inter_candidates.h"

namespace vek {

inline constexpr int kSubblockUnits = 4;

// The luma of one or more sub-blocks.
struct SubBlockRd {
  int64_t cost;   // INT64_MAX: not measured, or over the budget.
  int rate;       // Modes, vectors and tokens.
  int luma_rate;  // The tokens alone.
  int64_t distortion;
  int64_t residual_energy;
};

// Of the two columns and the two rows of units.
struct NonzeroFlags {
  bool above[2];
  bool left[2];
};

struct SubBlockModeResult {
  SubBlockRd rd;  // Its rate is 0 until the mode has been priced.
  MotionVector motion_vectors[2];
  MotionVector predicted_mvs[2];
  NonzeroFlags flags;  // As coding this mode leaves them.
};

// What the search with one filter found, by a sub-block's first unit and inter_mode_offset.
struct SubBlockSearchInfo {
  SubBlockModeResult results[kSubblockUnits][kInterModes];
};

// What the searches of one block hand on to each other. The vectors start as kInvalidMv.
struct SubBlockCache {
  MotionVector new_mvs[kSubblockUnits][kRefFrames];
  SubBlockSearchInfo searches[kSwitchableFilters];
};

// The mode info names the references and the filter, and the references have been selected.
// `attempt` counts the searches that have been made for these references with other filters.
// Sub-blocks search for no new vector once they cost less than their share of `mv_threshold`.
// Unless the cost exceeds `budget`, the choices are left in the mode info.
SubBlockRd rd_pick_best_sub8x8_mode(InterBlock& inter, SubBlockCache& cache, int attempt,
                                    int mv_threshold, int64_t budget);

}  // namespace vek
