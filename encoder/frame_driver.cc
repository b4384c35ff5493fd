#include "encoder/frame_driver.h"

#include <algorithm>
#include <cmath>

#include "codec_api/vek_mem.h"
#include "encoder/frame_encode.h"
#include "encoder/frame_size.h"
#include "encoder/rate/first_pass.h"
#include "encoder/rate/frame_class.h"
#include "encoder/rate/rate_control.h"
#include "encoder/references.h"
#include "encoder/temporal_filter.h"
#include "runtime/psnr.h"

namespace vek {

namespace {

// ---- The choice of the picture ----

void set_frame_defaults(EncoderInstance& cpi) {
  const EncoderConfig& config = cpi.config;
  zq5_set_high_precision_mv(cpi, true);
  cpi.multi_altref_allowed = config.pass == VEK_RC_LAST_PASS && config.enable_auto_alt_ref > 1;
  cpi.refresh = {.last = true, .golden = false, .altref = false};
  cpi.cm.context_reset = FCR_NONE;
  cpi.cm.context_refresh = configured_context_refresh(config);
}

// Whether a decoder would be unable to follow an inter frame.
bool needs_key_frame(const EncoderInstance& cpi) {
  const Yv12Buffer* last = reference_picture(cpi, RF_LAST);
  return cpi.key_frame_owed || !last ||
         !is_valid_reference_size(last->luma_crop_width, last->luma_crop_height, cpi.cm.width,
                                  cpi.cm.height);
}

// The lookahead index of the source of the alt-ref that is due now; 0 if none is.
int due_altref_offset(const EncoderInstance& cpi) {
  if (!is_altref_enabled(cpi.config)) return 0;
  if (cpi.config.pass == VEK_RC_LAST_PASS) {
    const GoldenGroupPlan& plan = cpi.twopass.golden_group;
    return planned_update(cpi) == FUT_ALTREF ? plan.altref_offset[plan.index] : 0;
  }
  return cpi.rc.altref_pending ? cpi.rc.frames_to_golden_update : 0;
}

bool key_frame_is_queued(const LookaheadQueue& queue, int last_index) {
  for (int i = 0; i <= last_index && i < zq5_lookahead_depth(queue); ++i) {
    if (is_key_frame_request(zq5_lookahead_peek(queue, i)->flags)) return true;
  }
  return false;
}

// Sets up a hidden frame made from a picture that stays in the queue. Null if there is none.
const LookaheadEntry* take_altref_source(EncoderInstance& cpi, int offset) {
  cpi.rc.altref_pending = false;
  LookaheadEntry* entry = offset > 0 ? zq5_lookahead_peek(*cpi.lookahead, offset) : nullptr;
  if (!entry) return nullptr;

  cpi.unscaled_source = &entry->picture;
  if (cpi.config.arnr_max_frames > 0) {
    zq5_temporal_filter(cpi, offset);
    vek_extend_frame_borders_c(cpi.altref_buffer);
    cpi.unscaled_source = &cpi.altref_buffer;
  }
  cpi.unscaled_last_source = nullptr;
  cpi.altref_source = entry;
  cpi.cm.frame_shown = false;
  cpi.refresh = {.last = false, .golden = false, .altref = true};
  cpi.rc.source_is_altref = false;
  return entry;
}

// Sets up a shown frame made from the next picture. Null if that must wait.
const LookaheadEntry* take_next_source(EncoderInstance& cpi, bool flush) {
  LookaheadEntry* previous =
      cpi.cm.frame_counter > 0 ? zq5_lookahead_peek(*cpi.lookahead, -1) : nullptr;
  LookaheadEntry* entry = zq5_lookahead_pop(cpi.lookahead, flush);
  if (!entry) return nullptr;

  cpi.unscaled_source = &entry->picture;
  cpi.unscaled_last_source = previous ? &previous->picture : nullptr;
  cpi.cm.frame_shown = true;
  if (cpi.config.pass == VEK_RC_LAST_PASS) {
    zq5_twopass_cancel_altrefs(cpi);
    cpi.rc.source_is_altref = planned_update(cpi) == FUT_OVERLAY;
  } else {
    cpi.rc.source_is_altref = entry == cpi.altref_source;
  }
  if (cpi.rc.source_is_altref) {
    cpi.altref_source = nullptr;
    cpi.refresh.last = false;
  }
  return entry;
}

const LookaheadEntry* take_source(EncoderInstance& cpi, bool flush) {
  const int offset = needs_key_frame(cpi) ? 0 : due_altref_offset(cpi);
  if (offset == 0) return take_next_source(cpi, flush);
  // An alt-ref would not survive a key frame; hurry on to that instead.
  if (key_frame_is_queued(*cpi.lookahead, offset)) return take_next_source(cpi, true);
  const LookaheadEntry* entry = take_altref_source(cpi, offset);
  return entry ? entry : take_next_source(cpi, flush);
}

// With two alt-refs per group, the plan says which of their slots a frame predicts from.
void select_altref_slot(EncoderInstance& cpi) {
  if (cpi.cm.frame_kind == FT_KEY) {
    for (int i = 0; i < kRefsPerFrame; ++i) cpi.ref_slot[i] = i;
  } else {
    const GoldenGroupPlan& plan = cpi.twopass.golden_group;
    slot_of(cpi, RF_ALTREF) = plan.altref_ref_slot[plan.index];
  }
}

// ---- Time ----

// Time stamps are the caller's, and may lie further apart than 64 bits can say.
double ticks_between(int64_t from, int64_t to) {
  return static_cast<double>(static_cast<__int128>(to) - from);
}

void set_frame_duration(EncoderInstance& cpi, double ticks) {
  if (ticks != 0) zq5_new_framerate(cpi, kTicksPerSecond / ticks);
}

// Follows a change of a tenth or more at once, and averages smaller ones over the last second.
void follow_frame_rate(EncoderInstance& cpi, const LookaheadEntry& entry) {
  const double duration = ticks_between(cpi.last_end_time, entry.end_time);
  const double last_duration = ticks_between(cpi.last_start_time, cpi.last_end_time);

  if (entry.start_time == cpi.first_start_time) {
    set_frame_duration(cpi, ticks_between(entry.start_time, entry.end_time));
  } else if (last_duration != 0 &&
             10 * std::abs(duration - last_duration) >= std::abs(last_duration)) {
    set_frame_duration(cpi, duration);
  } else if (duration != 0) {
    const double interval =
        std::min<double>(ticks_between(cpi.first_start_time, entry.end_time), kTicksPerSecond);
    const double mean = kTicksPerSecond / cpi.frame_rate;
    set_frame_duration(cpi, mean * (interval - mean + duration) / interval);
  }
  cpi.last_start_time = entry.start_time;
  cpi.last_end_time = entry.end_time;
}

void note_time_stamps(EncoderInstance& cpi, const LookaheadEntry& entry) {
  if (entry.start_time < cpi.first_start_time) {
    cpi.first_start_time = entry.start_time;
    cpi.last_end_time = entry.start_time;
  }
  vek_reset_mmx_state();
  if (cpi.cm.frame_shown) follow_frame_rate(cpi, entry);
}

// ---- The passes ----

void analyse_frame(EncoderInstance& cpi, const LookaheadEntry& entry) {
  set_frame_size(cpi);
  cpi.td.block.block_ctx.segment_lossless[0] = is_lossless_requested(cpi.config);
  zq5_first_pass(cpi, entry);
}

void finish_first_pass(EncoderInstance& cpi) {
  if (cpi.config.pass != VEK_RC_FIRST_PASS || cpi.twopass.first_pass_done) return;
  zq5_end_first_pass(cpi);
  cpi.twopass.first_pass_done = true;
}

// No slot may take the frame, not even one that it renews for want of a younger frame, and the
// frame after it is resilient as this one is, so that it cannot lean on this one in any other way.
// What the frame sends of segments and loop-filter deltas does not matter: a resilient frame
// clears the segment features and both segment maps and resets the deltas before it reads its
// own, and every resilient frame sends the deltas anyway.
bool is_droppable(const EncoderInstance& cpi) {
  const CommonState& cm = cpi.cm;
  return cm.frame_kind != FT_KEY && cpi.config.resilient_mode && cm.refresh_mask == 0;
}

// Returns the frame's size, 0 if it was dropped.
size_t code_frame(EncoderInstance& cpi, const LookaheadEntry& entry, OutputBuffer& output) {
  CommonState& cm = cpi.cm;
  const bool last_pass = cpi.config.pass == VEK_RC_LAST_PASS;
  if (last_pass) {
    zq5_rc_get_second_pass_params(cpi);
  } else if (cpi.config.rc_mode == VEK_CBR) {
    zq5_rc_get_one_pass_cbr_params(cpi);
  } else {
    zq5_rc_get_one_pass_vbr_params(cpi);
  }
  if (cm.frame_kind == FT_KEY && entry.start_time == 0) cm.current_frame_id = kFrameIdFromPicture;

  cpi.key_frame_owed = true;  // Unless the frame gets through.
  const size_t size = encode_frame_to_data_rate(cpi, output);
  cpi.key_frame_owed = cm.invalid_delta_frame_id;

  if (last_pass) zq5_twopass_postencode_update(cpi);
  if (size > 0) cpi.droppable = is_droppable(cpi);
  return size;
}

// A dropped frame is measured against the one that stays on display, if their sizes allow.
void emit_psnr_packet(EncoderInstance& cpi) {
  const Yv12Buffer& source = *cpi.source;
  const Yv12Buffer& shown = *cpi.cm.frame_to_show;
  if (source.luma_crop_width > shown.luma_width || source.luma_crop_height > shown.luma_height) {
    return;
  }
  PsnrStats stats;
  vek_calc_psnr(source, shown, stats);

  vek_codec_cx_pkt packet{};
  packet.kind = VEK_PACKET_PSNR;
  std::ranges::copy(stats.samples, packet.data.psnr.samples);
  std::ranges::copy(stats.sse, packet.data.psnr.sse);
  std::ranges::copy(stats.psnr, packet.data.psnr.psnr);
  vek_codec_pkt_list_add(*cpi.packet_list, packet);
}

}  // namespace

void zq5_apply_encoding_flags(EncoderInstance& cpi, vek_enc_frame_flags flags) {
  const auto all_except = [flags](vek_enc_frame_flags last, vek_enc_frame_flags golden,
                                  vek_enc_frame_flags altref) {
    return (flags & last ? 0 : REFF_LAST) | (flags & golden ? 0 : REFF_GOLDEN) |
           (flags & altref ? 0 : REFF_ALTREF);
  };
  if (flags & (VEK_ENC_NO_REF_LAST | VEK_ENC_NO_REF_GOLDEN | VEK_ENC_NO_REF_ALTREF)) {
    zq5_use_as_reference(
        cpi, all_except(VEK_ENC_NO_REF_LAST, VEK_ENC_NO_REF_GOLDEN, VEK_ENC_NO_REF_ALTREF));
  }
  if (flags & (VEK_ENC_NO_UPD_LAST | VEK_ENC_NO_UPD_GOLDEN | VEK_ENC_NO_UPD_ALTREF |
               VEK_ENC_FORCE_GOLDEN | VEK_ENC_FORCE_ALTREF)) {
    zq5_update_reference(
        cpi, all_except(VEK_ENC_NO_UPD_LAST, VEK_ENC_NO_UPD_GOLDEN, VEK_ENC_NO_UPD_ALTREF));
  }
  if (flags & VEK_ENC_NO_UPD_ENTROPY) zq5_update_entropy(cpi, false);
}

const char* zq5_format_conflict(const EncoderInstance& cpi, const EncoderConfig& config,
                                const Yv12Buffer& picture) {
  const CommonState& cm = cpi.cm;
  const bool is_420 = picture.subsampling_x && picture.subsampling_y;
  const bool is_444 = !picture.subsampling_x && !picture.subsampling_y;
  const bool profile_is_420 = config.profile % 2 == 0;
  if (profile_is_420 && !is_420) return "Non-4:2:0 color format requires profile 1 or 3";
  if (!profile_is_420 && is_420) return "4:2:0 color format requires profile 0 or 2";
  if (config.color_space == VEK_CS_SRGB && !(config.profile == 1 && is_444)) {
    return "sRGB color space requires profile 1 and 4:4:4 color format";
  }

  const bool changes =
      picture.subsampling_x != cm.subsampling_x || picture.subsampling_y != cm.subsampling_y;
  if (changes && cpi.lookahead && zq5_lookahead_depth(*cpi.lookahead) > 0) {
    return "Cannot change color format while frames are queued";
  }
  return nullptr;
}

void zq5_receive_raw_frame(EncoderInstance& cpi, uint32_t flags, const Yv12Buffer& source,
                           int64_t start_time, int64_t end_time, CallerTime caller_time) {
  InternalErrorInfo& error = cpi.cm.error;
  if (const char* conflict = zq5_format_conflict(cpi, cpi.config, source)) {
    vek_internal_error(error, VEK_CODEC_INVALID_PARAM, "%s", conflict);
  }
  check_initial_size(cpi, source.subsampling_x, source.subsampling_y);

  const uint64_t started = now_us();
  const LookaheadPushResult result =
      zq5_lookahead_push(*cpi.lookahead, source, start_time, end_time, caller_time, flags);
  cpi.receive_time_us += now_us() - started;

  if (result == kPushQueueFull) {
    vek_internal_error(error, VEK_CODEC_ERROR, "Lookahead queue is full");
  } else if (result == kPushNoMemory) {
    vek_internal_error(error, VEK_CODEC_NO_MEMORY, "Failed to allocate lag buffers");
  }
}

bool zq5_get_compressed_data(EncoderInstance& cpi, OutputBuffer& output, bool flush,
                             CodedFrame& frame) {
  CommonState& cm = cpi.cm;
  const uint64_t started = now_us();
  frame = {};
  if (!cpi.lookahead || zq5_lookahead_depth(*cpi.lookahead) == 0) {
    if (flush) finish_first_pass(cpi);
    return false;
  }

  // These may fail, so they come before a picture leaves the queue. The size is settled before
  // the frame is chosen, so that a frame that could not use its references becomes a key frame.
  check_initial_size(cpi, cm.subsampling_x, cm.subsampling_y);
  settle_fixed_size(cpi);
  claim_new_frame(cpi);

  set_frame_defaults(cpi);
  const LookaheadEntry* entry = take_source(cpi, flush);
  if (!entry) return false;
  cpi.shown_order[cm.new_frame_index] = cm.frame_shown ? cm.frame_counter + 1 : 0;
  cm.intra_only_frame = false;
  cpi.source = cpi.unscaled_source;
  note_time_stamps(cpi, *entry);
  if (cpi.multi_altref_allowed) select_altref_slot(cpi);

  const bool force_key = is_key_frame_request(entry->flags) || needs_key_frame(cpi);
  cpi.frame_flags = force_key ? kFrameIsKey : 0;
  frame.caller_time = entry->caller_time;

  const bool first_pass = cpi.config.pass == VEK_RC_FIRST_PASS;
  if (first_pass) {
    analyse_frame(cpi, *entry);
  } else {
    frame.size = code_frame(cpi, *entry, output);
  }
  frame.flags = cpi.frame_flags;
  cpi.compress_time_us += now_us() - started;

  if (cpi.psnr_requested && !first_pass && cm.frame_shown) emit_psnr_packet(cpi);
  return true;
}

int zq5_get_quantizer(const EncoderInstance& cpi) { return cpi.cm.base_qindex; }

bool zq5_get_preview_raw_frame(const EncoderInstance& cpi, Yv12Buffer& frame) {
  const CommonState& cm = cpi.cm;
  if (!cm.frame_shown) return false;
  vek_reset_mmx_state();
  if (!cm.frame_to_show) return false;

  // cm may already hold the size of the next frame.
  frame = *cm.frame_to_show;
  frame.luma_width = frame.luma_crop_width;
  frame.luma_height = frame.luma_crop_height;
  frame.chroma_width = frame.luma_width >> frame.subsampling_x;
  frame.chroma_height = frame.luma_height >> frame.subsampling_y;
  return true;
}

bool zq5_get_last_show_frame(const EncoderInstance& cpi, Yv12Buffer& frame) {
  if (cpi.last_shown_index == kNoFrame) return false;
  frame = cpi.cm.pool->frames[cpi.last_shown_index].buf;
  return true;
}

}  // namespace vek
