/*
 * Carries one frame through preparation, block coding, loop filtering and packing, then updates
 * the state that the next frame starts from. Preparation merges the caller's pending requests with
 * the settings for resilience and intra frames, after which a one-pass CBR frame may still be
 * dropped. The steps share the common state and depend on their order: the filter level is settled
 * before the packer runs, and the segment map, reference slots and probabilities are saved before
 * the closing step clears the update flags and swaps the mode info.
 */
#include "encoder/frame_encode.h"

#include <climits>
#include <numeric>
#include <utility>

#include "codec_api/vek_mem.h"
#include "encoder/bitstream/segment_map.h"
#include "encoder/filter_level.h"
#include "encoder/frame_segments.h"
#include "encoder/rate/frame_class.h"
#include "encoder/recode_loop.h"
#include "encoder/references.h"
#include "runtime/psnr.h"

namespace vek {

namespace {

// ---- Before the blocks ----

void apply_external_requests(EncoderInstance& cpi) {
  ExternalRequests& requests = cpi.requests;
  // Each request serves one frame: the exchange clears its pending flag as it is read, even if the
  // frame is dropped later.
  if (std::exchange(requests.frame_context_pending, false)) {
    cpi.cm.context_refresh = requests.refresh_frame_context ? kRefreshBackward : kRefreshForward;
  }
  if (std::exchange(requests.refresh_pending, false)) cpi.refresh = requests.refresh;
}

// An inner alt-ref still has the main one ahead of it.
bool altref_lies_ahead(const EncoderInstance& cpi) {
  const bool is_inner_altref =
      cpi.multi_altref_allowed && planned_rate_level(cpi) == RFL_GF_ARF_LOW;
  return cpi.rc.altref_active && (!cpi.refresh.altref || is_inner_altref);
}

// A bit for each filter that the last frame never chose, and the other references hardly ever.
int unpopular_filter_mask(const EncoderInstance& cpi) {
  constexpr int kRareOneIn = 50;
  const auto& uses = cpi.interp_filter_uses;
  const auto total = [&uses](RefFrame ref) {
    return std::accumulate(uses[ref], uses[ref] + kSwitchableFilters, int64_t{0});
  };
  const auto is_rare = [&](RefFrame ref, int filter) {
    // A reference without any counts is rare for each filter. With a total of 1000, 19 uses are
    // rare (950 < 1000) but 20 are not.
    return total(ref) == 0 || int64_t{kRareOneIn} * uses[ref][filter] < total(ref);
  };
  // A mask of 0 rules out no filter. Without counts for the last frame, every filter would look
  // unused.
  if (cpi.cm.last_frame_kind == FT_KEY || cpi.refresh.altref || total(RF_LAST) == 0) return 0;

  int mask = 0;
  for (int filter = 0; filter < kSwitchableFilters; ++filter) {
    if (uses[RF_LAST][filter] == 0 && is_rare(RF_GOLDEN, filter) && is_rare(RF_ALTREF, filter)) {
      mask |= 1 << filter;
    }
  }
  return mask;
}

// Must follow set_resilience, since the context reset of an intra-only frame depends on
// error_resilient.
void prepare_intra_frame(EncoderInstance& cpi) {
  CommonState& cm = cpi.cm;
  zq5_reset_segment_features(cm);
  cpi.rc.altref_active = false;
  if (!cm.error_resilient && cm.intra_only_frame) cm.context_reset = FCR_CURRENT;
}

// The caller may switch resilience on or off between any two frames. Resilient frames depend on
// no earlier one but through their references, and a frame marked droppable is the reference of
// none, so the frame after it stays resilient even once the caller has switched resilience off.
void set_resilience(EncoderInstance& cpi) {
  CommonState& cm = cpi.cm;
  const bool after_droppable = cm.frame_kind != FT_KEY && cpi.droppable;
  cm.error_resilient = cpi.config.resilient_mode || after_droppable;
  if (!cm.error_resilient) return;
  // Overrides the context refresh that the caller may have requested, so this has to run after
  // apply_external_requests.
  cm.context_reset = FCR_NONE;
  cm.context_refresh = kRefreshForward;
}

void prepare_frame(EncoderInstance& cpi) {
  apply_external_requests(cpi);
  vek_reset_mmx_state();
  // Reads cpi.refresh, which the caller's request may just have replaced.
  cpi.cm.ref_sign_bias[RF_ALTREF] = altref_lies_ahead(cpi);
  cpi.cm.lf.deltas_update = false;
  if (cpi.config.pass == VEK_RC_LAST_PASS && cpi.sf.adaptive_interp_filter_search) {
    cpi.sf.interp_filter_search_mask = unpopular_filter_mask(cpi);
  }
  set_resilience(cpi);
  if (frame_is_intra(cpi.cm)) prepare_intra_frame(cpi);
}

int next_frame_id(const EncoderInstance& cpi) {
  const uint8_t* luma = cpi.source->planes[VEK_PLANE_Y];
  // Takes the first two luma bytes, low byte first: 0x34 and 0x12 give 0x1234. The modulo below
  // then wraps either kind of identifier to the bits that the sequence header allows.
  const int id = cpi.cm.current_frame_id == kFrameIdFromPicture ? luma[0] | luma[1] << 8
                                                                : cpi.cm.current_frame_id + 1;
  return id % (1 << kSequenceHeader.frame_id_bits());
}

// ---- The reconstruction ----

void describe_frame_to_show(CommonState& cm) {
  Yv12Buffer& frame = new_frame_buffer(cm);
  frame.bit_depth = cm.bit_depth;
  frame.color_space = cm.color_space;
  frame.color_range = cm.color_range;
  frame.render_width = cm.render_width;
  frame.render_height = cm.render_height;
  cm.frame_to_show = &frame;
}

void filter_frame_to_show(EncoderInstance& cpi) {
  CommonState& cm = cpi.cm;
  if (is_lossless_requested(cpi.config)) {
    cm.lf.level = 0;
  } else {
    const uint64_t started = now_us();
    zq5_pick_filter_level(*cpi.source, cpi, cpi.sf.filter_level_pick);
    cpi.filter_pick_time_us += now_us() - started;
  }
  apply_loop_filter(cpi, cm.lf.level, false, false);
  // The borders replicate edge samples, so they are filled only once the loop filter has finished
  // changing those.
  vek_extend_frame_inner_borders_c(*cm.frame_to_show);
}

// ---- After packing ----

void record_frame_ids(CommonState& cm) {
  for (int slot = 0; slot < kRefSlots; ++slot) {
    if (cm.refresh_mask >> slot & 1) cm.ref_frame_id[slot] = cm.current_frame_id;
  }
}

// The encoder counts every token; adaptation wants them in the decoder's four classes.
void merge_token_counts(EncoderInstance& cpi) {
  for (int size = 0; size < kSquareTxSizes; ++size) {
    for_each_coef_context([&](int type, int ref, int band, int context) {
      const unsigned* tokens = cpi.td.rd_counts.coef_counts[size][type][ref][band][context];
      uint32_t* classes = cpi.cm.counts.coef[size][type][ref][band][context];
      classes[kCountZero] = tokens[TOK_ZERO];
      classes[kCountOne] = tokens[TOK_ONE];
      // The sum stops short of TOK_EOB, which has a class of its own.
      classes[kCountTwoOrMore] = std::accumulate(tokens + TOK_TWO, tokens + TOK_EOB, 0u);
      classes[kCountEob] = tokens[TOK_EOB];
    });
  }
}

void save_probabilities(EncoderInstance& cpi) {
  CommonState& cm = cpi.cm;
  // A resilient frame leaves the stored contexts untouched. Otherwise the current probabilities
  // are stored, adapted to the frame's counts first if the refresh is backward.
  if (cm.error_resilient) return;
  if (cm.context_refresh == kRefreshBackward) {
    merge_token_counts(cpi);
    zq5_adapt_frame_probs(cm);
  }
  cm.frame_contexts[cm.frame_context_index] = *cm.fc;
}

// There is no point in searching the same picture twice.
int distinct_references(const EncoderInstance& cpi) {
  const Yv12Buffer* last = reference_picture(cpi, RF_LAST);
  const Yv12Buffer* golden = reference_picture(cpi, RF_GOLDEN);
  const Yv12Buffer* altref = reference_picture(cpi, RF_ALTREF);
  int flags = REFF_LAST;
  // Compares buffers, not contents. If golden and alt-ref share a picture other than last's,
  // golden gives way and the result is last and alt-ref; if all three coincide, only last remains.
  if (golden != last && golden != altref && cpi.rc.frames_to_golden_update != INT_MAX) {
    flags |= REFF_GOLDEN;
  }
  if (altref != last) flags |= REFF_ALTREF;
  return flags;
}

unsigned coded_frame_flags(const EncoderInstance& cpi) {
  return (cpi.cm.frame_kind == FT_KEY ? kFrameIsKey : 0) |
         (cpi.refresh.golden ? kFrameIsGolden : 0) | (cpi.refresh.altref ? kFrameIsAltref : 0);
}

void swap_mode_info(CommonState& cm) {
  std::swap(cm.mi_array, cm.prev_mi_array);
  std::swap(cm.mi_grid_base, cm.prev_mi_grid_base);
  // The visible part starts one row and one column into the arrays, at 11 for a stride of 10.
  // These pointers lead into the swapped arrays, so they must be derived anew.
  const int origin = cm.mi_stride + 1;
  cm.mi_visible = cm.mi_array + origin;
  cm.prev_mi_visible = cm.prev_mi_array + origin;
  cm.mi_grid_visible = cm.mi_grid_base + origin;
  cm.prev_mi_grid_visible = cm.prev_mi_grid_base + origin;
}

void close_frame(CommonState& cm) {
  cm.seg.update_map = false;
  cm.seg.update_data = false;
  cm.lf.deltas_update = false;
  cm.last_width = cm.width;
  cm.last_height = cm.height;
  cm.last_intra_only_frame = cm.intra_only_frame;
  if (!cm.show_existing_frame) cm.last_frame_shown = cm.frame_shown;
  // A hidden frame does not swap, so the previous mode info remains that of the last shown frame.
  if (cm.frame_shown) {
    swap_mode_info(cm);
    ++cm.frame_counter;
  }
}

}  // namespace

size_t encode_frame_to_data_rate(EncoderInstance& cpi, OutputBuffer& output) {
  CommonState& cm = cpi.cm;
  prepare_frame(cpi);

  if (is_one_pass_cbr(cpi.config) && cm.frame_kind != FT_KEY && zq5_rc_drop_frame(cpi)) {
    zq5_rc_postencode_update_drop_frame(cpi);
    // A dropped frame never reaches close_frame, so it is counted here. It uses up no frame
    // identifier and leaves the reference slots alone.
    ++cm.frame_counter;
    return 0;
  }

  cm.current_frame_id = next_frame_id(cpi);
  encode_frame_blocks(cpi, output);
  // On the last frame before a forced key frame, measures the luma error of the reconstruction
  // while it is still unfiltered.
  if (cpi.rc.next_key_forced && cpi.rc.frames_to_key == 1) {
    cpi.ambient_error = vek_get_y_sse(*cpi.source, new_frame_buffer(cm));
  }
  // Holds even if the caller's request excluded the last reference from the refresh.
  if (cm.frame_kind == FT_KEY) cpi.refresh.last = true;
  describe_frame_to_show(cm);
  filter_frame_to_show(cpi);
  const size_t size = zq5_pack_bitstream(cpi, output);

  record_frame_ids(cm);
  // Has to precede close_frame, as it reads the segments through mi_grid_visible and only when
  // update_map is still set.
  save_last_segment_map(cm);
  release_scaled_references(cpi);
  zq5_update_reference_frames(cpi);
  save_probabilities(cpi);

  cpi.frame_flags = coded_frame_flags(cpi);
  // Comes after the reference update, so that it compares the pictures the next frame will find.
  cpi.reference_flags = distinct_references(cpi);
  cm.last_frame_kind = cm.frame_kind;
  zq5_rc_postencode_update(cpi, size);
  close_frame(cm);
  return size;
}

}  // namespace vek
