// The encoder's numbered controls. codec_api/zq5_encoder.h describes each for the caller.
#include <cstdarg>

#include "codec_api/zq5_encoder.h"
#include "encoder/frame_driver.h"
#include "encoder/frame_size.h"
#include "encoder/interface_context.h"
#include "encoder/picture_access.h"
#include "runtime/image_view.h"

namespace vek {

namespace {

using Context = EncoderInterfaceContext;

constexpr const char* kNullArgument = "Null control argument";

// VEK_CODEC_OK, or a refusal for `reason`.
vek_codec_err_t ok_or_refuse(Context& ctx, bool accepted, const char* reason) {
  return accepted ? VEK_CODEC_OK : refuse(ctx.base, reason);
}

// Makes a ControlHandler of a function that takes what the control's pointer argument points at.
template <typename Argument>
vek_codec_err_t call_with_pointee(vek_codec_err_t (*handler)(Context&, Argument&),
                                  CodecPrivate* priv, va_list args) {
  // The type comes from the handler's own parameter. Variable arguments carry no type, so the
  // caller must pass a pointer to exactly that type. The null test here is what lets the handlers
  // take a reference without testing it.
  Argument* argument = va_arg(args, Argument*);
  if (!argument) return refuse(*priv, kNullArgument);
  return handler(encoder_context(priv), *argument);
}

// Taking the handler as a template argument yields a separate plain function for each one, with
// the signature that the control table needs. The extra step through call_with_pointee exists to
// deduce the argument type from the handler.
template <auto kHandler>
vek_codec_err_t by_pointer(CodecPrivate* priv, va_list args) {
  return call_with_pointee(kHandler, priv, args);
}

// ---- Settings ----

vek_codec_err_t apply_extra_config(Context& ctx, const EncoderExtraConfig& extra) {
  // The caller's main configuration goes along unchanged, because some rules compare fields of the
  // two structures.
  return reconfigure(ctx, ctx.cfg, extra);
}

// The control that sets one field of the EncoderExtraConfig from an int.
template <auto kField>
vek_codec_err_t set_field(CodecPrivate* priv, va_list args) {
  Context& ctx = encoder_context(priv);
  // The change is made on a copy, so this function never alters the settings in force; the
  // complete new set goes to reconfigure.
  EncoderExtraConfig extra = ctx.extra_cfg;
  // The argument is read as an int, also for unsigned fields. A sharpness of -1 is stored as
  // 4294967295 and so breaks the rule of at most 7, while cpu_used is a signed field and keeps its
  // negative values.
  extra.*kField = va_arg(args, int);
  return apply_extra_config(ctx, extra);
}

using Extra = EncoderExtraConfig;
// Each name below is one instantiation of set_field, so a new plain setting needs only such a line
// and an entry in the table at the end.
constexpr auto ctrl_set_cpuused = set_field<&Extra::cpu_used>;
constexpr auto ctrl_set_enable_auto_alt_ref = set_field<&Extra::enable_auto_alt_ref>;
constexpr auto ctrl_set_sharpness = set_field<&Extra::sharpness>;
constexpr auto ctrl_set_static_thresh = set_field<&Extra::static_thresh>;
constexpr auto ctrl_set_tile_columns = set_field<&Extra::tile_columns>;
constexpr auto ctrl_set_tile_rows = set_field<&Extra::tile_rows>;
constexpr auto ctrl_set_arnr_max_frames = set_field<&Extra::arnr_max_frames>;
constexpr auto ctrl_set_arnr_strength = set_field<&Extra::arnr_strength>;
constexpr auto ctrl_set_tuning = set_field<&Extra::tuning>;
constexpr auto ctrl_set_cq_level = set_field<&Extra::cq_level>;
constexpr auto ctrl_set_rc_max_intra_bitrate_pct = set_field<&Extra::rc_max_intra_bitrate_pct>;
constexpr auto ctrl_set_rc_max_inter_bitrate_pct = set_field<&Extra::rc_max_inter_bitrate_pct>;
constexpr auto ctrl_set_rc_gf_cbr_boost_pct = set_field<&Extra::gf_cbr_boost_pct>;
constexpr auto ctrl_set_lossless = set_field<&Extra::lossless>;
constexpr auto ctrl_set_frame_parallel_decoding_mode =
    set_field<&Extra::frame_parallel_decoding_mode>;
constexpr auto ctrl_set_aq_mode = set_field<&Extra::aq_mode>;
constexpr auto ctrl_set_frame_periodic_boost = set_field<&Extra::frame_periodic_boost>;
constexpr auto ctrl_set_tune_content = set_field<&Extra::content>;
constexpr auto ctrl_set_color_space = set_field<&Extra::color_space>;
constexpr auto ctrl_set_color_range = set_field<&Extra::color_range>;
constexpr auto ctrl_set_noise_sensitivity = set_field<&Extra::noise_sensitivity>;
// The two interval controls depend on each other, as each passes on the other's current value.
// With a maximum of 8 in force, a minimum of 10 breaks the rule between them, so the maximum has
// to be raised first. A maximum of 0 sets no such limit.
constexpr auto ctrl_set_min_gf_interval = set_field<&Extra::min_gf_interval>;
constexpr auto ctrl_set_max_gf_interval = set_field<&Extra::max_gf_interval>;
constexpr auto ctrl_set_superblock_size = set_field<&Extra::superblock_size>;

// Reads the pointer itself instead of going through by_pointer, because it leads to two ints, the
// width and then the height. Both change in a single reconfiguration, so no state with only one of
// them new arises.
vek_codec_err_t ctrl_set_render_size(CodecPrivate* priv, va_list args) {
  const int* size = va_arg(args, int*);
  if (!size) return refuse(*priv, kNullArgument);
  Context& ctx = encoder_context(priv);
  EncoderExtraConfig extra = ctx.extra_cfg;
  extra.render_width = size[0];
  extra.render_height = size[1];
  return apply_extra_config(ctx, extra);
}

vek_codec_err_t ctrl_set_scale_mode(Context& ctx, vek_scale_mode_arg& mode) {
  // The encoder is touched only once its buffers are back; a failure there is returned as it is
  // and the scale mode stays unread.
  if (const auto status = restore_buffers(ctx)) return status;
  return ok_or_refuse(ctx, zq5_set_internal_size(*ctx.cpi, mode.horz_mode, mode.vert_mode),
                      "Scale mode out of range [VEK_SCALE_NORMAL..VEK_SCALE_1_2]");
}

// Refuses without reading its argument. The status differs from that of ctrl_set_roi_map, which
// gives the default VEK_CODEC_INVALID_PARAM.
vek_codec_err_t ctrl_set_previewpp(CodecPrivate* priv, va_list) {
  return refuse(*priv, "The encoder has no post-processing", VEK_CODEC_NOT_CAPABLE);
}

vek_codec_err_t ctrl_set_roi_map(CodecPrivate* priv, va_list) {
  return refuse(*priv, "The encoder takes no region-of-interest map");
}

// ---- The active map ----

constexpr const char* kMapSize = "Active map rows and cols must be the frame's in macroblocks";

vek_codec_err_t ctrl_set_active_map(Context& ctx, vek_active_map& map) {
  if (const auto status = restore_buffers(ctx)) return status;
  // A null map_bytes is passed on here, whereas ctrl_get_active_map refuses it.
  return ok_or_refuse(ctx, zq5_set_active_map(*ctx.cpi, map.map_bytes, map.rows, map.cols),
                      kMapSize);
}

vek_codec_err_t ctrl_get_active_map(Context& ctx, vek_active_map& map) {
  if (const auto status = restore_buffers(ctx)) return status;
  // The bytes are the output of this control, so there must be somewhere to write them.
  if (!map.map_bytes) return refuse(ctx.base, "Active map has no bytes to fill");
  // The dimensions are input here too: the caller states the size of its map, and a size that
  // differs from the frame's is refused.
  return ok_or_refuse(ctx, zq5_get_active_map(*ctx.cpi, map.map_bytes, map.rows, map.cols),
                      kMapSize);
}

// ---- References ----

RefFrame selected_reference(const vek_reference_arg& argument) {
  // Any kind other than golden and altref selects the last frame, so an unknown value is not
  // reported as an error.
  return argument.ref_kind == ZQ5_REFERENCE_GOLDEN   ? RF_GOLDEN
         : argument.ref_kind == ZQ5_REFERENCE_ALTREF ? RF_ALTREF
                                                     : RF_LAST;
}

// A reference that does not exist yet is no error.
vek_codec_err_t status_of_copy(Context& ctx, ReferenceCopyResult result) {
  // Since a missing reference also gives VEK_CODEC_OK, the status alone does not tell the caller
  // that a copy took place.
  if (result != kReferenceMismatch) return VEK_CODEC_OK;
  return refuse(ctx.base, "Image size and format must match the reference frame");
}

vek_codec_err_t ctrl_copy_reference(Context& ctx, vek_reference_arg& argument) {
  const RefFrame ref = selected_reference(argument);
  return status_of_copy(ctx, zq5_copy_reference_enc(*ctx.cpi, ref, argument.img));
}

vek_codec_err_t ctrl_set_reference(Context& ctx, vek_reference_arg& argument) {
  const RefFrame ref = selected_reference(argument);
  return status_of_copy(ctx, zq5_set_reference_enc(*ctx.cpi, ref, argument.img));
}

// The argument is an int passed by value, so by_pointer does not fit. The control reports success
// for every value.
vek_codec_err_t ctrl_use_reference(CodecPrivate* priv, va_list args) {
  zq5_use_as_reference(*encoder_context(priv).cpi, va_arg(args, int));
  return VEK_CODEC_OK;
}

vek_codec_err_t ctrl_get_reference(Context& ctx, zq5_reference_arg& argument) {
  // The index is signed and comes straight from the caller, so both ends are tested before it
  // selects a slot.
  if (argument.idx < 0 || argument.idx >= kRefSlots) {
    return refuse(ctx.base, "Reference slot out of range [0..7]", VEK_CODEC_ERROR);
  }
  const Yv12Buffer* frame = slot_frame_buffer(ctx.cpi->cm, argument.idx);
  // A valid index can still name an empty slot, which is refused before the image is written.
  if (!frame) return refuse(ctx.base, "Reference slot holds no frame", VEK_CODEC_ERROR);
  yv12_buffer_to_image(argument.img, *frame);
  return VEK_CODEC_OK;
}

// ---- The last frame ----

vek_codec_err_t ctrl_get_quantizer(Context& ctx, int& qindex) {
  // Gives the index on the encoder's internal scale; the next control converts the same value to
  // the 0..63 scale in which the caller sets its quantizer limits.
  qindex = zq5_get_quantizer(*ctx.cpi);
  return VEK_CODEC_OK;
}

vek_codec_err_t ctrl_get_quantizer64(Context& ctx, int& quantizer) {
  quantizer = zq5_qindex_to_quantizer(zq5_get_quantizer(*ctx.cpi));
  return VEK_CODEC_OK;
}

vek_codec_err_t ctrl_get_new_frame_image(Context& ctx, vek_image& image) {
  Yv12Buffer frame;
  // On refusal the caller's image is left as it was, since it is filled only after this test.
  if (!zq5_get_last_show_frame(*ctx.cpi, frame)) {
    return refuse(ctx.base, "No frame has been shown yet", VEK_CODEC_ERROR);
  }
  yv12_buffer_to_image(image, frame);
  return VEK_CODEC_OK;
}

}  // namespace

// Pairs each control number with its handler. An entry uses by_pointer when its handler takes the
// pointed-at argument by reference; the others read the argument list themselves. The pair of -1
// and null marks the end, so new entries belong before it.
const ControlMapEntry encoder_ctrl_maps[] = {
    {ZQ5_COPY_REFERENCE, by_pointer<ctrl_copy_reference>},
    {ZQ5_ENC_USE_REFERENCE, ctrl_use_reference},
    {ZQ5_SET_REFERENCE, by_pointer<ctrl_set_reference>},
    {ZQ5_SET_POSTPROC, ctrl_set_previewpp},
    {ZQ5_ENC_SET_ROI_MAP, ctrl_set_roi_map},
    {ZQ5_ENC_SET_ACTIVE_MAP, by_pointer<ctrl_set_active_map>},
    {ZQ5_ENC_SET_SCALE_MODE, by_pointer<ctrl_set_scale_mode>},
    {ZQ5_ENC_SET_CPU_USED, ctrl_set_cpuused},
    {ZQ5_ENC_SET_AUTO_ALT_REF, ctrl_set_enable_auto_alt_ref},
    {ZQ5_ENC_SET_SHARPNESS, ctrl_set_sharpness},
    {ZQ5_ENC_SET_STATIC_THRESHOLD, ctrl_set_static_thresh},
    {ZQ5_ENC_SET_TILE_COLUMNS, ctrl_set_tile_columns},
    {ZQ5_ENC_SET_TILE_ROWS, ctrl_set_tile_rows},
    {ZQ5_ENC_SET_ARNR_MAX_FRAMES, ctrl_set_arnr_max_frames},
    {ZQ5_ENC_SET_ARNR_STRENGTH, ctrl_set_arnr_strength},
    {ZQ5_ENC_SET_TUNING, ctrl_set_tuning},
    {ZQ5_ENC_SET_CQ_LEVEL, ctrl_set_cq_level},
    {ZQ5_ENC_SET_MAX_INTRA_BITRATE_PCT, ctrl_set_rc_max_intra_bitrate_pct},
    {ZQ5_ENC_SET_MAX_INTER_BITRATE_PCT, ctrl_set_rc_max_inter_bitrate_pct},
    {ZQ5_ENC_SET_GF_CBR_BOOST_PCT, ctrl_set_rc_gf_cbr_boost_pct},
    {ZQ5_ENC_SET_LOSSLESS, ctrl_set_lossless},
    {ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, ctrl_set_frame_parallel_decoding_mode},
    {ZQ5_ENC_SET_AQ_MODE, ctrl_set_aq_mode},
    {ZQ5_ENC_SET_FRAME_PERIODIC_BOOST, ctrl_set_frame_periodic_boost},
    {ZQ5_ENC_SET_TUNE_CONTENT, ctrl_set_tune_content},
    {ZQ5_ENC_SET_COLOR_SPACE, ctrl_set_color_space},
    {ZQ5_ENC_SET_COLOR_RANGE, ctrl_set_color_range},
    {ZQ5_ENC_SET_NOISE_SENSITIVITY, ctrl_set_noise_sensitivity},
    {ZQ5_ENC_SET_MIN_GF_INTERVAL, ctrl_set_min_gf_interval},
    {ZQ5_ENC_SET_MAX_GF_INTERVAL, ctrl_set_max_gf_interval},
    {ZQ5_ENC_SET_RENDER_SIZE, ctrl_set_render_size},
    {ZQ5_ENC_SET_SUPERBLOCK_SIZE, ctrl_set_superblock_size},
    {ZQ5_ENC_GET_LAST_QUANTIZER, by_pointer<ctrl_get_quantizer>},
    {ZQ5_ENC_GET_LAST_QUANTIZER_64, by_pointer<ctrl_get_quantizer64>},
    {ZQ5_GET_REFERENCE, by_pointer<ctrl_get_reference>},
    {ZQ5_ENC_GET_ACTIVE_MAP, by_pointer<ctrl_get_active_map>},
    {ZQ5_GET_NEW_FRAME_IMAGE, by_pointer<ctrl_get_new_frame_image>},
    {-1, nullptr},
};

}  // namespace vek
