/*
 * Answers the decoder's control calls through decoder_ctrl_maps, which pairs each control id with
 * a handler that takes its argument from a va_list. Plain setters store a value in the
 * DecoderContext and work before the first packet. Controls that need a decoded frame are wrapped
 * in once_started or serial_only, which check the state and the pointer before the typed function
 * runs. Most of those then go through idle_first_instance, which waits for the first worker before
 * its state is touched.
 */
#include "decoder/decoder_controls.h"

#include <bit>
#include <cstdarg>

#include "decoder/decoder_context.h"
#include "runtime/image_view.h"

namespace vek {

namespace {

DecoderInstance& instance_of(const Worker& worker) { return *frame_worker_data(worker).pbi; }

// The first worker's instance, once no frame is using it. The workers must exist.
DecoderInstance& idle_first_instance(DecoderContext& ctx) {
  // Without this wait the caller's thread could read or change state that a running frame is still
  // using. Other workers are not waited for.
  vek_get_worker_interface()->sync(&ctx.frame_workers[0]);
  return instance_of(ctx.frame_workers[0]);
}

// Makes a handler of a control that takes a pointer and needs the workers to exist.
template <typename Argument, vek_codec_err_t (*act)(DecoderContext&, Argument*)>
vek_codec_err_t once_started(CodecPrivate* priv, va_list args) {
  DecoderContext& ctx = decoder_context(priv);
  // va_arg cannot check the type, so Argument has to match what the caller passes for this
  // control.
  Argument* argument = va_arg(args, Argument*);
  if (!argument) return report(ctx, VEK_CODEC_INVALID_PARAM, "The control's argument is null");
  if (!ctx.frame_workers) return report(ctx, VEK_CODEC_ERROR, "No packet has been decoded yet");
  // Clears the text of an earlier failure, since many of the functions called here return success
  // without touching it.
  ctx.error_detail = nullptr;
  return act(ctx, argument);
}

// The same for one that speaks of "the" last frame, which frames in parallel do not have.
template <typename Argument, vek_codec_err_t (*act)(DecoderContext&, Argument*)>
vek_codec_err_t serial_only(CodecPrivate* priv, va_list args) {
  DecoderContext& ctx = decoder_context(priv);
  // Checked before the argument is read, so once_started still finds it unread in `args`. In
  // frame-parallel decoding even a null argument is therefore answered with NOT_CAPABLE.
  if (ctx.frame_parallel_decode) {
    return report(ctx, VEK_CODEC_NOT_CAPABLE, "Not supported in frame parallel decode");
  }
  return once_started<Argument, act>(priv, args);
}

// Leaves its argument unread, so it can stand in for a control of any argument type.
vek_codec_err_t not_capable(CodecPrivate* priv, va_list) {
  return report(decoder_context(priv), VEK_CODEC_NOT_CAPABLE, "Not supported by this decoder");
}

constexpr ControlHandler ctrl_set_postproc = not_capable;
constexpr ControlHandler ctrl_set_dbg_options = not_capable;
constexpr ControlHandler ctrl_get_accounting = not_capable;

// ---- Pictures ----

constexpr const char* kNothingShown = "No frame to show";

// The instance keeps the reason of a refused reference control.
vek_codec_err_t reference_result(DecoderContext& ctx, const DecoderInstance& pbi,
                                 vek_codec_err_t status) {
  const InternalErrorInfo& error = pbi.cm.error;
  // The status is tested as well, because the instance's error may still hold the text of an
  // earlier failure.
  return report(ctx, status, status != VEK_CODEC_OK && error.has_detail ? error.detail : nullptr);
}

vek_codec_err_t ctrl_copy_reference(DecoderContext& ctx, ZQ5RefFrame* reference) {
  Yv12Buffer picture;
  image_to_yv12_buffer(reference->img, picture);
  DecoderInstance& pbi = idle_first_instance(ctx);
  return reference_result(ctx, pbi, zq5_copy_reference_dec(pbi, reference->selector, picture));
}

vek_codec_err_t ctrl_set_reference(DecoderContext& ctx, ZQ5RefFrame* reference) {
  const int selector = reference->selector;
  // Any selector other than golden or altref, including an unknown value, ends up as the last
  // frame.
  const int flag = selector == REFF_GOLDEN || selector == REFF_ALTREF ? selector : REFF_LAST;
  Yv12Buffer picture;
  image_to_yv12_buffer(reference->img, picture);
  DecoderInstance& pbi = idle_first_instance(ctx);
  return reference_result(ctx, pbi, zq5_set_reference_dec(pbi.cm, flag, picture));
}

// Without a frame the caller's image is left untouched and `missing` becomes the error text.
vek_codec_err_t describe(DecoderContext& ctx, const Yv12Buffer* frame, vek_image& image,
                         const char* missing) {
  if (!frame) return report(ctx, VEK_CODEC_ERROR, missing);
  yv12_buffer_to_image(image, *frame);
  return VEK_CODEC_OK;
}

vek_codec_err_t ctrl_get_reference(DecoderContext& ctx, ZQ5RefFrame* reference) {
  // Here the selector is the number of a reference slot, whereas ctrl_set_reference takes it as a
  // choice between last, golden and altref.
  return describe(ctx, slot_frame_buffer(idle_first_instance(ctx).cm, reference->selector),
                  reference->img, "No frame in that reference slot");
}

vek_codec_err_t ctrl_get_new_frame_image(DecoderContext& ctx, vek_image* image) {
  return describe(ctx, zq5_get_frame_to_show(idle_first_instance(ctx)), *image, kNothingShown);
}

// ---- Getters ----

vek_codec_err_t ctrl_get_last_ref_updates(DecoderContext& ctx, int* mask) {
  *mask = idle_first_instance(ctx).refresh_mask;
  return VEK_CODEC_OK;
}

// Of the picture last handed out; nothing is written before the first.
vek_codec_err_t ctrl_get_frame_corrupted(DecoderContext& ctx, int* corrupted) {
  // Only tells whether there is a frame to show at all. The flag itself comes from the pool frame
  // that the caller holds, because the instance may have moved on to a later frame.
  if (!idle_first_instance(ctx).cm.frame_to_show) {
    return report(ctx, VEK_CODEC_ERROR, kNothingShown);
  }
  // Until a picture has been handed out there is no pool index to look up; the call still
  // succeeds.
  if (ctx.held_output_fb != kNoFrame)
    *corrupted = ctx.pool->frames[ctx.held_output_fb].buf.corrupted;
  return VEK_CODEC_OK;
}

vek_codec_err_t ctrl_get_frame_size(DecoderContext& ctx, int* size) {
  const CommonState& cm = idle_first_instance(ctx).cm;
  // The caller must provide room for two ints, width first; the wrapper sees no more than an int
  // pointer.
  size[0] = cm.width;
  size[1] = cm.height;
  return VEK_CODEC_OK;
}

vek_codec_err_t ctrl_get_render_size(DecoderContext& ctx, int* size) {
  const CommonState& cm = idle_first_instance(ctx).cm;
  size[0] = cm.render_width;
  size[1] = cm.render_height;
  return VEK_CODEC_OK;
}

vek_codec_err_t ctrl_get_bit_depth(DecoderContext& ctx, unsigned* bit_depth) {
  // Asks the worker whose frame is collected next, and waits for its context instead of the whole
  // frame. A worker that has had no frame yet does not block, since create_worker_data marks its
  // context as ready.
  Worker& worker = ctx.frame_workers[ctx.output_index];
  zq5_frameworker_wait_for_context(worker);
  *bit_depth = instance_of(worker).cm.bit_depth;
  return VEK_CODEC_OK;
}

// ---- Setters ----

vek_codec_err_t ctrl_set_invert_tile_order(CodecPrivate* priv, va_list args) {
  // configure_instance copies this into an instance when the workers are created.
  decoder_context(priv).invert_tile_order = va_arg(args, int) != 0;
  return VEK_CODEC_OK;
}

vek_codec_err_t ctrl_set_decryptor(CodecPrivate* priv, va_list args) {
  DecoderContext& ctx = decoder_context(priv);
  const ZQ5DecryptInit* init = va_arg(args, ZQ5DecryptInit*);
  // A null argument removes the decryptor. The struct is read only during this call, but what
  // user_data points to must last as long as frames are decrypted with it.
  ctx.decrypt_fn = init ? init->decrypt : nullptr;
  ctx.decrypt_user = init ? init->user_data : nullptr;
  return VEK_CODEC_OK;
}

vek_codec_err_t ctrl_set_byte_alignment(CodecPrivate* priv, va_list args) {
  constexpr int kMinAlignment = 32, kMaxAlignment = 1024;
  DecoderContext& ctx = decoder_context(priv);
  const int alignment = va_arg(args, int);
  // Zero is let through first, as has_single_bit is false for it. The range check comes before the
  // cast, so a negative value never reaches it: -32 fails the range, 48 lies within it but has two
  // bits set, and 64 passes.
  if (alignment != 0 && (alignment < kMinAlignment || alignment > kMaxAlignment ||
                         !std::has_single_bit(static_cast<unsigned>(alignment)))) {
    return report(ctx, VEK_CODEC_INVALID_PARAM,
                  "Byte alignment must be 0 or a power of two from 32 to 1024");
  }
  ctx.byte_alignment = alignment;
  // An existing instance took its copy when it was created, so the new value has to be written
  // there too. Waiting for the worker keeps the alignment from changing in the middle of a frame.
  if (ctx.frame_workers) idle_first_instance(ctx).cm.byte_alignment = alignment;
  return VEK_CODEC_OK;
}

vek_codec_err_t ctrl_set_skip_loop_filter(CodecPrivate* priv, va_list args) {
  DecoderContext& ctx = decoder_context(priv);
  ctx.skip_loop_filter = va_arg(args, int) != 0;
  // As with the alignment, the stored value serves instances yet to be created and this line
  // reaches the one that exists.
  if (ctx.frame_workers) idle_first_instance(ctx).cm.skip_loop_filter = ctx.skip_loop_filter;
  return VEK_CODEC_OK;
}

vek_codec_err_t ctrl_set_decode_tile_row(CodecPrivate* priv, va_list args) {
  decoder_context(priv).decode_tile_row = va_arg(args, int);
  return VEK_CODEC_OK;
}

vek_codec_err_t ctrl_set_decode_tile_col(CodecPrivate* priv, va_list args) {
  decoder_context(priv).decode_tile_col = va_arg(args, int);
  return VEK_CODEC_OK;
}

}  // namespace

// The type given to a wrapper must agree with the pointer that callers pass for that id. The two
// entries with once_started also answer in frame-parallel decoding; those with serial_only refuse
// there. The entry with id -1 and no handler marks the end, so new controls go before it.
const ControlMapEntry decoder_ctrl_maps[] = {
    {ZQ5_COPY_REFERENCE, serial_only<ZQ5RefFrame, ctrl_copy_reference>},
    {ZQ5_SET_REFERENCE, serial_only<ZQ5RefFrame, ctrl_set_reference>},
    {ZQ5_SET_POSTPROC, ctrl_set_postproc},
    {ZQ5_DEC_SET_DEBUG_OPTION_1, ctrl_set_dbg_options},
    {ZQ5_DEC_SET_DEBUG_OPTION_2, ctrl_set_dbg_options},
    {ZQ5_DEC_SET_DEBUG_OPTION_3, ctrl_set_dbg_options},
    {ZQ5_DEC_SET_DEBUG_OPTION_4, ctrl_set_dbg_options},
    {ZQ5_DEC_SET_INVERT_TILE_ORDER, ctrl_set_invert_tile_order},
    {ZQ5_DEC_SET_DECRYPTOR, ctrl_set_decryptor},
    {ZQ5_DEC_SET_BYTE_ALIGNMENT, ctrl_set_byte_alignment},
    {ZQ5_DEC_SET_SKIP_LOOP_FILTER, ctrl_set_skip_loop_filter},
    {ZQ5_DEC_SET_DECODE_TILE_ROW, ctrl_set_decode_tile_row},
    {ZQ5_DEC_SET_DECODE_TILE_COL, ctrl_set_decode_tile_col},
    {ZQ5_DEC_GET_LAST_REF_UPDATES, serial_only<int, ctrl_get_last_ref_updates>},
    {ZQ5_DEC_GET_FRAME_CORRUPTED, once_started<int, ctrl_get_frame_corrupted>},
    {ZQ5_GET_REFERENCE, serial_only<ZQ5RefFrame, ctrl_get_reference>},
    {ZQ5_DEC_GET_RENDER_SIZE, serial_only<int, ctrl_get_render_size>},
    {ZQ5_DEC_GET_BIT_DEPTH, once_started<unsigned, ctrl_get_bit_depth>},
    {ZQ5_DEC_GET_FRAME_SIZE, serial_only<int, ctrl_get_frame_size>},
    {ZQ5_DEC_GET_ACCOUNTING, ctrl_get_accounting},
    {ZQ5_GET_NEW_FRAME_IMAGE, serial_only<vek_image, ctrl_get_new_frame_image>},
    {-1, nullptr},
};

}  // namespace vek
