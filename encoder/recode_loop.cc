/*
 * Codes the blocks of one frame, either once or in a loop that repeats the attempt until its size
 * in bits is acceptable. encode_frame_blocks picks the path by the recode level among the speed
 * features. Both paths fix the frame size first, then pick a q index, scale the inputs, and load
 * the probabilities before coding. In the loop, a trial pack leaves the attempt's size in
 * cpi.rc.coded_frame_bits, and judge_attempt reads it to keep the frame, move q within the bracket
 * that QSearch holds, or ask for another frame size.
 */
#include "encoder/recode_loop.h"

#include <algorithm>
#include <cstring>

#include "codec_api/vek_mem.h"
#include "encoder/frame_segments.h"
#include "encoder/frame_size.h"
#include "encoder/picture_scaling.h"
#include "encoder/rate/adaptive_quant.h"
#include "encoder/rate/cyclic_refresh.h"
#include "encoder/rate/frame_class.h"
#include "encoder/rate/rate_model.h"
#include "encoder/references.h"
#include "encoder/search/encode_frame.h"
#include "runtime/psnr.h"

namespace vek {

namespace {

// ---- The set-up of one attempt ----

// From this q index on, eighth-pel vectors cost more than they gain.
constexpr int kQuarterPelQIndex = 200;

// Each kind of frame keeps probabilities of its own.
enum FrameContextUse : uint8_t { kRegularContext, kAltrefContext, kOverlayContext, kGoldenContext };

void set_size_independent_vars(EncoderInstance& cpi) {
  zq5_set_speed_features_framesize_independent(cpi);
  zq5_set_rd_speed_thresholds(cpi);
  zq5_set_rd_speed_thresholds_sub8x8(cpi);
  cpi.cm.frame_filter_kind = cpi.sf.default_interp_filter;
}

QuantizerPick set_size_dependent_vars(EncoderInstance& cpi) {
  zq5_set_speed_features_framesize_dependent(cpi);
  const QuantizerPick pick = zq5_rc_pick_q_and_bounds(cpi);
  // Decided from the picked q: 199 allows eighth-pel vectors, 200 does not. A recode that only
  // moves q does not come back here, so the choice stands until a change of size picks again.
  if (!frame_is_intra(cpi.cm)) zq5_set_high_precision_mv(cpi, pick.q < kQuarterPelQIndex);
  if (cpi.config.pass == VEK_RC_LAST_PASS && cpi.sf.static_segmentation) {
    set_up_static_segments(cpi);
  }
  return pick;
}

// One-pass CBR with adaptive resizing takes the fast scaler. Without an earlier source,
// cpi.last_source keeps what it had.
void scale_sources(EncoderInstance& cpi) {
  const bool in_a_hurry = is_one_pass_cbr(cpi.config) && cpi.config.resize_mode == RESIZE_ADAPTIVE;
  const auto scale = in_a_hurry ? zq5_scale_if_required_fast : zq5_scale_if_required;
  cpi.source = scale(cpi.cm, *cpi.unscaled_source, cpi.scaled_source);
  if (cpi.unscaled_last_source) {
    cpi.last_source = scale(cpi.cm, *cpi.unscaled_last_source, cpi.scaled_last_source);
  }
}

// Everything that the search reads from earlier frames, at the coded size.
void prepare_inputs(EncoderInstance& cpi) {
  scale_sources(cpi);
  restore_last_segment_map(cpi.cm);
  if (frame_is_intra(cpi.cm)) return;
  zq5_scale_references(cpi);
  if (cpi.sf.upsampled_reference_search) upsample_references(cpi);
}

// The order of the tests decides when several hold: a frame that refreshes both alt-ref and golden
// takes the alt-ref context, and an overlay that refreshes golden takes the overlay one. The
// result indexes cm.frame_contexts, so the enum's values matter.
FrameContextUse frame_context_use(const EncoderInstance& cpi) {
  if (cpi.refresh.altref) return kAltrefContext;
  if (cpi.rc.source_is_altref) return kOverlayContext;
  return cpi.refresh.golden ? kGoldenContext : kRegularContext;
}

void setup_frame(EncoderInstance& cpi) {
  CommonState& cm = cpi.cm;
  if (frame_is_past_independent(cm)) {
    cm.frame_context_index = kRegularContext;  // The header names it, so a decoder resets this one.
    zq5_setup_past_independence(cm);
  } else {
    cm.frame_context_index = frame_context_use(cpi);
    *cm.fc = cm.frame_contexts[cm.frame_context_index];
    std::ranges::fill(cpi.interp_filter_uses[0], 0);
  }
  // A key frame refreshes the golden and alt-ref slots too, and clears the whole table of filter
  // counts, not just its first row.
  if (cm.frame_kind == FT_KEY) {
    cpi.refresh.golden = cpi.refresh.altref = true;
    std::memset(cpi.interp_filter_uses, 0, sizeof(cpi.interp_filter_uses));
  }
  cpi.vaq_refresh = false;
}

void set_up_content_aq(EncoderInstance& cpi) {
  if (cpi.config.aq_mode == AQ_VARIANCE) zq5_vaq_frame_setup(cpi);
  if (cpi.config.aq_mode == AQ_COMPLEXITY) zq5_setup_in_frame_q_adj(cpi);
}

void code_blocks(EncoderInstance& cpi) {
  SegmentationParams& seg = cpi.cm.seg;
  // Such a frame inherits no segments.
  if (seg.enabled && frame_is_past_independent(cpi.cm)) seg.update_map = seg.update_data = true;
  zq5_encode_frame(cpi);
  // MMX registers overlap those of the x87 unit, so floating-point code that follows needs this
  // reset.
  vek_reset_mmx_state();
}

void encode_without_recode_loop(EncoderInstance& cpi) {
  set_frame_size(cpi);
  const int q = set_size_dependent_vars(cpi).q;
  prepare_inputs(cpi);
  zq5_set_quantizer(cpi.cm, q);
  zq5_set_variance_partition_thresholds(cpi, q);
  setup_frame(cpi);

  const bool cyclic_refresh = cpi.config.aq_mode == AQ_CYCLIC_REFRESH;
  // The segments are set up while the active map is suspended, and the map goes back on last, just
  // before coding. The recode loop keeps the same order.
  suspend_active_map(cpi);
  set_up_content_aq(cpi);
  if (cyclic_refresh) zq5_cyclic_refresh_setup(cpi);
  apply_active_map(cpi);

  code_blocks(cpi);
  if (cyclic_refresh && cpi.cm.frame_kind != FT_KEY && is_one_pass_cbr(cpi.config)) {
    zq5_cyclic_refresh_check_golden_update(cpi);
  }
}

// ---- The search for a q index ----

// How often the rate model is asked again for a q index within the bracket.
constexpr int kModelRetries = 10;

// Packing changes the probabilities and the record of the loop-filter deltas sent.
int trial_pack_bits(EncoderInstance& cpi, OutputBuffer& scratch) {
  CommonState& cm = cpi.cm;
  const ProbabilityContext probabilities = *cm.fc;
  const LoopFilterParams loop_filter = cm.lf;
  const size_t size = zq5_pack_bitstream(cpi, scratch);
  *cm.fc = probabilities;
  // The loop does not run setup_frame again, so without these two restores the next attempt would
  // start from what packing left behind.
  cm.lf = loop_filter;
  // Widened before the multiplication, because 2^28 bytes already make 2^31 bits, one more than an
  // int holds.
  return saturate32(8 * static_cast<int64_t>(size));
}

}  // namespace

// Steers the error into the range from half the ambient error up to all of it, as far as the size
// limits allow. `error` must not be 0, since it divides. With an ambient error of 1000 and q 100,
// an error of 2000 asks for q 50, and one of 250 asks for q 200, each capped at the midpoint of
// the remaining bracket. If neither branch applies, q stays and the caller keeps the frame.
void match_ambient_error(int64_t ambient_error, int64_t error, int bits,
                         const FrameSizeBounds& bounds, QSearch& search) {
  const int64_t most = ambient_error;
  const int64_t least = most >> 1;
  const auto move_q_towards = [&](int64_t wanted_error, int limit) {
    search.q = static_cast<int>(std::min<int64_t>(search.q * wanted_error / error, limit));
  };

  if ((error > most && bits <= bounds.overshoot_limit) ||
      (error > least && bits <= bounds.undershoot_limit)) {
    search.rule_out_q_and_above();
    move_q_towards(most, (search.high + search.low) / 2);
  } else if (error < least && bits >= bounds.undershoot_limit) {
    search.rule_out_q_and_below();
    move_q_towards(least, (search.high + search.low + 1) / 2);
  }
}

namespace {

// A frame that reaches the maximum size may be recoded at whatever level the loop runs.
bool may_be_recoded(const EncoderInstance& cpi) {
  return cpi.rc.coded_frame_bits >= cpi.rc.max_frame_bits ||
         cpi.sf.recode_level == kRecodeAllFrames ||
         (cpi.sf.recode_level == kRecodeBoostedFrames && frame_is_boosted(cpi));
}

// The frame is far too large although its q index can rise no further.
bool needs_smaller_size(const EncoderInstance& cpi, int q) {
  // The selector must still be 0, and switch_size makes it 1, so a frame cannot be sent back for
  // this twice. With a target of 40000 bits and an average of 30000, the size must exceed 80000.
  const RateControlState& rc = cpi.rc;
  return frame_is_boosted(cpi) && runs_own_resizing(cpi.config) && rc.size_selector == 0 &&
         q >= rc.level_max_qindex[planned_rate_level(cpi)] &&
         rc.coded_frame_bits > int64_t{2} * std::max(rc.frame_target_bits, rc.avg_frame_bits);
}

bool misses_budget(const EncoderInstance& cpi, const FrameSizeBounds& bounds,
                   const QSearch& search) {
  const int bits = cpi.rc.coded_frame_bits;
  // A miss counts only while q has room to move. Upwards, that may reach past `top`, because
  // raise_q can widen `high`.
  if (bits > bounds.overshoot_limit && search.q < std::max(search.high, search.top)) return true;
  if (bits < bounds.undershoot_limit && search.q > search.bottom) return true;
  // Constrained quality also recodes a frame below seven eighths of its target, such as under
  // 70000 bits for 80000, while q is above the configured level.
  return cpi.config.rc_mode == VEK_CQ && search.q > cpi.config.cq_qindex &&
         bits < (int64_t{7} * cpi.rc.frame_target_bits >> 3);
}

// Each call corrects the model again before asking it, which is why the retry loops may get a
// different answer for the same target.
int ask_corrected_model(EncoderInstance& cpi, int best, int worst) {
  zq5_rc_update_rate_correction_factors(cpi);
  return zq5_rc_regulate_q(cpi, cpi.rc.frame_target_bits, best, worst);
}

// These two trust the rate model at first, and bisect once it has missed both ways or too often.

void raise_q(EncoderInstance& cpi, QSearch& search) {
  // Past the maximum size, the bracket opens up to the worst q index of all, even above `top`.
  if (cpi.rc.coded_frame_bits >= cpi.rc.max_frame_bits) search.high = cpi.rc.worst_qindex;
  search.rule_out_q_and_below();

  if (search.undershoot_seen || search.recodes > 1) {
    zq5_rc_update_rate_correction_factors(cpi);
    // Rounds up where lower_q rounds down: a bracket of 101 to 140 gives 121 here.
    search.q = (search.high + search.low + 1) / 2;
  } else {
    const int worst = std::max(search.high, search.top);
    search.q = ask_corrected_model(cpi, search.bottom, worst);
    // An answer below `low` is already ruled out. If the retries run out, clamp_q in judge_attempt
    // deals with what remains.
    for (int retry = 0; search.q < search.low && retry < kModelRetries; ++retry) {
      search.q = ask_corrected_model(cpi, search.bottom, worst);
    }
  }
  search.overshoot_seen = true;
}

void lower_q(EncoderInstance& cpi, QSearch& search) {
  search.rule_out_q_and_above();

  if (search.overshoot_seen || search.recodes > 1) {
    zq5_rc_update_rate_correction_factors(cpi);
    search.q = (search.high + search.low) / 2;
  } else {
    search.q = ask_corrected_model(cpi, search.bottom, search.top);
    // Lets the model's answer stand below the old lower end, which would otherwise clamp it.
    if (cpi.config.rc_mode == VEK_CQ) search.low = std::min(search.low, search.q);
    for (int retry = 0; search.q > search.high && retry < kModelRetries; ++retry) {
      search.q = ask_corrected_model(cpi, search.bottom, search.top);
    }
  }
  search.undershoot_seen = true;
}

}  // namespace

RecodeVerdict judge_attempt(EncoderInstance& cpi, const FrameSizeBounds& bounds, QSearch& search) {
  const RateControlState& rc = cpi.rc;
  const bool within_max = rc.coded_frame_bits < rc.max_frame_bits;
  const int tried_q = search.q;

  // A forced key frame within the maximum size is judged by its error against the ambient error,
  // not by its bit budget.
  if (cpi.cm.frame_kind == FT_KEY && rc.key_forced && within_max) {
    const int64_t error = vek_get_y_sse(*cpi.source, new_frame_buffer(cpi.cm));
    match_ambient_error(cpi.ambient_error, std::max<int64_t>(error, 1), rc.coded_frame_bits, bounds,
                        search);
  } else {
    if (!may_be_recoded(cpi)) return kKeepFrame;
    if (needs_smaller_size(cpi, search.q)) return kResizeFrame;
    if (!misses_budget(cpi, bounds, search)) return kKeepFrame;
    if (rc.coded_frame_bits > rc.frame_target_bits) {
      raise_q(cpi, search);
    } else {
      lower_q(cpi, search);
    }
  }
  search.clamp_q();
  // An overlay gets no second attempt unless it reaches the maximum size.
  if (rc.source_is_altref && within_max) return kKeepFrame;
  // The same q would only repeat the attempt, so an unchanged q after clamping ends the loop.
  return search.q == tried_q ? kKeepFrame : kRecodeFrame;
}

namespace {

QSearch start_search_at_size(EncoderInstance& cpi) {
  const QuantizerPick pick = set_size_dependent_vars(cpi);
  set_motion_search_step(cpi);
  cpi.resize.pending = kResizeNone;
  prepare_inputs(cpi);
  return {
      .q = pick.q, .bottom = pick.bottom, .top = pick.top, .low = pick.bottom, .high = pick.top};
}

void switch_size(EncoderInstance& cpi) {
  // The request stays pending through set_frame_size, and start_search_at_size clears it.
  cpi.resize.pending = kResizeDown;
  cpi.rc.size_selector = cpi.rc.next_size_selector = 1 - cpi.rc.size_selector;
}

void encode_with_recode_loop(EncoderInstance& cpi, OutputBuffer& scratch) {
  set_frame_size(cpi);
  QSearch search = start_search_at_size(cpi);
  FrameSizeBounds bounds = zq5_rc_compute_frame_size_bounds(cpi, cpi.rc.frame_target_bits);
  setup_frame(cpi);

  for (;;) {
    zq5_set_quantizer(cpi.cm, search.q);
    suspend_active_map(cpi);
    set_up_content_aq(cpi);
    apply_active_map(cpi);
    code_blocks(cpi);
    // Constant quality keeps its q whatever the size, so one attempt is enough.
    if (cpi.config.rc_mode == VEK_Q) return;

    // Without a trial, the verdict goes by the size of the previous frame.
    if (cpi.sf.recode_level >= kRecodeBoostedFrames) {
      cpi.rc.coded_frame_bits = trial_pack_bits(cpi, scratch);
      if (bounds.overshoot_limit == 0) bounds.overshoot_limit = 1;
    }
    const RecodeVerdict verdict = judge_attempt(cpi, bounds, search);
    if (verdict == kKeepFrame) return;

    if (verdict == kResizeFrame) switch_size(cpi);
    set_frame_size(cpi);  // It also corrects the target anew.
    if (verdict == kResizeFrame) {
      // A new size discards the old bracket, its flags and its recode count.
      search = start_search_at_size(cpi);
    } else {
      // The count reaches 2 by the third attempt at a size, from which point raise_q and lower_q
      // bisect.
      ++search.recodes;
    }
  }
}

}  // namespace

void encode_frame_blocks(EncoderInstance& cpi, OutputBuffer& scratch) {
  set_size_independent_vars(cpi);
  if (cpi.sf.recode_level == kRecodeNever) {
    encode_without_recode_loop(cpi);
  } else {
    encode_with_recode_loop(cpi, scratch);
  }
}

}  // namespace vek
