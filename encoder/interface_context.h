// The private state behind an encoder's CodecContext, shared by its life cycle, its encode call and
// its controls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec_api/codec_internal.h"
#include "encoder/armed_call.h"
#include "encoder/bitstream/packer.h"
#include "encoder/caller_config.h"
#include "encoder/encoder_instance.h"
#include "encoder/superframe_index.h"

namespace vek {

struct EncoderInterfaceContext {
  CodecPrivate base;

  // Always a valid set; the third is derived from the other two.
  vek_codec_enc_cfg cfg;
  EncoderExtraConfig extra_cfg;
  EncoderConfig enc_config;

  EncoderInstance* cpi;
  FrameBufferPool* buffer_pool;

  OutputBuffer out_buf;  // The frame packets of the last call end to end, then the pending frames.

  // Hidden frames that wait to leave with the next shown one. Sizes are in bytes.
  int pending_frame_count;
  size_t pending_frame_sizes[kMaxHiddenFrames];
  size_t pending_data_size;
  bool pending_frame_referenced;  // Some pending frame goes into a slot.

  CodecPacketList pkt_list;
  // Packets from the start of the list that have been handed out, and the packet where a series of
  // drains starts. That is the first, unless a call was refused since the list was made: then it is
  // the first not handed out, so that no packet goes out twice.
  unsigned packets_handed_out;
  unsigned drain_start;
  unsigned refusals_seen;  // The count of base.refused_encodes when this was last looked at.
  vek_image preview_img;

  vek_enc_frame_flags next_frame_flags;  // Added to those of the next picture received.
  unsigned fixed_kf_counter;             // Pictures since a fixed-interval key frame, with it.
};

inline EncoderInterfaceContext& encoder_context(CodecPrivate* priv) {
  return *reinterpret_cast<EncoderInterfaceContext*>(priv);
}

// Runs `step` on the instance. A failure that it raises becomes the status and the error detail.
template <typename Step>
vek_codec_err_t call_instance(EncoderInterfaceContext& ctx, const Step& step) {
  InternalErrorInfo& error = ctx.cpi->cm.error;
  const vek_codec_err_t status = run_armed(error, step);
  if (status != VEK_CODEC_OK) ctx.base.error_detail = error.has_detail ? error.detail : nullptr;
  return status;
}

// Checks the pair and puts it in force. After any failure the old pair still stands.
vek_codec_err_t reconfigure(EncoderInterfaceContext& ctx, const vek_codec_enc_cfg& cfg,
                            const EncoderExtraConfig& extra);

inline vek_codec_err_t apply_config(EncoderInterfaceContext& ctx, const EncoderConfig& config) {
  return call_instance(ctx, [&] { zq5_change_config(*ctx.cpi, config); });
}

// A change of size that ran out of memory leaves the instance without its size-dependent buffers.
// Whatever needs them calls this first.
inline vek_codec_err_t restore_buffers(EncoderInterfaceContext& ctx) {
  return ctx.cpi->allocated_width != 0 ? VEK_CODEC_OK : apply_config(ctx, ctx.enc_config);
}

// A call refused before it coded anything keeps the packets that were not yet handed out.
inline void keep_undrained_packets(EncoderInterfaceContext& ctx) {
  ctx.drain_start = ctx.packets_handed_out;
}

vek_codec_err_t encoder_encode(CodecPrivate* priv, const vek_image* image, int64_t pts,
                               uint64_t duration, vek_enc_frame_flags flags, uint64_t deadline);

extern const ControlMapEntry encoder_ctrl_maps[];

}  // namespace vek
