/*
 * Checks the caller's two settings structures against their rules and translates them into an
 * EncoderConfig, and holds the default values of both. Validation goes from plain ranges to the
 * first-pass statistics and then to the sample format, and stops at the first stage that finds a
 * fault. The translation is split by topic into four functions that check nothing again: their
 * division, casts and quantizer conversions depend on the ranges already enforced.
 */
#include "encoder/caller_config.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "encoder/quantizer.h"
#include "encoder/rate/first_pass.h"
#include "encoder/rules.h"
#include "vek_dsp/arith.h"

namespace vek {

namespace {

constexpr unsigned kMaxDimension = 65535;
// Bounds both the least and the greatest golden interval, one below the largest lag that the rules
// accept.
constexpr unsigned kMaxGoldenInterval = MAX_LAG_BUFFERS - 1;

// A time base finer than this is a clock, and says nothing about the frame rate.
constexpr double kMaxPlausibleFrameRate = 180;
constexpr double kAssumedFrameRate = 30;

// VEK_VBR has no buffer to respect, so it is modelled with a very large one.
constexpr int64_t kVbrBufferLevelMs = 60000;
// Four times the starting and target level, so the modelled buffer starts a quarter full.
constexpr int64_t kVbrBufferSizeMs = 240000;

// Both ends are included. Taking 64-bit arguments keeps signed and unsigned 32-bit fields at their
// true value, so a huge unsigned number is not mistaken for a negative one.
constexpr bool within(int64_t value, int64_t low, int64_t high) {
  return low <= value && value <= high;
}

// This and the functions below give the message of the first broken rule, or null.
const char* check_ranges(const vek_codec_enc_cfg& cfg, const EncoderExtraConfig& extra) {
  // The scaled size is compared with the picture size only when resizing is on. Values above 1 are
  // refused by a rule of their own.
  const bool resizes = cfg.rc_resize_allowed == 1;
  // A max_gf_interval of 0 means no cap and escapes the two lower bounds. A minimum of 5 with a
  // maximum of 0 passes these rules, while a maximum of 1, or of 4 with that minimum, does not.
  const bool caps_golden_interval = extra.max_gf_interval != 0;
  // The order of the list decides which message the caller sees when several rules are broken.
  // Every condition is evaluated before the call, even after a broken one, so none may rely on an
  // earlier rule to be computable. A time base of 1/0, for example, simply fails both time base
  // rules and is reported for its denominator.
  return first_broken({
      {within(cfg.g_w, 1, kMaxDimension), "g_w out of range [1..65535]"},
      {within(cfg.g_h, 1, kMaxDimension), "g_h out of range [1..65535]"},
      {within(cfg.g_timebase.den, 1, 1'000'000'000), "g_timebase.den out of range [1..1000000000]"},
      {within(cfg.g_timebase.num, 1, cfg.g_timebase.den),
       "g_timebase.num out of range [1..cfg->g_timebase.den]"},
      {cfg.g_profile <= 3, "g_profile out of range [..3]"},
      {cfg.rc_max_quantizer <= kMaxQuantizer, "rc_max_quantizer out of range [..63]"},
      {cfg.rc_min_quantizer <= cfg.rc_max_quantizer,
       "rc_min_quantizer out of range [..cfg->rc_max_quantizer]"},
      {extra.lossless <= 1, "lossless expected boolean"},
      {extra.aq_mode < AQ_MODE_COUNT, "aq_mode out of range [0..AQ_MODE_COUNT - 1]"},
      {extra.frame_periodic_boost <= 1, "frame_periodic_boost out of range [..1]"},
      {cfg.g_threads <= 64, "g_threads out of range [..64]"},
      {cfg.g_lag_in_frames <= MAX_LAG_BUFFERS, "g_lag_in_frames out of range [..MAX_LAG_BUFFERS]"},
      {within(cfg.rc_end_usage, VEK_VBR, VEK_Q), "rc_end_usage out of range [VEK_VBR..VEK_Q]"},
      {cfg.rc_undershoot_pct <= 100, "rc_undershoot_pct out of range [..100]"},
      {cfg.rc_overshoot_pct <= 100, "rc_overshoot_pct out of range [..100]"},
      {cfg.rc_2pass_vbr_bias_pct <= 100, "rc_2pass_vbr_bias_pct out of range [..100]"},
      {within(cfg.kf_mode, VEK_KF_DISABLED, VEK_KF_AUTO),
       "kf_mode out of range [VEK_KF_DISABLED..VEK_KF_AUTO]"},
      {cfg.rc_resize_allowed <= 1, "rc_resize_allowed expected boolean"},
      {cfg.rc_dropframe_thresh <= 100, "rc_dropframe_thresh out of range [..100]"},
      {cfg.rc_resize_up_thresh <= 100, "rc_resize_up_thresh out of range [..100]"},
      {cfg.rc_resize_down_thresh <= 100, "rc_resize_down_thresh out of range [..100]"},
      {within(cfg.g_pass, VEK_RC_ONE_PASS, VEK_RC_LAST_PASS),
       "g_pass out of range [VEK_RC_ONE_PASS..VEK_RC_LAST_PASS]"},
      {extra.min_gf_interval <= kMaxGoldenInterval,
       "min_gf_interval out of range [..MAX_LAG_BUFFERS - 1]"},
      {extra.max_gf_interval <= kMaxGoldenInterval,
       "max_gf_interval out of range [..MAX_LAG_BUFFERS - 1]"},
      {!caps_golden_interval || extra.max_gf_interval >= 2,
       "max_gf_interval out of range [2..(MAX_LAG_BUFFERS - 1)]"},
      {!caps_golden_interval || extra.max_gf_interval >= extra.min_gf_interval,
       "max_gf_interval out of range [extra_cfg->min_gf_interval..(MAX_LAG_BUFFERS - 1)]"},
      {!resizes || cfg.rc_scaled_width <= cfg.g_w, "rc_scaled_width out of range [..cfg->g_w]"},
      {!resizes || cfg.rc_scaled_height <= cfg.g_h, "rc_scaled_height out of range [..cfg->g_h]"},
      {cfg.kf_mode != VEK_KF_AUTO || cfg.kf_min_dist == 0 || cfg.kf_min_dist == cfg.kf_max_dist,
       "kf_min_dist not supported in auto mode, use 0 or kf_max_dist instead."},
      {extra.enable_auto_alt_ref <= 2, "enable_auto_alt_ref out of range [..2]"},
      {within(extra.cpu_used, -8, 8), "cpu_used out of range [-8..8]"},
      {extra.noise_sensitivity <= 6, "noise_sensitivity out of range [..6]"},
      {extra.superblock_size <= VEK_SUPERBLOCK_SIZE_DYNAMIC,
       "superblock_size out of range [VEK_SUPERBLOCK_SIZE_64X64..VEK_SUPERBLOCK_SIZE_DYNAMIC]"},
      {extra.tile_columns <= 6, "tile_columns out of range [..6]"},
      {extra.tile_rows <= 2, "tile_rows out of range [..2]"},
      {extra.sharpness <= 7, "sharpness out of range [..7]"},
      {extra.arnr_max_frames <= 15, "arnr_max_frames out of range [..15]"},
      {extra.arnr_strength <= 6, "arnr_strength out of range [..6]"},
      {extra.cq_level <= kMaxQuantizer, "cq_level out of range [..63]"},
      {within(cfg.g_bit_depth, VEK_BITS_8, VEK_BITS_12),
       "g_bit_depth out of range [VEK_BITS_8..VEK_BITS_12]"},
      {within(cfg.g_input_bit_depth, 8, 12), "g_input_bit_depth out of range [8..12]"},
      {extra.content < VEK_CONTENT_INVALID,
       "content out of range [VEK_CONTENT_DEFAULT..VEK_CONTENT_INVALID - 1]"},
      {extra.tuning != VEK_TUNE_SSIM, "Option --tune=ssim is not currently supported in ZQ5."},
  });
}

// Whether `in_force` passed the same statistics for the same size, which then need no reading.
bool has_checked_statistics(const vek_codec_enc_cfg& cfg, const vek_codec_enc_cfg* in_force) {
  // Only a configuration for the last pass had its statistics checked, so any other pass in force
  // proves nothing about them.
  if (!in_force || in_force->g_pass != VEK_RC_LAST_PASS) return false;
  const FixedBuffer &stats = cfg.rc_twopass_stats_in, &checked = in_force->rc_twopass_stats_in;
  // The buffer is recognised by its address and length, not by its contents. The picture size
  // belongs to the comparison because the full check takes it as input too.
  return stats.buf == checked.buf && stats.sz == checked.sz && cfg.g_w == in_force->g_w &&
         cfg.g_h == in_force->g_h;
}

// The cheap structural checks come first, and each makes the next one possible: a buffer, then
// whole records, then enough of them to read the last one.
const char* check_statistics(const vek_codec_enc_cfg& cfg, const vek_codec_enc_cfg* in_force) {
  const FixedBuffer& stats = cfg.rc_twopass_stats_in;
  if (!stats.buf) return "rc_twopass_stats_in.buf not set.";
  if (stats.sz % sizeof(FirstPassStats) != 0) {
    return "rc_twopass_stats_in.sz indicates truncated packet.";
  }
  const size_t records = stats.sz / sizeof(FirstPassStats);
  // The last record holds the totals, so the least useful input is one record plus the totals.
  if (records < 2) return "rc_twopass_stats_in requires at least two packets.";

  FirstPassStats totals;
  // Copied out rather than read through a cast pointer, since the caller's buffer need not be
  // aligned for FirstPassStats.
  std::memcpy(&totals, static_cast<const uint8_t*>(stats.buf) + stats.sz - sizeof(totals),
              sizeof(totals));
  // The count is a floating-point number, so it is rounded to the nearest integer before the
  // comparison. With 11 records, a count of 9.9999 becomes 10.4999, is cut to 10 and matches. A
  // NaN equals nothing and is refused.
  const bool counts_the_others = std::trunc(totals.count + 0.5) == static_cast<double>(records - 1);
  if (!counts_the_others) return "rc_twopass_stats_in missing EOS stats packet";
  // Spares only the reading of all the records; the checks above run each time, even for
  // statistics that are already in force.
  if (has_checked_statistics(cfg, in_force)) return nullptr;
  return zq5_first_pass_stats_fault(stats.buf, records, cfg.g_w, cfg.g_h);
}

const char* check_sample_format(const vek_codec_enc_cfg& cfg, const EncoderExtraConfig& extra) {
  // Narrows what check_ranges let through. Profile 4 is refused there as out of range, while
  // profile 2 gets that far and is refused here as unsupported; the same goes for a bit depth of
  // 10.
  return first_broken({
      {cfg.g_profile <= 1, "Profile > 1 not supported in this build configuration"},
      {cfg.g_bit_depth == VEK_BITS_8, "Codec high bit-depth not supported in profile < 2"},
      {cfg.g_input_bit_depth == 8, "Source high bit-depth not supported in profile < 2"},
      {extra.color_space <= VEK_CS_SRGB, "color_space out of range [VEK_CS_UNKNOWN..VEK_CS_SRGB]"},
      {extra.color_range <= 1, "color_range out of range [0..1]"},
      // The frame header gives sRGB no subsampling, which only the odd profiles code.
      {extra.color_space != VEK_CS_SRGB || cfg.g_profile % 2 == 1,
       "color_space VEK_CS_SRGB requires g_profile 1"},
  });
}

void map_pictures(EncoderConfig& config, const vek_codec_enc_cfg& cfg,
                  const EncoderExtraConfig& extra) {
  config.profile = cfg.g_profile;
  config.bit_depth = cfg.g_bit_depth;
  config.input_bit_depth = cfg.g_input_bit_depth;
  config.width = cfg.g_w;
  config.height = cfg.g_h;
  // The numerator is at least 1 after validation, so the division is defined. Converting first
  // keeps the fraction: a time base of 1001/30000 gives about 29.97 and not 29. A time base of
  // 1/90000 would give 90000 and falls back to 30, while exactly 180 is kept.
  const double units_per_second = static_cast<double>(cfg.g_timebase.den) / cfg.g_timebase.num;
  config.frame_rate =
      units_per_second > kMaxPlausibleFrameRate ? kAssumedFrameRate : units_per_second;

  // The cast is valid because check_sample_format has bounded the number by VEK_CS_SRGB.
  config.color_space = static_cast<vek_color_space>(extra.color_space);
  config.color_range = extra.color_range;
  config.render_width = static_cast<int>(extra.render_width);
  config.render_height = static_cast<int>(extra.render_height);

  // A fixed size needs both dimensions. With resizing allowed, 640x0 counts as no size given and
  // selects RESIZE_ADAPTIVE.
  const bool has_scaled_size = cfg.rc_scaled_width != 0 && cfg.rc_scaled_height != 0;
  config.resize_mode = !cfg.rc_resize_allowed ? RESIZE_OFF
                       : has_scaled_size      ? RESIZE_FIXED_SIZE
                                              : RESIZE_ADAPTIVE;
  // Copied in every mode, so these being nonzero does not mean that a fixed size is in use;
  // resize_mode tells that.
  config.fixed_scaled_width = static_cast<int>(cfg.rc_scaled_width);
  config.fixed_scaled_height = static_cast<int>(cfg.rc_scaled_height);
}

// Settings that no rule bounds are taken as they are, except where a value would not fit the
// signed field and turn negative, or where a negative value would break the arithmetic.
void map_rate_control(EncoderConfig& config, const vek_codec_enc_cfg& cfg,
                      const EncoderExtraConfig& extra) {
  config.pass = cfg.g_pass;
  config.stats_in_buffer = cfg.rc_twopass_stats_in;
  config.rc_mode = cfg.rc_end_usage;
  // The multiplication is done in 64 bits, since a setting of 3000000 gives 3000000000, which no
  // longer fits a signed 32-bit integer.
  config.target_bits_per_second = int64_t{1000} * cfg.rc_target_bitrate;
  config.undershoot_pct = cfg.rc_undershoot_pct;
  config.overshoot_pct = cfg.rc_overshoot_pct;
  // Controls set these from an int, which the unsigned field gives back unchanged.
  config.max_intra_bitrate_pct = static_cast<int>(extra.rc_max_intra_bitrate_pct);
  config.max_inter_bitrate_pct = static_cast<int>(extra.rc_max_inter_bitrate_pct);
  // A negative boost would cancel the golden group's shares and could leave a divisor of 0, so an
  // int below 0 counts as the largest boost.
  config.gf_cbr_boost_pct = saturate32(extra.gf_cbr_boost_pct);
  config.vbr_bias_pct = cfg.rc_2pass_vbr_bias_pct;
  // Above INT32_MAX these would turn negative, and so would the least and most frame sizes.
  config.vbr_min_section_pct = saturate32(cfg.rc_2pass_section_min_pct);
  // A setting of 4000000000 becomes 2147483647 here.
  config.vbr_max_section_pct = saturate32(cfg.rc_2pass_section_max_pct);

  // Under VEK_VBR the caller's three buffer lengths are ignored. The other rate control modes take
  // them as given.
  const bool is_vbr = cfg.rc_end_usage == VEK_VBR;
  config.buffer_start_ms = is_vbr ? kVbrBufferLevelMs : cfg.rc_buffer_initial_ms;
  config.buffer_target_ms = is_vbr ? kVbrBufferLevelMs : cfg.rc_buffer_optimal_ms;
  config.buffer_size_ms = is_vbr ? kVbrBufferSizeMs : cfg.rc_buffer_ms;
  config.drop_frames_threshold = cfg.rc_dropframe_thresh;

  // No caller setting reaches this field; each translation puts it back to -1.
  config.fixed_qindex = -1;
  // Lossless coding pins both ends of the range to index 0, whatever quantizers the caller gave.
  // Otherwise the caller's 0..63 scale is converted to quantizer indices, and the rules have
  // already put the minimum at or below the maximum.
  config.worst_qindex = extra.lossless ? 0 : zq5_quantizer_to_qindex(cfg.rc_max_quantizer);
  config.best_qindex = extra.lossless ? 0 : zq5_quantizer_to_qindex(cfg.rc_min_quantizer);
  // Taken from cq_level even under lossless, unlike the two bounds above.
  config.cq_qindex = zq5_quantizer_to_qindex(extra.cq_level);
  config.aq_mode = static_cast<AqMode>(extra.aq_mode);
  config.frame_periodic_boost = extra.frame_periodic_boost;
}

// Equal least and greatest key-frame distances ask for a fixed interval, which turns automatic key
// frames off. In auto mode the rules admit only a least distance of 0 or one equal to the
// greatest, so 0 and 9999 stay automatic, 60 and 60 are fixed, and 0 and 0 are fixed as well.
void map_frame_groups(EncoderConfig& config, const vek_codec_enc_cfg& cfg,
                      const EncoderExtraConfig& extra) {
  // A fixed interval is enforced by the encode call.
  config.auto_key_frames = cfg.kf_mode == VEK_KF_AUTO && cfg.kf_min_dist != cfg.kf_max_dist;
  // Above INT32_MAX it would turn negative, and every picture would end a key-frame group.
  config.kf_max_interval = saturate32(longest_key_interval(cfg));
  // The first pass runs without look-ahead, whatever lag the caller asked for.
  config.lag_in_frames = cfg.g_pass == VEK_RC_FIRST_PASS ? 0 : cfg.g_lag_in_frames;
  config.enable_auto_alt_ref = extra.enable_auto_alt_ref;
  config.arnr_max_frames = extra.arnr_max_frames;
  config.arnr_strength = extra.arnr_strength;
  config.min_gf_interval = extra.min_gf_interval;
  // 0 still means no cap here, so code that uses this field has to treat it apart from a real
  // interval.
  config.max_gf_interval = extra.max_gf_interval;
}

void map_coding_tools(EncoderConfig& config, const vek_codec_enc_cfg& cfg,
                      const EncoderExtraConfig& extra) {
  config.mode = EMODE_GOOD;
  // The sign is dropped, so -5 and 5 select the same speed. The rule of -8..8 keeps the absolute
  // value within 0..8.
  config.speed = std::abs(extra.cpu_used);
  config.noise_sensitivity = extra.noise_sensitivity;
  config.sharpness = extra.sharpness;
  config.tuning = static_cast<vek_tuning>(extra.tuning);
  config.content = static_cast<vek_tune_content>(extra.content);
  // Any set flag turns the mode on; which flag it was is lost here.
  config.resilient_mode = cfg.g_resilience_flags != 0;
  config.frame_parallel_decoding_mode = extra.frame_parallel_decoding_mode != 0;
  config.tile_columns = extra.tile_columns;
  config.tile_rows = extra.tile_rows;
  config.max_threads = cfg.g_threads;
}

}  // namespace

// As the default mode is VEK_VBR, the buffer lengths in this table take effect only once the
// caller picks another mode. The time base gives 30 frames per second, and the key-frame distances
// of 0 and 9999 leave key frames automatic.
const EncoderConfigMapEntry encoder_usage_cfg_map[kEncoderUsages] = {{
    .usage = 0,
    .cfg =
        {
            .g_usage_code = 0,
            .g_threads = 8,
            .g_profile = 0,
            .g_w = 320,
            .g_h = 240,
            .g_bit_depth = VEK_BITS_8,
            .g_input_bit_depth = 8,
            .g_timebase = {1, 30},
            .g_resilience_flags = 0,
            .g_pass = VEK_RC_ONE_PASS,
            .g_lag_in_frames = 25,
            .rc_dropframe_thresh = 0,
            .rc_resize_allowed = 0,
            .rc_scaled_width = 0,
            .rc_scaled_height = 0,
            .rc_resize_up_thresh = 60,
            .rc_resize_down_thresh = 30,
            .rc_end_usage = VEK_VBR,
            .rc_twopass_stats_in = {},
            .rc_spare_buf = {},
            .rc_target_bitrate = 256,
            .rc_min_quantizer = 0,
            .rc_max_quantizer = 63,
            .rc_undershoot_pct = 25,
            .rc_overshoot_pct = 25,
            .rc_buffer_ms = 6000,
            .rc_buffer_initial_ms = 4000,
            .rc_buffer_optimal_ms = 5000,
            .rc_2pass_vbr_bias_pct = 50,
            .rc_2pass_section_min_pct = 0,
            .rc_2pass_section_max_pct = 2000,
            .kf_mode = VEK_KF_AUTO,
            .kf_min_dist = 0,
            .kf_max_dist = 9999,
        },
}};

// The golden interval starts with no least length and no cap, as 0 stands for both. These values
// hold until a control replaces one of them.
const EncoderExtraConfig default_extra_cfg = {
    .cpu_used = 0,
    .enable_auto_alt_ref = 1,
    .noise_sensitivity = 0,
    .sharpness = 0,
    .static_thresh = 0,
    .tile_columns = 0,
    .tile_rows = 0,
    .arnr_max_frames = 7,
    .arnr_strength = 5,
    .min_gf_interval = 0,
    .max_gf_interval = 0,
    .tuning = VEK_TUNE_PSNR,
    .cq_level = 10,
    .rc_max_intra_bitrate_pct = 0,
    .rc_max_inter_bitrate_pct = 0,
    .gf_cbr_boost_pct = 0,
    .lossless = 0,
    .frame_parallel_decoding_mode = 1,
    .aq_mode = AQ_NONE,
    .frame_periodic_boost = 0,
    .bit_depth = VEK_BITS_8,
    .content = VEK_CONTENT_DEFAULT,
    .color_space = VEK_CS_UNKNOWN,
    .color_range = 0,
    .render_width = 0,
    .render_height = 0,
    .superblock_size = VEK_SUPERBLOCK_SIZE_DYNAMIC,
};

vek_codec_err_t validate_config(CodecPrivate& priv, const vek_codec_enc_cfg& cfg,
                                const EncoderExtraConfig& extra,
                                const vek_codec_enc_cfg* in_force) {
  // Each later stage runs only if no fault was found, so the first message is the one reported.
  // The sample format rules come last, after any statistics. On success the error detail is left
  // untouched.
  const char* fault = check_ranges(cfg, extra);
  if (!fault && cfg.g_pass == VEK_RC_LAST_PASS) fault = check_statistics(cfg, in_force);
  if (!fault) fault = check_sample_format(cfg, extra);
  return fault ? refuse(priv, fault) : VEK_CODEC_OK;
}

unsigned longest_key_interval(const vek_codec_enc_cfg& cfg) {
  // Both the key-frame group length and the fixed interval come from here, so a setting of 0
  // counts as 1 in both.
  return std::max(cfg.kf_max_dist, 1u);
}

unsigned fixed_key_interval(const vek_codec_enc_cfg& cfg) {
  // Mirrors the test in map_frame_groups, so that exactly one of automatic and fixed key frames
  // applies in auto mode; a change to one needs the same change in the other. Equal distances of 0
  // give 1, because a result of 0 already means no fixed interval. With VEK_KF_DISABLED the result
  // is 0 even if the distances are equal.
  const bool fixed = cfg.kf_mode == VEK_KF_AUTO && cfg.kf_min_dist == cfg.kf_max_dist;
  return fixed ? longest_key_interval(cfg) : 0;
}

// The four functions write separate fields, so their order does not matter. A field that none of
// them assigns keeps the value it had in `config`.
void set_encoder_config(EncoderConfig& config, const vek_codec_enc_cfg& cfg,
                        const EncoderExtraConfig& extra) {
  map_pictures(config, cfg, extra);
  map_rate_control(config, cfg, extra);
  map_frame_groups(config, cfg, extra);
  map_coding_tools(config, cfg, extra);
}

}  // namespace vek
