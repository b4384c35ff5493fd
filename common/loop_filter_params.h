// The loop filter's settings as coded in the frame header, and the tables derived from them.
#pragma once

#include <cstdint>

#include "common/enums.h"

namespace vek {

inline constexpr int kMaxFilterLevel = 63;
inline constexpr int kFilterModeClasses = 2;  // Intra or zero vector; any other vector.

struct LoopFilterParams {
  int level;  // 0 switches the filter off for the frame.
  int sharpness;
  int applied_sharpness;  // What the limits of LoopFilterInfo were last computed for.
  bool deltas_enabled;
  bool deltas_update;  // The frame header carries changed deltas.
  int8_t ref_delta[kRefFrames];
  int8_t ref_delta_sent[kRefFrames];
  int8_t mode_delta[kFilterModeClasses];
  int8_t mode_delta_sent[kFilterModeClasses];
};

// Each value is stored 16 times, so that a SIMD kernel loads it as a whole vector.
struct alignas(16) LoopFilterThresholds {
  uint8_t block_limit[16];
  uint8_t limit[16];
  uint8_t hev_threshold[16];
};

struct LoopFilterInfo {
  LoopFilterThresholds thresholds[kMaxFilterLevel + 1];
  uint8_t levels[kMaxSegments][kRefFrames][kFilterModeClasses];
};

}  // namespace vek
