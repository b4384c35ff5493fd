#include "encoder/frame_size.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "encoder/frame_segments.h"
#include "encoder/rate/rate_control.h"
#include "encoder/references.h"

namespace vek {

namespace {

struct Fraction {
  int numerator;
  int denominator;

  // Rounding up keeps a halved frame within the range that its references can be scaled to.
  int of(int length) const { return (numerator * length + denominator - 1) / denominator; }
};

// By vek_scale_mode.
constexpr Fraction kScaleModeFractions[] = {{1, 1}, {4, 5}, {3, 5}, {1, 2}};
static_assert(std::size(kScaleModeFractions) == kScaleModes);

int macroblocks_along(int pixels) { return (pixels_to_mi(pixels) + 1) >> 1; }

FrameSize scaled_by_mode(const EncoderConfig& config, const ScaleMode& mode) {
  return {kScaleModeFractions[mode.horizontal].of(config.width),
          kScaleModeFractions[mode.vertical].of(config.height)};
}

void scale_to_mode(EncoderInstance& cpi, const ScaleMode& mode) {
  // The first pass measures the pictures at the size of the source, which it does not scale.
  if (cpi.config.pass == VEK_RC_FIRST_PASS) return;
  const FrameSize size = scaled_by_mode(cpi.config, mode);
  cpi.cm.width = size.width;
  cpi.cm.height = size.height;
  update_frame_size(cpi);
}

// The size that the caller has the frames coded at, from which the encoder's own resizing starts
// and to which it returns: the source's, or a fraction of it under a scale mode.
FrameSize callers_coded_size(const EncoderInstance& cpi) {
  if (cpi.scale_mode.set) return scaled_by_mode(cpi.config, cpi.scale_mode);
  return {cpi.config.width, cpi.config.height};
}

int limit_to_initial(int length, int initial, const char* dimension) {
  if (length <= initial) return length;
  std::printf("Warning: Desired %s too large, changed to %d\n", dimension, initial);
  return initial;
}

void resize_to(EncoderInstance& cpi, FrameSize size) {
  cpi.config.fixed_scaled_width = size.width;
  cpi.config.fixed_scaled_height = size.height;
  zq5_set_size_literal(cpi, size.width, size.height);
}

// A scale mode holds through the encoder's own resizing, which reduces the scaled size as it would
// the source's.
FrameSize last_pass_coded_size(const EncoderInstance& cpi) {
  if (!cpi.scale_mode.set) return zq5_calculate_coded_size(cpi);
  const FrameSize full = callers_coded_size(cpi);
  return cpi.rc.size_selector ? zq5_reduced_coded_size(full) : full;
}

// The last pass's choice of the smaller size outlives a change that lays the caller's size out
// again: the next frame takes the smaller form of the new size. Where the encoder's own resizing
// does not run there is no choice to keep, and the pass plans for the size that frames are coded
// at.
void keep_last_pass_size_choice(EncoderInstance& cpi) {
  if (cpi.config.pass != VEK_RC_LAST_PASS) return;
  RateControlState& rc = cpi.rc;
  if (!runs_own_resizing(cpi.config)) {
    rc.size_selector = rc.next_size_selector = 0;
    return;
  }
  // A pass that began without resizing has no sizes to choose from yet: it takes them from the
  // source's, as a pass that begins with it does.
  if (rc.scaled_width[0] == 0) zq5_init_subsampling(cpi);
  if (rc.size_selector != 0) cpi.resize.pending = kResizeDown;
}

void apply_last_pass_resize(EncoderInstance& cpi) {
  if (runs_own_resizing(cpi.config) && cpi.resize.pending != kResizeNone) {
    resize_to(cpi, last_pass_coded_size(cpi));
  }
}

void apply_dynamic_resize(EncoderInstance& cpi) {
  if (!runs_own_resizing(cpi.config) || cpi.resize.pending == kResizeNone) return;
  if (cpi.resize.pending == kResizeDown) {
    const Fraction scale = {cpi.resize.scale_num, cpi.resize.scale_den};
    resize_to(cpi, {scale.of(cpi.cm.width), scale.of(cpi.cm.height)});
  } else {
    resize_to(cpi, callers_coded_size(cpi));
  }
  set_motion_search_step(cpi);
}

// The sites hold buffer offsets, so they follow the stride that all frames of the coded size share.
void fit_work_buffers(EncoderInstance& cpi) {
  alloc_util_frame_buffers(cpi);
  const int stride = cpi.scaled_source.luma_stride;
  if (cpi.sf.motion_search_method == MSM_DIAMOND) {
    zq5_init_dsmotion_compensation(cpi.search_sites, stride);
  } else {
    // Also under the pattern methods: this frame's speed features may yet choose MSM_NSTEP.
    zq5_init3smotion_compensation(cpi.search_sites, stride);
  }
}

void set_up_frame_reference(EncoderInstance& cpi, RefFrame ref) {
  CommonState& cm = cpi.cm;
  FrameReference& reference = cm.frame_references[ref - RF_LAST];
  reference.pool_index = cm.slot_map[slot_of(cpi, ref)];
  reference.buf = reference_picture(cpi, ref);
  if (!reference.buf) return;

  zq5_setup_scale_factors_for_frame(reference.scale, reference.buf->luma_crop_width,
                                    reference.buf->luma_crop_height, cm.width, cm.height);
  // Scaled prediction reaches beyond the inner border.
  if (is_scaled(reference.scale)) vek_extend_frame_borders_c(*reference.buf);
  if (!is_valid_scale(reference.scale)) cpi.reference_flags &= ~ref_frame_flag(ref);
}

}  // namespace

void check_initial_size(EncoderInstance& cpi, int subsampling_x, int subsampling_y) {
  CommonState& cm = cpi.cm;
  if (cpi.initial_width && cm.subsampling_x == subsampling_x && cm.subsampling_y == subsampling_y) {
    return;
  }
  cpi.initial_width = 0;  // If an allocation fails, the next call tries again.
  cm.subsampling_x = subsampling_x;
  cm.subsampling_y = subsampling_y;
  forget_references(cpi);

  if (!cpi.lookahead) {
    cpi.lookahead = zq5_lookahead_init(cpi.config.width, cpi.config.height, subsampling_x,
                                       subsampling_y, cpi.config.lag_in_frames);
  }
  if (!cpi.lookahead) {
    vek_internal_error(cm.error, VEK_CODEC_NO_MEMORY, "Failed to allocate lag buffers");
  }
  fit_work_buffers(cpi);

  // The source's, whatever size a scale mode has given the frames.
  const int width = cpi.config.width, height = cpi.config.height;
  cpi.initial_width = width;
  cpi.initial_height = height;
  cpi.initial_mb_count = macroblocks_along(width) * macroblocks_along(height);
}

void settle_fixed_size(EncoderInstance& cpi) {
  const EncoderConfig& config = cpi.config;
  // The first pass measures the pictures at the size of the source, whose macroblocks its
  // statistics count.
  if (config.resize_mode != RESIZE_FIXED_SIZE || config.pass == VEK_RC_FIRST_PASS) return;
  // A scale mode that the caller has set gives another size, and holds.
  const CommonState& cm = cpi.cm;
  const bool at_source_size = cm.width == config.width && cm.height == config.height;
  const bool at_fixed_size =
      cm.width == config.fixed_scaled_width && cm.height == config.fixed_scaled_height;
  if (at_source_size && !at_fixed_size) {
    zq5_set_size_literal(cpi, config.fixed_scaled_width, config.fixed_scaled_height);
  }
}

void restore_coded_size(EncoderInstance& cpi) {
  if (cpi.scale_mode.set) scale_to_mode(cpi, cpi.scale_mode);
  keep_last_pass_size_choice(cpi);
  // Before the first picture, the fixed size waits for it.
  if (cpi.lookahead) settle_fixed_size(cpi);
}

void set_frame_size(EncoderInstance& cpi) {
  CommonState& cm = cpi.cm;
  if (cpi.config.pass == VEK_RC_LAST_PASS) {
    apply_last_pass_resize(cpi);
    zq5_set_target_rate(cpi);
  } else if (is_one_pass_cbr(cpi.config)) {
    apply_dynamic_resize(cpi);
  }

  lay_out_pool_frame(cm, *cm.cur_frame);
  fit_work_buffers(cpi);
  for (const RefFrame ref : kInterReferences) set_up_frame_reference(cpi, ref);
  std::ranges::fill(cpi.td.block.block_ctx.block_references, &cm.frame_references[0]);
}

void set_motion_search_step(EncoderInstance& cpi) {
  const CommonState& cm = cpi.cm;
  const int shorter_side = std::min(cm.width, cm.height);
  cpi.default_first_step = zq5_init_search_range(shorter_side);
  if (!cpi.sf.auto_first_step) return;

  if (frame_is_intra(cm)) {
    cpi.max_mv_magnitude = shorter_side;
    return;
  }
  // A hidden frame's vectors count towards the next shown frame's.
  if (cm.frame_shown) {
    cpi.default_first_step =
        zq5_init_search_range(std::min(2 * cpi.max_mv_magnitude, shorter_side));
    cpi.max_mv_magnitude = 0;
  }
}

int zq5_scale_mode_length(int length, int mode) { return kScaleModeFractions[mode].of(length); }

bool zq5_set_internal_size(EncoderInstance& cpi, int horz_mode, int vert_mode) {
  for (const int mode : {horz_mode, vert_mode}) {
    if (mode < 0 || mode >= std::ssize(kScaleModeFractions)) return false;
  }
  // The mode in force again, the normal one when none is set, leaves the size that the encoder's
  // own resizing has reached.
  const ScaleMode& in_force = cpi.scale_mode;
  if (in_force.horizontal == horz_mode && in_force.vertical == vert_mode) return true;
  cpi.scale_mode = {.set = true, .horizontal = horz_mode, .vertical = vert_mode};
  // One-pass resizing starts afresh from the caller's new size, as it does when g_w or g_h change:
  // kept, it would take that size for one that it has reduced, and only look at going up.
  if (cpi.config.pass == VEK_RC_ONE_PASS) cpi.resize = {};
  scale_to_mode(cpi, cpi.scale_mode);
  keep_last_pass_size_choice(cpi);
  return true;
}

void zq5_set_size_literal(EncoderInstance& cpi, int width, int height) {
  CommonState& cm = cpi.cm;
  check_initial_size(cpi, cm.subsampling_x, cm.subsampling_y);
  if (width) cm.width = limit_to_initial(width, cpi.initial_width, "width");
  if (height) cm.height = limit_to_initial(height, cpi.initial_height, "height");
  update_frame_size(cpi);
}

}  // namespace vek
