/*
 * Checks the arguments of the decoding calls, then hands them to the decoder members of the
 * context's interface record. Calls that run a status-returning member on a context go through
 * store_member_status, so the member's status and detail replace those of the call before. The two
 * output callbacks are instead written straight into the head of the private state, with no member
 * involved. Fetching a frame and peeking store nothing in a context.
 */
#include "codec_api/vek_decoder.h"

#include "codec_api/codec_internal.h"
#include "codec_api/context.h"

// The public calls are defined at global scope, where the interface declares them.
using namespace vek;

namespace {

// Init flags that are reserved, each for decoders with the capability two bits above it.
constexpr uint64_t kReservedInitFlags = 0x70000;

constexpr const char* kNotADecoder = "Codec does not decode";

// Decides whether a record can serve as a decoder with these flags; an OK verdict carries no
// reason. The version comes first because the meaning of the other fields depends on the layout it
// vouches for.
Verdict check_record(const CodecInterfaceRecord& iface, uint64_t flags) {
  if (iface.abi_version != VEK_IFACE_RECORD_VERSION) {
    return {VEK_CODEC_ABI_CONFLICT, "Interface record version is not VEK_IFACE_RECORD_VERSION"};
  }
  // Flag 0x10000 needs capability 0x40000, 0x20000 needs 0x80000 and 0x40000 needs 0x100000. Flags
  // outside the mask, such as VEK_INIT_PARALLEL_FRAMES, ask for no capability here.
  const uint64_t needed = (flags & kReservedInitFlags) << 2;
  if ((iface.caps & needed) != needed) {
    return {VEK_CODEC_NOT_CAPABLE, "Init flags need a capability that the decoder lacks"};
  }
  if (!(iface.caps & VEK_CAPS_DECODES)) {
    return {VEK_CODEC_NOT_CAPABLE, "Interface is not a decoder"};
  }
  return {};
}

// Why the caller's stream info record cannot be filled, or null.
const char* check_stream_info(const vek_codec_stream_info* info) {
  if (!info) return "Null stream info";
  // A larger size passes; only a record too short for the four fields is turned down.
  if (info->size < sizeof(vek_codec_stream_info)) return "Stream info size below 16 bytes";
  return nullptr;
}

// Why a callback of the kind that `capability` admits cannot be registered, or null.
const char* check_callback_target(const CodecContext& ctx, uint64_t capability,
                                  const char* missing) {
  // Must come first, since the capability test reads through `iface`.
  if (!is_initialised(ctx)) return kNotInitialised;
  return ctx.iface->caps & capability ? nullptr : missing;
}

}  // namespace

vek_codec_err_t vek_codec_dec_init_ver(CodecContext* ctx, const CodecInterfaceRecord* iface,
                                       const vek_codec_dec_cfg* cfg, uint64_t flags, int version) {
  // Tested even before the null check, so a wrong version with a null context gives
  // VEK_CODEC_ABI_CONFLICT; refuse copes with the null.
  if (version != VEK_DEC_INIT_VERSION) {
    return refuse(ctx, VEK_CODEC_ABI_CONFLICT, "Init version is not VEK_DEC_INIT_VERSION");
  }
  if (!ctx) return VEK_CODEC_INVALID_PARAM;
  if (!iface) return refuse(ctx, VEK_CODEC_INVALID_PARAM, "Null interface");
  // Runs before the context is reset, so a refusal here changes its status and detail and leaves
  // the other fields as they were.
  if (const Verdict verdict = check_record(*iface, flags); verdict.status) {
    return refuse(ctx, verdict);
  }
  *ctx = {};
  // Set after the reset, which would wipe it, and before start_codec, whose init receives the
  // context and may read the configuration. start_codec leaves the status to its caller.
  ctx->config.dec = cfg;
  return ctx->status = start_codec(*ctx, *iface, flags, nullptr);
}

vek_codec_err_t vek_codec_peek_stream_info(const CodecInterfaceRecord* iface, const uint8_t* data,
                                           unsigned size, vek_codec_stream_info* info) {
  // With no context to hold a reason, the text from check_stream_info serves only as a yes or no.
  if (!iface || !data || size == 0 || check_stream_info(info)) return VEK_CODEC_INVALID_PARAM;
  if (!iface->peek_stream_info) return VEK_CODEC_NOT_CAPABLE;
  // A member that returns without finding a frame size thus leaves 0 by 0, not the caller's old
  // values.
  info->width = info->height = 0;
  return iface->peek_stream_info(data, size, info);
}

