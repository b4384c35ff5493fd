// The decoder's interface record, and the splitting of a packet into frames.

#include <algorithm>

#include "codec_api/codec_internal.h"
#include "codec_api/zq5_decoder.h"
#include "decoder/decoder_context.h"
#include "decoder/decoder_controls.h"
#include "decoder/decrypt.h"
#include "decoder/frame_header.h"
#include "decoder/stream_peek.h"
#include "decoder/superframe.h"
#include "runtime/typed_memory.h"

namespace vek {

namespace {

// Decoding can begin only at a frame that states its size.
vek_codec_err_t read_stream_info(DecoderContext& ctx, const uint8_t* data, size_t size) {
  uint8_t clear[kMaxUncompressedHeaderBytes];
  const auto bytes = clear_bytes(ctx.decrypt_fn, ctx.decrypt_user, data, size, clear);
  const char* fault;
  if (const vek_codec_err_t status = zq5_peek_frame(bytes, ctx.stream_info, &fault)) {
    return report(ctx, status, fault);
  }
  if (ctx.stream_info.height > 0) return VEK_CODEC_OK;
  return report(ctx, VEK_CODEC_ERROR,
                "The stream must begin with a key frame or an intra-only frame");
}

// Moves `position` past the frame. A frame worker takes all `size` bytes for one.
vek_codec_err_t decode_one(DecoderContext& ctx, const uint8_t*& position, size_t size,
                           void* user_data) {
  if (ctx.stream_info.height == 0) {
    if (const vek_codec_err_t status = read_stream_info(ctx, position, size)) return status;
  }
  if (!ctx.frame_parallel_decode) return zq5_decode_frame_now(ctx, position, size, user_data);
  // A worker takes one frame. Only one that shows an existing frame can end before the packet, and
  // its end is known here, so what follows it goes to the next worker as serial decoding reads it.
  uint8_t clear[kMaxUncompressedHeaderBytes];
  const size_t existing_frame_bytes = zq5_existing_frame_bytes(
      clear_bytes(ctx.decrypt_fn, ctx.decrypt_user, position, size, clear));
  if (existing_frame_bytes > 0) size = std::min(size, existing_frame_bytes);
  const vek_codec_err_t status = zq5_submit_frame(ctx, position, size, user_data);
  position += size;
  return status;
}

vek_codec_err_t decode_indexed_frames(DecoderContext& ctx, const SuperframeIndex& index,
                                      const uint8_t* data, const uint8_t* data_end,
                                      void* user_data) {
  for (int i = 0; i < index.count; ++i) {
    const uint64_t size = index.sizes[i];
    if (size > static_cast<uint64_t>(data_end - data)) {
      return report(ctx, VEK_CODEC_FRAME_CORRUPTED, "Invalid frame size in index");
    }
    const uint8_t* position = data;
    if (const vek_codec_err_t status = decode_one(ctx, position, size, user_data)) return status;
    data += size;
  }
  return VEK_CODEC_OK;
}

// A frame's last tile takes the rest of the packet, so only a frame that shows an existing one can
// be followed by padding or by another frame.
vek_codec_err_t decode_consecutive_frames(DecoderContext& ctx, const uint8_t* data,
                                          const uint8_t* data_end, void* user_data) {
  while (data < data_end) {
    if (const vek_codec_err_t status = decode_one(ctx, data, data_end - data, user_data)) {
      return status;
    }
    while (data < data_end && clear_number(ctx.decrypt_fn, ctx.decrypt_user, data, 1) == 0) ++data;
  }
  return VEK_CODEC_OK;
}

vek_codec_err_t decoder_init(CodecContext* codec, const MultiEncoderConfig*) {
  if (codec->priv) return VEK_CODEC_OK;
  DecoderContext* ctx = allocate_zeroed<DecoderContext>();
  if (!ctx) {
    codec->error_detail = "Failed to allocate the decoder context";
    return VEK_CODEC_NO_MEMORY;
  }
  codec->priv = ctx;
  ctx->init_flags = codec->init_flags;
  ctx->stream_info.size = sizeof(ctx->stream_info);
  if (codec->config.dec) {
    ctx->dec_cfg = *codec->config.dec;
    codec->config.dec = &ctx->dec_cfg;
  }
  ctx->frame_parallel_decode =
      ctx->dec_cfg.threads > 1 && (ctx->init_flags & VEK_INIT_PARALLEL_FRAMES);
  return VEK_CODEC_OK;
}

vek_codec_err_t decoder_destroy(CodecPrivate* priv) {
  DecoderContext& ctx = decoder_context(priv);
  zq5_stop_frame_workers(ctx);
  vek_free(&ctx);
  return VEK_CODEC_OK;
}

vek_codec_err_t decoder_peek_si(const uint8_t* data, unsigned size, vek_codec_stream_info* info) {
  return zq5_peek_frame({data, size}, *info);
}

vek_codec_err_t decoder_get_si(CodecPrivate* priv, vek_codec_stream_info* info) {
  *info = decoder_context(priv).stream_info;
  return VEK_CODEC_OK;
}

vek_codec_err_t decode_packet(DecoderContext& ctx, const uint8_t* data, unsigned size,
                              void* user_data) {
  if (!ctx.frame_workers) {
    if (const vek_codec_err_t status = zq5_start_frame_workers(ctx)) return status;
  }
  SuperframeIndex index;
  if (const vek_codec_err_t status =
          zq5_parse_superframe_index(data, size, index, ctx.decrypt_fn, ctx.decrypt_user)) {
    return report(ctx, status, index.fault);
  }
  return index.count > 0 ? decode_indexed_frames(ctx, index, data, data + size, user_data)
                         : decode_consecutive_frames(ctx, data, data + size, user_data);
}

vek_codec_err_t decoder_decode(CodecPrivate* priv, const uint8_t* data, unsigned size,
                               void* user_data, int64_t /*deadline*/) {
  DecoderContext& ctx = decoder_context(priv);
  ctx.error_detail = nullptr;
  ctx.flushing = data == nullptr;
  if (!ctx.frame_parallel_decode) {
    return ctx.flushing ? VEK_CODEC_OK : decode_packet(ctx, data, size, user_data);
  }
  ++ctx.packet_number;
  const vek_codec_err_t status =
      ctx.flushing ? VEK_CODEC_OK : decode_packet(ctx, data, size, user_data);
  return zq5_answer_previous_packet(ctx, status);
}

// The iterator is never written: a picture that has been handed out is not found again.
vek_image* decoder_get_frame(CodecPrivate* priv, CodecIterator* iterator) {
  return zq5_next_output(decoder_context(priv), /*cached_only=*/*iterator != nullptr);
}

vek_codec_err_t decoder_set_fb_fn(CodecPrivate* priv, GetFrameBufferFn get,
                                  ReleaseFrameBufferFn release, void* user_data) {
  DecoderContext& ctx = decoder_context(priv);
  if (!get || !release)
    return report(ctx, VEK_CODEC_INVALID_PARAM, "A frame-buffer callback is null");
  if (ctx.frame_workers) {
    return report(ctx, VEK_CODEC_ERROR,
                  "Frame-buffer callbacks must be set before the first packet");
  }
  ctx.fb_get = get;
  ctx.fb_release = release;
  ctx.fb_user = user_data;
  return VEK_CODEC_OK;
}

}  // namespace

}  // namespace vek

// The record and its accessor are defined at global scope, where the interface declares them.
using namespace vek;

const CodecInterfaceRecord vek_codec_zq5_dx_algo = {
    .name = "Quorvel Project ZQ5 Decoder Release",
    .abi_version = VEK_IFACE_RECORD_VERSION,
    .caps = VEK_CAPS_DECODES | VEK_CAPS_CALLER_FRAME_BUFFERS,
    .init = decoder_init,
    .destroy = decoder_destroy,
    .controls = decoder_ctrl_maps,
    .peek_stream_info = decoder_peek_si,
    .get_stream_info = decoder_get_si,
    .decode = decoder_decode,
    .get_frame = decoder_get_frame,
    .set_frame_buffer_functions = decoder_set_fb_fn,
};

const CodecInterfaceRecord* vek_codec_zq5_dx() { return &vek_codec_zq5_dx_algo; }
