/*
 * Turns the frame state held in CommonState into the plain bits at the start of a frame.
 * write_uncompressed_header writes the leading flags, branches on key and non-key frames, then
 * writes the coding parameters from the loop filter down to the tile layout. Whether a field is
 * present often depends on fields written before it, so the order of the calls is part of the
 * format. Some writers also settle state just before they report it, such as the frame filter and
 * the transform mode, and zq5_pack_bitstream codes the compressed header and the tiles after that.
 * write_size_fields stands apart because it runs twice, first with placeholder sizes.
 */
#include "encoder/bitstream/frame_header.h"

#include <bit>
#include <cstdlib>

#include "common/frame_syntax.h"
#include "encoder/bitstream/segment_map.h"
#include "encoder/encoder_instance.h"
#include "encoder/references.h"

namespace vek {

namespace {

// A flag, and the value with its sign if it is set.
void write_optional_delta(WriteBitBuffer& wb, bool present, int delta) {
  vek_wb_write_bit(wb, present);
  if (present) vek_wb_write_inv_signed_literal(wb, delta, kHeaderDeltaBits);
}

// ---- The picture ----

void write_profile(WriteBitBuffer& wb, int profile) {
  // The low bit goes first: profile 2 is written as 0, 1 and profile 1 as 1, 0.
  vek_wb_write_bit(wb, profile & 1);
  vek_wb_write_bit(wb, profile >> 1);
  if (profile == 3) vek_wb_write_bit(wb, 0);  // Reserved.
}

void write_sync_code(WriteBitBuffer& wb) {
  for (const uint8_t byte : kSyncCode) vek_wb_write_literal(wb, byte, 8);
}

void write_color_config(const CommonState& cm, WriteBitBuffer& wb) {
  // Profiles 0 and 1 get no depth bit. From profile 2 on, 0 means 10 bits and 1 the other depth.
  if (cm.profile >= 2) vek_wb_write_bit(wb, cm.bit_depth != VEK_BITS_10);
  vek_wb_write_literal(wb, cm.color_space, kColorSpaceBits);
  if (cm.color_space != VEK_CS_SRGB) {
    vek_wb_write_bit(wb, cm.color_range);
    // Returns ahead of the reserved bit as well. That bit follows either the two subsampling flags
    // or an sRGB color space, which carries neither range nor subsampling.
    if (!profile_codes_subsampling(cm.profile)) return;
    vek_wb_write_bit(wb, cm.subsampling_x);
    vek_wb_write_bit(wb, cm.subsampling_y);
  }
  vek_wb_write_bit(wb, 0);  // Reserved.
}

// Sizes are stored less one, so 1920x1080 goes out as 1919 and 1079. Both dimensions must be at
// least 1.
void write_dimensions(WriteBitBuffer& wb, int width, int height) {
  vek_wb_write_literal(wb, width - 1, kFrameSizeBits);
  vek_wb_write_literal(wb, height - 1, kFrameSizeBits);
}

void write_frame_size(const CommonState& cm, WriteBitBuffer& wb) {
  write_dimensions(wb, cm.width, cm.height);
  const bool render_differs = cm.render_width != cm.width || cm.render_height != cm.height;
  vek_wb_write_bit(wb, render_differs);
  if (render_differs) write_dimensions(wb, cm.render_width, cm.render_height);
}

// Writes one flag per reference and stops at the first whose picture has this frame's size. The
// render size must match too, since the early return leaves out the render fields as well. A
// missing picture counts as different, and the size is spelled out only after a 0 for each
// reference.
void write_frame_size_with_refs(const EncoderInstance& cpi, WriteBitBuffer& wb) {
  const CommonState& cm = cpi.cm;
  for (const RefFrame ref : kInterReferences) {
    const Yv12Buffer* picture = reference_picture(cpi, ref);
    const bool same_size =
        picture && picture->luma_crop_width == cm.width && picture->luma_crop_height == cm.height &&
        picture->render_width == cm.render_width && picture->render_height == cm.render_height;
    vek_wb_write_bit(wb, same_size);
    if (same_size) return;
  }
  write_frame_size(cm, wb);
}

// ---- References ----

int refreshed_slots(const EncoderInstance& cpi) {
  // Bit n of the mask stands for slot n: refreshing last in slot 0 and golden in slot 2 gives 1 |
  // 4 = 5.
  const auto slot_bit = [](bool refreshed, int slot) { return refreshed ? 1 << slot : 0; };
  const int last = slot_bit(cpi.refresh.last, slot_of(cpi, RF_LAST));
  int altref_slot = slot_of(cpi, RF_ALTREF);

  // An overlay takes the alt-ref's slot. The frame driver then swaps the two, so that the old
  // golden frame lives on as the alt-ref.
  if (!cpi.multi_altref_allowed && cpi.refresh.golden && cpi.rc.source_is_altref) {
    return last | slot_bit(true, altref_slot);
  }
  // In the last pass the golden group's plan names the slot that a new alt-ref goes into, which
  // need not be the one the current alt-ref is read from.
  if (cpi.multi_altref_allowed && cpi.config.pass == VEK_RC_LAST_PASS) {
    const GoldenGroupPlan& plan = cpi.twopass.golden_group;
    altref_slot = plan.altref_update_slot[plan.index];
  }
  return last | slot_bit(cpi.refresh.golden, slot_of(cpi, RF_GOLDEN)) |
         slot_bit(cpi.refresh.altref, altref_slot);
}

// A key frame replaces all slots, and its mask is kept in cm.refresh_mask without being written.
// Other frames add the slots to renew to those they refresh, and write the result.
int get_refresh_mask(const EncoderInstance& cpi) {
  if (cpi.cm.frame_kind == FT_KEY) return kAllSlots;
  return refreshed_slots(cpi) | slots_to_renew(cpi);
}

// The mask makes the distance wrap with the ids. With 4-bit ids, frame 1 and reference 14 give (1
// - 14) & 15 = 3, written as 2. Equal ids give -1, which cannot be coded, and neither can a
// distance too wide for the field. Both cases set invalid_delta_frame_id, but the literal is still
// written, so the flag has to be checked before the header is used.
void write_delta_frame_id(CommonState& cm, WriteBitBuffer& wb, int slot) {
  const int id_mask = (1 << cm.sequence_header.frame_id_bits()) - 1;
  const int bits = cm.sequence_header.delta_frame_id_bits();
  const int delta_minus1 = ((cm.current_frame_id - cm.ref_frame_id[slot]) & id_mask) - 1;
  if (delta_minus1 < 0 || delta_minus1 >= 1 << bits) cm.invalid_delta_frame_id = true;
  vek_wb_write_literal(wb, delta_minus1, bits);
}

void write_references(EncoderInstance& cpi, WriteBitBuffer& wb) {
  CommonState& cm = cpi.cm;
  for (const RefFrame ref : kInterReferences) {
    vek_wb_write_literal(wb, slot_of(cpi, ref), kSlotIndexBits);
    vek_wb_write_bit(wb, cm.ref_sign_bias[ref]);
    if (cm.sequence_header.frame_ids_present) write_delta_frame_id(cm, wb, slot_of(cpi, ref));
  }
}

// If all blocks chose the same filter, the header names it and the blocks need not.
void narrow_frame_filter(CommonState& cm) {
  if (cm.frame_filter_kind != FILT_SWITCHABLE) return;
  // Holds one bit per filter seen in any context. If only filter 2 was counted, `used` is 4 and
  // get_msb gives back 2. With no counts at all it stays 0, which is not a single bit, and the
  // frame remains switchable.
  unsigned used = 0;
  for (const auto& counts : cm.counts.switchable_interp) {
    for (int filter = 0; filter < kSwitchableFilters; ++filter) {
      if (counts[filter] != 0) used |= 1u << filter;
    }
  }
  if (std::has_single_bit(used)) cm.frame_filter_kind = InterpFilterKind(get_msb(used));
}

// Narrowing has to come first, as the flag and the literal both report its outcome.
void write_frame_filter(CommonState& cm, WriteBitBuffer& wb) {
  narrow_frame_filter(cm);
  const bool switchable = cm.frame_filter_kind == FILT_SWITCHABLE;
  vek_wb_write_bit(wb, switchable);
  if (!switchable) vek_wb_write_literal(wb, cm.frame_filter_kind, kFilterKindBits);
}

// ---- The fields of each kind of frame ----

void write_key_frame_fields(const CommonState& cm, WriteBitBuffer& wb) {
  write_sync_code(wb);
  write_color_config(cm, wb);
  write_frame_size(cm, wb);
}

void write_context_reset(const CommonState& cm, WriteBitBuffer& wb) {
  // An intra-only frame always resets at least its own context.
  if (!cm.intra_only_frame) {
    // FCR_NONE is written as 0, FCR_ALL as 1, 1 and any other value as 1, 0. An intra-only frame
    // writes just the second of these bits.
    vek_wb_write_bit(wb, cm.context_reset != FCR_NONE);
    if (cm.context_reset == FCR_NONE) return;
  }
  vek_wb_write_bit(wb, cm.context_reset == FCR_ALL);
}

void write_non_key_frame_fields(EncoderInstance& cpi, WriteBitBuffer& wb) {
  CommonState& cm = cpi.cm;
  // A shown frame has no bit for this, so intra_only_frame must be false there: the branch below
  // picks the fields by it, and a reader could not tell.
  if (!cm.frame_shown) vek_wb_write_bit(wb, cm.intra_only_frame);
  if (!cm.error_resilient) write_context_reset(cm, wb);
  if (cm.intra_only_frame) {
    write_sync_code(wb);
    write_color_config(cm, wb);
    // The mask follows the color configuration here but opens the fields of an inter frame below.
    // It has one bit per slot.
    vek_wb_write_literal(wb, cm.refresh_mask, kRefSlots);
    write_frame_size(cm, wb);
  } else {
    vek_wb_write_literal(wb, cm.refresh_mask, kRefSlots);
    write_references(cpi, wb);
    write_frame_size_with_refs(cpi, wb);
    vek_wb_write_bit(wb, cm.high_precision_mv);
    write_frame_filter(cm, wb);
  }
}

// ---- The fields of every frame ----

template <size_t N>
void write_changed_deltas(WriteBitBuffer& wb, const int8_t (&deltas)[N], int8_t (&sent)[N]) {
  // `sent` holds the values last written, against which the next update is compared. If {1, 0, -1}
  // was sent and {1, 0, -2} is wanted, the flags are 0, 0, 1 and only -2 follows.
  for (size_t i = 0; i < N; ++i) {
    write_optional_delta(wb, deltas[i] != sent[i], deltas[i]);
    sent[i] = deltas[i];
  }
}

void write_loop_filter(LoopFilterParams& lf, WriteBitBuffer& wb) {
  vek_wb_write_literal(wb, lf.level, kFilterLevelBits);
  vek_wb_write_literal(wb, lf.sharpness, kSharpnessBits);
  vek_wb_write_bit(wb, lf.deltas_enabled);
  // Both early returns leave the `sent` arrays alone, so a delta that changes while updates are
  // off still counts as changed when they are next on.
  if (!lf.deltas_enabled) return;
  vek_wb_write_bit(wb, lf.deltas_update);
  if (!lf.deltas_update) return;
  write_changed_deltas(wb, lf.ref_delta, lf.ref_delta_sent);
  write_changed_deltas(wb, lf.mode_delta, lf.mode_delta_sent);
}

void write_quantizer(const CommonState& cm, WriteBitBuffer& wb) {
  vek_wb_write_literal(wb, cm.base_qindex, kQIndexBits);
  for (const int delta : {cm.y_dc_delta_q, cm.uv_dc_delta_q, cm.uv_ac_delta_q}) {
    write_optional_delta(wb, delta != 0, delta);
  }
}

// The width of the magnitude comes from the feature's largest value: a maximum of 63 takes 6 bits,
// and a maximum of 0 takes none, so that the active flag says it all. The sign follows the
// magnitude, so -5 is written as 5 and then a 1.
void write_segment_feature(const SegmentationParams& seg, WriteBitBuffer& wb, int segment,
                           SegFeature feature) {
  const bool active = segfeature_active(seg, segment, feature);
  vek_wb_write_bit(wb, active);
  if (!active) return;
  const int value = get_segdata(seg, segment, feature);
  const unsigned largest = zq5_seg_feature_data_max(feature);
  vek_wb_write_literal(wb, std::abs(value), static_cast<int>(std::bit_width(largest)));
  if (zq5_is_segfeature_signed(feature)) vek_wb_write_bit(wb, value < 0);
}

void write_segmentation(CommonState& cm, WriteBitBuffer& wb) {
  const SegmentationParams& seg = cm.seg;
  vek_wb_write_bit(wb, seg.enabled);
  if (!seg.enabled) return;

  // A frame that cannot rely on the last map always sends a whole one.
  const bool has_last_map = !frame_is_past_independent(cm);
  if (has_last_map) vek_wb_write_bit(wb, seg.update_map);
  if (seg.update_map) {
    // The coding method must be chosen before temporal_update is written. `seg` refers to cm.seg
    // itself, so a choice stored through `cm` is seen here. The block context is only a zeroed
    // work area for the call.
    BlockContext xd{};
    zq5_choose_segmap_coding_method(cm, xd);
    if (has_last_map) vek_wb_write_bit(wb, seg.temporal_update);
  }

  vek_wb_write_bit(wb, seg.update_data);
  if (!seg.update_data) return;
  vek_wb_write_bit(wb, seg.absolute_delta);
  for (int segment = 0; segment < kMaxSegments; ++segment) {
    for (int feature = 0; feature < kSegFeatures; ++feature) {
      write_segment_feature(seg, wb, segment, SegFeature(feature));
    }
  }
}

// The flag was settled before the tiles were coded, since their quantizers and counts follow it.
void write_delta_q(const CommonState& cm, WriteBitBuffer& wb) {
  if (any_segment_has(cm.seg, SEGF_ALT_Q)) return;
  vek_wb_write_bit(wb, cm.delta_q_present);
  // The resolution is sent as its logarithm, so 4 is written as 2. It must be a power of two, or
  // its lower bits would be lost.
  if (cm.delta_q_present) vek_wb_write_literal(wb, get_msb(cm.delta_q_res), kDeltaQResolutionBits);
}

// A lossless frame without segments writes nothing here. A reader can infer the 4x4 mode from the
// quantizer fields, and cm.transform_mode is set to agree with that. With segments on, the mode is
// written even if the base index is lossless.
void write_transform_mode(CommonState& cm, WriteBitBuffer& wb) {
  if (!cm.seg.enabled && is_lossless_qindex(cm, cm.base_qindex)) {
    cm.transform_mode = TXM_ONLY_4X4;
    return;
  }
  vek_wb_write_bit(wb, cm.transform_mode == TXM_SELECT);
  if (cm.transform_mode != TXM_SELECT) vek_wb_write_literal(wb, cm.transform_mode, kTxModeBits);
}

void write_reference_mode(const CommonState& cm, WriteBitBuffer& wb) {
  if (!compound_reference_allowed(cm)) return;
  const ReferenceMode mode = cm.frame_reference_mode;
  // RMODE_SELECT is written as 1, RMODE_COMPOUND as 0, 1 and the remaining mode as 0, 0.
  vek_wb_write_bit(wb, mode == RMODE_SELECT);
  if (mode != RMODE_SELECT) vek_wb_write_bit(wb, mode == RMODE_COMPOUND);
}

// The column count is sent in unary from the least that the width allows. With limits 0 and 4, a
// log2 of 2 gives 1, 1, 0, while 4 gives four ones and no closing 0, since nothing larger is
// possible. Rows take one or two bits: 0 for one row, 1, 0 for two and 1, 1 for more.
void write_tile_layout(const CommonState& cm, WriteBitBuffer& wb) {
  int min_log2_cols, max_log2_cols;
  zq5_get_tile_n_bits(cm.mi_cols, min_log2_cols, max_log2_cols);
  for (int log2 = min_log2_cols; log2 < cm.log2_tile_cols; ++log2) vek_wb_write_bit(wb, 1);
  if (cm.log2_tile_cols < max_log2_cols) vek_wb_write_bit(wb, 0);

  vek_wb_write_bit(wb, cm.log2_tile_rows != 0);
  if (cm.log2_tile_rows != 0) vek_wb_write_bit(wb, cm.log2_tile_rows != 1);
}

}  // namespace

void write_uncompressed_header(EncoderInstance& cpi, WriteBitBuffer& wb) {
  CommonState& cm = cpi.cm;
  cm.sequence_header = kSequenceHeader;
  cm.invalid_delta_frame_id = false;
  // Settled ahead of the fields, as both kinds of non-key frame write the mask as it stands.
  cm.refresh_mask = get_refresh_mask(cpi);

  vek_wb_write_literal(wb, kFrameMarker, kFrameMarkerBits);
  write_profile(wb, cm.profile);
  vek_wb_write_bit(wb, 0);  // A new frame, not an existing one shown again.
  vek_wb_write_bit(wb, cm.frame_kind);
  vek_wb_write_bit(wb, cm.frame_shown);
  vek_wb_write_bit(wb, cm.error_resilient);
  if (cm.sequence_header.frame_ids_present) {
    vek_wb_write_literal(wb, cm.current_frame_id, cm.sequence_header.frame_id_bits());
  }

  if (cm.frame_kind == FT_KEY) {
    write_key_frame_fields(cm, wb);
  } else {
    write_non_key_frame_fields(cpi, wb);
  }

  if (!cm.error_resilient) vek_wb_write_bit(wb, cm.context_refresh == kRefreshForward);
  vek_wb_write_literal(wb, static_cast<int>(cm.frame_context_index), kContextIndexBits);
  write_loop_filter(cm.lf, wb);
  write_quantizer(cm, wb);
  // Segmentation precedes the next two calls because they leave out bits depending on cm.seg,
  // which a reader must know by then.
  write_segmentation(cm, wb);
  write_delta_q(cm, wb);
  write_transform_mode(cm, wb);
  write_reference_mode(cm, wb);
  write_tile_layout(cm, wb);
}

// Both calls for a frame must see the same tile counts, or the second would not overwrite the same
// bits. A lone tile has no size field, so its width is left out. Otherwise widths 1 to 4 are
// stored as 0 to 3.
void write_size_fields(const CommonState& cm, WriteBitBuffer& wb, int tile_size_bytes,
                       size_t compressed_header_bytes) {
  if (cm.tile_cols * cm.tile_rows > 1) {
    vek_wb_write_literal(wb, tile_size_bytes - 1, kTileSizeBytesBits);
  }
  // Updating every probability there is would take a few thousand bytes.
  vek_wb_write_literal(wb, static_cast<int>(compressed_header_bytes), kCompressedSizeBits);
}

}  // namespace vek
