// The settings that an encoder instance works from, derived from the caller's configuration and
// the controls.
#pragma once

#include <cstdint>

#include "codec_api/vek_encoder.h"
#include "codec_api/vek_image.h"
#include "codec_api/zq5_encoder.h"

namespace vek {

// The deepest lookahead, in frames.
inline constexpr int MAX_LAG_BUFFERS = 25;

// Chosen afresh by every encode call from its deadline.
enum EncodingMode : uint8_t { EMODE_GOOD, EMODE_BEST, EMODE_REALTIME };

enum ResizeMode : uint8_t { RESIZE_OFF, RESIZE_FIXED_SIZE, RESIZE_ADAPTIVE };

struct EncoderConfig {
  int profile;
  int bit_depth;
  int width;
  int height;
  int input_bit_depth;
  double frame_rate;  // Until the time stamps say otherwise.
  int64_t target_bits_per_second;
  int noise_sensitivity;
  int sharpness;
  int speed;  // 0 (slowest) to 8.

  // Percentages of the mean frame size; 0 turns each off.
  int max_intra_bitrate_pct;
  int max_inter_bitrate_pct;
  int gf_cbr_boost_pct;

  EncodingMode mode;
  vek_rc_pass pass;
  bool auto_key_frames;
  int kf_max_interval;  // At least 1, which makes every frame a key frame.
  int lag_in_frames;

  vek_rc_end_usage rc_mode;
  int undershoot_pct;
  int overshoot_pct;
  int64_t buffer_start_ms;
  int64_t buffer_target_ms;
  int64_t buffer_size_ms;
  int drop_frames_threshold;  // Percent of the optimal buffer level; 0 never drops.

  int fixed_qindex;
  int worst_qindex;
  int best_qindex;
  int cq_qindex;
  AqMode aq_mode;

  ResizeMode resize_mode;
  int fixed_scaled_width;
  int fixed_scaled_height;

  bool frame_periodic_boost;
  int vbr_bias_pct;
  int vbr_min_section_pct;
  int vbr_max_section_pct;

  int enable_auto_alt_ref;  // 2 allows a second alt-ref per group in the last pass.
  bool resilient_mode;
  bool frame_parallel_decoding_mode;
  int arnr_max_frames;  // Frames blended into an alt-ref; 0 leaves it unfiltered.
  int arnr_strength;
  int min_gf_interval;
  int max_gf_interval;

  int tile_columns;  // log2.
  int tile_rows;     // log2.
  int max_threads;

  FixedBuffer stats_in_buffer;  // The caller's; it outlives the encoder.
  vek_tuning tuning;
  vek_tune_content content;
  vek_color_space color_space;
  int color_range;
  int render_width;
  int render_height;
};

inline bool is_lossless_requested(const EncoderConfig& config) {
  return config.best_qindex == 0 && config.worst_qindex == 0;
}

// An alt-ref needs a queued frame beyond the one being coded.
inline bool is_altref_enabled(const EncoderConfig& config) {
  return config.mode != EMODE_REALTIME && config.lag_in_frames >= 2 && config.enable_auto_alt_ref;
}

inline bool is_one_pass_cbr(const EncoderConfig& config) {
  return config.pass == VEK_RC_ONE_PASS && config.rc_mode == VEK_CBR;
}

// Whether the encoder chooses the coded size itself, from how its rate control fares: one pass at a
// constant rate halves it under a starved buffer, and the last pass at a variable rate codes frames
// that cannot meet their target at two thirds of it. A lossless frame is coded at the caller's
// size. Where this turns false, frames go back to the size that the caller has them coded at.
inline bool runs_own_resizing(const EncoderConfig& config) {
  if (config.resize_mode != RESIZE_ADAPTIVE || is_lossless_requested(config)) return false;
  if (config.pass == VEK_RC_ONE_PASS) return config.rc_mode == VEK_CBR;
  return config.pass == VEK_RC_LAST_PASS && config.rc_mode == VEK_VBR;
}

}  // namespace vek
