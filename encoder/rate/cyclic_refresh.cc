#include "encoder/rate/cyclic_refresh.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec_api/vek_mem.h"
#include "common/quant_lookup.h"
#include "encoder/bitstream/segment_map.h"
#include "encoder/encoder_instance.h"
#include "encoder/macroblock_search.h"
#include "encoder/rate/frame_class.h"
#include "encoder/rate/saturating.h"
#include "encoder/rate/size_model.h"

namespace vek {

namespace {

constexpr int8_t kCandidate = 0;
constexpr int8_t kNoCandidate = 1;

constexpr int kRefreshPercent = 10;
constexpr int kMaxQDeltaPct = 50;
constexpr int kRoundsPerGoldenGroup = 4;
constexpr int kNoStrongBoost = 10;
constexpr double kMaxRateRatio = 4.0;

// The strong boost's rate ratio is rate_boost_factor tenths of the boost's.
constexpr double kPerTenth = 0.1;
constexpr int kStrongBoostFactor = 17;

// A superblock is offered a boost when at least 1/kCandidateShare of its units are candidates.
constexpr int kCandidateShare = 2;

constexpr double kUnitsPerMacroblock = kMiPerMacroblock * kMiPerMacroblock;

// For kFreshKeyFramesPerPct frames per percent refreshed after a key frame, the boost asks for
// kFreshKeyRateRatio times the bits of a unit, and later for kSteadyRateRatio times.
constexpr int kFreshKeyFramesPerPct = 4;
constexpr double kFreshKeyRateRatio = 3.0;
constexpr double kSteadyRateRatio = 2.0;

// A frame of at most CIF size and fewer bits than this is boosted only where it barely moves, in
// 1/8 pel, and never strongly.
constexpr int kStarvedFrameBits = 3400;
constexpr int16_t kStarvedMotionThreshold = 4;
constexpr int16_t kMotionThreshold = 32;

// The rate, per bit of the superblock target, below which a still block may take the strong boost,
// and the distortion, per squared real quantizer, above which a moving block loses its boost.
constexpr int64_t kRateThresholdPerTargetBit = 1024;
constexpr int64_t kDistortionPerSquaredQ = 4;

// The running average of the settled share gives the past this weight against 1 for the newest.
constexpr int kLowMotionHistoryWeight = 3;

// A golden refresh is kept when at least these shares of the frame, now and on average, are
// settled.
constexpr double kGoldenSettledShare = 0.8;
constexpr double kGoldenSettledAverage = 0.7;

// Smaller frames, and fewer bits, cannot carry the segment map.
constexpr int kMinUnits = 5 * kSuperblockMi * kSuperblockMi;
constexpr double kMinBitsPerUnit = 0.25;

int unit_count(const CommonState& cm) { return cm.mi_rows * cm.mi_cols; }

// Calls visit(map index) for the units of a block that lie inside the frame.
template <typename Visitor>
void for_each_unit(const CommonState& cm, BlockSize bsize, int mi_row, int mi_col, Visitor visit) {
  const int rows = visible_mi_rows(cm, bsize, mi_row);
  const int cols = visible_mi_cols(cm, bsize, mi_col);
  for (int row = mi_row; row < mi_row + rows; ++row) {
    for (int col = mi_col; col < mi_col + cols; ++col) visit(row * cm.mi_cols + col);
  }
}

bool mv_within(MotionVector mv, int limit) {
  return std::abs(mv.row) <= limit && std::abs(mv.col) <= limit;
}

int boost_qdelta(const EncoderInstance& cpi, int qindex, double rate_ratio) {
  const int delta = zq5_compute_qdelta_by_rate(cpi.rc, cpi.cm.frame_kind, qindex, rate_ratio);
  return std::max(delta, -(cpi.cyclic_refresh->max_qdelta_pct * qindex / 100));
}

void set_up_boost_segments(EncoderInstance& cpi) {
  CommonState& cm = cpi.cm;
  CyclicRefreshState& state = *cpi.cyclic_refresh;
  zq5_enable_segmentation(cm.seg);
  zq5_clearall_segfeatures(cm.seg);
  cm.seg.absolute_delta = false;

  const auto boost = [&](int segment, double rate_ratio) {
    state.qindex_delta[segment] = boost_qdelta(cpi, cm.base_qindex, rate_ratio);
    set_segment_feature(cm.seg, segment, SEGF_ALT_Q, state.qindex_delta[segment]);
  };
  boost(kBoostSegment, state.qdelta_rate_ratio);
  boost(kStrongBoostSegment,
        std::min(kMaxRateRatio, kPerTenth * state.rate_boost_factor * state.qdelta_rate_ratio));
  state.rdmult = zq5_compute_rd_mult(
      cpi, clamp_qindex(cm.base_qindex + cm.y_dc_delta_q + state.qindex_delta[kBoostSegment]));
}

// Offers the whole superblock a boost if half of its units are candidates that were last coded
// above `good_qindex`.
void consider_superblock(EncoderInstance& cpi, int mi_row, int mi_col, int good_qindex) {
  CyclicRefreshState& state = *cpi.cyclic_refresh;
  int units = 0;
  int candidates = 0;
  for_each_unit(cpi.cm, kSuperblockSize, mi_row, mi_col, [&](int unit) {
    ++units;
    if (state.refresh_map[unit] == kCandidate) {
      candidates += state.last_coded_q[unit] > good_qindex;
    } else if (state.refresh_map[unit] < 0) {
      ++state.refresh_map[unit];
    }
  });
  if (candidates < units / kCandidateShare) return;
  zq5_set_segment_id(cpi.cm, cpi.segmentation_map, kSuperblockSize, mi_row, mi_col, kBoostSegment);
  state.target_seg_blocks += units;
}

// Walks on from where the last frame stopped, until this frame's slice is full.
void choose_refresh_slice(EncoderInstance& cpi) {
  const CommonState& cm = cpi.cm;
  CyclicRefreshState& state = *cpi.cyclic_refresh;
  const int sb_cols = mi_to_superblocks(cm.mi_cols);
  const int sb_count = sb_cols * mi_to_superblocks(cm.mi_rows);
  const int64_t wanted = percent_of(unit_count(cm), state.refresh_percent);

  // Screen content stays as it is once it has been coded well.
  const int good_qindex = cpi.config.content == VEK_CONTENT_SCREEN
                              ? zq5_get_qindex(cm.seg, kStrongBoostSegment, cm.base_qindex)
                              : 0;

  // The frame may have shrunk since the last walk.
  if (state.sb_index >= sb_count) state.sb_index = 0;
  const int start = state.sb_index;
  state.target_seg_blocks = 0;
  do {
    consider_superblock(cpi, state.sb_index / sb_cols * kSuperblockMi,
                        state.sb_index % sb_cols * kSuperblockMi, good_qindex);
    state.sb_index = (state.sb_index + 1) % sb_count;
  } while (state.target_seg_blocks < wanted && state.sb_index != start);
}

// A boost is wasted on a block that is badly predicted and will not stay in place.
CyclicRefreshSegment deserved_segment(const CyclicRefreshState& state, const BlockModeInfo& info,
                                      BlockSize bsize, int64_t rate, int64_t distortion) {
  const MotionVector mv = info.motion_vectors[0];
  const bool inter = is_inter_block(info);
  if (distortion > state.distortion_threshold &&
      (!inter || !mv_within(mv, state.motion_threshold))) {
    return kBaseSegment;
  }
  const bool cheap_background =
      bsize >= BSZ_16X16 && rate < state.rate_threshold && inter && is_zero_mv(mv);
  return cheap_background && state.rate_boost_factor > kNoStrongBoost ? kStrongBoostSegment
                                                                      : kBoostSegment;
}

// Whether nearly every unit moves a little, as when the camera pans.
bool background_is_moving(const CommonState& cm) {
  constexpr int kSlowMotion = 16;  // In 1/8 pel.
  int64_t slow = 0;
  int64_t still = 0;
  for (int row = 0; row < cm.mi_rows; ++row) {
    for (int col = 0; col < cm.mi_cols; ++col) {
      const MotionVector mv = cm.mi_grid_visible[row * cm.mi_stride + col]->motion_vectors[0];
      slow += mv_within(mv, kSlowMotion);
      still += is_zero_mv(mv);
    }
  }
  return slow * 10 > int64_t{70} * unit_count(cm) && still * 20 < slow;
}

double share_of_frame(const CommonState& cm, int units) {
  return units / (kUnitsPerMacroblock * cm.mb_count);
}

}  // namespace

void zq5_cyclic_refresh_update_parameters(EncoderInstance& cpi) {
  CyclicRefreshState& state = *cpi.cyclic_refresh;
  state.refresh_percent = kRefreshPercent;
  state.max_qdelta_pct = kMaxQDeltaPct;
  state.refresh_wait_frames = 0;

  // The first rounds after a key frame have the most to mend.
  state.qdelta_rate_ratio = cpi.rc.frames_since_key < kFreshKeyFramesPerPct * state.refresh_percent
                                ? kFreshKeyRateRatio
                                : kSteadyRateRatio;

  const bool small_and_starved = cpi.cm.width <= kCifWidth && cpi.cm.height <= kCifHeight &&
                                 cpi.rc.avg_frame_bits < kStarvedFrameBits;
  state.motion_threshold = small_and_starved ? kStarvedMotionThreshold : kMotionThreshold;
  state.rate_boost_factor = small_and_starved ? kNoStrongBoost : kStrongBoostFactor;
}

int zq5_cyclic_refresh_set_golden_update(EncoderInstance& cpi) {
  const int percent = cpi.cyclic_refresh->refresh_percent;
  const int frames_per_round = 100 / (percent > 0 ? percent : kRefreshPercent);
  return cpi.rc.golden_interval = kRoundsPerGoldenGroup * frames_per_round;
}

void zq5_cyclic_refresh_setup(EncoderInstance& cpi) {
  CommonState& cm = cpi.cm;
  CyclicRefreshState& state = *cpi.cyclic_refresh;
  const int units = unit_count(cm);
  vek_reset_mmx_state();

  // One-pass CBR has done this already, as its choice of q index depends on it.
  if (!is_one_pass_cbr(cpi.config)) zq5_cyclic_refresh_update_parameters(cpi);
  if (cm.frame_counter == 0) state.low_motion_average = 0;

  std::memset(cpi.segmentation_map, kBaseSegment, units);
  if (is_key_frame(cpi)) {
    std::memset(state.last_coded_q, kMaxQIndex, units);
    state.sb_index = 0;
  }
  if (is_key_frame(cpi) || units < kMinUnits || cpi.rc.avg_frame_bits < kMinBitsPerUnit * units) {
    zq5_disable_segmentation(cm.seg);
    return;
  }

  const double q = zq5_convert_qindex_to_q(cm.base_qindex);
  state.rate_threshold = int64_t{cpi.rc.sb_target_bits} * kRateThresholdPerTargetBit;
  state.distortion_threshold = static_cast<int64_t>(q * q) * kDistortionPerSquaredQ;
  set_up_boost_segments(cpi);
  choose_refresh_slice(cpi);
}

void zq5_cyclic_refresh_update_segment(EncoderInstance& cpi, BlockModeInfo& info, int mi_row,
                                       int mi_col, BlockSize bsize, int64_t rate,
                                       int64_t distortion, bool skip) {
  const CommonState& cm = cpi.cm;
  const CyclicRefreshState& state = *cpi.cyclic_refresh;
  const CyclicRefreshSegment deserved = deserved_segment(state, info, bsize, rate, distortion);
  if (is_boosted_segment(info.segment)) info.segment = skip ? kBaseSegment : deserved;
  const uint8_t segment = info.segment;

  int8_t mark = kNoCandidate;
  if (is_boosted_segment(segment)) {
    mark = static_cast<int8_t>(-state.refresh_wait_frames);
  } else if (deserved != kBaseSegment) {
    mark = std::min(state.refresh_map[mi_row * cm.mi_cols + mi_col], kCandidate);
  }
  for_each_unit(cm, bsize, mi_row, mi_col, [&](int unit) {
    state.refresh_map[unit] = mark;
    cpi.segmentation_map[unit] = segment;
  });
  if (segment > kStrongBoostSegment) return;

  // A block that is merely copied keeps the quality it had.
  const bool copied = skip && is_inter_block(info);
  const auto qindex =
      static_cast<uint8_t>(clamp_qindex(cm.base_qindex + state.qindex_delta[segment]));
  for_each_unit(cm, bsize, mi_row, mi_col, [&](int unit) {
    state.last_coded_q[unit] = copied ? std::min(state.last_coded_q[unit], qindex) : qindex;
  });
}

void zq5_cyclic_refresh_postencode(EncoderInstance& cpi) {
  const uint8_t* map = cpi.segmentation_map;
  const uint8_t* end = map + unit_count(cpi.cm);
  CyclicRefreshState& state = *cpi.cyclic_refresh;
  state.coded_seg1_blocks = static_cast<int>(std::count(map, end, kBoostSegment));
  state.coded_seg2_blocks = static_cast<int>(std::count(map, end, kStrongBoostSegment));
}

void zq5_cyclic_refresh_check_golden_update(EncoderInstance& cpi) {
  CyclicRefreshState& state = *cpi.cyclic_refresh;
  const int units = unit_count(cpi.cm);
  const auto settled = std::count_if(state.refresh_map, state.refresh_map + units,
                                     [](int8_t mark) { return mark != kNoCandidate; });
  const double low_motion = static_cast<double>(settled) / units;
  state.low_motion_average = (low_motion + kLowMotionHistoryWeight * state.low_motion_average) /
                             (kLowMotionHistoryWeight + 1);

  if (cpi.resize.pending != kResizeNone || background_is_moving(cpi.cm)) {
    cpi.rc.frames_to_golden_update =
        std::min(zq5_cyclic_refresh_set_golden_update(cpi), cpi.rc.frames_to_key);
    cpi.refresh.golden = true;
  } else if (cpi.refresh.golden) {
    // A golden frame is worth keeping only when most of it is settled background.
    if (low_motion < kGoldenSettledShare || state.low_motion_average < kGoldenSettledAverage) {
      cpi.refresh.golden = false;
    }
    state.low_motion_average = low_motion;
  }
}

void zq5_cyclic_refresh_reset_resize(EncoderInstance& cpi) {
  std::memset(cpi.cyclic_refresh->refresh_map, kCandidate, unit_count(cpi.cm));
  cpi.cyclic_refresh->sb_index = 0;
  cpi.refresh.golden = true;
}

int zq5_cyclic_refresh_estimate_bits_at_q(const EncoderInstance& cpi, double correction_factor) {
  const CommonState& cm = cpi.cm;
  const CyclicRefreshState& state = *cpi.cyclic_refresh;
  const auto bits_in = [&](int segment) {
    return zq5_estimate_bits_at_q(cm.frame_kind, cm.base_qindex + state.qindex_delta[segment],
                                  cm.mb_count, correction_factor);
  };
  const double boosted = share_of_frame(cm, state.coded_seg1_blocks);
  const double strong = share_of_frame(cm, state.coded_seg2_blocks);
  return truncate_to<int>((1 - boosted - strong) * bits_in(kBaseSegment) +
                          boosted * bits_in(kBoostSegment) + strong * bits_in(kStrongBoostSegment));
}

int zq5_cyclic_refresh_rc_bits_per_mb(const EncoderInstance& cpi, int qindex,
                                      double correction_factor) {
  const CommonState& cm = cpi.cm;
  const CyclicRefreshState& state = *cpi.cyclic_refresh;

  // The frame is not coded yet: expect the mean of what was last offered and what was taken up.
  const double boosted = share_of_frame(
      cm, (state.target_seg_blocks + state.coded_seg1_blocks + state.coded_seg2_blocks) / 2);
  const int boosted_qindex = qindex + boost_qdelta(cpi, qindex, state.qdelta_rate_ratio);
  return truncate_to<int>(
      (1 - boosted) * zq5_rc_bits_per_mb(cm.frame_kind, qindex, correction_factor) +
      boosted * zq5_rc_bits_per_mb(cm.frame_kind, boosted_qindex, correction_factor));
}

}  // namespace vek
