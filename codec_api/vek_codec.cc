/*
 * Runs a codec's members through the interface record that a context is bound to. start_codec
 * binds the record and runs init, vek_codec_control_ finds a handler in the record's table, and
 * release_codec unbinds after a failed init or a destroy. A context counts as initialised only
 * while both its record and its private state are set. vek_internal_error stands apart: it works
 * on an InternalErrorInfo and touches no context.
 */
#include "codec_api/vek_codec.h"

#include <cstdio>
#include <iterator>

#include "codec_api/codec_internal.h"
#include "codec_api/context.h"

// The public calls are defined at global scope, where the interface declares them.
using namespace vek;

namespace {

// Indexed by vek_codec_err_t.
constexpr const char* kStatusTexts[] = {
    "Success",
    "Unspecified internal error",
    "Memory allocation error",
    "ABI version mismatch",
    "Codec does not implement requested capability",
    "Bitstream not supported by this decoder",
    "Bitstream required feature not supported by this decoder",
    "Corrupt frame detected",
    "Invalid parameter",
    "End of iterated list",
};
// VEK_CODEC_ITERATION_DONE is 9, so the table must hold 10 texts; adding or dropping a text alone
// stops the build.
static_assert(std::size(kStatusTexts) == VEK_CODEC_ITERATION_DONE + 1);

void release_codec(CodecContext& ctx) {
  // An init that failed early leaves no private state to destroy. The member is reached through
  // `iface`, so it runs before the pointers are cleared.
  if (ctx.priv) ctx.iface->destroy(ctx.priv);
  ctx.name = nullptr;
  ctx.iface = nullptr;
  ctx.priv = nullptr;
}

ControlHandler find_control(const ControlMapEntry* table, int control_id) {
  // The null handler ends the walk before its id is compared, so control -1 does not match the end
  // row. The first match wins: rows after one with id 0 are never reached.
  for (const ControlMapEntry* row = table; row && row->handler; ++row) {
    if (row->id == 0 || row->id == control_id) return row->handler;
  }
  return nullptr;
}

}  // namespace

int vek_codec_version() { return 0; }
const char* vek_codec_version_str() { return "Release"; }
const char* vek_codec_version_extra_str() { return ""; }

const char* vek_codec_iface_name(const CodecInterfaceRecord* iface) {
  return iface ? iface->name : "<invalid interface>";
}

uint64_t vek_codec_get_caps(const CodecInterfaceRecord* iface) { return iface ? iface->caps : 0; }

const char* vek_codec_err_to_string(vek_codec_err_t status) {
  // A negative status wraps to a large index, -1 to 4294967295, so one comparison rejects values
  // off either end.
  const auto index = static_cast<uint32_t>(status);
  return index < std::size(kStatusTexts) ? kStatusTexts[index] : "Unrecognized error code";
}

const char* vek_codec_error(const CodecContext* ctx) {
  return vek_codec_err_to_string(ctx ? ctx->status : VEK_CODEC_INVALID_PARAM);
}

const char* vek_codec_error_detail(const CodecContext* ctx) {
  if (!ctx || ctx->status == VEK_CODEC_OK) return nullptr;
  if (ctx->error_detail || !ctx->priv) return ctx->error_detail;
  return ctx->priv->error_detail;
}

vek_codec_err_t vek::start_codec(CodecContext& ctx, const CodecInterfaceRecord& iface,
                                 uint64_t flags, const MultiEncoderConfig* multi) {
  ctx.name = iface.name;
  ctx.iface = &iface;
  ctx.init_flags = flags;
  ctx.priv = nullptr;
  ctx.error_detail = nullptr;
  const vek_codec_err_t status = iface.init(&ctx, multi);
  if (status != VEK_CODEC_OK) {
    // Fetched before release_codec, which destroys the private state and nulls `priv`.
    if (ctx.priv) ctx.error_detail = ctx.priv->error_detail;
    release_codec(ctx);
  }
  return status;
}

vek_codec_err_t vek_codec_destroy(CodecContext* ctx) {
  if (!ctx) return VEK_CODEC_INVALID_PARAM;
  if (!is_initialised(*ctx)) return refuse(ctx, VEK_CODEC_ERROR, kNotInitialised);
  release_codec(*ctx);
  return store_success(*ctx);
}

vek_codec_err_t vek_codec_control_(CodecContext* ctx, int control_id, ...) {
  if (!ctx) return VEK_CODEC_INVALID_PARAM;
  // In a control table 0 is the wildcard, so it cannot also name a control.
  if (control_id == 0) return refuse(ctx, VEK_CODEC_INVALID_PARAM, "Control id 0 is not a control");
  if (!is_initialised(*ctx)) return refuse(ctx, VEK_CODEC_ERROR, kNotInitialised);
  if (!ctx->iface->controls) return refuse(ctx, VEK_CODEC_ERROR, "Codec has no controls");
  const ControlHandler handler = find_control(ctx->iface->controls, control_id);
  if (!handler) return refuse(ctx, VEK_CODEC_ERROR, "Unknown control id");

  va_list args;
  va_start(args, control_id);
  const vek_codec_err_t status =
      store_member_status(*ctx, [&] { return handler(ctx->priv, args); });
  va_end(args);
  return status;
}

void vek::vek_internal_error(InternalErrorInfo& info, vek_codec_err_t code, const char* format,
                             ...) {
  info.error_code = code;
  info.has_detail = format != nullptr;
  if (format) {
    constexpr size_t kLast = sizeof(info.detail) - 1;
    va_list args;
    va_start(args, format);
    // With 79 as the size, vsnprintf writes at most 78 characters and a terminator.
    std::vsnprintf(info.detail, kLast, format, args);
    va_end(args);
    info.detail[kLast] = '\0';
  }
  // longjmp turns a value of 0 into 1, so VEK_CODEC_OK would reach the setjmp as VEK_CODEC_ERROR.
  if (info.armed) std::longjmp(info.jump_target, code);
}
