// What a frame's first-pass statistics say about its cost and its worth as a reference.
#pragma once

#include "encoder/rate/first_pass.h"

namespace vek {

// The first pass counts the rows of one letterbox bar; the bars come in pairs.
inline constexpr int kLetterboxBars = 2;

// Field by field.
FirstPassStats& operator+=(FirstPassStats& sum, const FirstPassStats& frame);
FirstPassStats& operator-=(FirstPassStats& sum, const FirstPassStats& frame);

// The macroblock count that statistics refer to: the source's, even while frames are resized.
int stats_mb_count(const EncoderInstance& cpi);

// The share of blocks that the last frame predicts without any motion.
inline double still_fraction(const FirstPassStats& frame) {
  return frame.inter_pct - frame.motion_pct;
}

// Positive when the picture zooms in.
inline double outward_motion(const FirstPassStats& frame) {
  return frame.mv_in_out * frame.motion_pct;
}

// How much better inter prediction does than intra prediction.
double intra_inter_ratio(const FirstPassStats& frame);

// The frame's claim on the clip's bits: its coded error, drawn towards the mean by the VBR bias.
double modified_error(const EncoderInstance& cpi, const FirstPassStats& frame);

// The share of a reference's usefulness that survives this frame.
double prediction_decay_rate(const EncoderInstance& cpi, const FirstPassStats& frame);
double zero_motion_factor(const EncoderInstance& cpi, const FirstPassStats& frame);

// What the frame gains from a better reference, in shares of which an ordinary frame has 100.
double frame_boost(const EncoderInstance& cpi, const FirstPassStats& frame, double outward,
                   double ceiling);

}  // namespace vek
