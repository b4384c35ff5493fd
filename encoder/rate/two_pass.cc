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
  estimate_section_worst_qindex(cpi, {.section_error = left.coded_error / frames,
                                      .inactive_fraction = inactive,
                                      .section_bits = frame_bits,
                                      .bits_per_second = twopass.budget_bits_per_second,
                                      .group_weight = 1.0,
                                      .least_qindex = 0});

  const int qindex = twopass.active_worst_qindex;
  rc.last_qindex[FT_INTER] = rc.avg_qindex[FT_INTER] = qindex;
  rc.last_qindex[FT_KEY] = rc.avg_qindex[FT_KEY] = (qindex + cpi.config.best_qindex) / 2;
  rc.avg_q = zq5_convert_qindex_to_q(qindex);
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

// For the rate in force, from what it was estimated from. The least q index that it took from the
// section before follows the rate too, so that a group planned at a rate given for a frame does not
// keep a limit of that rate once the rate is taken back; the basis keeps the one it was planned
// with, from which the next group's is estimated again in turn.
void estimate_worst_qindex_again(EncoderInstance& cpi) {
  TwoPassState& twopass = cpi.twopass;
  if (cpi.config.rc_mode == VEK_Q || twopass.worst_q_basis.bits_per_second <= 0) return;
  WorstQBasis basis = twopass.worst_q_basis;
  if (twopass.earlier_worst_q_basis.bits_per_second > 0) {
    basis.least_qindex = section_worst_qindex(cpi, twopass.earlier_worst_q_basis) >> 1;
  }
  twopass.active_worst_qindex = section_worst_qindex(cpi, basis);
}

// The key group and the frames of the golden group under way keep their shares of the clip's
// bits at the new rate, and the group's worst q index is estimated again for its bits. The group
// keeps its frames and references, since its alt-ref may have been coded already. Its plan keeps
// the bits as planned, which each frame takes at the rate in force; the key group's bits, which
// the frames are charged as they are coded, are scaled, and never hold more than the rest of the
// clip.
void rescale_group_budgets(EncoderInstance& cpi, int64_t old_bits_per_second) {
  TwoPassState& twopass = cpi.twopass;
  if (old_bits_per_second <= 0) {
    // Nothing was budgeted: the key group's frames not yet planned get their share by error.
    const double error_left = twopass.key_group_error_left + twopass.scaled_error_left;
    twopass.key_group_bits =
        error_left > 0
            ? truncate_to<int64_t>(twopass.bits_left * (twopass.key_group_error_left / error_left))
            : 0;
  } else {
    twopass.key_group_bits =
        std::min(scale_saturated(twopass.key_group_bits, twopass.budget_bits_per_second,
                                 old_bits_per_second),
                 twopass.bits_left);
  }
  estimate_worst_qindex_again(cpi);
}

// A forced key frame takes the q index of the last boosted frame, or of the last key frame, so as
// not to stand out among frames coded for the rate in force; one that frames coded at another rate
// left is moved by the ratio of the rates.
void move_to_rate_in_force(const EncoderInstance& cpi, int64_t old_bits_per_second, FrameType type,
                           int& qindex, CodedQIndex& basis) {
  // Coded since the last change of rate, at the rate that it replaces.
  if (qindex != basis.moved || basis.bits_per_second <= 0) {
    basis = {qindex, old_bits_per_second, qindex};
  }
  if (basis.bits_per_second <= 0) return;
  const double ratio =
      static_cast<double>(std::max<int64_t>(cpi.config.target_bits_per_second, 0)) /
      static_cast<double>(basis.bits_per_second);
  qindex = basis.coded + zq5_compute_qdelta_by_rate(cpi.rc, type, basis.coded, ratio);
  basis.moved = qindex;
}

struct FrameCharge {
  int64_t bits;        // To the key group.
  int64_t missed;      // Below what was planned; above it when negative.
  int64_t coded;       // What the bits coded so far count it as.
  bool in_proportion;  // Coded at a rate that its group was not planned at.
};

