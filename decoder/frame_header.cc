/*
 * Reads a frame's uncompressed header bit by bit and applies each field to the decoder state at
 * once. zq5_read_uncompressed_header drives it: a frame that shows an existing one ends early,
 * while others go through the frame kind, an intra or inter setup that sizes the buffers and
 * allocates the picture, and then the coding tools. Calls must keep the order of the bits, and
 * many fields are present only if earlier ones allow it, so a skipped or swapped read shifts
 * everything after it. Errors jump out through vek_internal_error to try_decode_frame, so no
 * helper may hold a lock when it reports one.
 */
#include "decoder/frame_header.h"

#include <algorithm>
#include <bit>
#include <span>

#include "common/quant_lookup.h"
#include "decoder/decode_tokens.h"
#include "decoder/frame_references.h"

namespace vek {

namespace {

constexpr int kMaxSupportedProfile = 1;

// Neither returns.
void unsupported(CommonState& cm, const char* detail) {
  vek_internal_error(cm.error, VEK_CODEC_UNSUP_BITSTREAM, "%s", detail);
}
void corrupt(CommonState& cm, const char* detail) {
  vek_internal_error(cm.error, VEK_CODEC_FRAME_CORRUPTED, "%s", detail);
}

// ---- Frame identifiers ----

void check_slot_id(CommonState& cm, int slot, int expected_id) {
  // The number alone is not enough: identifiers wrap, so a forgotten slot may hold one that
  // matches again.
  if (!cm.valid_for_referencing[slot] || cm.ref_frame_id[slot] != expected_id) {
    corrupt(cm, "Reference buffer frame ID mismatch");
  }
}

// Identifiers count up and wrap. A slot is forgotten once no delta can reach it.
void read_frame_id(CommonState& cm, const SequenceHeader& sequence, ReadBitBuffer& rb) {
  const int id_count = 1 << sequence.frame_id_bits();
  const int previous_id = cm.current_frame_id;
  const int id = cm.current_frame_id = vek_rb_read_literal(rb, sequence.frame_id_bits());
  // A key frame refers to nothing earlier, so its identifier may be any value.
  // name_refreshed_slots makes the slots valid again.
  if (cm.frame_kind == FT_KEY) {
    std::fill_n(cm.valid_for_referencing, kRefSlots, false);
    return;
  }

  // The distance back from the new identifier, modulo the wrap. With 4 bits, going from 14 to 2
  // gives (2 - 14) & 15 = 4.
  const auto age_of = [&](int earlier_id) { return (id - earlier_id) & (id_count - 1); };
  // Age 0 is a repeated identifier, and half the range or more counts as a step backwards. With 4
  // bits, ages 1 to 7 pass.
  if (age_of(previous_id) == 0 || age_of(previous_id) >= id_count / 2) {
    corrupt(cm, "Invalid value of current_frame_id");
  }
  for (int slot = 0; slot < kRefSlots; ++slot) {
    // The shift binds tighter than the comparison. With 3 delta bits read_reference_id can express
    // ages 1 to 8, so a slot of age 9 is dropped.
    if (age_of(cm.ref_frame_id[slot]) > 1 << sequence.delta_frame_id_bits()) {
      cm.valid_for_referencing[slot] = false;
    }
  }
}

void read_reference_id(CommonState& cm, const SequenceHeader& sequence, ReadBitBuffer& rb,
                       int slot) {
  // The age is coded less one, since a frame cannot refer to itself. With 4-bit identifiers and a
  // current one of 2, a coded 4 means age 5 and identifier (2 - 5) & 15 = 13.
  const int age = vek_rb_read_literal(rb, sequence.delta_frame_id_bits()) + 1;
  check_slot_id(cm, slot, (cm.current_frame_id - age) & ((1 << sequence.frame_id_bits()) - 1));
}

void name_refreshed_slots(CommonState& cm, int refresh_mask) {
  for (int slot = 0; slot < kRefSlots; ++slot) {
    // Bit n of the mask stands for slot n: a mask of 5 names slots 0 and 2.
    if (!(refresh_mask >> slot & 1)) continue;
    cm.ref_frame_id[slot] = cm.current_frame_id;
    cm.valid_for_referencing[slot] = true;
  }
}

// ---- Format and size ----

void read_bitdepth_colorspace_sampling(CommonState& cm, ReadBitBuffer& rb) {
  static_assert(kMaxSupportedProfile <= 1, "Higher profiles code a bit depth here.");
  cm.bit_depth = VEK_BITS_8;
  cm.color_space = static_cast<vek_color_space>(vek_rb_read_literal(rb, kColorSpaceBits));
  const bool codes_subsampling = profile_codes_subsampling(cm.profile);

  if (cm.color_space == VEK_CS_SRGB) {
    if (!codes_subsampling) unsupported(cm, "4:4:4 color not supported in profile 0 or 2");
    cm.subsampling_x = cm.subsampling_y = 0;
  } else {
    cm.color_range = vek_rb_read_bit(rb);
    // A profile that does not code its subsampling is 4:2:0, hence 1 for both directions. One that
    // does code it must not choose 4:2:0.
    cm.subsampling_x = codes_subsampling ? vek_rb_read_bit(rb) : 1;
    cm.subsampling_y = codes_subsampling ? vek_rb_read_bit(rb) : 1;
    if (codes_subsampling && cm.subsampling_x && cm.subsampling_y) {
      unsupported(cm, "4:2:0 color not supported in profile 1 or 3");
    }
  }
  // The reserved bit follows in both color branches, but only in profiles that code their
  // subsampling.
  if (codes_subsampling && vek_rb_read_bit(rb)) unsupported(cm, "Reserved bit set");
}

void resize_context_buffers(CommonState& cm, int width, int height) {
  if (width != cm.width || height != cm.height) {
    // Each dimension must fit by itself. A frame that is wider but lower goes to the allocator
    // even if its area is smaller.
    if (pixels_to_mi(width) <= cm.mi_cols && pixels_to_mi(height) <= cm.mi_rows) {
      zq5_set_mb_mi(cm, width, height);
    } else if (zq5_alloc_context_buffers(cm, width, height)) {
      // A coded size is at least 1, so zero makes the next frame enter this branch again instead
      // of taking the size as unchanged.
      cm.width = cm.height = 0;  // The old buffers are gone too.
      vek_internal_error(cm.error, VEK_CODEC_NO_MEMORY, "Failed to allocate context buffers");
    }
    zq5_init_context_buffers(cm);
    cm.width = width;
    cm.height = height;
  }
  // Checked even when the size is unchanged: the motion vectors belong to the frame taken from the
  // pool, not to `cm`.
  if (zq5_ensure_frame_mvs(*cm.cur_frame, cm.mi_rows, cm.mi_cols)) {
    vek_internal_error(cm.error, VEK_CODEC_NO_MEMORY, "Failed to allocate cm->cur_frame->mvs");
  }
}

void allocate_new_frame(CommonState& cm) {
  FrameBufferPool& pool = *cm.pool;
  Yv12Buffer& frame = cm.cur_frame->buf;
  lock_pool(pool);
  const int status = vek_realloc_frame_buffer(&frame, cm.width, cm.height, cm.subsampling_x,
                                              cm.subsampling_y, VEK_ENC_BORDER, cm.byte_alignment,
                                              &cm.cur_frame->raw_buffer, pool.fb_get, pool.fb_user);
  // The lock must be released before the status is examined, because the error jumps away and
  // would leave the pool locked.
  unlock_pool(pool);
  if (status != kLayoutOk) {
    vek_internal_error(cm.error, VEK_CODEC_NO_MEMORY, "Failed to allocate frame buffer");
  }
  // The format travels with the picture: check_references compares the bit depth when a later
  // frame refers to it, and a later frame may inherit its render size.
  frame.bit_depth = cm.bit_depth;
  frame.color_space = cm.color_space;
  frame.color_range = cm.color_range;
  frame.render_width = cm.render_width;
  frame.render_height = cm.render_height;
}

void read_render_size(CommonState& cm, ReadBitBuffer& rb, int width, int height) {
  cm.render_width = width;
  cm.render_height = height;
  if (vek_rb_read_bit(rb)) zq5_read_frame_size(rb, cm.render_width, cm.render_height);
}

void setup_frame_size(CommonState& cm, ReadBitBuffer& rb) {
  int width, height;
  zq5_read_frame_size(rb, width, height);
  // The new size must be in `cm` before allocate_new_frame, which takes its dimensions from there.
  resize_context_buffers(cm, width, height);
  read_render_size(cm, rb, width, height);
  allocate_new_frame(cm);
}

// Null if the frame states a size of its own.
const Yv12Buffer* read_reference_of_same_size(const CommonState& cm, ReadBitBuffer& rb) {
  // The first set bit ends the list. Bits 0, 1 pick the second reference, and no bit follows for
  // the third. read_references has already refused empty slots, so null can only mean that no
  // reference was picked.
  for (const FrameReference& reference : cm.frame_references) {
    if (vek_rb_read_bit(rb)) return reference.buf;
  }
  return nullptr;
}

// One reference of a usable size is enough; a block that picks another fails.
void check_references(CommonState& cm, int width, int height) {
  const auto has_usable_size = [&](const FrameReference& reference) {
    return is_valid_reference_size(reference.buf->luma_crop_width, reference.buf->luma_crop_height,
                                   width, height);
  };
  const auto has_same_format = [&](const FrameReference& reference) {
    return reference.buf->subsampling_x == cm.subsampling_x &&
           reference.buf->subsampling_y == cm.subsampling_y &&
           reference.buf->bit_depth == cm.bit_depth;
  };
  // An inter frame codes no format, so `cm` still holds that of an earlier frame. Unlike the size,
  // the format must match in every reference.
  if (width < 1 || height < 1) corrupt(cm, "Invalid frame size");
  if (std::ranges::none_of(cm.frame_references, has_usable_size)) {
    corrupt(cm, "Referenced frame has invalid size");
  }
  if (!std::ranges::all_of(cm.frame_references, has_same_format)) {
    corrupt(cm, "Referenced frame has incompatible color format");
  }
}

void setup_frame_size_with_refs(CommonState& cm, ReadBitBuffer& rb) {
  int width, height;
  if (const Yv12Buffer* reference = read_reference_of_same_size(cm, rb)) {
    width = reference->luma_crop_width;
    height = reference->luma_crop_height;
    // The render size comes along with the reference, so no bit for it is read here.
    cm.render_width = reference->render_width;
    cm.render_height = reference->render_height;
  } else {
    zq5_read_frame_size(rb, width, height);
    read_render_size(cm, rb, width, height);
  }
  // Comes before the buffers are touched, so a bad size is refused without allocating for it.
  check_references(cm, width, height);
  resize_context_buffers(cm, width, height);
  allocate_new_frame(cm);
}

// ---- The kinds of frame ----

// Returns the pool index of the frame to show.
int read_shown_slot(DecoderInstance& pbi, ReadBitBuffer& rb) {
  CommonState& cm = pbi.cm;
  const int slot = vek_rb_read_literal(rb, kSlotIndexBits);
  if (pbi.sequence_header.frame_ids_present) {
    check_slot_id(cm, slot, vek_rb_read_literal(rb, pbi.sequence_header.frame_id_bits()));
  }
  if (cm.slot_map[slot] == kNoFrame) {
    vek_internal_error(cm.error, VEK_CODEC_UNSUP_BITSTREAM,
                       "Buffer %d does not contain a decoded frame", cm.slot_map[slot]);
  }
  // There is nothing to filter and no slot to replace, so the values of the previous frame must
  // not linger.
  cm.lf.level = 0;
  cm.frame_shown = true;
  pbi.refresh_mask = 0;
  return cm.slot_map[slot];
}

void read_frame_kind(DecoderInstance& pbi, ReadBitBuffer& rb) {
  CommonState& cm = pbi.cm;
  cm.frame_kind = static_cast<FrameType>(vek_rb_read_bit(rb));
  cm.frame_shown = vek_rb_read_bit(rb);
  cm.error_resilient = vek_rb_read_bit(rb);
  // Must follow the frame kind, which read_frame_id tests.
  if (pbi.sequence_header.frame_ids_present) read_frame_id(cm, pbi.sequence_header, rb);

  // The bit is present only for a hidden frame that is not a key frame. A shown frame that is not
  // a key frame is therefore an inter frame.
  cm.intra_only_frame = cm.frame_kind != FT_KEY && !cm.frame_shown && vek_rb_read_bit(rb);
  cm.context_reset = cm.frame_kind == FT_KEY || cm.error_resilient
                         ? FCR_ALL
                         : zq5_read_context_reset(rb, cm.intra_only_frame);
}

void read_intra_frame_setup(DecoderInstance& pbi, ReadBitBuffer& rb) {
  CommonState& cm = pbi.cm;
  if (!zq5_read_sync_code(rb)) unsupported(cm, "Invalid frame sync code");
  read_bitdepth_colorspace_sampling(cm, rb);
  // A key frame replaces every slot and codes no mask.
  pbi.refresh_mask = cm.frame_kind == FT_KEY ? kAllSlots : vek_rb_read_literal(rb, kRefSlots);
  zq5_forget_active_references(cm);
  setup_frame_size(cm, rb);
  // Done after the steps that can fail, so an error above leaves the resync pending and inter
  // frames still refused.
  if (pbi.resync_pending) {
    zq5_empty_slots(cm);
    pbi.resync_pending = false;
  }
}

void read_references(DecoderInstance& pbi, ReadBitBuffer& rb) {
  CommonState& cm = pbi.cm;
  for (int i = 0; i < kRefsPerFrame; ++i) {
    const int slot = vek_rb_read_literal(rb, kSlotIndexBits);
    FrameReference& reference = cm.frame_references[i];
    reference.pool_index = cm.slot_map[slot];
    reference.buf = slot_frame_buffer(cm, slot);
    // The bias is indexed by reference name, which starts at RF_LAST, while `frame_references`
    // starts at 0.
    cm.ref_sign_bias[RF_LAST + i] = vek_rb_read_bit(rb);
    if (pbi.sequence_header.frame_ids_present) read_reference_id(cm, pbi.sequence_header, rb, slot);
    // The functions that follow use `buf` without testing it for null.
    if (!reference.buf) corrupt(cm, "Reference slot is empty");
  }
}

void read_inter_frame_setup(DecoderInstance& pbi, ReadBitBuffer& rb) {
  CommonState& cm = pbi.cm;
  if (pbi.resync_pending) {
    corrupt(cm, "Keyframe / intra-only frame required to reset decoder state");
  }
  pbi.refresh_mask = vek_rb_read_literal(rb, kRefSlots);
  read_references(pbi, rb);
  setup_frame_size_with_refs(cm, rb);
  cm.high_precision_mv = vek_rb_read_bit(rb);
  // A set bit leaves the filter to each block; otherwise one filter is named for the whole frame.
  cm.frame_filter_kind =
      vek_rb_read_bit(rb) ? FILT_SWITCHABLE
                          : static_cast<InterpFilterKind>(vek_rb_read_literal(rb, kFilterKindBits));
  // Needs the frame's own size, which setup_frame_size_with_refs has just put in `cm`.
  for (FrameReference& reference : cm.frame_references) {
    zq5_setup_scale_factors_for_frame(reference.scale, reference.buf->luma_crop_width,
                                      reference.buf->luma_crop_height, cm.width, cm.height);
  }
}

// ---- Coding tools ----

void read_delta_updates(ReadBitBuffer& rb, std::span<int8_t> deltas) {
  for (int8_t& delta : deltas) {
    // A delta whose bit is clear keeps the value it had before this frame.
    if (!vek_rb_read_bit(rb)) continue;
    delta = static_cast<int8_t>(vek_rb_read_inv_signed_literal(rb, kHeaderDeltaBits));
  }
}

void read_loop_filter(LoopFilterParams& lf, ReadBitBuffer& rb) {
  lf.level = vek_rb_read_literal(rb, kFilterLevelBits);
  lf.sharpness = vek_rb_read_literal(rb, kSharpnessBits);
  lf.deltas_enabled = vek_rb_read_bit(rb);
  lf.deltas_update = lf.deltas_enabled && vek_rb_read_bit(rb);
  if (!lf.deltas_update) return;
  read_delta_updates(rb, lf.ref_delta);
  read_delta_updates(rb, lf.mode_delta);
}

void read_quantizer(CommonState& cm, ReadBitBuffer& rb) {
  cm.base_qindex = vek_rb_read_literal(rb, kQIndexBits);
  // Unlike the loop-filter deltas, a quantizer delta that is not coded becomes 0.
  for (int* delta : {&cm.y_dc_delta_q, &cm.uv_dc_delta_q, &cm.uv_ac_delta_q}) {
    *delta = vek_rb_read_bit(rb) ? vek_rb_read_inv_signed_literal(rb, kHeaderDeltaBits) : 0;
  }
  cm.dequant_bit_depth = cm.bit_depth;
}

int read_feature_value(ReadBitBuffer& rb, SegFeature feature) {
  const int max = zq5_seg_feature_data_max(feature);
  // Just enough bits for the maximum, which can still code more than it, hence the clamp. A
  // maximum of 5 takes 3 bits, and a coded 7 becomes 5. A maximum of 0 takes no bits.
  const int bits = std::bit_width(static_cast<unsigned>(max));
  const int value = std::min(vek_rb_read_literal(rb, bits), max);
  return zq5_is_segfeature_signed(feature) && vek_rb_read_bit(rb) ? -value : value;
}

void read_segment_features(SegmentationParams& seg, ReadBitBuffer& rb) {
  seg.absolute_delta = vek_rb_read_bit(rb);
  // An update replaces the whole set: a feature whose bit is clear below ends up disabled, not
  // unchanged.
  zq5_clearall_segfeatures(seg);
  for (int segment = 0; segment < kMaxSegments; ++segment) {
    for (const SegFeature feature : {SEGF_ALT_Q, SEGF_ALT_LF, SEGF_REF_FRAME, SEGF_SKIP}) {
      if (!vek_rb_read_bit(rb)) continue;
      zq5_enable_segfeature(seg, segment, feature);
      zq5_set_segdata(seg, segment, feature, read_feature_value(rb, feature));
    }
  }
}

void read_segmentation(CommonState& cm, ReadBitBuffer& rb) {
  SegmentationParams& seg = cm.seg;
  // Cleared before the early return, so a frame without segmentation does not inherit a pending
  // update.
  seg.update_map = seg.update_data = false;
  seg.enabled = vek_rb_read_bit(rb);
  if (!seg.enabled) return;

  // Without a usable earlier map, the new map is mandatory and cannot be predicted from the old
  // one; neither choice is then coded.
  const bool has_previous_map = !frame_is_past_independent(cm);
  seg.update_map = !has_previous_map || vek_rb_read_bit(rb);
  if (seg.update_map) seg.temporal_update = has_previous_map && vek_rb_read_bit(rb);
  seg.update_data = vek_rb_read_bit(rb);
  if (seg.update_data) read_segment_features(seg, rb);
}

// A frame varies its quantizer by segment or by superblock, not both.
void read_delta_q_mode(CommonState& cm, BlockContext& xd, ReadBitBuffer& rb) {
  // The bit is absent if a segment already alters the quantizer.
  cm.delta_q_present = !any_segment_has(cm.seg, SEGF_ALT_Q) && vek_rb_read_bit(rb);
  // The step is a power of two: a coded 2 gives steps of 4.
  cm.delta_q_res = cm.delta_q_present ? 1 << vek_rb_read_literal(rb, kDeltaQResolutionBits) : 1;
  xd.prev_qindex = cm.base_qindex;
}

void setup_segment_quantizers(CommonState& cm, BlockContext& xd) {
  // Runs with segmentation off too, because segment 0 then stands for the whole frame;
  // read_transform_mode relies on that.
  for (int segment = 0; segment < kMaxSegments; ++segment) {
    const int qindex = zq5_get_qindex(cm.seg, segment, cm.base_qindex);
    xd.segment_qindex[segment] = qindex;
    xd.segment_lossless[segment] = is_lossless_qindex(cm, qindex);
    zq5_get_dequantizers(cm, qindex, cm.y_dequant[segment], cm.uv_dequant[segment]);
  }
}

TxMode read_transform_mode(const CommonState& cm, const BlockContext& xd, ReadBitBuffer& rb) {
  // Lossless coding uses 4x4 transforms only, so nothing is coded. With segmentation on, the
  // segments may differ and the mode is read.
  if (!cm.seg.enabled && xd.segment_lossless[0]) return TXM_ONLY_4X4;
  return vek_rb_read_bit(rb) ? TXM_SELECT
                             : static_cast<TxMode>(vek_rb_read_literal(rb, kTxModeBits));
}

ReferenceMode read_reference_mode(const CommonState& cm, ReadBitBuffer& rb) {
  // No bits are present if compound prediction is ruled out. Otherwise 1 selects by block, 0 1 is
  // compound and 0 0 is single.
  if (!compound_reference_allowed(cm)) return RMODE_SINGLE;
  if (vek_rb_read_bit(rb)) return RMODE_SELECT;
  return vek_rb_read_bit(rb) ? RMODE_COMPOUND : RMODE_SINGLE;
}

void read_tile_layout(DecoderInstance& pbi, ReadBitBuffer& rb) {
  CommonState& cm = pbi.cm;
  int max_log2_tile_cols;
  // The count starts at the smallest allowed value. Each set bit doubles the columns, and a clear
  // bit or the maximum ends the run. From 0 with a maximum of 2, bits 1, 1 give four columns with
  // no closing bit.
  zq5_get_tile_n_bits(cm.mi_cols, cm.log2_tile_cols, max_log2_tile_cols);
  while (cm.log2_tile_cols < max_log2_tile_cols && vek_rb_read_bit(rb)) ++cm.log2_tile_cols;
  if (cm.log2_tile_cols > kMaxLog2TileCols) corrupt(cm, "Invalid number of tile columns");

  cm.log2_tile_rows = 0;
  while (cm.log2_tile_rows < kMaxLog2TileRows && vek_rb_read_bit(rb)) ++cm.log2_tile_rows;

  zq5_set_tile_layout(cm);
  // A single tile takes the rest of the frame and has no size field, so the field's width is not
  // coded.
  if (cm.tile_cols * cm.tile_rows > 1) {
    pbi.tile_size_bytes = vek_rb_read_literal(rb, kTileSizeBytesBits) + 1;
  }
}

void read_coding_tools(DecoderInstance& pbi, ReadBitBuffer& rb) {
  CommonState& cm = pbi.cm;
  BlockContext& xd = pbi.block_template;
  read_loop_filter(cm.lf, rb);
  read_quantizer(cm, rb);
  read_segmentation(cm, rb);
  read_delta_q_mode(cm, xd, rb);
  // Needs the base quantizer and the segment features read above, and must precede
  // read_transform_mode, which asks whether segment 0 is lossless.
  setup_segment_quantizers(cm, xd);
  cm.transform_mode = read_transform_mode(cm, xd, rb);
  cm.frame_reference_mode = read_reference_mode(cm, rb);
  if (cm.frame_reference_mode != RMODE_SINGLE) zq5_setup_compound_references(cm);
  read_tile_layout(pbi, rb);
}

}  // namespace

FrameHeader zq5_read_uncompressed_header(DecoderInstance& pbi, ReadBitBuffer& rb) {
  CommonState& cm = pbi.cm;
  read_sequence_header(pbi.sequence_header);
  // Saved before read_frame_kind overwrites them.
  cm.last_frame_kind = cm.frame_kind;
  cm.last_intra_only_frame = cm.intra_only_frame;

  if (vek_rb_read_literal(rb, kFrameMarkerBits) != kFrameMarker) {
    unsupported(cm, "Invalid frame marker");
  }
  cm.profile = zq5_read_profile(rb);
  if (cm.profile > kMaxSupportedProfile) unsupported(cm, "Unsupported bitstream profile");

  cm.show_existing_frame = vek_rb_read_bit(rb);
  if (cm.show_existing_frame) {
    return {.shown_pool_index = read_shown_slot(pbi, rb), .compressed_size = 0};
  }

  read_frame_kind(pbi, rb);
  if (frame_is_intra(cm)) {
    read_intra_frame_setup(pbi, rb);
  } else {
    read_inter_frame_setup(pbi, rb);
  }
  // Must wait until the references have been checked, since those checks compare with the
  // identifiers the slots had before this frame.
  if (pbi.sequence_header.frame_ids_present) name_refreshed_slots(cm, pbi.refresh_mask);

  // An error-resilient frame does not code this bit and always refreshes forward.
  cm.context_refresh =
      cm.error_resilient || vek_rb_read_bit(rb) ? kRefreshForward : kRefreshBackward;
  cm.frame_context_index = vek_rb_read_literal(rb, kContextIndexBits);
  zq5_hold_references(pbi);
  // Must precede read_coding_tools: loop-filter deltas and segment features that are not coded
  // there keep their old values, which have to be the defaults by then.
  if (frame_is_past_independent(cm)) zq5_setup_past_independence(cm);
  read_coding_tools(pbi, rb);

  const int compressed_size = vek_rb_read_literal(rb, kCompressedSizeBits);
  // Zero is what the early return above reports for a frame without a compressed header, so a
  // decoded frame may not state it.
  if (compressed_size == 0) corrupt(cm, "Invalid header size");
  return {.shown_pool_index = kNoFrame, .compressed_size = compressed_size};
}

int zq5_read_profile(ReadBitBuffer& rb) {
  // The low bit comes first: bits 1, 0 give profile 1 and bits 0, 1 give profile 2. After 1, 1 a
  // third bit chooses between 3 and 4. Separate statements keep the reads in order.
  int profile = vek_rb_read_bit(rb);
  profile += 2 * vek_rb_read_bit(rb);
  return profile == 3 ? profile + vek_rb_read_bit(rb) : profile;
}

bool zq5_read_sync_code(ReadBitBuffer& rb) {
  for (const uint8_t byte : kSyncCode) {
    // Stops at the first wrong byte, leaving the rest of the code unread.
    if (vek_rb_read_literal(rb, 8) != byte) return false;
  }
  return true;
}

FrameContextReset zq5_read_context_reset(ReadBitBuffer& rb, bool intra_only) {
  // An intra-only frame skips the first bit and so cannot choose FCR_NONE. For an inter frame, 0
  // is none, 1 0 is current and 1 1 is all.
  if (!intra_only && !vek_rb_read_bit(rb)) return FCR_NONE;
  return vek_rb_read_bit(rb) ? FCR_ALL : FCR_CURRENT;
}

void zq5_read_frame_size(ReadBitBuffer& rb, int& width, int& height) {
  // Sizes are coded less one, so 1919 means 1920 and a size of zero cannot be expressed.
  width = vek_rb_read_literal(rb, kFrameSizeBits) + 1;
  height = vek_rb_read_literal(rb, kFrameSizeBits) + 1;
}

}  // namespace vek
