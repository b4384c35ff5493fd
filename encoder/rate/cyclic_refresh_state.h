// The record of cyclic refresh and its lifetime. The instance allocates it with its segmentation
// maps; the per-frame work on it is in cyclic_refresh.h.
#pragma once

#include <cstdint>

namespace vek {

enum CyclicRefreshSegment : uint8_t { kBaseSegment, kBoostSegment, kStrongBoostSegment };

constexpr bool is_boosted_segment(int segment) {
  return segment == kBoostSegment || segment == kStrongBoostSegment;
}

// Blocks are counted in mode-info units, and the maps hold one entry for each.
struct CyclicRefreshState {
  int refresh_percent;  // Of the frame, per frame.
  int max_qdelta_pct;   // Of the base q index.
  int sb_index;         // Where the next frame's walk starts.
  int refresh_wait_frames;
  int target_seg_blocks;  // Offered a boost in this frame.
  int coded_seg1_blocks;  // Boosted in the last frame.
  int coded_seg2_blocks;
  int rdmult;  // Of the boosted segments.

  // Per unit: 0 a candidate, 1 none, or minus the frames that a refreshed unit still has to wait.
  int8_t* refresh_map;
  uint8_t* last_coded_q;

  int64_t rate_threshold;
  int64_t distortion_threshold;
  int16_t motion_threshold;  // In 1/8 pel.
  double qdelta_rate_ratio;  // Of kBoostSegment.
  int rate_boost_factor;     // Of kStrongBoostSegment over that, in tenths.
  double low_motion_average;
  int qindex_delta[3];  // By CyclicRefreshSegment.
};

// Null when memory runs out; nothing is then left allocated.
CyclicRefreshState* zq5_cyclic_refresh_alloc(int mi_rows, int mi_cols);
// Accepts null.
void zq5_cyclic_refresh_free(CyclicRefreshState* state);

int zq5_cyclic_refresh_get_rdmult(const CyclicRefreshState& state);

}  // namespace vek