vek_codec_err_t vek_codec_get_stream_info(CodecContext* ctx, vek_codec_stream_info* info) {
  if (!ctx) return VEK_CODEC_INVALID_PARAM;
  // Arguments are judged before the context's state, so a bad `info` on an uninitialised context
  // gives VEK_CODEC_INVALID_PARAM, not VEK_CODEC_ERROR.
  if (const char* fault = check_stream_info(info)) {
    return refuse(ctx, VEK_CODEC_INVALID_PARAM, fault);
  }
  if (!is_initialised(*ctx)) return refuse(ctx, VEK_CODEC_ERROR, kNotInitialised);
  if (!ctx->iface->get_stream_info) return refuse(ctx, VEK_CODEC_NOT_CAPABLE, kNotADecoder);
  info->width = info->height = 0;
  return store_member_status(*ctx, [&] { return ctx->iface->get_stream_info(ctx->priv, info); });
}

vek_codec_err_t vek_codec_decode(CodecContext* ctx, const uint8_t* data, unsigned size,
                                 void* user_data, int64_t deadline) {
  if (!ctx) return VEK_CODEC_INVALID_PARAM;
  // After these two tests just two forms remain: data with a size, and null with size 0, which
  // goes to the member as a flush.
  if (!data && size != 0) return refuse(ctx, VEK_CODEC_INVALID_PARAM, "Null data with a size");
  if (data && size == 0) return refuse(ctx, VEK_CODEC_INVALID_PARAM, "Data of size 0");
  if (!is_initialised(*ctx)) return refuse(ctx, VEK_CODEC_ERROR, kNotInitialised);
  if (!ctx->iface->decode) return refuse(ctx, VEK_CODEC_NOT_CAPABLE, kNotADecoder);
  return store_member_status(
      *ctx, [&] { return ctx->iface->decode(ctx->priv, data, size, user_data, deadline); });
}

vek_image* vek_codec_get_frame(CodecContext* ctx, CodecIterator* iterator) {
  // Leaves status and detail untouched, so the outcome of the last decode can still be read after
  // its frames are drained.
  if (!ctx || !iterator || !is_initialised(*ctx) || !ctx->iface->get_frame) return nullptr;
  return ctx->iface->get_frame(ctx->priv, iterator);
}

vek_codec_err_t vek_codec_register_put_frame_cb(CodecContext* ctx, PutFrameFn callback,
                                                void* user_data) {
  if (!ctx) return VEK_CODEC_INVALID_PARAM;
  if (!callback) return refuse(ctx, VEK_CODEC_INVALID_PARAM, "Null put-frame callback");
  if (const char* fault =
          check_callback_target(*ctx, VEK_CAPS_FRAME_OUTPUT, "Codec takes no put-frame callback")) {
    return refuse(ctx, VEK_CODEC_ERROR, fault);
  }
  ctx->priv->put_frame = callback;
  ctx->priv->put_frame_user_data = user_data;
  // No member has run, so a detail may linger in the private head; the OK status keeps
  // vek_codec_error_detail from returning it.
  return store_success(*ctx);
}

vek_codec_err_t vek_codec_register_put_slice_cb(CodecContext* ctx, PutSliceFn callback,
                                                void* user_data) {
  if (!ctx) return VEK_CODEC_INVALID_PARAM;
  if (!callback) return refuse(ctx, VEK_CODEC_INVALID_PARAM, "Null put-slice callback");
  if (const char* fault =
          check_callback_target(*ctx, VEK_CAPS_SLICE_OUTPUT, "Codec takes no put-slice callback")) {
    return refuse(ctx, VEK_CODEC_ERROR, fault);
  }
  ctx->priv->put_slice = callback;
  ctx->priv->put_slice_user_data = user_data;
  return store_success(*ctx);
}

vek_codec_err_t vek_codec_set_frame_buffer_functions(CodecContext* ctx, GetFrameBufferFn get,
                                                     ReleaseFrameBufferFn release,
                                                     void* user_data) {
  if (!ctx) return VEK_CODEC_INVALID_PARAM;
  if (!get || !release) return refuse(ctx, VEK_CODEC_INVALID_PARAM, "Null frame buffer function");
  if (const char* fault = check_callback_target(*ctx, VEK_CAPS_CALLER_FRAME_BUFFERS,
                                                "Codec takes no frame buffers from the caller")) {
    return refuse(ctx, VEK_CODEC_ERROR, fault);
  }
  // The member is called on the strength of the capability bit alone, so a record that sets the
  // bit must fill the member. It may still refuse, and its own status is then the result.
  return store_member_status(*ctx, [&] {
    return ctx->iface->set_frame_buffer_functions(ctx->priv, get, release, user_data);
  });
}
