#include "encoder/frame_segments.h"

#include <algorithm>
#include <span>

#include "encoder/bitstream/segment_map.h"
#include "encoder/macroblock_graph.h"
#include "encoder/rate/rate_model.h"

namespace vek {

namespace {

constexpr uint8_t kActiveSegment = 0;

std::span<uint8_t> units_of(const CommonState& cm, uint8_t* map) {
  return {map, static_cast<size_t>(cm.mi_rows) * cm.mi_cols};
}

void mark_inactive_blocks(EncoderInstance& cpi) {
  const std::span<uint8_t> segments = units_of(cpi.cm, cpi.segmentation_map);
  for (size_t i = 0; i < segments.size(); ++i) {
    if (cpi.active_map.map[i] == kInactiveSegment) segments[i] = kInactiveSegment;
  }
  SegmentationParams& seg = cpi.cm.seg;
  zq5_enable_segmentation(seg);
  zq5_enable_segfeature(seg, kInactiveSegment, SEGF_SKIP);
  set_segment_feature(seg, kInactiveSegment, SEGF_ALT_LF, -kMaxFilterLevel);
}

// A frame that would inherit the last frame's segments keeps them for its active blocks, adaptive
// quantization's among them, instead of what the working map was last left holding.
void start_from_inherited_segments(EncoderInstance& cpi) {
  const CommonState& cm = cpi.cm;
  std::ranges::replace_copy(units_of(cm, cm.last_frame_seg_map), cpi.segmentation_map,
                            kInactiveSegment, kActiveSegment);
}

bool inactive_segment_in_force(const SegmentationParams& seg) {
  return segfeature_active(seg, kInactiveSegment, SEGF_SKIP);
}

void retire_inactive_segment(SegmentationParams& seg) {
  zq5_disable_segfeature(seg, kInactiveSegment, SEGF_SKIP);
  zq5_disable_segfeature(seg, kInactiveSegment, SEGF_ALT_LF);
  if (seg.enabled) seg.update_map = seg.update_data = true;
}

// ---- Static segments ----

void clear_segments(EncoderInstance& cpi) {
  std::ranges::fill(units_of(cpi.cm, cpi.segmentation_map), 0);
  zq5_reset_segment_features(cpi.cm);
}

// Codes the static segment at `q_ratio` times the average quantizer, `extra` q indices further.
void requantize_static_segment(EncoderInstance& cpi, double q_ratio, int extra) {
  constexpr int kFilterLevelDelta = -2;
  SegmentationParams& seg = cpi.cm.seg;
  const double q = cpi.rc.avg_q;
  set_segment_feature(seg, kStaticSegment, SEGF_ALT_Q,
                      zq5_compute_qdelta(cpi.rc, q, q * q_ratio) + extra);
  set_segment_feature(seg, kStaticSegment, SEGF_ALT_LF, kFilterLevelDelta);
  seg.absolute_delta = false;
  seg.update_data = true;
}

void copy_segment_from_altref(SegmentationParams& seg, int segment, bool skip) {
  set_segment_feature(seg, segment, SEGF_REF_FRAME, RF_ALTREF);
  if (skip) zq5_enable_segfeature(seg, segment, SEGF_SKIP);
  seg.update_data = true;
}

// The alt-ref has spent extra bits on the static segment, and the rest of its group lives off them.
void use_static_segments(EncoderInstance& cpi) {
  SegmentationParams& seg = cpi.cm.seg;
  const bool coarse = cpi.rc.avg_q > 48.0;

  if (cpi.rc.frames_since_golden == 0) {
    if (!cpi.rc.altref_active) return clear_segments(cpi);
    seg.update_map = false;
    requantize_static_segment(cpi, 1.125, 2);
    if (coarse || cpi.static_mb_percent == 100) copy_segment_from_altref(seg, kStaticSegment, true);
  } else if (cpi.rc.source_is_altref) {
    copy_segment_from_altref(seg, kMovingSegment, coarse);
    copy_segment_from_altref(seg, kStaticSegment, coarse);
  } else {
    seg.update_map = seg.update_data = false;
  }
}

}  // namespace

void suspend_active_map(EncoderInstance& cpi) {
  if (!cpi.active_map.enabled && !cpi.active_map.update) return;
  std::ranges::replace(units_of(cpi.cm, cpi.segmentation_map), kInactiveSegment, kActiveSegment);
}

void apply_active_map(EncoderInstance& cpi) {
  ActiveMap& active_map = cpi.active_map;
  active_map.held = false;
  if (frame_is_intra(cpi.cm)) {
    active_map.enabled = false;
    active_map.update = true;
  }
  // The inactive blocks go out again whenever the frame would not inherit them: adaptive
  // quantization has switched segmentation off or sends segments of its own, or a decoder may
  // have to do without the last frame.
  const SegmentationParams& seg = cpi.cm.seg;
  const bool inherits_map = seg.enabled && !seg.update_map && !frame_is_past_independent(cpi.cm);
  if (!active_map.update && !(active_map.enabled && !inherits_map)) return;
  active_map.update = false;
  // Switching off a map that has no inactive segment in force changes nothing.
  if (!active_map.enabled && !inactive_segment_in_force(seg)) return;

  if (inherits_map) start_from_inherited_segments(cpi);
  if (active_map.enabled) {
    mark_inactive_blocks(cpi);
  } else {
    retire_inactive_segment(cpi.cm.seg);
  }
}

void end_active_map_off_its_grid(EncoderInstance& cpi) {
  ActiveMap& active_map = cpi.active_map;
  if (!active_map.enabled) return;
  if (cpi.cm.width == active_map.width && cpi.cm.height == active_map.height) return;
  active_map.enabled = false;
  active_map.update = true;
}

void resume_active_map(EncoderInstance& cpi, bool was_enabled) {
  ActiveMap& active_map = cpi.active_map;
  active_map.held = false;
  if (!was_enabled) return;
  active_map.enabled = true;
  active_map.update = true;
  end_active_map_off_its_grid(cpi);
  active_map.held = !active_map.enabled;
}

void set_up_static_segments(EncoderInstance& cpi) {
  const bool key = cpi.cm.frame_kind == FT_KEY;
  if (!key && !cpi.refresh.altref) {
    if (cpi.cm.seg.enabled) use_static_segments(cpi);
    return;
  }

  clear_segments(cpi);
  cpi.static_mb_percent = 0;
  if (key) return;
  zq5_update_mbgraph_stats(cpi);
  if (cpi.cm.seg.enabled) requantize_static_segment(cpi, 0.875, -2);
}

// The encoder has no other use for cm.current_frame_seg_map, so that holds the saved map.

void save_last_segment_map(CommonState& cm) {
  if (cm.seg.enabled && cm.seg.update_map) {
    uint8_t* segment = cm.last_frame_seg_map;
    for (int row = 0; row < cm.mi_rows; ++row) {
      BlockModeInfo* const* blocks = cm.mi_grid_visible + row * cm.mi_stride;
      for (int col = 0; col < cm.mi_cols; ++col) *segment++ = blocks[col]->segment;
    }
  }
  std::ranges::copy(units_of(cm, cm.last_frame_seg_map), cm.current_frame_seg_map);
}

void restore_last_segment_map(CommonState& cm) {
  if (cm.width == cm.last_width && cm.height == cm.last_height && !frame_is_past_independent(cm)) {
    std::ranges::copy(units_of(cm, cm.current_frame_seg_map), cm.last_frame_seg_map);
  } else {
    std::ranges::fill(units_of(cm, cm.last_frame_seg_map), 0);
  }
}

}  // namespace vek
