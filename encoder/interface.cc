// The encoder's interface record, and the creation, reconfiguration and destruction of a context.
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec_api/vek_mem.h"
#include "codec_api/zq5_encoder.h"
#include "encoder/frame_driver.h"
#include "encoder/interface_context.h"
#include "encoder/rate/rate_control.h"
#include "runtime/image_view.h"

namespace vek {

namespace {

constexpr const char* kSizeIsFixed = "Cannot change width or height after initialization";

FrameBufferPool* create_pool() {
  auto* pool = static_cast<FrameBufferPool*>(vek_calloc(1, sizeof(FrameBufferPool)));
  if (pool && pthread_mutex_init(&pool->mutex, nullptr) == 0) return pool;
  vek_free(pool);
  return nullptr;
}

vek_codec_err_t encoder_init(CodecContext* codec, const MultiEncoderConfig* /*multi*/) {
  if (codec->priv) return VEK_CODEC_OK;
  codec->priv = static_cast<CodecPrivate*>(vek_calloc(1, sizeof(EncoderInterfaceContext)));
  if (!codec->priv) {
    codec->error_detail = "Failed to allocate the encoder context";
    return VEK_CODEC_NO_MEMORY;
  }

  EncoderInterfaceContext& ctx = encoder_context(codec->priv);
  ctx.base.total_encoders = 1;
  ctx.base.init_flags = codec->init_flags;
  ctx.buffer_pool = create_pool();
  if (!ctx.buffer_pool) {
    return refuse(ctx.base, "Failed to allocate the frame buffer pool", VEK_CODEC_NO_MEMORY);
  }

  if (codec->config.enc) {
    ctx.cfg = *codec->config.enc;
    codec->config.enc = &ctx.cfg;
  }
  ctx.extra_cfg = default_extra_cfg;
  zq5_initialize_enc();
  if (const auto status = validate_config(ctx.base, ctx.cfg, ctx.extra_cfg)) return status;

  set_encoder_config(ctx.enc_config, ctx.cfg, ctx.extra_cfg);
  ctx.cpi = zq5_create_compressor(ctx.enc_config, *ctx.buffer_pool);
  if (!ctx.cpi) return refuse(ctx.base, "Failed to create the encoder", VEK_CODEC_NO_MEMORY);
  ctx.cpi->packet_list = &ctx.pkt_list;
  return VEK_CODEC_OK;
}

vek_codec_err_t encoder_destroy(CodecPrivate* priv) {
  EncoderInterfaceContext& ctx = encoder_context(priv);
  std::free(ctx.out_buf.data);
  zq5_remove_compressor(ctx.cpi);
  if (ctx.buffer_pool) pthread_mutex_destroy(&ctx.buffer_pool->mutex);
  vek_free(ctx.buffer_pool);
  vek_free(&ctx);
  return VEK_CODEC_OK;
}

bool changes_size(const EncoderInterfaceContext& ctx, const vek_codec_enc_cfg& cfg) {
  return cfg.g_w != ctx.cfg.g_w || cfg.g_h != ctx.cfg.g_h;
}

// The same bytes at another address, as a caller that copies its configuration may give them, are
// the same statistics. The bytes in force are still the caller's, which keeps them until destroy.
bool changes_statistics(const EncoderInterfaceContext& ctx, const vek_codec_enc_cfg& cfg) {
  const FixedBuffer &given = cfg.rc_twopass_stats_in, &in_force = ctx.cfg.rc_twopass_stats_in;
  if (given.buf == in_force.buf && given.sz == in_force.sz) return false;
  return given.sz != in_force.sz || !in_force.buf ||
         std::memcmp(given.buf, in_force.buf, given.sz) != 0;
}

// The same length of a unit written with other numbers is no change. Both are valid, so the
// products are positive and below 10^18.
bool changes_timebase(const EncoderInterfaceContext& ctx, const vek_codec_enc_cfg& cfg) {
  const CodecRational old_unit = ctx.cfg.g_timebase, new_unit = cfg.g_timebase;
  return int64_t{new_unit.num} * old_unit.den != int64_t{old_unit.num} * new_unit.den;
}

// Whether frames of the new size cannot be predicted from the references that there are.
bool size_needs_key_frame(const EncoderInterfaceContext& ctx, const vek_codec_enc_cfg& cfg) {
  const auto breaks = [](int64_t old_size, int64_t new_size, int initial_size) {
    return old_size > 2 * new_size || new_size > 16 * old_size ||
           (initial_size != 0 && new_size > initial_size);
  };
  return breaks(ctx.cfg.g_w, cfg.g_w, ctx.cpi->initial_width) ||
         breaks(ctx.cfg.g_h, cfg.g_h, ctx.cpi->initial_height);
}

// Why a valid pair does not suit the pictures already received; null if it does.
const char* conflict_with_stream(const EncoderInterfaceContext& ctx, const vek_codec_enc_cfg& cfg,
                                 const EncoderExtraConfig& extra) {
  const LookaheadQueue* queue = ctx.cpi->lookahead;
  if (!queue) return nullptr;
  if (cfg.g_pass != ctx.cfg.g_pass) return "Cannot change g_pass after the first picture";
  // The last pass plans its frames from the statistics that it started with.
  if (cfg.g_pass == VEK_RC_LAST_PASS && changes_statistics(ctx, cfg)) {
    return "Cannot change rc_twopass_stats_in after the first picture";
  }

  // Queued pictures were admitted under the old settings, and would be coded under the new ones.
  const LookaheadEntry* queued = zq5_lookahead_peek(*queue, 0);
  if (!queued) return nullptr;
  if (changes_size(ctx, cfg)) return kSizeIsFixed;
  // Their packets give their time stamps back in the units that they were given in.
  if (changes_timebase(ctx, cfg)) return "Cannot change g_timebase while pictures are queued";
  if (cfg.g_profile != ctx.cfg.g_profile) return "Cannot change profile while pictures are queued";
  const bool subsampled = queued->picture.subsampling_x || queued->picture.subsampling_y;
  if (extra.color_space == VEK_CS_SRGB && subsampled) {
    return "Cannot change to sRGB while subsampled pictures are queued";
  }
  return nullptr;
}

// A fixed interval that starts, ends or changes its length after the first picture counts from the
// key frame that the encoder has due, so that it adds none between the key frames, and the
// pictures already queued follow it. The first pass has no key frames due of its own.
void align_fixed_interval(EncoderInterfaceContext& ctx, unsigned old_interval) {
  const unsigned interval = fixed_key_interval(ctx.cfg);
  if (interval == old_interval || !ctx.cpi->lookahead || ctx.cfg.g_pass == VEK_RC_FIRST_PASS) {
    return;
  }
  const unsigned counter = zq5_rc_lay_fixed_key_interval(*ctx.cpi, interval);
  if (interval > 0) ctx.fixed_kf_counter = counter;
}

vek_codec_err_t encoder_set_config(CodecPrivate* priv, const vek_codec_enc_cfg* cfg) {
  EncoderInterfaceContext& ctx = encoder_context(priv);
  const bool resized = changes_size(ctx, *cfg);
  if (resized && (cfg->g_lag_in_frames > 1 || cfg->g_pass != VEK_RC_ONE_PASS)) {
    return refuse(ctx.base, kSizeIsFixed);
  }
  if (cfg->g_lag_in_frames > ctx.cfg.g_lag_in_frames) {
    return refuse(ctx.base, "Cannot increase lag_in_frames");
  }
  const bool needs_key_frame = resized && size_needs_key_frame(ctx, *cfg);

  const unsigned old_profile = ctx.cfg.g_profile;
  const unsigned old_interval = fixed_key_interval(ctx.cfg);
  const vek_codec_err_t status = reconfigure(ctx, *cfg, ctx.extra_cfg);
  // A refused size leaves the references as they are. One that the instance ran out of memory
  // taking may have gone part of the way, and it takes no risk.
  const bool size_touched = status == VEK_CODEC_OK || ctx.cpi->allocated_width == 0;
  if (needs_key_frame && size_touched) ctx.next_frame_flags |= VEK_ENC_FORCE_KEY_FRAME;
  if (ctx.cfg.g_profile != old_profile) ctx.next_frame_flags |= VEK_ENC_FORCE_KEY_FRAME;
  if (status == VEK_CODEC_OK) align_fixed_interval(ctx, old_interval);
  return status;
}

const vek_codec_cx_pkt* encoder_get_cxdata(CodecPrivate* priv, CodecIterator* iterator) {
  EncoderInterfaceContext& ctx = encoder_context(priv);
  CodecPacketList& list = ctx.pkt_list;
  if (!*iterator) {
    if (ctx.refusals_seen != ctx.base.refused_encodes) {
      ctx.refusals_seen = ctx.base.refused_encodes;
      keep_undrained_packets(ctx);
    }
    *iterator = list.packets + ctx.drain_start;
  }
  const vek_codec_cx_pkt* packet = vek_codec_pkt_list_get(list, iterator);
  if (packet) {
    const auto handed_out = static_cast<unsigned>(packet - list.packets) + 1;
    ctx.packets_handed_out = std::max(ctx.packets_handed_out, handed_out);
  }
  return packet;
}

vek_image* encoder_get_preview(CodecPrivate* priv) {
  EncoderInterfaceContext& ctx = encoder_context(priv);
  Yv12Buffer frame;
  if (!zq5_get_preview_raw_frame(*ctx.cpi, frame)) return nullptr;
  yv12_buffer_to_image(ctx.preview_img, frame);
  return &ctx.preview_img;
}

}  // namespace

vek_codec_err_t reconfigure(EncoderInterfaceContext& ctx, const vek_codec_enc_cfg& cfg,
                            const EncoderExtraConfig& extra) {
  if (const auto status = validate_config(ctx.base, cfg, extra, &ctx.cfg)) return status;
  if (const char* reason = conflict_with_stream(ctx, cfg, extra)) return refuse(ctx.base, reason);

  EncoderConfig config = {};
  set_encoder_config(config, cfg, extra);
  if (const auto status = apply_config(ctx, config)) {
    // The instance may have taken on part of the change before it ran out of memory. Without its
    // buffers, it applies the configuration in force again before it is next used.
    ctx.cpi->allocated_width = 0;
    return status;
  }
  ctx.cfg = cfg;
  ctx.extra_cfg = extra;
  ctx.enc_config = config;
  return VEK_CODEC_OK;
}

}  // namespace vek

// The record and its accessor are defined at global scope, where the interface declares them.
using namespace vek;

const CodecInterfaceRecord vek_codec_zq5_cx_algo = {
    .name = "Quorvel Project ZQ5 Encoder Release",
    .abi_version = VEK_IFACE_RECORD_VERSION,
    .caps = VEK_CAPS_ENCODES | VEK_CAPS_MEASURES_PSNR,
    .init = encoder_init,
    .destroy = encoder_destroy,
    .controls = encoder_ctrl_maps,
    .usage_count = kEncoderUsages,
    .usages = encoder_usage_cfg_map,
    .encode = encoder_encode,
    .get_cx_data = encoder_get_cxdata,
    .set_config = encoder_set_config,
    .get_preview = encoder_get_preview,
};

const CodecInterfaceRecord* vek_codec_zq5_cx() { return &vek_codec_zq5_cx_algo; }
