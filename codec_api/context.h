// Handling of a CodecContext that the public calls share. Private to this folder.
//
// Every call that stores a status also leaves the detail that goes with it: the interface's own
// reason when it refuses the call itself, otherwise whatever the codec's member left in the private
// head, which is cleared before the member runs. So no call reports the reason of an earlier one.
#pragma once

#include <cstdint>

#include "codec_api/codec_internal.h"

namespace vek {

inline constexpr const char* kNotInitialised = "Context is not initialised";

// A status and, unless it is VEK_CODEC_OK, the reason for it.
struct Verdict {
  vek_codec_err_t status = VEK_CODEC_OK;
  const char* reason = nullptr;
};

inline bool is_initialised(const CodecContext& ctx) { return ctx.iface && ctx.priv; }

// Stores `status` and the interface's `reason` in the context, if there is one, and returns the
// status. Only the context's own fields are written, so the context may still be the caller's
// uninitialised memory.
inline vek_codec_err_t refuse(CodecContext* ctx, vek_codec_err_t status, const char* reason) {
  if (ctx) {
    ctx->status = status;
    ctx->error_detail = reason;
  }
  return status;
}

inline vek_codec_err_t refuse(CodecContext* ctx, const Verdict& verdict) {
  return refuse(ctx, verdict.status, verdict.reason);
}

inline vek_codec_err_t store_success(CodecContext& ctx) {
  ctx.error_detail = nullptr;
  return ctx.status = VEK_CODEC_OK;
}

// Forgets the detail of the last call, before a member of an initialised context runs.
inline void clear_detail(CodecContext& ctx) {
  ctx.error_detail = nullptr;
  ctx.priv->error_detail = nullptr;
}

// Runs a member that returns a status, and stores that status with the detail the member left.
template <typename Member>
vek_codec_err_t store_member_status(CodecContext& ctx, const Member& member) {
  clear_detail(ctx);
  ctx.status = member();
  return ctx.status;
}

// Binds a context, whose configuration is already set, to `iface` and runs the codec's init. A
// failure leaves the context destroyed, with the error detail saved. The caller stores the status.
vek_codec_err_t start_codec(CodecContext& ctx, const CodecInterfaceRecord& iface, uint64_t flags,
                            const MultiEncoderConfig* multi);

}  // namespace vek
