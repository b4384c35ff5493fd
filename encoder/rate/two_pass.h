// The last of two passes: frame types and bit targets planned from the first pass's statistics.
#pragma once

#include <cstdint>

#include "codec_api/vek_codec.h"
#include "encoder/rate/first_pass.h"
#include "encoder/rate/rate_control_state.h"

namespace vek {

enum FrameUpdateType : uint8_t { FUT_KEY, FUT_LAST, FUT_GOLDEN, FUT_ALTREF, FUT_OVERLAY };

// Room for the longest group of 50 frames with its alt-refs and the entry that follows it.
inline constexpr int kMaxPlanEntries = 56;

// The frames of one golden or key group, in coding order.
struct GoldenGroupPlan {
  int index;  // Of the frame being coded; always below kMaxPlanEntries.
  RateFactorLevel rate_level[kMaxPlanEntries];
  FrameUpdateType update_type[kMaxPlanEntries];
  uint8_t altref_offset[kMaxPlanEntries];  // Frames from the current one to the alt-ref's source.
  uint8_t altref_update_slot[kMaxPlanEntries];
  uint8_t altref_ref_slot[kMaxPlanEntries];
  // At bits_per_second, the rate that the group was planned at, in a type that holds them at any
  // rate: a new rate scales them from here, so that a rate taken back gives them back as they were.
  int64_t bit_allocation[kMaxPlanEntries];
  // What bit_allocation holds when planned from the budgets as settled (see UnsettledCharges),
  // which a change of rate puts in force.
  int64_t settled_allocation[kMaxPlanEntries];
  int64_t bits_per_second;
};

// What the worst q index of the section under way was estimated from, so that a new rate can
// estimate it again.
struct WorstQBasis {
  double section_error;
  double inactive_fraction;
  int64_t section_bits;  // A frame's, at bits_per_second; not estimated again when that is 0.
  int64_t bits_per_second;
  double group_weight;
  int least_qindex;  // Below which the estimate does not go.
};

// A q index that frames coded at one rate left, which frames coded at another take moved by the
// ratio of the rates. It is moved from the q index as coded, so that a rate taken back gives it
// back.
struct CodedQIndex {
  int coded;
  int64_t bits_per_second;  // That it was coded at.
  int moved;                // What it was last moved to.
};

// How far the budgets stand from what they would hold had every frame coded since the last change
// of rate been charged in proportion to its share of the plan: a change of rate settles them so
// before it scales them.
struct UnsettledCharges {
  int64_t key_group_bits;  // Added when settled.
  int64_t bits_left;       // Added when settled.
  int64_t missed;          // Taken from vbr_bits_missed when settled.
  int64_t coded;           // Taken from total_actual_bits when settled.
  // Taken from the q range's extensions when settled: frames charged in proportion whose targets
  // their limits set steer none.
  int extend_min_q;
  int extend_max_q;
};

// From this golden_zero_motion on, a group is too still for its sizes to say anything about drift.
inline constexpr int kStaticGoldenGroupPerMille = 950;

struct TwoPassState {
  unsigned section_intra_score;  // Intra error over coded error of the current group.
  FirstPassStats stats_total;
  FirstPassStats current_stats;  // Of the frame being analysed or, in the last pass, shown last.

  // These point into the caller's buffer; stats_end is its totals record.
  const FirstPassStats* stats_cursor;
  const FirstPassStats* stats_start;
  const FirstPassStats* stats_end;
  FirstPassStats stats_left;

  int64_t bits_left;
  // The rate that the budgets and the plan are made at: the rate in force, or while that is 0 the
  // last one above it, of whose budgets frames coded at 0 take their shares.
  int64_t budget_bits_per_second;
  double scaled_error_min;
  double scaled_error_max;
  double scaled_error_left;
  double block_energy_mean;
  bool animation_content;

  // Of the last frame that the statistics cover, which the frames past their end keep.
  int last_target_bits;

  int64_t key_group_bits;
  int64_t key_group_error_left;
  UnsettledCharges unsettled;
  double key_group_inter_fraction;
  double settled_inter_fraction;  // Of the key group planned from the budgets as settled.

  int golden_update_lag;  // First pass: frames since the golden slot was refreshed.
  bool first_pass_done;

  int key_zero_motion_pct;
  int last_key_zero_motion_pct;
  int golden_zero_motion;  // Per mille.

  int active_worst_qindex;
  WorstQBasis worst_q_basis;
  // Of the section before, whose worst q index gave worst_q_basis its least q index; its rate is 0
  // when there was none.
  WorstQBasis earlier_worst_q_basis;
  // The two above, from the budgets as settled, which a change of rate puts in force.
  WorstQBasis settled_worst_q_basis;
  WorstQBasis settled_earlier_worst_q_basis;
  CodedQIndex last_boost_qindex;  // Of RateControlState's last_boost_frame_qindex.
  CodedQIndex last_key_qindex;    // Of RateControlState's last_key_qindex.
  int extend_min_q;
  int extend_max_q;
  int extend_min_q_fast;

  GoldenGroupPlan golden_group;
};

// Takes the statistics from cpi.config.stats_in_buffer.
void zq5_init_second_pass(EncoderInstance& cpi);

// Reads on from `moved`, the same statistics as those in use at another address, where the
// statistics in use left off.
void zq5_move_second_pass_stats(TwoPassState& twopass, const FixedBuffer& moved);

// Takes the alt-refs that are due now, if any, out of the plan, because a shown frame comes next.
void zq5_twopass_cancel_altrefs(EncoderInstance& cpi);

// Budgets what is left of the clip at cpi.config's target rate, which replaces
// `old_bits_per_second`, from the next frame on.
void zq5_rebudget_second_pass(EncoderInstance& cpi, int64_t old_bits_per_second);

void zq5_rc_get_second_pass_params(EncoderInstance& cpi);
void zq5_twopass_postencode_update(EncoderInstance& cpi);

// The lowest q index at which frames with this mean coded error fit into `section_bits` each.
int get_twopass_worst_quality(const EncoderInstance& cpi, double section_error,
                              double inactive_fraction, int section_bits, double group_weight);

// The worst q index of the section that `basis` describes, at `bits_per_second`.
int section_worst_qindex(const EncoderInstance& cpi, const WorstQBasis& basis,
                         int64_t bits_per_second);

// Sets the section's worst q index from `basis` at the rate in force, and keeps the basis and
// `settled`, the basis as the budgets settled would give it.
void estimate_section_worst_qindex(EncoderInstance& cpi, const WorstQBasis& basis,
                                   const WorstQBasis& settled);

// The rate error in percent that the frames coded so far leave as a change of rate would settle
// them.
int settled_rate_error_pct(const EncoderInstance& cpi);

}  // namespace vek
