// The last pass's planning of key groups and golden groups, and what the two have in common. The
// planners look ahead through the statistics on their own and leave the cursor where it is.
#pragma once

#include <cstdint>

#include "encoder/rate/two_pass.h"

namespace vek {

// The reference slots of a group's alt-ref and of the one halfway to it.
inline constexpr uint8_t kMainAltrefSlot = 2;
inline constexpr uint8_t kInnerAltrefSlot = 3;

// Where a product of decay rates is floored, it is here.
inline constexpr double kMinDecayProduct = 0.01;

// Finds the next key frame and gives this one, and the frames up to that, their bits. `key` points
// into the clip's statistics, as do all records below.
void plan_key_group(EncoderInstance& cpi, const FirstPassStats* key);

// The budgets as the frames coded so far were charged to them, or as a change of rate would settle
// them (see UnsettledCharges). Every plan is made from both: the first is coded, the second put in
// force by a change of rate.
enum class Budgets { kCharged, kSettled };

// The share of the clip's bits left that falls to a key group of `frames` frames, by its error.
int64_t key_group_budget(const EncoderInstance& cpi, double group_error, int frames,
                         Budgets budgets = Budgets::kCharged);

// The share of the key group's bits left that falls to a golden group of cpi.rc.golden_interval
// frames, by its error.
int64_t golden_group_budget(const EncoderInstance& cpi, double group_error,
                            Budgets budgets = Budgets::kCharged);

// Decides the length and the alt-refs of the group that `first` opens, and the bits of each frame.
void plan_golden_group(EncoderInstance& cpi, const FirstPassStats* first);

// Leaves only ordinary frames without bits, which is what a frame beyond the plan is coded as.
void clear_plan(GoldenGroupPlan& plan);

// Whether the frame before `following` is a flash: the one before that is the better predictor.
bool follows_flash(const TwoPassState& twopass, const FirstPassStats* following);

// Whether motion or a fade has just given way to `still_frames` still frames from `upcoming` on.
// `position` counts the frames of the group so far.
bool is_transition_to_still(const EncoderInstance& cpi, const FirstPassStats* upcoming,
                            int position, int still_frames, double decay_rate,
                            double earlier_decay);

// The most bits that the plan gives any one frame. Unlike the ceiling of a frame's own target, it
// does not stop where a target does, so that a plan made at any rate keeps its proportions.
int64_t planned_frame_ceiling(const EncoderInstance& cpi);

// `bits` planned at `planned_rate`, at `rate`. Nothing scales what was planned when no rate was
// given.
int64_t at_rate(int64_t bits, int64_t rate, int64_t planned_rate);

// `bits` planned at `planned_rate`, at the rate in force.
int64_t at_rate_in_force(const EncoderInstance& cpi, int64_t bits, int64_t planned_rate);

// What a frame with `boost` shares gets of `total_bits`, beside so many frames of 100 shares.
int64_t boost_bits(int ordinary_frames, int boost, int64_t total_bits);

// Intra error over coded error of `count` frames from `first` on, or of as many as there are.
unsigned section_intra_score(const TwoPassState& twopass, const FirstPassStats* first, int count);

}  // namespace vek
