// The settings as the caller gives them: their defaults, their rules, and their translation into
// an EncoderConfig.
#pragma once

#include "codec_api/codec_internal.h"
#include "encoder/encoder_config.h"

namespace vek {

// The settings that only controls change. All but the speed are checked as unsigned numbers, so a
// negative argument breaks an upper bound.
struct EncoderExtraConfig {
  int cpu_used;
  unsigned enable_auto_alt_ref;
  unsigned noise_sensitivity;
  unsigned sharpness;
  unsigned static_thresh;
  unsigned tile_columns;
  unsigned tile_rows;
  unsigned arnr_max_frames;
  unsigned arnr_strength;
  unsigned min_gf_interval;
  unsigned max_gf_interval;
  unsigned tuning;
  unsigned cq_level;
  unsigned rc_max_intra_bitrate_pct;
  unsigned rc_max_inter_bitrate_pct;
  unsigned gf_cbr_boost_pct;
  unsigned lossless;
  unsigned frame_parallel_decoding_mode;
  unsigned aq_mode;
  unsigned frame_periodic_boost;
  unsigned bit_depth;
  unsigned content;
  unsigned color_space;
  unsigned color_range;
  unsigned render_width;
  unsigned render_height;
  unsigned superblock_size;
};

inline constexpr int kEncoderUsages = 1;
extern const EncoderConfigMapEntry encoder_usage_cfg_map[kEncoderUsages];
extern const EncoderExtraConfig default_extra_cfg;

// Points the error detail at the constant text `reason`, and gives `status`.
inline vek_codec_err_t refuse(CodecPrivate& priv, const char* reason,
                              vek_codec_err_t status = VEK_CODEC_INVALID_PARAM) {
  priv.error_detail = reason;
  return status;
}

// Refuses the pair with the message of the first rule that it breaks. `in_force`, if given, is
// the configuration that passed before: its first-pass statistics, given again for the same size,
// are not read again. The caller keeps their bytes as they are while the encoder uses them.
vek_codec_err_t validate_config(CodecPrivate& priv, const vek_codec_enc_cfg& cfg,
                                const EncoderExtraConfig& extra,
                                const vek_codec_enc_cfg* in_force = nullptr);

// The most frames from one key frame to the next, which both passes hold in either key-frame
// mode. A most of 0 leaves no frame between them, as 1 does: every frame is a key frame.
unsigned longest_key_interval(const vek_codec_enc_cfg& cfg);

// The pictures from one key frame to the next under a fixed interval; 0 without one.
unsigned fixed_key_interval(const vek_codec_enc_cfg& cfg);

// The pair must have passed validate_config.
void set_encoder_config(EncoderConfig& config, const vek_codec_enc_cfg& cfg,
                        const EncoderExtraConfig& extra);

}  // namespace vek
