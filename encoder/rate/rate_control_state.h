// The records of frame-level rate control that the encoder instance holds: the rate-control state
// and the state of dynamic resizing. Every size is in bits of compressed data.
#pragma once

#include <cstdint>

#include "common/enums.h"

namespace vek {

// Classes of frames that each have a correction factor of the rate model.
enum RateFactorLevel : uint8_t {
  RFL_INTER_NORMAL,
  RFL_INTER_HIGH,
  RFL_GF_ARF_LOW,
  RFL_GF_ARF_STD,
  RFL_KEY,
};
inline constexpr int kRateFactorLevels = 5;

// The bits of a group are shared out in shares, of which an ordinary frame has this many.
inline constexpr int kOrdinaryFrameShares = 100;

struct RateControlState {
  int base_target_bits;  // The two-pass allocation, before correction.
  int frame_target_bits;
  int coded_frame_bits;  // Of the last packed frame, a trial of the recode loop included.
  int sb_target_bits;    // Per 64x64 area.

  int last_qindex[kFrameTypes];
  int last_boost_frame_qindex;
  int last_key_qindex;

  // In shares, of which an ordinary frame has kOrdinaryFrameShares.
  int golden_boost;
  int key_boost;

  // By RateFactorLevel, at full size: how far the model's frame sizes are scaled to match what
  // was coded.
  double correction_factors[kRateFactorLevels];

  int frames_since_golden;
  int frames_to_golden_update;
  int min_golden_interval;
  int max_golden_interval;
  int static_golden_interval_max;
  int golden_interval;
  bool golden_group_constrained;  // Cut short by the next key frame.

  int frames_to_key;
  int frames_since_key;
  bool key_forced;  // By the key-frame interval rather than by the content.
  bool next_key_forced;

  bool altref_pending;
  bool altref_active;
  bool source_is_altref;  // This frame shows the picture that the alt-ref was made from.

  int avg_frame_bits;
  int min_frame_bits;
  int max_frame_bits;

  int normal_frames;
  int avg_qindex[kFrameTypes];
  double sum_q;
  double avg_q;

  int64_t buffer_level;
  int64_t bits_off_target;
  int64_t vbr_bits_missed;
  int64_t vbr_fast_bits;  // Left by frames far below their target, for the next few frames.

  int drop_factor;  // Frames dropped after each coded one while the buffer runs low.
  int drop_count;   // Of those, still to drop.

  int recent_target_bits;
  int recent_actual_bits;
  int rate_error_pct;
  int64_t total_actual_bits;
  int64_t total_target_bits;

  int worst_qindex;
  int best_qindex;

  int64_t start_buffer_bits;
  int64_t optimal_buffer_bits;
  int64_t max_buffer_bits;

  // The model's last two misses, newest first: 1 undershoot, -1 overshoot.
  int miss_direction[2];
  int miss_qindex[2];

  // Two-pass resizing: selector 0 is the full size, 1 two thirds of it.
  int size_selector;
  int next_size_selector;
  int scaled_width[2];
  int scaled_height[2];
  int level_max_qindex[kRateFactorLevels];  // From here on the recode loop may resize instead.
};

// Dynamic resizing of one-pass CBR.
enum ResizeAction : int8_t { kResizeUp = -1, kResizeNone = 0, kResizeDown = 1 };

struct DynamicResizeState {
  ResizeAction pending;  // In two passes, kResizeDown stands for any change of the size selector.
  bool reduced;
  int scale_num;
  int scale_den;
  int64_t qindex_sum;
  int underflow_count;
  int frame_count;
};

}  // namespace vek
