// Decides how long a golden group runs and whether it gets alt-refs, and shares out its bits.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "encoder/encoder_instance.h"
#include "encoder/rate/frame_class.h"
#include "encoder/rate/frame_stats.h"
#include "encoder/rate/group_planning.h"
#include "encoder/rate/rate_model.h"
#include "encoder/rate/saturating.h"

namespace vek {

namespace {

// In shares, of which an ordinary frame has 100.
constexpr double kGoldenFrameBoostCeiling = 96;  // From any one frame.
constexpr double kMinBoostGain = 12.5;           // For a frame to be worth adding to the group.
constexpr int kMinGoldenBoost = 240;
constexpr int kMinAltrefBoostPerFrame = 40;

constexpr double kStaticZeroMotion = 0.995;
constexpr int kStillFramesToEndGroup = 5;

// Frames with more motion than this share add to the group's incoherence.
constexpr double kMinIncoherentMotion = 0.05;
// A group ends when its incoherence exceeds (width + height) / kIncoherencePerPixel, or its outward
// motion passes kMaxOutwardAbs in magnitude or kMinOutward in sum.
constexpr int kIncoherencePerPixel = 4;
constexpr double kMaxOutwardAbs = 3.0;
constexpr double kMinOutward = -2.0;

// The minimum interval grows by one per kMinIntervalStepQ of the worst real quantizer, by at most
// kMaxMinIntervalGrowth; the maximum is kBaseMaxInterval plus one per kMaxIntervalStepQ of the last
// boosted frame's, by at most kMaxMaxIntervalGrowth.
constexpr int kMinIntervalStepQ = 200;
constexpr int kMaxMinIntervalGrowth = 2;
constexpr int kBaseMaxInterval = 12;
constexpr int kMaxIntervalStepQ = 6;
constexpr int kMaxMaxIntervalGrowth = 4;

// Inner alt-refs follow only a group longer than this.
constexpr int kMinPreviousIntervalForInnerAltrefs = 5;

// The worst q index leans against the rate error by a factor within these.
constexpr double kMinErrorLean = 0.75;
constexpr double kMaxErrorLean = 1.75;

// With inner alt-refs, each ordinary frame gives up its target >> kInnerAltrefLevyShift to them.
constexpr int kInnerAltrefLevyShift = 4;

constexpr double kPerMille = 1000;

// An alt-ref's source lies beyond the next frame to show, and so does an inner alt-ref's.
constexpr int kMinIntervalForAltref = 2;
constexpr int kMinIntervalForInnerAltref = 2 * kMinIntervalForAltref;

// What the first pass measured over the frames that share the group's bits.
struct GroupSums {
  double modified_error;
  double coded_error;
  double intra_skip;
  double inactive_rows;
};

struct MotionSums {
  double outward;
  double outward_abs;
  double incoherence;  // Grows with vectors that point every way and cancel in their mean.
};

struct IntervalLimits {
  int min;
  int max;
};

struct GoldenGroupExtent {
  int frames;
  GroupSums sums;
  double boost_score;
  double zero_motion = 1.0;
  bool ends_at_still;
  const FirstPassStats* cursor;  // Just past the last record examined.
};

void add_frame(GroupSums& sums, const EncoderInstance& cpi, const FirstPassStats& frame) {
  sums.modified_error += modified_error(cpi, frame);
  sums.coded_error += frame.coded_error;
  sums.intra_skip += frame.intra_skip_pct;
  sums.inactive_rows += frame.inactive_rows;
}

double component_incoherence(double mean, double abs_mean) {
  return std::min(std::abs(abs_mean) / guarded(std::abs(mean)), abs_mean);
}

void add_motion(MotionSums& sums, const FirstPassStats& frame) {
  sums.outward += outward_motion(frame);
  sums.outward_abs += std::abs(outward_motion(frame));
  if (frame.motion_pct > kMinIncoherentMotion) {
    sums.incoherence +=
        frame.motion_pct * (component_incoherence(frame.mv_row_mean, frame.mv_row_abs_mean) +
                            component_incoherence(frame.mv_col_mean, frame.mv_col_abs_mean));
  }
}

// The incoherence allowed grows with the frame, in whole units.
bool moved_too_far(const EncoderInstance& cpi, const MotionSums& sums) {
  const int incoherence_limit = (cpi.initial_width + cpi.initial_height) / kIncoherencePerPixel;
  return sums.incoherence > incoherence_limit || sums.outward_abs > kMaxOutwardAbs ||
         sums.outward < kMinOutward;
}

double golden_frame_boost(const EncoderInstance& cpi, const FirstPassStats& frame) {
  return frame_boost(cpi, frame, outward_motion(frame), kGoldenFrameBoostCeiling);
}

// Coarse quantizers favour longer groups, over which to spread the cost of the boosted frame.
IntervalLimits active_interval_limits(const EncoderInstance& cpi) {
  const RateControlState& rc = cpi.rc;
  const int worst_q = static_cast<int>(zq5_convert_qindex_to_q(cpi.twopass.active_worst_qindex));
  const int boost_q = static_cast<int>(zq5_convert_qindex_to_q(rc.last_boost_frame_qindex));
  const int min = std::min(
      rc.min_golden_interval + std::min(kMaxMinIntervalGrowth, worst_q / kMinIntervalStepQ),
      rc.max_golden_interval);
  if (cpi.multi_altref_allowed) return {min, rc.max_golden_interval};
  return {min, std::clamp(
                   kBaseMaxInterval + std::min(kMaxMaxIntervalGrowth, boost_q / kMaxIntervalStepQ),
                   min, rc.max_golden_interval)};
}

// Adds frames until the group is long enough and a reference would no longer serve the next one.
GoldenGroupExtent scan_golden_group(const EncoderInstance& cpi, const FirstPassStats* first) {
  const TwoPassState& twopass = cpi.twopass;
  const int longest = std::min(cpi.rc.static_golden_interval_max, cpi.rc.frames_to_key);
  const IntervalLimits limits = active_interval_limits(cpi);

  // A key frame or an overlay has been paid for already, and does not count.
  const int prepaid_frames = frame_is_intra(cpi.cm) || cpi.rc.altref_active;

  GoldenGroupExtent group{};
  group.cursor = first + 1;
  MotionSums motion{};
  double decay = 1.0;
  double decay_rate = 1.0;
  while (group.frames < longest) {
    if (group.frames >= prepaid_frames) add_frame(group.sums, cpi, first[group.frames]);
    ++group.frames;
    if (group.cursor == twopass.stats_end) break;

    const FirstPassStats& next = *group.cursor++;
    const bool flash = follows_flash(twopass, group.cursor);
    add_motion(motion, next);
    if (!flash) {
      const double earlier_rate = std::exchange(decay_rate, prediction_decay_rate(cpi, next));
      decay *= decay_rate;
      group.zero_motion = std::min(group.zero_motion, zero_motion_factor(cpi, next));
      group.ends_at_still = is_transition_to_still(
          cpi, group.cursor, group.frames, kStillFramesToEndGroup, decay_rate, earlier_rate);
      if (group.ends_at_still) break;
    }

    const double gain = decay * golden_frame_boost(cpi, next);
    const int length = group.frames - prepaid_frames;
    if (length >= limits.max && group.zero_motion < kStaticZeroMotion) break;
    if (length >= limits.min && !flash && (moved_too_far(cpi, motion) || gain < kMinBoostGain)) {
      break;
    }
    group.boost_score += gain;
  }
  return group;
}

// What `count` frames gain from an alt-ref, walking away from it: forwards from `cursor` for a
// `direction` of 1, backwards from the record before `cursor` for -1.
double altref_boost_score(const EncoderInstance& cpi, const FirstPassStats* cursor, int count,
                          int direction) {
  const TwoPassState& twopass = cpi.twopass;
  const ptrdiff_t available =
      direction > 0 ? twopass.stats_end - cursor : cursor - twopass.stats_start;
  double decay = 1.0;
  double score = 0;
  for (int i = 0; i < count && i < available; ++i) {
    const FirstPassStats* frame = direction > 0 ? cursor + i : cursor - 1 - i;
    if (!follows_flash(twopass, frame) && !follows_flash(twopass, frame + 1)) {
      decay = std::max(decay * prediction_decay_rate(cpi, *frame), kMinDecayProduct);
    }
    score += decay * golden_frame_boost(cpi, *frame);
  }
  return score;
}

// Settles the alt-refs, the boost and the interval. With an alt-ref, the group's last frame is its
// source and opens the next group as an overlay.
void choose_references(EncoderInstance& cpi, const GoldenGroupExtent& group) {
  RateControlState& rc = cpi.rc;
  const int span = group.frames - 1;
  rc.altref_pending = is_altref_enabled(cpi.config) && !group.ends_at_still &&
                      group.frames < cpi.config.lag_in_frames &&
                      group.frames >= rc.min_golden_interval && span >= kMinIntervalForAltref;
  if (rc.altref_pending) {
    const double score = altref_boost_score(cpi, group.cursor, span, 1) +
                         altref_boost_score(cpi, group.cursor, span, -1);
    rc.golden_boost =
        std::max({truncate_to<int>(score), kMinAltrefBoostPerFrame * span, kMinGoldenBoost});
  } else {
    rc.golden_boost = std::max(truncate_to<int>(group.boost_score), kMinGoldenBoost);
  }

  const int previous_interval = rc.golden_interval;
  cpi.multi_altref_enabled =
      rc.altref_pending && cpi.multi_altref_allowed && group.zero_motion < kStaticZeroMotion &&
      previous_interval > kMinPreviousIntervalForInnerAltrefs && span >= kMinIntervalForInnerAltref;
  rc.golden_interval = frame_is_intra(cpi.cm) || rc.altref_pending ? span : group.frames;
  rc.frames_to_golden_update = rc.golden_interval;
}

double error_lean(int rate_error_pct) {
  return std::clamp((100 - rate_error_pct) / 100.0, kMinErrorLean, kMaxErrorLean);
}

// Estimates the group's worst q index, leaning against the rate error so far.
void update_worst_qindex(EncoderInstance& cpi, const GroupSums& sums, int64_t group_bits,
                         int64_t settled_group_bits) {
  TwoPassState& twopass = cpi.twopass;
  const int frames = cpi.rc.golden_interval;
  if (frames <= 1 || cpi.config.rc_mode == VEK_Q) return;

  const double inactive =
      sums.intra_skip / frames + kLetterboxBars * sums.inactive_rows / (cpi.cm.mb_rows * frames);
  twopass.earlier_worst_q_basis = twopass.worst_q_basis;
  twopass.settled_earlier_worst_q_basis = twopass.settled_worst_q_basis;
  const WorstQBasis basis = {
      .section_error = sums.coded_error / frames,
      .inactive_fraction = inactive,
      .section_bits = group_bits / frames,
      .bits_per_second = twopass.budget_bits_per_second,
      .group_weight = twopass.key_group_inter_fraction * error_lean(cpi.rc.rate_error_pct),
      .least_qindex = twopass.active_worst_qindex >> 1};
  WorstQBasis settled = basis;
  settled.section_bits = settled_group_bits / frames;
  settled.group_weight = twopass.settled_inter_fraction * error_lean(settled_rate_error_pct(cpi));
  estimate_section_worst_qindex(cpi, basis, settled);
}

void set_entry(GoldenGroupPlan& plan, int entry, FrameUpdateType type, RateFactorLevel level,
               int64_t bits) {
  plan.update_type[entry] = type;
  plan.rate_level[entry] = level;
  plan.bit_allocation[entry] = bits;
}

// The frame that opens a group: the overlay of an alt-ref, or else a golden frame.
void set_opening_entry(GoldenGroupPlan& plan, int entry, bool overlay, int64_t golden_bits) {
  if (overlay) {
    set_entry(plan, entry, FUT_OVERLAY, RFL_INTER_NORMAL, 0);
  } else {
    set_entry(plan, entry, FUT_GOLDEN, RFL_GF_ARF_STD, golden_bits);
  }
}

constexpr int kMainAltrefEntry = 1;
constexpr int kInnerAltrefEntry = 2;

// Returns the first entry after the alt-refs.
int plan_altrefs(EncoderInstance& cpi, int64_t altref_bits) {
  const RateControlState& rc = cpi.rc;
  GoldenGroupPlan& plan = cpi.twopass.golden_group;
  if (!rc.altref_pending) return kMainAltrefEntry;

  set_entry(plan, kMainAltrefEntry, FUT_ALTREF, RFL_GF_ARF_STD, altref_bits);
  plan.altref_offset[kMainAltrefEntry] = static_cast<uint8_t>(rc.golden_interval - 1);
  if (cpi.multi_altref_last_group && rc.altref_active) {
    plan.altref_ref_slot[kMainAltrefEntry] = kInnerAltrefSlot;
  }
  if (!cpi.multi_altref_enabled) return kMainAltrefEntry + 1;

  set_entry(plan, kInnerAltrefEntry, FUT_ALTREF, RFL_GF_ARF_LOW, 0);
  plan.altref_offset[kInnerAltrefEntry] = static_cast<uint8_t>(rc.golden_interval / 2 - 1);
  plan.altref_update_slot[kInnerAltrefEntry] = kInnerAltrefSlot;
  return kInnerAltrefEntry + 1;
}

// The inner alt-ref serves the first half of the group. It takes the bits of the middle frame,
// which becomes its overlay, and `levy` on top.
void fund_inner_altref(GoldenGroupPlan& plan, int64_t levy) {
  const int first = kInnerAltrefEntry + 1;
  const int middle = first + plan.altref_offset[kInnerAltrefEntry];
  for (int entry = first; entry <= middle; ++entry) {
    plan.altref_update_slot[entry] = plan.altref_ref_slot[entry] = kInnerAltrefSlot;
  }
  plan.bit_allocation[kInnerAltrefEntry] = add_saturated(plan.bit_allocation[middle], levy);
  set_entry(plan, middle, FUT_OVERLAY, RFL_INTER_NORMAL, 0);
}

// Fills the plan from `entry` on, sharing `bits` by the errors of the records from `frame` on.
void plan_ordinary_frames(EncoderInstance& cpi, int entry, const FirstPassStats* frame,
                          int64_t bits, double shared_error) {
  GoldenGroupPlan& plan = cpi.twopass.golden_group;
  const int64_t ceiling = std::min(planned_frame_ceiling(cpi), bits);
  const int end_entry = entry + cpi.rc.golden_interval - cpi.rc.altref_pending;
  int64_t inner_altref_levy = 0;
  for (; entry < end_entry && frame < cpi.twopass.stats_end; ++entry, ++frame) {
    const double share = shared_error > 0 ? modified_error(cpi, *frame) / guarded(shared_error) : 0;
    int64_t target = truncate_to<int64_t>(bits * share);
    if (cpi.multi_altref_enabled) {
      inner_altref_levy = add_saturated(inner_altref_levy, target >> kInnerAltrefLevyShift);
      target -= target >> kInnerAltrefLevyShift;
    }
    set_entry(plan, entry, FUT_LAST, RFL_INTER_NORMAL, std::clamp<int64_t>(target, 0, ceiling));
  }

  // The frame driver looks at this entry before the next group is planned.
  set_opening_entry(plan, entry, cpi.rc.altref_pending, 0);
  if (cpi.multi_altref_enabled) fund_inner_altref(plan, inner_altref_levy);
}

void allocate_group_bits(EncoderInstance& cpi, const FirstPassStats* first,
                         const GoldenGroupExtent& group, int64_t bits) {
  const RateControlState& rc = cpi.rc;
  const bool key = frame_is_intra(cpi.cm);
  const int64_t boosted_bits = boost_bits(rc.golden_interval, rc.golden_boost, bits);
  if (!key || rc.altref_pending) bits -= boosted_bits;

  // The boosted frame has its bits, and no share of the rest.
  double shared_error = group.sums.modified_error;
  if (rc.altref_pending) {
    shared_error -= modified_error(cpi, first[group.frames - 1]);
  } else if (!key) {
    shared_error -= modified_error(cpi, *first);
  }

  const FirstPassStats* frame = first + 1;
  if (!key) {
    set_opening_entry(cpi.twopass.golden_group, 0, rc.altref_active, boosted_bits);
    if (frame == cpi.twopass.stats_end) return;
    ++frame;
  }
  plan_ordinary_frames(cpi, plan_altrefs(cpi, boosted_bits), frame, bits, shared_error);
  cpi.multi_altref_last_group = cpi.multi_altref_enabled;
}

}  // namespace

int64_t golden_group_budget(const EncoderInstance& cpi, double group_error, Budgets budgets) {
  const TwoPassState& twopass = cpi.twopass;
  const int64_t key_group_bits =
      budgets == Budgets::kSettled
          ? add_saturated(twopass.key_group_bits, twopass.unsettled.key_group_bits)
          : twopass.key_group_bits;
  if (key_group_bits <= 0 || twopass.key_group_error_left <= 0) return 0;
  const auto bits =
      truncate_to<int64_t>(key_group_bits * group_error / twopass.key_group_error_left);
  const int64_t ceiling = scale_saturated(planned_frame_ceiling(cpi), cpi.rc.golden_interval, 1);
  return std::clamp<int64_t>(bits, 0, std::min(key_group_bits, ceiling));
}

void plan_golden_group(EncoderInstance& cpi, const FirstPassStats* first) {
  RateControlState& rc = cpi.rc;
  TwoPassState& twopass = cpi.twopass;
  if (!frame_is_intra(cpi.cm)) clear_plan(twopass.golden_group);
  twopass.golden_group.bits_per_second = twopass.budget_bits_per_second;

  const GoldenGroupExtent group = scan_golden_group(cpi, first);
  twopass.golden_zero_motion = truncate_to<int>(group.zero_motion * kPerMille);
  rc.golden_group_constrained = group.frames >= rc.frames_to_key;
  choose_references(cpi, group);

  const int64_t bits = golden_group_budget(cpi, group.sums.modified_error);
  const int64_t settled_bits =
      golden_group_budget(cpi, group.sums.modified_error, Budgets::kSettled);
  update_worst_qindex(cpi, group.sums, bits, settled_bits);
  // The plan from the budgets as settled first, in the place of the plan coded, then the plan
  // coded: both lay out the same frames and references.
  GoldenGroupPlan& plan = twopass.golden_group;
  const bool last_group_had_inner_altref = cpi.multi_altref_last_group;
  std::swap(plan.bit_allocation, plan.settled_allocation);
  allocate_group_bits(cpi, first, group, settled_bits);
  std::swap(plan.bit_allocation, plan.settled_allocation);
  cpi.multi_altref_last_group = last_group_had_inner_altref;
  allocate_group_bits(cpi, first, group, bits);
  twopass.key_group_error_left =
      sub_saturated(twopass.key_group_error_left, truncate_to<int64_t>(group.sums.modified_error));

  if (!is_key_frame(cpi)) {
    twopass.section_intra_score = section_intra_score(twopass, first + 1, rc.golden_interval);
  }
  if (cpi.config.resize_mode == RESIZE_ADAPTIVE) rc.next_size_selector = 0;
}

void zq5_twopass_cancel_altrefs(EncoderInstance& cpi) {
  GoldenGroupPlan& plan = cpi.twopass.golden_group;
  if (plan.update_type[plan.index] != FUT_ALTREF) return;
  if (plan.index == kMainAltrefEntry) cpi.rc.altref_pending = cpi.rc.altref_active = false;
  while (plan.update_type[plan.index] == FUT_ALTREF) ++plan.index;

  // Nothing may predict from the inner alt-ref's slot, which is now empty or stale.
  cpi.multi_altref_last_group = false;
  for (int entry = plan.index; plan.altref_ref_slot[entry] == kInnerAltrefSlot; ++entry) {
    plan.altref_update_slot[entry] = plan.altref_ref_slot[entry] = kMainAltrefSlot;
    if (plan.update_type[entry] == FUT_OVERLAY) {
      set_entry(plan, entry, FUT_LAST, RFL_INTER_NORMAL, plan.bit_allocation[kInnerAltrefEntry]);
      plan.settled_allocation[entry] = plan.settled_allocation[kInnerAltrefEntry];
    }
  }
}

}  // namespace vek
