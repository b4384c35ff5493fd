// Handling of a CodecContext that the public calls share. Private to this folder.
#pragma once

#include <cstdint>

#include "codec_api/codec_internal.h"

// Stores `status` in the context, if there is one, and returns it.
inline vek_codec_err_t store_status(CodecContext* ctx, vek_codec_err_t status) {
  if (ctx) ctx->status = status;
  return status;
}

inline bool is_initialised(const CodecContext& ctx) { return ctx.iface && ctx.priv; }

// Binds a context, whose configuration is already set, to `iface` and runs the codec's init. A
// failure leaves the context destroyed, with the error detail saved. The caller stores the status.
vek_codec_err_t start_codec(CodecContext& ctx, const CodecInterfaceRecord& iface, uint64_t flags,
                            const MultiEncoderConfig* multi);
