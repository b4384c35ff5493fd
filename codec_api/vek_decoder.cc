#include "codec_api/vek_decoder.h"

#include "codec_api/codec_internal.h"
#include "codec_api/context.h"

namespace {

// Init flags that are reserved, each for decoders with the capability two bits above it.
constexpr uint64_t kReservedInitFlags = 0x70000;

vek_codec_err_t check_record(const CodecInterfaceRecord& iface, uint64_t flags) {
  if (iface.abi_version != VEK_IFACE_RECORD_VERSION) return VEK_CODEC_ABI_CONFLICT;
  const uint64_t needed = VEK_CAPS_DECODES | (flags & kReservedInitFlags) << 2;
  return (iface.caps & needed) == needed ? VEK_CODEC_OK : VEK_CODEC_NOT_CAPABLE;
}

bool is_usable(const vek_codec_stream_info* info) {
  return info && info->size >= sizeof(vek_codec_stream_info);
}

bool has_capability(const CodecContext& ctx, uint64_t capability) {
  return is_initialised(ctx) && (ctx.iface->caps & capability);
}

}  // namespace

vek_codec_err_t vek_codec_dec_init_ver(CodecContext* ctx, const CodecInterfaceRecord* iface,
                                       const vek_codec_dec_cfg* cfg, uint64_t flags, int version) {
  if (version != VEK_DEC_INIT_VERSION) return store_status(ctx, VEK_CODEC_ABI_CONFLICT);
  if (!ctx || !iface) return store_status(ctx, VEK_CODEC_INVALID_PARAM);
  if (const vek_codec_err_t status = check_record(*iface, flags)) return store_status(ctx, status);
  *ctx = {};
  ctx->config.dec = cfg;
  return store_status(ctx, start_codec(*ctx, *iface, flags, nullptr));
}

vek_codec_err_t vek_codec_peek_stream_info(const CodecInterfaceRecord* iface, const uint8_t* data,
                                           unsigned size, vek_codec_stream_info* info) {
  if (!iface || !data || size == 0 || !is_usable(info)) return VEK_CODEC_INVALID_PARAM;
  if (!iface->peek_stream_info) return VEK_CODEC_NOT_CAPABLE;
  info->width = info->height = 0;
  return iface->peek_stream_info(data, size, info);
}

vek_codec_err_t vek_codec_get_stream_info(CodecContext* ctx, vek_codec_stream_info* info) {
  if (!ctx || !is_usable(info)) return store_status(ctx, VEK_CODEC_INVALID_PARAM);
  if (!is_initialised(*ctx)) return store_status(ctx, VEK_CODEC_ERROR);
  if (!ctx->iface->get_stream_info) return store_status(ctx, VEK_CODEC_NOT_CAPABLE);
  info->width = info->height = 0;
  return store_status(ctx, ctx->iface->get_stream_info(ctx->priv, info));
}

vek_codec_err_t vek_codec_decode(CodecContext* ctx, const uint8_t* data, unsigned size,
                                 void* user_data, int64_t deadline) {
  if (!ctx || (data == nullptr) != (size == 0)) return store_status(ctx, VEK_CODEC_INVALID_PARAM);
  if (!is_initialised(*ctx)) return store_status(ctx, VEK_CODEC_ERROR);
  if (!ctx->iface->decode) return store_status(ctx, VEK_CODEC_NOT_CAPABLE);
  return store_status(ctx, ctx->iface->decode(ctx->priv, data, size, user_data, deadline));
}

vek_image* vek_codec_get_frame(CodecContext* ctx, CodecIterator* iterator) {
  if (!ctx || !iterator || !is_initialised(*ctx) || !ctx->iface->get_frame) return nullptr;
  return ctx->iface->get_frame(ctx->priv, iterator);
}

vek_codec_err_t vek_codec_register_put_frame_cb(CodecContext* ctx, PutFrameFn callback,
                                                void* user_data) {
  if (!ctx || !callback) return store_status(ctx, VEK_CODEC_INVALID_PARAM);
  if (!has_capability(*ctx, VEK_CAPS_FRAME_OUTPUT)) return store_status(ctx, VEK_CODEC_ERROR);
  ctx->priv->put_frame = callback;
  ctx->priv->put_frame_user_data = user_data;
  return store_status(ctx, VEK_CODEC_OK);
}

vek_codec_err_t vek_codec_register_put_slice_cb(CodecContext* ctx, PutSliceFn callback,
                                                void* user_data) {
  if (!ctx || !callback) return store_status(ctx, VEK_CODEC_INVALID_PARAM);
  if (!has_capability(*ctx, VEK_CAPS_SLICE_OUTPUT)) return store_status(ctx, VEK_CODEC_ERROR);
  ctx->priv->put_slice = callback;
  ctx->priv->put_slice_user_data = user_data;
  return store_status(ctx, VEK_CODEC_OK);
}

vek_codec_err_t vek_codec_set_frame_buffer_functions(CodecContext* ctx, GetFrameBufferFn get,
                                                     ReleaseFrameBufferFn release,
                                                     void* user_data) {
  if (!ctx || !get || !release) return store_status(ctx, VEK_CODEC_INVALID_PARAM);
  if (!has_capability(*ctx, VEK_CAPS_CALLER_FRAME_BUFFERS)) {
    return store_status(ctx, VEK_CODEC_ERROR);
  }
  return store_status(ctx,
                      ctx->iface->set_frame_buffer_functions(ctx->priv, get, release, user_data));
}
