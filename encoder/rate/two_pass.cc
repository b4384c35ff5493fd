// Steps the last pass through the statistics and the plan, and steers its range of q indices by how
// far the clip has drifted from its bitrate.
#include "encoder/rate/two_pass.h"

#include <algorithm>
#include <cmath>

#include "codec_api/vek_mem.h"
#include "encoder/encoder_instance.h"
#include "encoder/rate/frame_class.h"
#include "encoder/rate/frame_stats.h"
#include "encoder/rate/group_planning.h"
#include "encoder/rate/rate_model.h"
#include "encoder/rate/saturating.h"
#include "encoder/rate/size_model.h"

namespace vek {

namespace {

// Natural video hardly ever has this many perfectly flat blocks.
constexpr double kAnimationIntraSkipPct = 0.15;

// How far drift may lower the best q index.
constexpr int kMaxMinQExtension = 48;
constexpr int kMaxMinQExtensionInCq = 20;

// The error per macroblock at which the uncorrected model holds is kReferenceError less a size term
// in scale, the square root of the frame's area over full HD: kSizeTermSlope / scale below a scale
// of 1, kSizeTermSlope x scale above, and +-kSizeTermLimit beyond kMaxSizeScale and kMinSizeScale.
constexpr double kReferenceError = 100;
constexpr double kSizeTermSlope = 4;
constexpr double kSizeTermLimit = 20;
constexpr double kMaxSizeScale = 5;
constexpr double kMinSizeScale = 0.2;

// The first pass divides its errors by this.
constexpr double kFirstPassErrorScale = 256;

// On course, a frame above kExtremeFrameRatio times its target, or the mean, counts as extreme.
constexpr int64_t kExtremeFrameRatio = 2;
// A frame below 1/kUndershootShare of its target hands on the rest, up to kMaxFastFrames mean
// frames; the best q index then extends by kFastBitsExtension per mean frame handed on.
constexpr int kUndershootShare = 2;
constexpr int64_t kMaxFastFrames = 4;
constexpr int64_t kFastBitsExtension = 8;

// The worst q index of a section: the model's factor is (relative error)^p with
// p = min(q x kErrorPowerPerQ + kErrorPowerBase, kMaxErrorPower), within kMinErrorFactor to
// kMaxErrorFactor, and each step of the speed setting adds kSpeedPenaltyPerStep to it.
constexpr double kErrorPowerPerQ = 0.01;
constexpr double kErrorPowerBase = 0.7;
constexpr double kMaxErrorPower = 0.9;
constexpr double kMinErrorFactor = 0.05;
constexpr double kMaxErrorFactor = 5.0;
constexpr double kSpeedPenaltyPerStep = 0.04;

// By FrameUpdateType: last, golden, alt-ref.
constexpr RefreshFlags kRefreshOfUpdate[] = {
    {true, true, true},    // FUT_KEY
    {true, false, false},  // FUT_LAST
    {true, true, false},   // FUT_GOLDEN
    {false, false, true},  // FUT_ALTREF
    {false, true, false},  // FUT_OVERLAY
};

// The error per macroblock at which the uncorrected rate model holds. Errors cost more bits in
// large frames than in small ones.
double reference_error_per_mb(const EncoderInstance& cpi) {
  const double scale =
      std::sqrt(static_cast<double>(cpi.initial_width) * cpi.initial_height / kFullHdPixels);
  const double size_term = scale > kMaxSizeScale   ? kSizeTermLimit
                           : scale < kMinSizeScale ? -kSizeTermLimit
                           : scale < 1             ? -kSizeTermSlope / scale
                                                   : kSizeTermSlope * scale;
  return kReferenceError - size_term;
}

void start_from_clip_estimate(EncoderInstance& cpi) {
  RateControlState& rc = cpi.rc;
  TwoPassState& twopass = cpi.twopass;
  const FirstPassStats& left = twopass.stats_left;
  const double frames = std::max(left.count, 1.0);
  const double inactive = left.intra_skip_pct / frames +
                          kLetterboxBars * left.inactive_rows / (cpi.cm.mb_rows * frames);
  const int64_t frame_bits =
      twopass.bits_left / std::max(truncate_to<int>(twopass.stats_total.count), 1);
  const WorstQBasis basis = {.section_error = left.coded_error / frames,
                             .inactive_fraction = inactive,
                             .section_bits = frame_bits,
                             .bits_per_second = twopass.budget_bits_per_second,
                             .group_weight = 1.0,
                             .least_qindex = 0};
  // Nothing has been charged yet.
  estimate_section_worst_qindex(cpi, basis, basis);

  const int qindex = twopass.active_worst_qindex;
  rc.last_qindex[FT_INTER] = rc.avg_qindex[FT_INTER] = qindex;
  rc.last_qindex[FT_KEY] = rc.avg_qindex[FT_KEY] = (qindex + cpi.config.best_qindex) / 2;
  rc.avg_q = zq5_convert_qindex_to_q(qindex);
}

// What was missed, in percent of what was coded.
int rate_error_pct(int64_t missed, int64_t coded) {
  if (coded == 0) return 0;
  return std::clamp(saturate32(scale_saturated(missed, 100, coded)), -100, 100);
}

// Whether nothing at all moves in the two frames before the cursor and the one at it.
bool in_frozen_scene(const TwoPassState& twopass) {
  const FirstPassStats* cursor = twopass.stats_cursor;
  return cursor - twopass.stats_start > 2 && cursor < twopass.stats_end &&
         std::all_of(cursor - 2, cursor + 1,
                     [](const FirstPassStats& frame) { return still_fraction(frame) == 1.0; });
}

void apply_plan_entry(EncoderInstance& cpi) {
  const FrameUpdateType type = planned_update(cpi);
  cpi.refresh = kRefreshOfUpdate[type];
  cpi.rc.source_is_altref = type == FUT_OVERLAY;

  cpi.partition_skippable_frame =
      cpi.sf.allow_partition_search_skip && !frame_is_intra(cpi.cm) && in_frozen_scene(cpi.twopass);

  const GoldenGroupPlan& plan = cpi.twopass.golden_group;
  const int bits =
      saturate32(at_rate_in_force(cpi, plan.bit_allocation[plan.index], plan.bits_per_second));
  cpi.rc.base_target_bits = is_key_frame(cpi) ? zq5_rc_clamp_iframe_target_size(cpi, bits)
                                              : zq5_rc_clamp_pframe_target_size(cpi, bits);
}

// Past the end of the statistics, or without any, nothing tells where the content calls for a key
// frame: each frame keeps the last target, and key frames come where the caller forces them and
// where the longest interval, counted from the last key frame coded, runs out. Such a key frame is
// a forced one, as one at the longest interval within the statistics is: it takes the q index of
// the frames before it, whose quality the frame before it leaves it to match, and its target, the
// last one within a key frame's ceilings, only bounds how far it goes for that; the frames after it
// keep the last target itself. It renews every slot and opens a plan of its own, in which no
// alt-ref follows, since no group is planned past the end.
void code_past_statistics(EncoderInstance& cpi) {
  RateControlState& rc = cpi.rc;
  rc.base_target_bits = cpi.twopass.last_target_bits;
  const int interval = cpi.config.kf_max_interval;
  rc.frames_to_key = std::max(interval - rc.frames_since_key, 0);
  rc.next_key_forced = true;
  if (!key_frame_demanded(cpi) && rc.frames_to_key > 0) return;

  cpi.cm.frame_kind = FT_KEY;
  cpi.multi_altref_last_group = false;
  rc.key_forced = true;
  rc.altref_active = false;
  rc.frames_to_golden_update = 0;
  rc.frames_to_key = interval;

  GoldenGroupPlan& plan = cpi.twopass.golden_group;
  clear_plan(plan);
  plan.update_type[0] = FUT_KEY;
  plan.rate_level[0] = RFL_KEY;
  cpi.refresh = kRefreshOfUpdate[FUT_KEY];
  rc.source_is_altref = false;
  cpi.partition_skippable_frame = false;
  rc.base_target_bits = zq5_rc_clamp_iframe_target_size(cpi, rc.base_target_bits);
}

void take_frame_stats(EncoderInstance& cpi, const FirstPassStats& frame) {
  TwoPassState& twopass = cpi.twopass;
  twopass.current_stats = frame;
  twopass.stats_left -= frame;
  twopass.animation_content = frame.intra_skip_pct >= kAnimationIntraSkipPct;

  twopass.block_energy_mean =
      std::log(frame.intra_error * kFirstPassErrorScale / stats_mb_count(cpi) + 1);
}

void follow_drift(EncoderInstance& cpi, int min_q_limit) {
  const RateControlState& rc = cpi.rc;
  TwoPassState& twopass = cpi.twopass;
  const bool recently_over = rc.recent_actual_bits > rc.recent_target_bits;

  if (rc.rate_error_pct > cpi.config.undershoot_pct) {
    --twopass.extend_max_q;
    if (!recently_over) ++twopass.extend_min_q;
  } else if (rc.rate_error_pct < -cpi.config.overshoot_pct) {
    --twopass.extend_min_q;
    if (recently_over) ++twopass.extend_max_q;
  } else {
    // On course: answer an extreme frame, and otherwise undo earlier extensions.
    if (rc.coded_frame_bits >
        kExtremeFrameRatio * std::max(rc.base_target_bits, rc.avg_frame_bits)) {
      ++twopass.extend_max_q;
    }
    if (recently_over) {
      --twopass.extend_min_q;
    } else if (rc.recent_actual_bits < rc.recent_target_bits) {
      --twopass.extend_max_q;
    }
  }

  const int max_q_limit = std::max(rc.worst_qindex - twopass.active_worst_qindex, 0);
  twopass.extend_min_q = std::clamp(twopass.extend_min_q, 0, min_q_limit);
  twopass.extend_max_q = std::clamp(twopass.extend_max_q, 0, max_q_limit);
}

// A frame far below its target, such as one that the alt-ref happens to predict, hands its bits to
// the next few frames.
void follow_sudden_undershoot(EncoderInstance& cpi, int min_q_limit) {
  RateControlState& rc = cpi.rc;
  TwoPassState& twopass = cpi.twopass;
  const int shortfall = rc.base_target_bits / kUndershootShare - rc.coded_frame_bits;
  if (shortfall > 0) {
    rc.vbr_fast_bits = std::min(rc.vbr_fast_bits + shortfall, kMaxFastFrames * rc.avg_frame_bits);
    if (rc.avg_frame_bits != 0) {
      twopass.extend_min_q_fast =
          saturate32(rc.vbr_fast_bits * kFastBitsExtension / rc.avg_frame_bits);
    }
  } else if (rc.vbr_fast_bits == 0) {
    twopass.extend_min_q_fast = 0;
  }
  twopass.extend_min_q_fast =
      std::min(twopass.extend_min_q_fast, min_q_limit - twopass.extend_min_q);
}

// Whether the worst q index of the section under way can be estimated at another rate than the one
// it was estimated at.
bool worst_qindex_follows_rate(const EncoderInstance& cpi) {
  return cpi.config.rc_mode != VEK_Q && cpi.twopass.worst_q_basis.bits_per_second > 0;
}

// The worst q index of the section under way at `bits_per_second`, from what it was estimated from.
// The least q index that it took from the section before follows the rate too, so that a group
// planned at a rate given for a frame does not keep a limit of that rate once the rate is taken
// back; the basis keeps the one it was planned with, from which the next group's is estimated again
// in turn.
int worst_qindex_at(const EncoderInstance& cpi, int64_t bits_per_second) {
  const TwoPassState& twopass = cpi.twopass;
  WorstQBasis basis = twopass.worst_q_basis;
  if (twopass.earlier_worst_q_basis.bits_per_second > 0) {
    basis.least_qindex =
        section_worst_qindex(cpi, twopass.earlier_worst_q_basis, bits_per_second) >> 1;
  }
  return section_worst_qindex(cpi, basis, bits_per_second);
}

void estimate_worst_qindex_again(EncoderInstance& cpi) {
  if (worst_qindex_follows_rate(cpi)) {
    cpi.twopass.active_worst_qindex = worst_qindex_at(cpi, cpi.config.target_bits_per_second);
  }
}

// The key group and the frames of the golden group under way keep their shares of the clip's
// bits at the new rate, and the group's worst q index is estimated again for its bits. The group
// keeps its frames and references, since its alt-ref may have been coded already. Its plan keeps
// the bits as planned, which each frame takes at the rate in force; the key group's bits, which
// the frames are charged as they are coded, are scaled, and so is what the clip holds past the key
// group, with however far the clip had drifted from its rate, so that a rate taken back gives both
// back.
void rescale_group_budgets(EncoderInstance& cpi, int64_t old_bits_per_second) {
  TwoPassState& twopass = cpi.twopass;
  const int64_t rate = twopass.budget_bits_per_second;
  if (old_bits_per_second <= 0) {
    // Nothing was budgeted: the key group's frames not yet planned get their share by error.
    twopass.bits_left = std::max<int64_t>(
        truncate_to<int64_t>(rate * twopass.stats_left.duration / kTicksPerSecond), 0);
    const double error_left = twopass.key_group_error_left + twopass.scaled_error_left;
    twopass.key_group_bits =
        error_left > 0
            ? truncate_to<int64_t>(twopass.bits_left * (twopass.key_group_error_left / error_left))
            : 0;
  } else {
    const int64_t after_key_group =
        std::max<int64_t>(twopass.bits_left - twopass.key_group_bits, 0);
    twopass.key_group_bits = scale_saturated(twopass.key_group_bits, rate, old_bits_per_second);
    twopass.bits_left = add_saturated(twopass.key_group_bits,
                                      scale_saturated(after_key_group, rate, old_bits_per_second));
  }
  estimate_worst_qindex_again(cpi);
}

// Whether the worst q index of the section under way meets an end of the q range at
// `bits_per_second`: there the frames' limits bind, and the q indices they are coded at do not
// follow the rate.
bool limits_bind_at(const EncoderInstance& cpi, int64_t bits_per_second) {
  if (!worst_qindex_follows_rate(cpi)) return false;
  const int qindex = worst_qindex_at(cpi, bits_per_second);
  return qindex >= cpi.rc.worst_qindex || qindex <= cpi.rc.best_qindex;
}

// A forced key frame takes the q index of the last boosted frame, or of the last key frame, so as
// not to stand out among frames coded for the rate in force; one that frames coded at another rate
// left is moved by the ratio of the rates. One coded at a rate where the frames' limits bind says
// nothing of how the q index follows the rate: the one coded before it stands, and with none, the
// section's worst q index at the rate in force, the most that frames coded for that rate take. At a
// constant q no frame's q index follows the rate, and neither does this one.
void move_to_rate_in_force(const EncoderInstance& cpi, int64_t old_bits_per_second, FrameType type,
                           int& qindex, CodedQIndex& basis) {
  if (cpi.config.rc_mode == VEK_Q) return;
  // Coded since the last change of rate, at the rate that it replaces.
  if (basis.bits_per_second <= 0 || qindex != basis.moved) {
    if (!limits_bind_at(cpi, old_bits_per_second)) {
      basis = {qindex, old_bits_per_second, qindex};
    } else if (basis.bits_per_second <= 0) {
      qindex = basis.moved = cpi.twopass.active_worst_qindex;
      return;
    }
  }
  if (basis.bits_per_second <= 0) return;
  const double ratio =
      static_cast<double>(std::max<int64_t>(cpi.config.target_bits_per_second, 0)) /
      static_cast<double>(basis.bits_per_second);
  qindex = basis.coded + zq5_compute_qdelta_by_rate(cpi.rc, type, basis.coded, ratio);
  basis.moved = qindex;
}

struct FrameCharge {
  int64_t bits;        // To the budgets.
  int64_t missed;      // Below what was planned; above it when negative.
  int64_t coded;       // What the bits coded so far count it as.
  bool in_proportion;  // Coded at a rate that its group was not planned at.
  bool steers_drift;   // Says how the clip runs at the rate in force.
};

// The frame's entry in the plan, or in the plan from the budgets as settled, at the rate that the
// budgets are made at.
int64_t share_of_plan(const TwoPassState& twopass, bool settled) {
  const GoldenGroupPlan& plan = twopass.golden_group;
  const int64_t planned =
      settled ? plan.settled_allocation[plan.index] : plan.bit_allocation[plan.index];
  return at_rate(planned, twopass.budget_bits_per_second, plan.bits_per_second);
}

// Charged its share of the plan, the frame counts as its share less what it missed of it. A target
// that the frame's own limits set rather than its share (a floor, a ceiling) does not follow the
// rate, so what the frame missed of it says nothing of how the clip runs at another rate, and the
// frame counts as meeting its share. So does a target below what any frame costs, which a key
// frame, having no floor, may be given at a low rate: its size is then set by its q limit, not its
// target. A target held at a share of the mean frame follows the rate as the plan does: the frame
// is charged that target and counts as what it cost, as at the rate that its plan was made at. A
// frame coded while the rate is 0 has no target: it takes its share of the budgets held and counts
// as neither coded nor missed. Settled, the frame takes its share of the plan from the budgets as
// settled, and misses what it missed.
FrameCharge charge_in_proportion(const EncoderInstance& cpi, int64_t planned, bool settled) {
  const int64_t charged = share_of_plan(cpi.twopass, settled);
  if (cpi.config.target_bits_per_second <= 0) return {charged, 0, 0, true, false};
  const int64_t share = share_of_plan(cpi.twopass, /*settled=*/false);
  const bool follows_rate = planned >= kFrameOverheadBits &&
                            clamped_target_follows_rate(cpi, share, planned, is_key_frame(cpi));
  const int64_t missed = follows_rate ? planned - cpi.rc.coded_frame_bits : 0;
  const int64_t bits = follows_rate && planned != share ? planned : charged;
  return {bits, missed, bits - missed, true, follows_rate};
}

// A frame coded at the rate that its group was planned at is charged its target. One coded at
// another rate is charged in proportion: the limits of a target do not follow the rate, and what
// they add or take away would count many times over when the budgets are scaled back to a rate
// taken back.
FrameCharge charge_for_frame(const EncoderInstance& cpi, int64_t planned) {
  const GoldenGroupPlan& plan = cpi.twopass.golden_group;
  if (plan.bits_per_second <= 0 || cpi.config.target_bits_per_second == plan.bits_per_second) {
    const int64_t coded = cpi.rc.coded_frame_bits;
    return {planned, planned - coded, coded, false, true};
  }
  return charge_in_proportion(cpi, planned, /*settled=*/false);
}

// Charges `budget` `bits`, and the budget as settled `settled_bits`, of which `offset` keeps the
// difference.
void charge_budget(int64_t& budget, int64_t& offset, int64_t bits, int64_t settled_bits) {
  const int64_t settled = std::max<int64_t>(add_saturated(budget, offset) - settled_bits, 0);
  budget = std::max<int64_t>(budget - bits, 0);
  offset = settled - budget;
}

// Whatever the rate, the frames coded at it may have met limits that do not follow it: before the
// budgets are scaled to a new rate, each frame coded since the last change is charged in
// proportion, and the plans made from the budgets so charged are those made from the budgets
// settled.
void settle_charges(EncoderInstance& cpi) {
  TwoPassState& twopass = cpi.twopass;
  RateControlState& rc = cpi.rc;
  GoldenGroupPlan& plan = twopass.golden_group;
  std::copy_n(plan.settled_allocation, kMaxPlanEntries, plan.bit_allocation);
  twopass.key_group_inter_fraction = twopass.settled_inter_fraction;
  twopass.worst_q_basis = twopass.settled_worst_q_basis;
  twopass.earlier_worst_q_basis = twopass.settled_earlier_worst_q_basis;
  const UnsettledCharges& unsettled = twopass.unsettled;
  twopass.key_group_bits = add_saturated(twopass.key_group_bits, unsettled.key_group_bits);
  twopass.bits_left = add_saturated(twopass.bits_left, unsettled.bits_left);
  rc.vbr_bits_missed = add_saturated(rc.vbr_bits_missed, -unsettled.missed);
  rc.total_actual_bits = add_saturated(rc.total_actual_bits, -unsettled.coded);
  twopass.extend_min_q = std::max(twopass.extend_min_q - unsettled.extend_min_q, 0);
  twopass.extend_max_q = std::max(twopass.extend_max_q - unsettled.extend_max_q, 0);
  twopass.unsettled = {};
  // A group planned before the next frame is coded leans against the rate error as settled.
  rc.rate_error_pct = rate_error_pct(rc.vbr_bits_missed, rc.total_actual_bits);
}

}  // namespace

int get_twopass_worst_quality(const EncoderInstance& cpi, double section_error,
                              double inactive_fraction, int section_bits, double group_weight) {
  const RateControlState& rc = cpi.rc;
  if (section_bits <= 0) return rc.worst_qindex;

  const int mbs = stats_mb_count(cpi);
  const int active_mbs =
      std::max(mbs - truncate_to<int>(mbs * std::clamp(inactive_fraction, 0.0, 1.0)), 1);
  const double relative_error = section_error / active_mbs / reference_error_per_mb(cpi);
  const int64_t target_per_mb = (int64_t{section_bits} << kMbBitsShift) / active_mbs;
  const double speed_penalty = 1 + kSpeedPenaltyPerStep * cpi.config.speed;

  int qindex = rc.best_qindex;
  for (; qindex < rc.worst_qindex; ++qindex) {
    const double power = std::min(
        zq5_convert_qindex_to_q(qindex) * kErrorPowerPerQ + kErrorPowerBase, kMaxErrorPower);
    const double factor =
        std::clamp(std::pow(relative_error, power), kMinErrorFactor, kMaxErrorFactor);
    const int bits = zq5_rc_bits_per_mb(FT_INTER, qindex, factor * speed_penalty * group_weight);
    if (bits <= target_per_mb) break;
  }
  return cpi.config.rc_mode == VEK_CQ ? std::max(qindex, cpi.config.cq_qindex) : qindex;
}

int section_worst_qindex(const EncoderInstance& cpi, const WorstQBasis& basis,
                         int64_t bits_per_second) {
  const int64_t bits = at_rate(basis.section_bits, bits_per_second, basis.bits_per_second);
  const int qindex = get_twopass_worst_quality(cpi, basis.section_error, basis.inactive_fraction,
                                               saturate32(bits), basis.group_weight);
  return std::max(qindex, basis.least_qindex);
}

void estimate_section_worst_qindex(EncoderInstance& cpi, const WorstQBasis& basis,
                                   const WorstQBasis& settled) {
  cpi.twopass.active_worst_qindex =
      section_worst_qindex(cpi, basis, cpi.config.target_bits_per_second);
  cpi.twopass.worst_q_basis = basis;
  cpi.twopass.settled_worst_q_basis = settled;
}

int settled_rate_error_pct(const EncoderInstance& cpi) {
  const RateControlState& rc = cpi.rc;
  const UnsettledCharges& unsettled = cpi.twopass.unsettled;
  return rate_error_pct(sub_saturated(rc.vbr_bits_missed, unsettled.missed),
                        sub_saturated(rc.total_actual_bits, unsettled.coded));
}

void zq5_move_second_pass_stats(TwoPassState& twopass, const FixedBuffer& moved) {
  if (!twopass.stats_start) return;
  const auto* start = static_cast<const FirstPassStats*>(moved.buf);
  twopass.stats_cursor = start + (twopass.stats_cursor - twopass.stats_start);
  twopass.stats_end = start + (twopass.stats_end - twopass.stats_start);
  twopass.stats_start = start;
}

void zq5_init_second_pass(EncoderInstance& cpi) {
  const EncoderConfig& config = cpi.config;
  TwoPassState& twopass = cpi.twopass;
  twopass.stats_total = {};
  twopass.stats_total.duration = 1.0;
  twopass.stats_left = twopass.stats_total;
  clear_plan(twopass.golden_group);

  const size_t records = config.stats_in_buffer.sz / sizeof(FirstPassStats);
  if (!config.stats_in_buffer.buf || records == 0) return;
  twopass.stats_start = static_cast<const FirstPassStats*>(config.stats_in_buffer.buf);
  twopass.stats_cursor = twopass.stats_start;
  twopass.stats_end = twopass.stats_start + records - 1;
  twopass.stats_left = twopass.stats_total = *twopass.stats_end;
  twopass.golden_update_lag = 1;

  const FirstPassStats& total = twopass.stats_total;
  if (total.duration >= 1) zq5_new_framerate(cpi, total.count * kTicksPerSecond / total.duration);
  twopass.budget_bits_per_second = config.target_bits_per_second;
  twopass.bits_left = std::max<int64_t>(
      truncate_to<int64_t>(config.target_bits_per_second * total.duration / kTicksPerSecond), 0);

  const double mean_error = total.coded_error / guarded(total.count);
  twopass.scaled_error_min = mean_error * config.vbr_min_section_pct / 100;
  twopass.scaled_error_max = mean_error * config.vbr_max_section_pct / 100;
  twopass.scaled_error_left = 0;
  for (const FirstPassStats* frame = twopass.stats_start; frame < twopass.stats_end; ++frame) {
    twopass.scaled_error_left += modified_error(cpi, *frame);
  }

  twopass.unsettled = {};
  cpi.rc.vbr_bits_missed = cpi.rc.vbr_fast_bits = 0;
  cpi.rc.rate_error_pct = 0;
  twopass.key_zero_motion_pct = twopass.last_key_zero_motion_pct = 100;
  if (config.resize_mode != RESIZE_OFF) zq5_init_subsampling(cpi);
}

void zq5_rebudget_second_pass(EncoderInstance& cpi, int64_t old_bits_per_second) {
  TwoPassState& twopass = cpi.twopass;
  RateControlState& rc = cpi.rc;
  const int64_t rate = cpi.config.target_bits_per_second;
  if (!twopass.stats_start || rate == old_bits_per_second) return;

  // The frames coded since the last change are charged in proportion first. The key group's bits,
  // what was missed and the bits coded so far then count at the new rate in proportion, so that the
  // rate error stays the share of the clip that it was and the drift is steered on as it was; a
  // rate taken back gives them back. What was lent at the old rate is settled with the old budget,
  // and the recent frames' targets and sizes start again from the new mean frame, as at the start.
  // A rate of 0 holds the budgets at the rate before.
  const int64_t held = twopass.budget_bits_per_second;
  settle_charges(cpi);
  if (rate > 0 && rate != held) {
    twopass.budget_bits_per_second = rate;
    rc.vbr_fast_bits = 0;
    twopass.extend_min_q_fast = 0;
    rc.recent_target_bits = rc.recent_actual_bits = rc.avg_frame_bits;
    if (held > 0) {
      rc.vbr_bits_missed = scale_saturated(rc.vbr_bits_missed, rate, held);
      rc.total_actual_bits = scale_saturated(rc.total_actual_bits, rate, held);
      rc.total_target_bits = scale_saturated(rc.total_target_bits, rate, held);
    }
    rescale_group_budgets(cpi, held);
  } else {
    estimate_worst_qindex_again(cpi);
  }
  if (cpi.cm.frame_counter > 0) {
    move_to_rate_in_force(cpi, old_bits_per_second, FT_INTER, rc.last_boost_frame_qindex,
                          twopass.last_boost_qindex);
    move_to_rate_in_force(cpi, old_bits_per_second, FT_KEY, rc.last_key_qindex,
                          twopass.last_key_qindex);
  }
}

void zq5_rc_get_second_pass_params(EncoderInstance& cpi) {
  RateControlState& rc = cpi.rc;
  TwoPassState& twopass = cpi.twopass;
  vek_reset_mmx_state();

  // An alt-ref has no record of its own.
  cpi.cm.frame_kind = FT_INTER;
  if (planned_update(cpi) == FUT_ALTREF) {
    apply_plan_entry(cpi);
    return;
  }

  if (twopass.stats_cursor == twopass.stats_end) {
    code_past_statistics(cpi);
    return;
  }
  if (key_frame_demanded(cpi)) cpi.cm.frame_kind = FT_KEY;

  if (cpi.config.rc_mode == VEK_Q) {
    twopass.active_worst_qindex = cpi.config.cq_qindex;
  } else if (cpi.cm.frame_counter == 0) {
    start_from_clip_estimate(cpi);
  }

  const FirstPassStats* frame = twopass.stats_cursor++;
  if (is_key_frame(cpi) || rc.frames_to_key == 0) plan_key_group(cpi, frame);
  if (rc.frames_to_golden_update == 0) plan_golden_group(cpi, frame);
  apply_plan_entry(cpi);
  twopass.last_target_bits = rc.base_target_bits;
  take_frame_stats(cpi, *frame);
}

void zq5_twopass_postencode_update(EncoderInstance& cpi) {
  RateControlState& rc = cpi.rc;
  TwoPassState& twopass = cpi.twopass;

  // The budgets are charged what was planned, or a frame coded at a rate that its plan was not made
  // at its share; the difference is settled through vbr_bits_missed. A frame that counts as meeting
  // its share steers no q extension; what one coded at its plan's rate steered is taken back when a
  // change of rate settles it.
  const int64_t planned = rc.base_target_bits;
  const FrameCharge charge = charge_for_frame(cpi, planned);
  const FrameCharge settled = charge_in_proportion(cpi, planned, /*settled=*/true);
  UnsettledCharges& unsettled = twopass.unsettled;
  rc.vbr_bits_missed += charge.missed;
  unsettled.missed = add_saturated(unsettled.missed, charge.missed - settled.missed);
  rc.total_actual_bits += charge.coded - rc.coded_frame_bits;
  unsettled.coded = add_saturated(unsettled.coded, charge.coded - settled.coded);
  charge_budget(twopass.bits_left, unsettled.bits_left, charge.bits, settled.bits);
  rc.rate_error_pct = rate_error_pct(rc.vbr_bits_missed, rc.total_actual_bits);
  if (!is_key_frame(cpi)) {
    charge_budget(twopass.key_group_bits, unsettled.key_group_bits, charge.bits, settled.bits);
    twopass.last_key_zero_motion_pct = twopass.key_zero_motion_pct;
  }

  GoldenGroupPlan& plan = twopass.golden_group;
  plan.index = std::min(plan.index + 1, kMaxPlanEntries - 1);

  if (cpi.config.rc_mode == VEK_Q || twopass.golden_zero_motion >= kStaticGoldenGroupPerMille ||
      rc.source_is_altref || !charge.steers_drift) {
    return;
  }
  const int min_q_limit = cpi.config.rc_mode == VEK_CQ ? kMaxMinQExtensionInCq : kMaxMinQExtension;
  const int min_q_before = twopass.extend_min_q;
  const int max_q_before = twopass.extend_max_q;
  follow_drift(cpi, min_q_limit);
  if (!frame_is_intra(cpi.cm) && is_ordinary_update(cpi)) {
    follow_sudden_undershoot(cpi, min_q_limit);
  }
  if (!settled.steers_drift) {
    unsettled.extend_min_q += twopass.extend_min_q - min_q_before;
    unsettled.extend_max_q += twopass.extend_max_q - max_q_before;
  }
}

}  // namespace vek
