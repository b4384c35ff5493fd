// Finds where the next key frame belongs, and divides the bits up to it between the key frame and
// the frames that lean on it.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numeric>
#include <optional>

#include "encoder/encoder_instance.h"
#include "encoder/lookahead.h"
#include "encoder/rate/frame_stats.h"
#include "encoder/rate/group_planning.h"
#include "encoder/rate/rate_control.h"
#include "encoder/rate/saturating.h"

namespace vek {

namespace {

constexpr double kKeyFrameBoostCeiling = 128;  // From any one following frame.
constexpr int kMinKeyBoost = 300;
constexpr int kMinKeyBoostPerFrame = 3;

constexpr int kRecentDecayRates = 8;

// A frame with less inter coding than this has nothing to do with the one before.
constexpr double kUnrelatedInterPct = 0.05;

// A scene cut: the older reference helps neither this frame nor the next below kMaxSecondRefShare;
// the frame is mostly intra (more than kMinIntraShare, more than kIntraOverInter times its useful
// inter share, an intra/inter ratio below kMaxCutIntraInterRatio), and its errors changed by more
// than kMinErrorChange or the next frame's ratio exceeds kFollowingIntraInterRatio.
constexpr double kMaxSecondRefShare = 0.1;
constexpr double kMinIntraShare = 0.25;
constexpr double kIntraOverInter = 2;
constexpr double kMaxCutIntraInterRatio = 2.5;
constexpr double kMinErrorChange = 0.4;
constexpr double kFollowingIntraInterRatio = 3.5;

// What a key frame gains per following frame: the intra/inter ratio scaled by this.
constexpr double kGainPerIntraInterRatio = 12.5;
// A following frame gains little below these: the ratio, the ratio while its useful inter share is
// below kMinUsefulInterShare, the decayed gain, and its intra error.
constexpr double kMinGainRatio = 1.5;
constexpr double kMinGainRatioLowInter = 3.0;
constexpr double kMinUsefulInterShare = 0.2;
constexpr double kMinGain = 3.0;
constexpr double kMinIntraError = 200;
// A key frame pays off with a score above kMinPayOffScore over more than kMinPayOffFrames frames.
constexpr double kMinPayOffScore = 30;
constexpr int kMinPayOffFrames = 3;

// The boost counts frames up to the longest golden interval, and up to kBoostReachFactor times it
// while the prediction decay stays above kMinReachDecay.
constexpr int kBoostReachFactor = 4;
constexpr double kMinReachDecay = 0.5;

struct KeyGroupExtent {
  int frames;
  double error;
  const FirstPassStats* last_examined;
  bool at_clip_end;
  bool forces_next_key;  // It ends for a reason other than its content.
};

double relative_change(double before, double now) { return std::abs(before - now) / guarded(now); }

bool looks_like_scene_cut(const FirstPassStats& previous, const FirstPassStats& frame,
                          const FirstPassStats& following) {
  // Where the older reference helps, this is a flash or an occlusion.
  if (!(frame.second_ref_pct < kMaxSecondRefShare &&
        following.second_ref_pct < kMaxSecondRefShare)) {
    return false;
  }
  if (frame.inter_pct < kUnrelatedInterPct) return true;

  const double intra_pct = 1 - frame.inter_pct;
  const bool mostly_intra = intra_pct > kMinIntraShare &&
                            intra_pct > kIntraOverInter * (frame.inter_pct - frame.neutral_pct) &&
                            intra_inter_ratio(frame) < kMaxCutIntraInterRatio;
  return mostly_intra &&
         (relative_change(previous.coded_error, frame.coded_error) > kMinErrorChange ||
          relative_change(previous.intra_error, frame.intra_error) > kMinErrorChange ||
          intra_inter_ratio(following) > kFollowingIntraInterRatio);
}

// Whether enough of the frames from `cursor` on would gain from a key frame just before them. If
// so, `cursor` moves past the records read. The first of them is weighed twice.
bool key_frame_pays_off(const FirstPassStats*& cursor, const FirstPassStats* end) {
  constexpr int kMaxFramesWeighed = 16;
  constexpr double kMostlyInter = 0.85;

  const FirstPassStats* frame = cursor;
  const FirstPassStats* next = cursor;
  double decay = 1.0;
  double score = 0;
  int frames = 0;
  for (; frames < kMaxFramesWeighed; ++frames) {
    const double ratio =
        std::min(kGainPerIntraInterRatio * intra_inter_ratio(*frame), kKeyFrameBoostCeiling);
    decay *=
        frame->inter_pct > kMostlyInter ? frame->inter_pct : (kMostlyInter + frame->inter_pct) / 2;
    const double gain = decay * ratio;
    score += gain;

    const bool gains_little = frame->inter_pct < kUnrelatedInterPct || ratio < kMinGainRatio ||
                              (ratio < kMinGainRatioLowInter &&
                               frame->inter_pct - frame->neutral_pct < kMinUsefulInterShare) ||
                              gain < kMinGain || frame->intra_error < kMinIntraError;
    if (gains_little || next == end) break;
    frame = next++;
  }

  if (!(score > kMinPayOffScore && frames > kMinPayOffFrames)) return false;
  cursor = next;
  return true;
}

// Runs up to a scene cut, the start of a still scene, the longest interval or the clip's end. The
// content ends the group no sooner than `least_frames` frames from the key frame: a group that is
// planned again under way keeps the frames already coded.
KeyGroupExtent scan_to_next_key(const EncoderInstance& cpi, const FirstPassStats* key,
                                int least_frames = 0) {
  const FirstPassStats* const end = cpi.twopass.stats_end;
  const int max_interval = cpi.config.kf_max_interval;
  std::array<double, kRecentDecayRates> recent_decay;
  recent_decay.fill(1.0);

  const FirstPassStats* frame = key;
  const FirstPassStats* cursor = key + 1;
  double error = 0;
  int frames = 1;
  for (; cursor < end && frames < max_interval; ++frames) {
    error += modified_error(cpi, *frame);
    frame = cursor++;
    if (!cpi.config.auto_key_frames || cursor == end) continue;
    const bool may_end = frames >= least_frames;
    if (may_end && looks_like_scene_cut(frame[-1], *frame, *cursor) &&
        key_frame_pays_off(cursor, end)) {
      break;
    }

    const int position = frames - 1;
    const double decay_rate = prediction_decay_rate(cpi, *cursor);
    recent_decay[position % kRecentDecayRates] = decay_rate;
    const double decay_product =
        std::accumulate(recent_decay.begin(), recent_decay.end(), 1.0, std::multiplies<>());
    if (may_end && is_transition_to_still(cpi, cursor, position, max_interval - position,
                                          decay_rate, decay_product)) {
      break;
    }
  }
  const bool at_clip_end = cursor == end;
  return {frames, error, frame, at_clip_end, at_clip_end || frames >= max_interval};
}

double sum_modified_errors(const EncoderInstance& cpi, const FirstPassStats* first, int count) {
  double sum = 0;
  for (int i = 0; i < count && first + i < cpi.twopass.stats_end; ++i) {
    sum += modified_error(cpi, first[i]);
  }
  return sum;
}

KeyGroupExtent measure_key_group(const EncoderInstance& cpi, const FirstPassStats* key) {
  KeyGroupExtent group = scan_to_next_key(cpi, key);

  // A group over the limit is halved, so that no short remainder follows it.
  if (cpi.config.auto_key_frames && group.frames > cpi.config.kf_max_interval) {
    group.frames /= 2;
    group.error = sum_modified_errors(cpi, key, group.frames);
  }
  if (group.at_clip_end) group.error += modified_error(cpi, *group.last_examined);
  return group;
}

double least_zero_motion(const EncoderInstance& cpi, const FirstPassStats* key, int frames) {
  double zero_motion = 1.0;
  for (int i = 1; i < frames; ++i) {
    zero_motion = std::min(zero_motion, zero_motion_factor(cpi, key[i]));
  }
  return zero_motion;
}

// Sums what the following frames gain for as long as the key frame still predicts them.
int key_frame_boost(const EncoderInstance& cpi, const FirstPassStats* key,
                    const KeyGroupExtent& group) {
  const int reach = cpi.rc.max_golden_interval;
  const double boost_per_frame = frame_boost(cpi, *group.last_examined, 0, kKeyFrameBoostCeiling);
  double decay = 1.0;
  double decay_sum = 0;
  int decay_count = 0;
  double score = 0;
  for (int i = 0; i < group.frames - 1; ++i) {
    if (!(i <= reach || (i <= kBoostReachFactor * reach && decay > kMinReachDecay))) break;
    const FirstPassStats* frame = key + 1 + i;
    if (!follows_flash(cpi.twopass, frame + 1)) {
      decay = std::max(decay * prediction_decay_rate(cpi, *frame), kMinDecayProduct);
      decay_sum += decay;
      ++decay_count;
    }
    score += decay * boost_per_frame;
  }

  const int boost = decay_count > 0 ? truncate_to<int>(score * decay_sum / decay_count) : 0;
  return std::max({boost, kMinKeyBoostPerFrame * group.frames, kMinKeyBoost});
}

struct KeyFrameShare {
  int64_t key_bits;
  int64_t group_bits;  // Left to the other frames.
  double inter_fraction;
};

KeyFrameShare key_frame_share(const EncoderInstance& cpi, int64_t group_bits) {
  const int64_t key_bits = boost_bits(cpi.rc.frames_to_key - 1, cpi.rc.key_boost, group_bits);
  const int64_t rest = group_bits - key_bits;
  return {key_bits, rest, group_bits != 0 ? static_cast<double>(rest) / group_bits : 1.0};
}

void allocate_key_frame(EncoderInstance& cpi, int64_t group_bits, int64_t settled_group_bits) {
  TwoPassState& twopass = cpi.twopass;
  const KeyFrameShare share = key_frame_share(cpi, group_bits);
  const KeyFrameShare settled = key_frame_share(cpi, settled_group_bits);
  twopass.key_group_bits = share.group_bits;
  twopass.unsettled.key_group_bits = sub_saturated(settled.group_bits, share.group_bits);
  twopass.key_group_inter_fraction = share.inter_fraction;
  twopass.settled_inter_fraction = settled.inter_fraction;

  GoldenGroupPlan& plan = twopass.golden_group;
  clear_plan(plan);
  plan.update_type[0] = FUT_KEY;
  plan.rate_level[0] = RFL_KEY;
  plan.bit_allocation[0] = share.key_bits;
  plan.settled_allocation[0] = settled.key_bits;
  plan.bits_per_second = twopass.budget_bits_per_second;
}

// The last pass planned the frames from the new key frame on into the group under way; they are
// planned again with the group that the key frame opens. Whatever that plan holds beyond the key
// frame goes with it: the alt-ref of its group is coded with the group's first frame, and its slot
// is renewed by the key frame.
void return_unplanned_frames(EncoderInstance& cpi, int frames_to_key) {
  TwoPassState& twopass = cpi.twopass;
  if (!twopass.stats_cursor) return;
  twopass.scaled_error_left += sum_modified_errors(cpi, twopass.stats_cursor + frames_to_key,
                                                   cpi.rc.frames_to_key - frames_to_key);
}

// The frames from the planned key frame on up to the new one join the key group under way, with
// their share of the bits at the rate that the rest of the clip has by its error.
void take_frames_into_group(EncoderInstance& cpi, int frames_to_key) {
  TwoPassState& twopass = cpi.twopass;
  const int added = frames_to_key - cpi.rc.frames_to_key;
  const double error = sum_modified_errors(cpi, twopass.stats_cursor + cpi.rc.frames_to_key, added);
  const double error_left = twopass.key_group_error_left + twopass.scaled_error_left;
  const int64_t ceiling = scale_saturated(planned_frame_ceiling(cpi), added, 1);
  const auto share_of = [&](int64_t bits_left) -> int64_t {
    if (!(bits_left > 0 && error_left > 0)) return 0;
    return std::clamp<int64_t>(truncate_to<int64_t>(bits_left * error / error_left), 0, ceiling);
  };
  const int64_t bits = share_of(twopass.bits_left);
  const int64_t settled_bits =
      share_of(add_saturated(twopass.bits_left, twopass.unsettled.bits_left));
  twopass.key_group_bits = add_saturated(twopass.key_group_bits, bits);
  twopass.unsettled.key_group_bits =
      add_saturated(twopass.unsettled.key_group_bits, settled_bits - bits);
  twopass.key_group_error_left += truncate_to<int64_t>(error);
  twopass.scaled_error_left -= error;
}

struct PlannedEnd {
  int frames_to_key;  // From the next frame to code.
  bool forced;        // By the longest interval or the clip's end, not by the content.
};

// Where the last pass's key group under way ends under the settings in force: the group is scanned
// again from its key frame, and only the frames not yet coded may hold a scene cut or the start of
// a still scene. Nothing when no group is under way or its key frame's record is not known.
std::optional<PlannedEnd> replanned_key_group_end(const EncoderInstance& cpi) {
  const TwoPassState& twopass = cpi.twopass;
  const int coded = cpi.rc.frames_since_key;
  if (!twopass.stats_cursor || twopass.stats_cursor == twopass.stats_end ||
      cpi.rc.frames_to_key <= 0 || twopass.stats_cursor - twopass.stats_start < coded) {
    return std::nullopt;
  }
  const KeyGroupExtent group = scan_to_next_key(cpi, twopass.stats_cursor - coded, coded);
  return PlannedEnd{std::max(group.frames - coded, 0), group.forces_next_key};
}

// The next key frame comes `frames_to_key` frames after the next one to code, sooner than planned.
void end_key_group_sooner(EncoderInstance& cpi, int frames_to_key, bool forced) {
  RateControlState& rc = cpi.rc;
  if (cpi.config.pass == VEK_RC_LAST_PASS) return_unplanned_frames(cpi, frames_to_key);
  rc.frames_to_key = frames_to_key;
  rc.next_key_forced = forced;
  // In one pass the golden group ends at the key frame, as one that the key frame had constrained
  // would, so that the key frame opens a group of its own with its own alt-ref. At a constant rate
  // no group is marked constrained.
  if (rc.frames_to_golden_update > frames_to_key) {
    rc.frames_to_golden_update = frames_to_key;
    if (!is_one_pass_cbr(cpi.config)) rc.golden_group_constrained = true;
  }
}

}  // namespace

void zq5_rc_bound_key_frame_interval(EncoderInstance& cpi) {
  RateControlState& rc = cpi.rc;
  const EncoderConfig& config = cpi.config;
  // The first pass makes no key frame of its own. One pass finds no scene cuts: only the longest
  // interval places its key frames, and a raised one leaves the key frame planned under the old
  // one where it is, which the new one allows.
  if (config.pass == VEK_RC_FIRST_PASS) return;
  const int frames_left = std::max(config.kf_max_interval - rc.frames_since_key, 0);
  const std::optional<PlannedEnd> end =
      config.pass == VEK_RC_LAST_PASS ? replanned_key_group_end(cpi) : std::nullopt;
  if (!end) {
    if (rc.frames_to_key > frames_left) end_key_group_sooner(cpi, frames_left, true);
    return;
  }
  if (end->frames_to_key < rc.frames_to_key) {
    end_key_group_sooner(cpi, end->frames_to_key, end->forced);
  } else if (end->frames_to_key > rc.frames_to_key) {
    // A scene cut that no longer counts, or a still scene that a longer shortest golden interval
    // now lets begin later: the group runs on to the end that the settings give, which the
    // maximum still bounds.
    take_frames_into_group(cpi, end->frames_to_key);
    rc.frames_to_key = end->frames_to_key;
    rc.next_key_forced = end->forced;
  }
}

unsigned zq5_rc_lay_fixed_key_interval(EncoderInstance& cpi, unsigned interval) {
  // The next key frame lies frames_to_key pictures past the next one to code, which is the first
  // one queued, and the next picture to take in lies past all those queued.
  const int queued = cpi.lookahead ? zq5_lookahead_depth(*cpi.lookahead) : 0;
  const int64_t due = std::max(cpi.rc.frames_to_key, 0);
  const int64_t length = interval;
  for (int i = 0; i < queued; ++i) {
    LookaheadEntry& entry = *zq5_lookahead_peek(*cpi.lookahead, i);
    entry.flags &= ~kFixedIntervalKeyFrame;
    if (length > 0 && i >= due && (i - due) % length == 0) entry.flags |= kFixedIntervalKeyFrame;
  }
  if (length == 0) return 0;
  const int64_t past_key = queued - due - 1;
  return static_cast<unsigned>((past_key % length + length) % length + 1);
}

int64_t key_group_budget(const EncoderInstance& cpi, double group_error, int frames,
                         Budgets budgets) {
  const TwoPassState& twopass = cpi.twopass;
  const int64_t bits_left = budgets == Budgets::kSettled
                                ? add_saturated(twopass.bits_left, twopass.unsettled.bits_left)
                                : twopass.bits_left;
  if (!(bits_left > 0 && twopass.scaled_error_left > 0)) return 0;
  const auto bits = truncate_to<int64_t>(bits_left * group_error / twopass.scaled_error_left);
  return std::clamp<int64_t>(bits, 0, scale_saturated(planned_frame_ceiling(cpi), frames, 1));
}

void plan_key_group(EncoderInstance& cpi, const FirstPassStats* key) {
  RateControlState& rc = cpi.rc;
  TwoPassState& twopass = cpi.twopass;

  // When the caller's key frame cuts a group short, the rest of that group is unplanned again.
  twopass.scaled_error_left += sum_modified_errors(cpi, key, rc.frames_to_key);

  cpi.cm.frame_kind = FT_KEY;
  cpi.multi_altref_last_group = false;
  rc.key_forced = rc.next_key_forced;
  rc.altref_active = false;
  rc.frames_to_golden_update = 0;

  const KeyGroupExtent group = measure_key_group(cpi, key);
  rc.frames_to_key = group.frames;
  rc.next_key_forced = group.forces_next_key;
  rc.key_boost = key_frame_boost(cpi, key, group);
  twopass.key_zero_motion_pct = truncate_to<int>(least_zero_motion(cpi, key, group.frames) * 100);
  twopass.section_intra_score = section_intra_score(twopass, key, group.frames);
  allocate_key_frame(cpi, key_group_budget(cpi, group.error, group.frames),
                     key_group_budget(cpi, group.error, group.frames, Budgets::kSettled));

  twopass.key_group_error_left = truncate_to<int64_t>(group.error - modified_error(cpi, *key));
  twopass.scaled_error_left -= group.error;
  if (cpi.config.resize_mode == RESIZE_ADAPTIVE) rc.next_size_selector = 0;
}

}  // namespace vek
