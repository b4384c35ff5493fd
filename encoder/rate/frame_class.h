// The questions about the current frame that rate control and the frame driver keep asking.
#pragma once

#include "encoder/encoder_instance.h"

namespace vek {

inline bool is_key_frame(const EncoderInstance& cpi) { return cpi.cm.frame_kind == FT_KEY; }

// The stream starts here, or the caller wants a key frame.
inline bool key_frame_demanded(const EncoderInstance& cpi) {
  return cpi.cm.frame_counter == 0 || (cpi.frame_flags & kFrameIsKey);
}

inline bool refreshes_golden_or_altref(const EncoderInstance& cpi) {
  return cpi.refresh.golden || cpi.refresh.altref;
}

// The frame gives the golden or the alt-ref slot a new picture, and so earns extra bits.
inline bool earns_boost(const EncoderInstance& cpi) {
  return refreshes_golden_or_altref(cpi) && !cpi.rc.source_is_altref;
}

// Neither a long-lived reference nor the overlay of one.
inline bool is_ordinary_update(const EncoderInstance& cpi) {
  return !refreshes_golden_or_altref(cpi) && !cpi.rc.source_is_altref;
}

inline bool cyclic_refresh_in_use(const EncoderInstance& cpi) {
  return cpi.config.aq_mode == AQ_CYCLIC_REFRESH && cpi.cm.seg.enabled;
}

// Until an inter frame has been coded, the key frame stands in.
inline int recent_average_qindex(const EncoderInstance& cpi) {
  return cpi.rc.avg_qindex[cpi.cm.frame_counter > 1 ? FT_INTER : FT_KEY];
}

// These two are for the last pass.

inline FrameUpdateType planned_update(const EncoderInstance& cpi) {
  const GoldenGroupPlan& plan = cpi.twopass.golden_group;
  return plan.update_type[plan.index];
}

inline RateFactorLevel planned_rate_level(const EncoderInstance& cpi) {
  const GoldenGroupPlan& plan = cpi.twopass.golden_group;
  return plan.rate_level[plan.index];
}

}  // namespace vek
