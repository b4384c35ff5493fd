// The input of the encoder's fuzz target: how a session opens, then the steps that its caller
// takes. Any bytes are a script, since a choice is taken modulo the number of options.
#pragma once

#include <cstdint>

#include "codec_api/zq5_encoder.h"

namespace libvek_test {

struct ScriptOpening {
  uint8_t width, height;  // For script_width and script_height.
  uint8_t layout;         // Of kScriptLayouts.
  uint8_t deadline;       // Of kScriptDeadlines.
  uint8_t speed;
  uint8_t passes;  // Less 1.
  uint8_t lag;
  uint8_t decode_mode;
};

// Each comment says what `first` and `second` are.
enum ScriptAction : uint8_t {
  kEncodeScene,    // Number of pictures less 1; frames of the scene from each to the next.
  kEncodeNoise,    // Number of pictures less 1.
  kEncodeFlagged,  // Bits 0 and 24 of the frame flags, in the low two bits; bits 16 to 23.
  kFlush,          // All ones flushes in a first pass too.
  kConfigure,  // One of kScriptFields; its value. Before any other step, this precedes creation.
  kControl,    // One of kScriptControls; its value.
  kResize,     // As in the opening.
  kSetLayout,  // As in the opening; all ones keeps the profile, even if it does not fit.
  kSetDeadline,
  kSetRateMode,    // End usage; key-frame mode.
  kSetTimeBase,    // Numerator; denominator.
  kMoveClock,      // Signed mantissa; binary exponent.
  kSetScale,       // Horizontal mode; vertical mode.
  kSetActiveMap,   // A pattern of eight macroblocks; the mode that the frame is taken to be in.
  kSetRenderSize,  // Width; height.
  kReadState,      // A reference slot.
  kSetReference,   // A zq5_reference_kind; the frame of the scene that replaces it.
  kEndFirstPass,   // Leaves the last pass with more pictures than statistics.
  kScriptActions,
};

struct ScriptStep {
  uint8_t action, first = 0, second = 0;
};

inline constexpr vek_img_fmt kScriptLayouts[] = {
    VEK_IMG_FMT_I420, VEK_IMG_FMT_I422, VEK_IMG_FMT_I440, VEK_IMG_FMT_I444, VEK_IMG_FMT_YV12};

inline constexpr uint64_t kScriptDeadlines[] = {VEK_DEADLINE_GOOD, VEK_DEADLINE_REALTIME,
                                                VEK_DEADLINE_BEST};

// From this code on, a frame is wide enough for two tile columns, and in the end for four.
inline constexpr int kFirstWideCode = 224;
inline constexpr unsigned kLeastTiledWidth = 449;

constexpr unsigned script_width(uint8_t code) {
  return code < kFirstWideCode ? 1 + code % 144 : kLeastTiledWidth + 19 * (code - kFirstWideCode);
}

constexpr unsigned script_height(uint8_t code) { return 1 + code % 144; }

// The last few codes stand for values that are out of range or near an overflow. The others give
// 0..most, and favour small values where they cannot give all.
constexpr unsigned script_value(uint8_t code, unsigned most) {
  const unsigned extremes[] = {most,        most + 1,    100'000,     1'000'000'000,
                               0x7fff'ffff, 0x8000'0000, 0xffff'fff8, 0xffff'ffff};
  constexpr uint64_t kPlainCodes = 256 - sizeof(extremes) / sizeof(extremes[0]);
  if (code >= kPlainCodes) return extremes[code - kPlainCodes];
  if (most < kPlainCodes) return code % (most + 1);
  return uint64_t{most} * code * code * code / (kPlainCodes * kPlainCodes * kPlainCodes);
}

struct ScriptField {
  unsigned vek_codec_enc_cfg::*member;
  unsigned most;
};

inline constexpr ScriptField kScriptFields[] = {
    {&vek_codec_enc_cfg::g_threads, 5},
    {&vek_codec_enc_cfg::g_profile, 1},
    {&vek_codec_enc_cfg::g_resilience_flags, 1},
    {&vek_codec_enc_cfg::g_lag_in_frames, 25},
    {&vek_codec_enc_cfg::rc_dropframe_thresh, 100},
    {&vek_codec_enc_cfg::rc_resize_allowed, 1},
    {&vek_codec_enc_cfg::rc_scaled_width, 100},
    {&vek_codec_enc_cfg::rc_scaled_height, 100},
    {&vek_codec_enc_cfg::rc_target_bitrate, 2000},
    {&vek_codec_enc_cfg::rc_min_quantizer, 63},
    {&vek_codec_enc_cfg::rc_max_quantizer, 63},
    {&vek_codec_enc_cfg::rc_undershoot_pct, 100},
    {&vek_codec_enc_cfg::rc_overshoot_pct, 100},
    {&vek_codec_enc_cfg::rc_buffer_ms, 10000},
    {&vek_codec_enc_cfg::rc_buffer_initial_ms, 10000},
    {&vek_codec_enc_cfg::rc_buffer_optimal_ms, 10000},
    {&vek_codec_enc_cfg::rc_2pass_vbr_bias_pct, 100},
    {&vek_codec_enc_cfg::rc_2pass_section_min_pct, 200},
    {&vek_codec_enc_cfg::rc_2pass_section_max_pct, 3000},
    {&vek_codec_enc_cfg::kf_min_dist, 20},
    {&vek_codec_enc_cfg::kf_max_dist, 20},
};

struct ScriptControl {
  int id;
  unsigned most;
};

inline constexpr ScriptControl kScriptControls[] = {
    {ZQ5_ENC_USE_REFERENCE, 7},
    {ZQ5_ENC_SET_CPU_USED, 8},
    {ZQ5_ENC_SET_AUTO_ALT_REF, 2},
    {ZQ5_ENC_SET_SHARPNESS, 7},
    {ZQ5_ENC_SET_ARNR_MAX_FRAMES, 15},
    {ZQ5_ENC_SET_ARNR_STRENGTH, 6},
    {ZQ5_ENC_SET_CQ_LEVEL, 63},
    {ZQ5_ENC_SET_MAX_INTRA_BITRATE_PCT, 1000},
    {ZQ5_ENC_SET_MAX_INTER_BITRATE_PCT, 1000},
    {ZQ5_ENC_SET_GF_CBR_BOOST_PCT, 1000},
    {ZQ5_ENC_SET_LOSSLESS, 1},
    {ZQ5_ENC_SET_TILE_COLUMNS, 6},
    {ZQ5_ENC_SET_TILE_ROWS, 2},
    {ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, 1},
    {ZQ5_ENC_SET_AQ_MODE, AQ_MODE_COUNT - 1},
    {ZQ5_ENC_SET_TUNE_CONTENT, 1},
    {ZQ5_ENC_SET_COLOR_SPACE, 7},
    {ZQ5_ENC_SET_MIN_GF_INTERVAL, 24},
    {ZQ5_ENC_SET_MAX_GF_INTERVAL, 24},
    {ZQ5_ENC_SET_COLOR_RANGE, 1},
};

}  // namespace libvek_test