// A frame coded at the rate that its group was planned at is charged its target. One coded at
// another rate is charged its share of the plan at the rate in force, misses by no more than that
// share and counts as its share less what it missed: the limits of a target do not follow the rate,
// and what they add or take away would count many times over when the budgets are scaled back to a
// rate taken back.
FrameCharge charge_for_frame(const EncoderInstance& cpi, int64_t planned) {
  const GoldenGroupPlan& plan = cpi.twopass.golden_group;
  const int64_t coded = cpi.rc.coded_frame_bits;
  if (plan.bits_per_second <= 0 || cpi.config.target_bits_per_second == plan.bits_per_second) {
    return {planned, planned - coded, coded, false};
  }
  const int64_t share =
      at_rate_in_force(cpi, plan.bit_allocation[plan.index], plan.bits_per_second);
  const int64_t missed = std::clamp(planned - coded, -share, share);
  return {share, missed, share - missed, true};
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

int section_worst_qindex(const EncoderInstance& cpi, const WorstQBasis& basis) {
  const int64_t bits = at_rate_in_force(cpi, basis.section_bits, basis.bits_per_second);
  const int qindex = get_twopass_worst_quality(cpi, basis.section_error, basis.inactive_fraction,
                                               saturate32(bits), basis.group_weight);
  return std::max(qindex, basis.least_qindex);
}

void estimate_section_worst_qindex(EncoderInstance& cpi, const WorstQBasis& basis) {
  cpi.twopass.active_worst_qindex = section_worst_qindex(cpi, basis);
  cpi.twopass.worst_q_basis = basis;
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

  // stats_left holds the frames not yet coded. What was lent at the old rate is settled with the
  // old budget, and the recent frames' targets and sizes start again from the new mean frame, as
  // at the start. What was missed, and the bits coded so far, count at the new rate in proportion,
  // so that the rate error stays the share of the clip that it was and the drift is steered on as
  // it was; a rate taken back gives them back. A rate of 0 holds the budgets at the rate before.
  const int64_t held = twopass.budget_bits_per_second;
  if (rate > 0 && rate != held) {
    twopass.budget_bits_per_second = rate;
    twopass.bits_left = std::max<int64_t>(
        truncate_to<int64_t>(rate * twopass.stats_left.duration / kTicksPerSecond), 0);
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

  // Frames beyond the statistics keep the last target.
  if (key_frame_demanded(cpi)) cpi.cm.frame_kind = FT_KEY;
  if (twopass.stats_cursor == twopass.stats_end) return;

  if (cpi.config.rc_mode == VEK_Q) {
    twopass.active_worst_qindex = cpi.config.cq_qindex;
  } else if (cpi.cm.frame_counter == 0) {
    start_from_clip_estimate(cpi);
  }

  const FirstPassStats* frame = twopass.stats_cursor++;
  if (is_key_frame(cpi) || rc.frames_to_key == 0) plan_key_group(cpi, frame);
  if (rc.frames_to_golden_update == 0) plan_golden_group(cpi, frame);
  apply_plan_entry(cpi);
  take_frame_stats(cpi, *frame);
}

void zq5_twopass_postencode_update(EncoderInstance& cpi) {
  RateControlState& rc = cpi.rc;
  TwoPassState& twopass = cpi.twopass;

  // The budgets are charged what was planned; the difference is settled through vbr_bits_missed.
  // A frame coded at a rate that its plan was not made at steers no q extension either.
  const int64_t planned = rc.base_target_bits;
  const FrameCharge charge = charge_for_frame(cpi, planned);
  rc.vbr_bits_missed += charge.missed;
  rc.total_actual_bits += charge.coded - rc.coded_frame_bits;
  twopass.bits_left = std::max<int64_t>(twopass.bits_left - planned, 0);
  const int64_t error_pct = rc.total_actual_bits != 0
                                ? scale_saturated(rc.vbr_bits_missed, 100, rc.total_actual_bits)
                                : 0;
  rc.rate_error_pct = std::clamp(saturate32(error_pct), -100, 100);
  if (!is_key_frame(cpi)) {
    twopass.key_group_bits = std::max<int64_t>(twopass.key_group_bits - charge.bits, 0);
    twopass.last_key_zero_motion_pct = twopass.key_zero_motion_pct;
  }

  GoldenGroupPlan& plan = twopass.golden_group;
  plan.index = std::min(plan.index + 1, kMaxPlanEntries - 1);

  if (cpi.config.rc_mode == VEK_Q || twopass.golden_zero_motion >= kStaticGoldenGroupPerMille ||
      rc.source_is_altref || charge.in_proportion) {
    return;
  }
  const int min_q_limit = cpi.config.rc_mode == VEK_CQ ? kMaxMinQExtensionInCq : kMaxMinQExtension;
  follow_drift(cpi, min_q_limit);
  if (!frame_is_intra(cpi.cm) && is_ordinary_update(cpi)) {
    follow_sudden_undershoot(cpi, min_q_limit);
  }
}

}  // namespace vek
