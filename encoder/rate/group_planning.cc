/*
 * Small helpers that the group planners build on: they reset a plan, judge single records of the
 * first pass and turn rates, errors and boosts into bits. None of them keeps state; apart from the
 * plan being cleared, they only read what they are given. Key group planning clears the plan
 * before it fills entry 0, and caps its budgets with the frame ceiling times the number of frames.
 */
#include "encoder/rate/group_planning.h"

#include <algorithm>

#include "encoder/encoder_instance.h"
#include "encoder/rate/frame_stats.h"
#include "encoder/rate/saturating.h"

namespace vek {

void clear_plan(GoldenGroupPlan& plan) {
  // Must come before the fills, since it resets the whole plan, these arrays included.
  plan = {};
  std::fill_n(plan.update_type, kMaxPlanEntries, FUT_LAST);
  std::fill_n(plan.altref_update_slot, kMaxPlanEntries, kMainAltrefSlot);
  std::fill_n(plan.altref_ref_slot, kMaxPlanEntries, kMainAltrefSlot);
}

// A frame follows a flash when the older reference serves it better than the last one, and serves
// at least this share of it.
constexpr double kFlashSecondRefShare = 0.5;

bool follows_flash(const TwoPassState& twopass, const FirstPassStats* following) {
  // The bound is tested first because callers may pass stats_end itself, which holds no record.
  return following < twopass.stats_end && following->second_ref_pct > following->inter_pct &&
         following->second_ref_pct >= kFlashSecondRefShare;
}

bool is_transition_to_still(const EncoderInstance& cpi, const FirstPassStats* upcoming,
                            int position, int still_frames, double decay_rate,
                            double earlier_decay) {
  constexpr double kStill = 0.999;
  constexpr double kChanging = 0.9;
  const auto is_still = [](const FirstPassStats& frame) { return still_fraction(frame) >= kStill; };
  // The count of records left is checked before the scan, so all_of stays within the clip; a clip
  // with fewer than still_frames left yields false.
  return position > cpi.rc.min_golden_interval && decay_rate >= kStill &&
         earlier_decay < kChanging && still_frames <= cpi.twopass.stats_end - upcoming &&
         std::all_of(upcoming, upcoming + still_frames, is_still);
}

int64_t planned_frame_ceiling(const EncoderInstance& cpi) {
  // The mean frame of avg_frame_bits, before it stops at what a target holds.
  const auto mean_frame_bits =
      truncate_to<int64_t>(cpi.twopass.budget_bits_per_second / cpi.frame_rate);
  // The floor of 0 keeps the ceiling valid as the upper bound of a std::clamp from 0.
  return std::max<int64_t>(percent_of(mean_frame_bits, cpi.config.vbr_max_section_pct), 0);
}

int64_t at_rate(int64_t bits, int64_t rate, int64_t planned_rate) {
  // An unchanged rate returns the bits exactly, and the divisor below is always positive.
  if (planned_rate <= 0 || rate == planned_rate) return bits;
  return scale_saturated(bits, std::max<int64_t>(rate, 0), planned_rate);
}

int64_t at_rate_in_force(const EncoderInstance& cpi, int64_t bits, int64_t planned_rate) {
  return at_rate(bits, cpi.config.target_bits_per_second, planned_rate);
}

int64_t boost_bits(int ordinary_frames, int boost, int64_t total_bits) {
  if (boost <= 0 || total_bits <= 0 || ordinary_frames <= 0) return 0;
  // Large boosts are counted in chunks of 1 << kShareChunkShift shares, so that products stay
  // small.
  constexpr int kShareChunkShift = 10;
  const int64_t shares = int64_t{kOrdinaryFrameShares} * ordinary_frames + boost;
  // With 9 ordinary frames and a boost of 2048, shares are 2948 and a chunk holds 2, so the frame
  // gets 1024/1474 of the bits. Boosts below 2048 are not reduced.
  const int shares_per_chunk = std::max(boost >> kShareChunkShift, 1);
  return scale_saturated(total_bits, boost / shares_per_chunk, shares / shares_per_chunk);
}

unsigned section_intra_score(const TwoPassState& twopass, const FirstPassStats* first, int count) {
  FirstPassStats sum{};
  // Errors are summed before the ratio is taken, so frames with large errors weigh more than in a
  // mean of ratios.
  for (int i = 0; i < count && first + i < twopass.stats_end; ++i) sum += first[i];
  return truncate_to<unsigned>(intra_inter_ratio(sum));
}

}  // namespace vek
