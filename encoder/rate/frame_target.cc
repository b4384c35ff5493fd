// The type and the bit target of a one-pass frame, the last pass's correction of its planned
// target, and the limits that every target passes through.
#include <algorithm>
#include <cmath>

#include "encoder/encoder_instance.h"
#include "encoder/rate/cyclic_refresh.h"
#include "encoder/rate/frame_class.h"
#include "encoder/rate/rate_control.h"
#include "encoder/rate/rate_model.h"
#include "encoder/rate/saturating.h"

namespace vek {

namespace {

// One pass cannot measure what a key or golden frame is worth.
constexpr int kOnePassBoost = 2000;

// Variable rate: sizes in ordinary frames.
constexpr int64_t kKeyFrameRatio = 25;
constexpr int64_t kBoostedFrameRatio = 10;

// By size selector.
constexpr double rate_thresh_mult[2] = {1.0, 2.0};

// The first key frame takes 1/kFirstKeyBufferShare of the starting buffer.
constexpr int64_t kFirstKeyBufferShare = 2;

// A CBR key frame's boost, in sixteenths of a mean frame: kKeyBoostPerFps per frame per second less
// kKeyBoostOffset, and at least kMinKeyBoost. It is added to the mean frame's own sixteenths.
constexpr int kSixteenthsShift = 4;
constexpr int kMinKeyBoost = 32;
constexpr int kKeyBoostPerFps = 2;
constexpr int kKeyBoostOffset = 16;
// Seconds that the buffer is given to recover from a key frame.
constexpr double kKeyRecoverySeconds = 0.5;

// A frame takes at most 1/kFastBitsShare of the bits that a large undershoot left over.
constexpr int64_t kFastBitsShare = 8;

// Inter-frame floors, as shifts of the mean frame size: of every target, and of one-pass CBR.
constexpr int kInterFloorShift = 5;
constexpr int kCbrFloorShift = 4;

// One-pass CBR moves the target by 1/kSurplusDivisor of itself per percent that the buffer is off
// its optimal level: half a percent.
constexpr int64_t kSurplusDivisor = 200;

// A percentage of 0 sets no limit. The caller gave the percentage unsigned, and the configuration
// keeps it in an int: 4294967295 % is stored as -1, and is a limit far above any frame.
int64_t limit_to_percent(int64_t target, const RateControlState& rc, int stored_percent) {
  const auto percent = static_cast<uint32_t>(stored_percent);
  return percent == 0 ? target : std::min(target, scale_saturated(rc.avg_frame_bits, percent, 100));
}

void choose_frame_type(EncoderInstance& cpi, bool key_allowed) {
  RateControlState& rc = cpi.rc;
  if (!key_allowed || !(key_frame_demanded(cpi) || rc.frames_to_key == 0)) {
    cpi.cm.frame_kind = FT_INTER;
    return;
  }
  cpi.cm.frame_kind = FT_KEY;
  rc.key_forced = cpi.cm.frame_counter != 0 && rc.frames_to_key == 0;
  rc.frames_to_key = cpi.config.kf_max_interval;
  rc.key_boost = kOnePassBoost;
  rc.altref_active = false;
}

int middle_golden_interval(const RateControlState& rc) {
  return (rc.min_golden_interval + rc.max_golden_interval) / 2;
}

void start_golden_group(EncoderInstance& cpi, int interval) {
  RateControlState& rc = cpi.rc;
  rc.golden_interval = interval;
  rc.frames_to_golden_update = std::min(interval, rc.frames_to_key);
  rc.golden_boost = kOnePassBoost;
  cpi.refresh.golden = true;
}

int vbr_target(const EncoderInstance& cpi) {
  const RateControlState& rc = cpi.rc;
  if (is_key_frame(cpi)) {
    return zq5_rc_clamp_iframe_target_size(cpi, rc.avg_frame_bits * kKeyFrameRatio);
  }
  const int64_t group_bits = int64_t{rc.avg_frame_bits} * rc.golden_interval;
  const int64_t group_shares = rc.golden_interval - 1 + kBoostedFrameRatio;
  const int64_t shares = earns_boost(cpi) ? kBoostedFrameRatio : 1;
  return zq5_rc_clamp_pframe_target_size(cpi, group_bits * shares / group_shares);
}

int cbr_key_frame_target(const EncoderInstance& cpi) {
  const RateControlState& rc = cpi.rc;
  if (cpi.cm.frame_counter == 0) {
    return zq5_rc_clamp_iframe_target_size(cpi, rc.start_buffer_bits / kFirstKeyBufferShare);
  }

  // In sixteenths of a mean frame. The buffer needs half a second to recover from a key frame.
  int64_t boost =
      std::max(kMinKeyBoost, truncate_to<int>(kKeyBoostPerFps * cpi.frame_rate - kKeyBoostOffset));
  const double recovery_frames = cpi.frame_rate * kKeyRecoverySeconds;
  if (rc.frames_since_key < recovery_frames) {
    boost = truncate_to<int>(boost * rc.frames_since_key / recovery_frames);
  }
  return zq5_rc_clamp_iframe_target_size(
      cpi, ((1 << kSixteenthsShift) + boost) * rc.avg_frame_bits >> kSixteenthsShift);
}

// The mean frame size, with the golden frame's boost taken from the rest of its group.
int64_t cbr_share_of_group(const EncoderInstance& cpi) {
  const RateControlState& rc = cpi.rc;
  const int64_t boost = cpi.config.gf_cbr_boost_pct;
  if (boost == 0) return rc.avg_frame_bits;
  const int64_t shares = cpi.refresh.golden ? kOrdinaryFrameShares + boost : kOrdinaryFrameShares;
  return scale_saturated(rc.avg_frame_bits, rc.golden_interval * shares,
                         rc.golden_interval * kOrdinaryFrameShares + boost);
}

int64_t inter_frame_floor(const RateControlState& rc) {
  return std::max(rc.avg_frame_bits >> kInterFloorShift, rc.min_frame_bits);
}

// Pays back what earlier frames missed, more readily as the end of the clip comes near, and past
// the frames that the first pass measured more readily still. Up to the end of those frames the
// correction takes at most half of the target; past it the correction may outgrow the target, so
// there it lowers the target no further than the inter-frame floor.
int64_t corrected_for_missed_bits(const EncoderInstance& cpi, int target) {
  const double frames = cpi.twopass.stats_total.count;
  const double position = frames > 0 ? std::sqrt(cpi.cm.frame_counter / frames) : 1.0;
  const int64_t max_delta = truncate_to<int>(position * (target / 2));
  const int64_t corrected = target + std::clamp(cpi.rc.vbr_bits_missed, -max_delta, max_delta);
  if (position <= 1) return corrected;
  return std::max(corrected, std::min<int64_t>(target, inter_frame_floor(cpi.rc)));
}

// Takes this frame's part of the bits that a large undershoot left over.
int64_t take_fast_bits(RateControlState& rc, int64_t target) {
  const int64_t one_frame = std::max<int64_t>(rc.avg_frame_bits, target);
  const int64_t extra = std::min(
      {rc.vbr_fast_bits, one_frame, std::max(one_frame, rc.vbr_fast_bits) / kFastBitsShare});
  rc.vbr_fast_bits -= extra;
  return extra;
}

}  // namespace

int zq5_rc_clamp_pframe_target_size(const EncoderInstance& cpi, int64_t target) {
  const RateControlState& rc = cpi.rc;
  const int64_t floor = inter_frame_floor(rc);

  // The alt-ref has already paid for the picture that an overlay shows.
  const bool overlay = cpi.refresh.golden && rc.source_is_altref;
  target = overlay ? floor : std::max(target, floor);
  target = std::min<int64_t>(target, rc.max_frame_bits);
  return saturate32(limit_to_percent(target, rc, cpi.config.max_inter_bitrate_pct));
}

int zq5_rc_clamp_iframe_target_size(const EncoderInstance& cpi, int64_t target) {
  target = limit_to_percent(target, cpi.rc, cpi.config.max_intra_bitrate_pct);
  return std::min(saturate32(target), cpi.rc.max_frame_bits);
}

bool clamped_target_follows_rate(const EncoderInstance& cpi, int64_t share, int64_t target,
                                 bool key_frame) {
  if (target == share) return true;
  const RateControlState& rc = cpi.rc;
  const EncoderConfig& config = cpi.config;
  // Past what an int holds neither the mean frame nor a target moves with the rate.
  if (target >= INT32_MAX || rc.avg_frame_bits >= INT32_MAX) return false;
  const int64_t mean = rc.avg_frame_bits;
  const int percent = key_frame ? config.max_intra_bitrate_pct : config.max_inter_bitrate_pct;
  if (percent != 0 && target == limit_to_percent(INT64_MAX, rc, percent)) return true;
  if (target == percent_of(mean, config.vbr_max_section_pct)) return true;
  return !key_frame && (target == mean >> kInterFloorShift ||
                        target == percent_of(mean, config.vbr_min_section_pct));
}

void zq5_rc_set_frame_target(EncoderInstance& cpi, int target) {
  RateControlState& rc = cpi.rc;
  if (cpi.config.resize_mode == RESIZE_ADAPTIVE) {
    target = truncate_to<int>(target * rate_thresh_mult[rc.size_selector]);
  }
  rc.frame_target_bits = target;
  rc.sb_target_bits = saturate32(scale_saturated(target, kSuperblockPixels * kSuperblockPixels,
                                                 int64_t{cpi.cm.width} * cpi.cm.height));
}

int calc_pframe_target_size_one_pass_cbr(const EncoderInstance& cpi) {
  const EncoderConfig& config = cpi.config;
  const RateControlState& rc = cpi.rc;
  int64_t target = cbr_share_of_group(cpi);

  // Half a percent of the target for each percent that the buffer is off its optimal level.
  const int64_t one_percent = rc.optimal_buffer_bits / 100 + 1;
  const int64_t surplus_pct = sub_saturated(rc.buffer_level, rc.optimal_buffer_bits) / one_percent;
  target += target *
            std::clamp<int64_t>(surplus_pct, -config.undershoot_pct, config.overshoot_pct) /
            kSurplusDivisor;

  target = limit_to_percent(target, rc, config.max_inter_bitrate_pct);
  return std::max({saturate32(target), rc.avg_frame_bits >> kCbrFloorShift, kFrameOverheadBits});
}

void zq5_rc_get_one_pass_vbr_params(EncoderInstance& cpi) {
  RateControlState& rc = cpi.rc;
  choose_frame_type(cpi, !cpi.refresh.altref);
  if (rc.frames_to_golden_update == 0) {
    start_golden_group(cpi, middle_golden_interval(rc));
    rc.golden_group_constrained = rc.frames_to_key < rc.golden_interval;
    rc.altref_pending = true;
  }
  zq5_rc_set_frame_target(cpi, vbr_target(cpi));
}

void zq5_rc_get_one_pass_cbr_params(EncoderInstance& cpi) {
  const bool cyclic_refresh = cpi.config.aq_mode == AQ_CYCLIC_REFRESH;
  choose_frame_type(cpi, true);
  if (cpi.rc.frames_to_golden_update == 0) {
    start_golden_group(cpi, cyclic_refresh ? zq5_cyclic_refresh_set_golden_update(cpi)
                                           : middle_golden_interval(cpi.rc));
  }
  if (cyclic_refresh) zq5_cyclic_refresh_update_parameters(cpi);

  zq5_rc_set_frame_target(cpi, is_key_frame(cpi) ? cbr_key_frame_target(cpi)
                                                 : calc_pframe_target_size_one_pass_cbr(cpi));
  cpi.resize.pending = runs_own_resizing(cpi.config) ? zq5_resize_one_pass_cbr(cpi) : kResizeNone;
}

void zq5_set_target_rate(EncoderInstance& cpi) {
  RateControlState& rc = cpi.rc;
  int64_t target = rc.base_target_bits;
  if (cpi.config.rc_mode == VEK_VBR || cpi.config.rc_mode == VEK_CQ) {
    target = corrected_for_missed_bits(cpi, rc.base_target_bits);
    if (!frame_is_intra(cpi.cm) && is_ordinary_update(cpi)) target += take_fast_bits(rc, target);
  }
  zq5_rc_set_frame_target(cpi, saturate32(target));
}

}  // namespace vek
