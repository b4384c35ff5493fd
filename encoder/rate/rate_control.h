// Frame-level rate control: bit targets, the buffer model and the bookkeeping after each frame.
// Every size is in bits of compressed data.
#pragma once

#include <cstdint>

#include "common/enums.h"
#include "encoder/encoder_config.h"

struct EncoderInstance;

// Classes of frames that each have a correction factor of the rate model.
enum RateFactorLevel : uint8_t {
  RFL_INTER_NORMAL,
  RFL_INTER_HIGH,
  RFL_GF_ARF_LOW,
  RFL_GF_ARF_STD,
  RFL_KEY,
};
inline constexpr int kRateFactorLevels = 5;

struct RateControlState {
  int base_target_bits;  // The two-pass allocation, before correction.
  int frame_target_bits;
  int coded_frame_bits;  // Of the last packed frame, a trial of the recode loop included.
  int sb_target_bits;    // Per 64x64 area.

  int last_qindex[kFrameTypes];
  int last_boost_frame_qindex;
  int last_key_qindex;

  // In shares, of which an ordinary frame has 100.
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

struct FrameSize {
  int width;
  int height;
};

void zq5_rc_init(const EncoderConfig& config, vek_rc_pass pass, RateControlState& rc);

// Decide the frame type, the golden refresh and the target of a one-pass frame.
void zq5_rc_get_one_pass_vbr_params(EncoderInstance& cpi);
void zq5_rc_get_one_pass_cbr_params(EncoderInstance& cpi);

void zq5_rc_postencode_update(EncoderInstance& cpi, uint64_t coded_bytes);
bool zq5_rc_drop_frame(EncoderInstance& cpi);
void zq5_rc_postencode_update_drop_frame(EncoderInstance& cpi);

int zq5_rc_get_default_min_gf_interval(int width, int height, double frame_rate);
int zq5_rc_get_default_max_gf_interval(double frame_rate, int min_interval);

void zq5_rc_set_gf_interval_range(const EncoderInstance& cpi, RateControlState& rc);

// Recomputes the per-frame budgets and the golden-interval limits from cpi.frame_rate.
void zq5_rc_update_framerate(EncoderInstance& cpi);

// The last pass's frame target: the allocation, corrected by the error so far.
void zq5_set_target_rate(EncoderInstance& cpi);

// The inter-frame target of one-pass CBR, corrected towards the optimal buffer level.
int calc_pframe_target_size_one_pass_cbr(const EncoderInstance& cpi);

// Bring a target within the floors and ceilings of inter frames and of key frames.
int zq5_rc_clamp_pframe_target_size(const EncoderInstance& cpi, int64_t target);
int zq5_rc_clamp_iframe_target_size(const EncoderInstance& cpi, int64_t target);

void zq5_rc_set_frame_target(EncoderInstance& cpi, int target);

// Halves the frame size after seconds of a starved buffer, and restores it once q has come down.
ResizeAction zq5_resize_one_pass_cbr(EncoderInstance& cpi);

// Works out the two sizes between which the last pass may switch.
void zq5_init_subsampling(EncoderInstance& cpi);
FrameSize zq5_calculate_coded_size(const EncoderInstance& cpi);
