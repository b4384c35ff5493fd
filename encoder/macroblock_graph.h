// Finds the macroblocks that stay still through the coming golden group, so that they can be given
// a segment of their own.
#pragma once

#include <cstdint>

#include "common/enums.h"
#include "common/mv.h"

namespace vek {

struct EncoderInstance;

inline constexpr uint8_t kMovingSegment = 0;
inline constexpr uint8_t kStaticSegment = 1;

// How well one macroblock of a queued frame is predicted from each RefFrame.
struct MacroblockStats {
  struct Prediction {
    int error;  // SAD; INT_MAX without such a reference.
    union {
      MotionVector mv;
      PredictionMode mode;
    };
  } ref[kRefFrames];
};

// Writes the segmentation map and enables segmentation, unless the lookahead is too short.
// Predictions are built in the new frame, which must have the coded size.
void zq5_update_mbgraph_stats(EncoderInstance& cpi);

}  // namespace vek
