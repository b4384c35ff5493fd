// When rate control gives up resolution rather than quality, and which sizes it then uses.
#include <algorithm>

#include "encoder/encoder_instance.h"
#include "encoder/rate/cyclic_refresh.h"
#include "encoder/rate/frame_class.h"
#include "encoder/rate/rate_control.h"
#include "encoder/rate/rate_model.h"
#include "encoder/rate/saturating.h"

namespace vek {

namespace {

// In seconds: the time that a key frame is given to settle, and the time between two decisions.
constexpr double kSettlingTime = 2;
constexpr double kWindowTime = 5;

constexpr int kStarvedBufferPct = 30;  // Of the optimal level.
constexpr int kRelaxedQIndexPct = 40;  // Of the worst q index.

// Halving both dimensions.
constexpr int kAreaRatio = 4;
constexpr int kResizedScaleDen = 2;

// A window counts as starved when more than 1/kStarvedFrameShare of its frames ran the buffer low.
constexpr int kStarvedFrameShare = 4;

// After a resize whose first q index comes out above kHighQIndexAfterDownPct of the worst one
// (down) or kHighQIndexAfterUpPct of the last one (up), the model's factor is scaled by these.
constexpr int kHighQIndexAfterDownPct = 90;
constexpr double kFactorAfterDown = 0.85;
constexpr int kHighQIndexAfterUpPct = 130;
constexpr double kFactorAfterUp = 0.9;

// The reduced size of two-pass resizing, as a fraction of the full one.
constexpr int kReducedSizeNum = 16;
constexpr int kReducedSizeDen = 24;

// Adds the last frame to the window, and decides once the window is full.
ResizeAction observe_frame(EncoderInstance& cpi) {
  const RateControlState& rc = cpi.rc;
  DynamicResizeState& resize = cpi.resize;
  resize.qindex_sum += cpi.cm.base_qindex;
  resize.underflow_count += rc.buffer_level < percent_of(rc.optimal_buffer_bits, kStarvedBufferPct);
  if (++resize.frame_count < truncate_to<int>(kWindowTime * cpi.frame_rate)) return kResizeNone;

  const bool starved = resize.underflow_count > resize.frame_count / kStarvedFrameShare;
  const bool relaxed =
      resize.qindex_sum / resize.frame_count < percent_of(rc.worst_qindex, kRelaxedQIndexPct);
  resize.qindex_sum = resize.underflow_count = resize.frame_count = 0;
  if (resize.reduced) return relaxed ? kResizeUp : kResizeNone;
  return starved ? kResizeDown : kResizeNone;
}

// Gives the new size a buffer at its optimal level, and keeps q from jumping on its first frame.
void restart_at_new_size(EncoderInstance& cpi, ResizeAction action) {
  RateControlState& rc = cpi.rc;
  rc.buffer_level = rc.bits_off_target = rc.optimal_buffer_bits;
  rc.frame_target_bits = calc_pframe_target_size_one_pass_cbr(cpi);
  if (cyclic_refresh_in_use(cpi)) zq5_cyclic_refresh_reset_resize(cpi);

  // The model still counts the macroblocks of the old size, so the target is scaled in their place.
  const int target = action == kResizeDown ? saturate32(int64_t{rc.frame_target_bits} * kAreaRatio)
                                           : rc.frame_target_bits / kAreaRatio;
  const int qindex =
      zq5_rc_regulate_q(cpi, target, rc.best_qindex, zq5_rc_one_pass_cbr_worst_qindex(cpi));
  double& factor = rc.correction_factors[RFL_INTER_NORMAL];
  if (action == kResizeDown && qindex > percent_of(rc.worst_qindex, kHighQIndexAfterDownPct)) {
    factor *= kFactorAfterDown;
  }
  if (action == kResizeUp && qindex > percent_of(cpi.cm.base_qindex, kHighQIndexAfterUpPct)) {
    factor *= kFactorAfterUp;
  }
}

}  // namespace

ResizeAction zq5_resize_one_pass_cbr(EncoderInstance& cpi) {
  DynamicResizeState& resize = cpi.resize;
  resize.scale_num = resize.scale_den = 1;
  if (is_key_frame(cpi)) {
    resize.qindex_sum = resize.frame_count = 0;
    return kResizeNone;
  }
  if (cpi.rc.frames_since_key <= kSettlingTime * cpi.frame_rate) return kResizeNone;

  const ResizeAction action = observe_frame(cpi);
  if (action != kResizeNone) {
    resize.reduced = action == kResizeDown;
    resize.scale_den = kResizedScaleDen;
    restart_at_new_size(cpi, action);
  }
  return action;
}

void zq5_init_subsampling(EncoderInstance& cpi) {
  RateControlState& rc = cpi.rc;
  const FrameSize reduced = zq5_reduced_coded_size({cpi.cm.width, cpi.cm.height});
  rc.scaled_width[0] = cpi.cm.width;
  rc.scaled_height[0] = cpi.cm.height;
  rc.scaled_width[1] = reduced.width;
  rc.scaled_height[1] = reduced.height;
  zq5_limit_resize_qindex(cpi);
}

void zq5_limit_resize_qindex(EncoderInstance& cpi) {
  RateControlState& rc = cpi.rc;
  for (int level = 0; level < kRateFactorLevels; ++level) {
    const int delta = zq5_frame_type_qdelta(cpi, RateFactorLevel(level), rc.worst_qindex);
    rc.level_max_qindex[level] = std::max(rc.worst_qindex + delta, rc.best_qindex);
  }
}

FrameSize zq5_calculate_coded_size(const EncoderInstance& cpi) {
  const RateControlState& rc = cpi.rc;
  return {rc.scaled_width[rc.size_selector], rc.scaled_height[rc.size_selector]};
}

FrameSize zq5_reduced_coded_size(FrameSize full) {
  return {full.width * kReducedSizeNum / kReducedSizeDen,
          full.height * kReducedSizeNum / kReducedSizeDen};
}

}  // namespace vek
