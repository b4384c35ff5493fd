// The range of q indices that suits a frame, and its first q index within that range. "Best" is the
// low end of a range and "worst" the high end.
#include <algorithm>
#include <array>

#include "codec_api/vek_mem.h"
#include "common/quant_lookup.h"
#include "encoder/encoder_instance.h"
#include "encoder/rate/frame_class.h"
#include "encoder/rate/rate_model.h"
#include "encoder/rate/saturating.h"

namespace vek {

namespace {

// By a frame's worst q index, the best one that is worth its bits.
using MinQTable = std::array<int, kQIndexRange>;
MinQTable kf_low_motion_minq_8;
MinQTable kf_high_motion_minq_8;
MinQTable arfgf_low_motion_minq_8;
MinQTable arfgf_high_motion_minq_8;
MinQTable inter_minq_8;
MinQTable rtc_minq_8;

// The boosts at which a scene counts as all high motion and as all low motion.
constexpr int kHighMotionBoost = 400;
constexpr int kLowMotionKeyBoost = 5000;
constexpr int kLowMotionGoldenBoost = 2000;

// Of the key group's blocks, those with zero motion; above this share the scene counts as still.
constexpr int kStaticKeyGroupPct = 95;

// Frames of at most this many pixels, CIF, get the finer key frame of kSmallFrameKeyQRatio.
constexpr int64_t kSmallFramePixels = kCifWidth * kCifHeight;
constexpr double kSmallFrameKeyQRatio = 0.75;

// The real quantizer of a forced key frame, over that of the last boosted frame.
constexpr double kForcedKeyQRatio = 0.75;

// A still scene's forced key frame may go this much coarser than its q index, as a real quantizer.
constexpr double kStillKeyQHeadroom = 1.25;

// The last pass moves a natural key frame's quantizer ratio by these, the second per percent of
// zero-motion blocks in the key group.
constexpr double kKeyQRatioOffset = 0.05;
constexpr double kKeyQRatioPerZeroMotionPct = 0.001;

// Below this real quantizer the tables give q index 0.
constexpr double kLowestTabledQ = 2.0;

// Integer scaling of q indices, num / den, truncating.
struct QIndexScale {
  int num;
  int den;
};
constexpr int scaled(int qindex, QIndexScale scale) { return qindex * scale.num / scale.den; }

// A constrained-quality golden frame's best q index, under the table's.
constexpr QIndexScale kConstrainedGoldenBest = {15, 16};
// The worst q index that a golden frame, or the second frame, may grow to over the last one.
constexpr QIndexScale kBoostedWorstGrowth = {5, 4};
// One-pass VBR: an inter or key frame's worst q index, over the last one of its kind.
constexpr int kWorstOverLastQIndex = 2;

// Rate ratios, over an ordinary frame, that the worst q index of a natural key frame and of a
// boosted frame is lowered for.
constexpr double kKeyFrameRateRatio = 2.0;
constexpr double kBoostedFrameRateRatio = 1.75;
// At the reduced size of two-pass resizing, the best q index of an ordinary frame is lowered so
// that it would cost this many times the bits.
constexpr double kReducedSizeRateRatio = 2.0;

// One-pass CBR: the worst q index, over the recent average, before the buffer level acts.
constexpr QIndexScale kCbrWorstOverAverage = {5, 4};
// Frames at the start whose inter average is not yet trusted.
constexpr unsigned kCbrStartupFrames = 5;
// A full buffer takes 1/kFullBufferCut off the worst q index.
constexpr int kFullBufferCut = 3;
// A buffer at or below optimal >> kCriticalBufferShift gets the worst allowed q index.
constexpr int kCriticalBufferShift = 3;

// Real-quantizer ratios of one-pass constant quality, by kind of frame.
constexpr double kConstantQIntraRatio = 0.25;
constexpr double kConstantQAltrefRatio = 0.4;
constexpr double kConstantQGoldenRatio = 0.5;

// One-pass constant quality: the quantizer of inter frames, as a ratio, over a cycle of frames.
constexpr double kConstantQCycle[8] = {0.5, 1.0, 0.85, 1.0, 0.7, 1.0, 0.85, 1.0};

struct QIndexRange {
  int best;
  int worst;
};

// The best real quantizer is a cubic in the worst one, x3 q^3 + x2 q^2 + x1 q, with no constant
// term.
struct MinQCubic {
  double x3;
  double x2;
  double x1;
};

constexpr MinQCubic kKeyLowMotionCubic = {0.000001, -0.0004, 0.15};
constexpr MinQCubic kKeyHighMotionCubic = {0.0000021, -0.00125, 0.55};
constexpr MinQCubic kGoldenLowMotionCubic = {0.0000015, -0.0009, 0.30};
constexpr MinQCubic kGoldenHighMotionCubic = {0.0000021, -0.00125, 0.55};
constexpr MinQCubic kInterCubic = {0.00000271, -0.00113, 0.90};
constexpr MinQCubic kRealTimeCubic = {0.00000271, -0.00113, 0.70};

MinQTable make_minq_table(MinQCubic cubic) {
  return make_table<int, kQIndexRange>([=](int qindex) {
    const double max_q = zq5_convert_qindex_to_q(qindex);
    const double min_q =
        std::min(((cubic.x3 * max_q + cubic.x2) * max_q + cubic.x1) * max_q, max_q);
    return min_q <= kLowestTabledQ ? 0 : zq5_convert_q_to_qindex(min_q);
  });
}

int blend_by_boost(int low_motion, int high_motion, int boost, int low_motion_boost) {
  if (boost > low_motion_boost) return low_motion;
  if (boost < kHighMotionBoost) return high_motion;
  const int span = low_motion_boost - kHighMotionBoost;
  return low_motion + ((low_motion_boost - boost) * (high_motion - low_motion) + span / 2) / span;
}

int golden_minimum(const RateControlState& rc, int qindex) {
  return blend_by_boost(arfgf_low_motion_minq_8[qindex], arfgf_high_motion_minq_8[qindex],
                        rc.golden_boost, kLowMotionGoldenBoost);
}

// The q index whose real quantizer is `ratio` times that of `qindex`.
int scale_quantizer(const RateControlState& rc, int qindex, double ratio) {
  const double q = zq5_convert_qindex_to_q(qindex);
  return qindex + zq5_compute_qdelta(rc, q, ratio * q);
}

int lower_quantizer(const RateControlState& rc, int qindex, double ratio) {
  return std::max(scale_quantizer(rc, qindex, ratio), rc.best_qindex);
}

// Small frames afford a finer key frame.
double key_frame_q_ratio(const CommonState& cm) {
  return int64_t{cm.width} * cm.height <= kSmallFramePixels ? kSmallFrameKeyQRatio : 1.0;
}

int natural_key_best(const RateControlState& rc, int qindex, double q_ratio) {
  const int minimum = blend_by_boost(kf_low_motion_minq_8[qindex], kf_high_motion_minq_8[qindex],
                                     rc.key_boost, kLowMotionKeyBoost);
  return scale_quantizer(rc, minimum, q_ratio);
}

int forced_key_best(const RateControlState& rc) {
  return lower_quantizer(rc, rc.last_boost_frame_qindex, kForcedKeyQRatio);
}

// Constrained quality gives way when it uses less than a tenth of the bitrate.
int active_cq_qindex(const EncoderInstance& cpi) {
  constexpr double kLowUsage = 0.1;
  const RateControlState& rc = cpi.rc;
  const int qindex = cpi.config.cq_qindex;
  if (cpi.config.rc_mode != VEK_CQ || rc.total_target_bits <= 0) return qindex;
  const double usage = static_cast<double>(rc.total_actual_bits) / rc.total_target_bits;
  return usage < kLowUsage ? static_cast<int>(usage * qindex / kLowUsage) : qindex;
}

// The recent average of inter frames if it is meaningful and better than `worst`.
int boosted_base_qindex(const RateControlState& rc, int worst, int otherwise) {
  const int average = rc.avg_qindex[FT_INTER];
  return rc.frames_since_key > 1 && average < worst ? average : otherwise;
}

int boosted_best(const EncoderInstance& cpi, int base_qindex) {
  if (cpi.config.rc_mode != VEK_CQ) return golden_minimum(cpi.rc, base_qindex);
  return scaled(golden_minimum(cpi.rc, std::max(base_qindex, active_cq_qindex(cpi))),
                kConstrainedGoldenBest);
}

int ordinary_best(const EncoderInstance& cpi, int base_qindex) {
  const int best = inter_minq_8[base_qindex];
  return cpi.config.rc_mode == VEK_CQ ? std::max(best, active_cq_qindex(cpi)) : best;
}

QIndexRange within_allowed(const RateControlState& rc, QIndexRange range) {
  const int best = std::clamp(range.best, rc.best_qindex, rc.worst_qindex);
  return {best, std::clamp(range.worst, best, rc.worst_qindex)};
}

// The worst q index of a frame that should get `rate_ratio` times the bits of an ordinary one.
int lowered_top(const EncoderInstance& cpi, QIndexRange range, double rate_ratio) {
  const int delta = zq5_compute_qdelta_by_rate(cpi.rc, cpi.cm.frame_kind, range.worst, rate_ratio);
  return std::max(range.worst + delta, range.best);
}

// Only a frame whose target is already at the ceiling may go above `top`.
QuantizerPick regulate_within(const EncoderInstance& cpi, QIndexRange range, int top) {
  const RateControlState& rc = cpi.rc;
  const int q = zq5_rc_regulate_q(cpi, rc.frame_target_bits, range.best, range.worst);
  if (rc.frame_target_bits >= rc.max_frame_bits) top = std::max(top, q);
  return {std::min(q, top), range.best, top};
}

// ---- One pass at a variable rate ----

int one_pass_vbr_worst(const EncoderInstance& cpi) {
  const RateControlState& rc = cpi.rc;
  const unsigned frame = cpi.cm.frame_counter;
  if (is_key_frame(cpi)) {
    return frame == 0 ? rc.worst_qindex : kWorstOverLastQIndex * rc.last_qindex[FT_KEY];
  }
  if (earns_boost(cpi)) {
    return frame == 1 ? scaled(rc.last_qindex[FT_KEY], kBoostedWorstGrowth)
                      : rc.last_qindex[FT_INTER];
  }
  return kWorstOverLastQIndex * rc.last_qindex[frame == 1 ? FT_KEY : FT_INTER];
}

double constant_q_ratio(const EncoderInstance& cpi) {
  if (frame_is_intra(cpi.cm)) return kConstantQIntraRatio;
  if (earns_boost(cpi)) return cpi.refresh.altref ? kConstantQAltrefRatio : kConstantQGoldenRatio;
  return kConstantQCycle[cpi.cm.frame_counter % std::size(kConstantQCycle)];
}

int one_pass_vbr_best(const EncoderInstance& cpi, int worst) {
  const RateControlState& rc = cpi.rc;
  if (cpi.config.rc_mode == VEK_Q) {
    return lower_quantizer(rc, cpi.config.cq_qindex, constant_q_ratio(cpi));
  }
  if (frame_is_intra(cpi.cm)) {
    return rc.key_forced ? forced_key_best(rc)
                         : natural_key_best(rc, rc.avg_qindex[FT_KEY], key_frame_q_ratio(cpi.cm));
  }
  if (earns_boost(cpi)) {
    return boosted_best(cpi, boosted_base_qindex(rc, worst, rc.avg_qindex[FT_KEY]));
  }
  return ordinary_best(cpi, recent_average_qindex(cpi));
}

QuantizerPick pick_one_pass_vbr(const EncoderInstance& cpi) {
  const RateControlState& rc = cpi.rc;
  const int worst = std::min(one_pass_vbr_worst(cpi), rc.worst_qindex);
  const QIndexRange range = within_allowed(rc, {one_pass_vbr_best(cpi, worst), worst});

  int top = range.worst;
  if (is_key_frame(cpi) && !rc.key_forced && cpi.cm.frame_counter != 0) {
    top = lowered_top(cpi, range, kKeyFrameRateRatio);
  } else if (earns_boost(cpi)) {
    top = lowered_top(cpi, range, kBoostedFrameRateRatio);
  }

  if (cpi.config.rc_mode == VEK_Q) return {range.best, range.best, top};
  if (is_key_frame(cpi) && rc.key_forced) return {rc.last_boost_frame_qindex, range.best, top};
  return regulate_within(cpi, range, top);
}

// ---- One pass at a constant rate ----

int one_pass_cbr_best(const EncoderInstance& cpi, int worst) {
  const RateControlState& rc = cpi.rc;
  if (frame_is_intra(cpi.cm)) {
    if (rc.key_forced) return forced_key_best(rc);
    if (cpi.cm.frame_counter == 0) return rc.best_qindex;
    return natural_key_best(rc, rc.avg_qindex[FT_KEY], key_frame_q_ratio(cpi.cm));
  }
  if (earns_boost(cpi)) return golden_minimum(rc, boosted_base_qindex(rc, worst, worst));
  return rtc_minq_8[std::min(recent_average_qindex(cpi), worst)];
}

QuantizerPick pick_one_pass_cbr(const EncoderInstance& cpi) {
  const RateControlState& rc = cpi.rc;
  const int worst = zq5_rc_one_pass_cbr_worst_qindex(cpi);
  const QIndexRange range = within_allowed(rc, {one_pass_cbr_best(cpi, worst), worst});

  int top = range.worst;
  if (is_key_frame(cpi)) {
    if (rc.key_forced) return {rc.last_boost_frame_qindex, range.best, top};
    if (cpi.cm.frame_counter != 0) top = lowered_top(cpi, range, kKeyFrameRateRatio);
  }
  return regulate_within(cpi, range, top);
}

// ---- The last of two passes ----

// In a still scene any change of quality at a forced key frame would show.
bool is_forced_key_in_still_scene(const EncoderInstance& cpi) {
  return frame_is_intra(cpi.cm) && cpi.rc.key_forced &&
         cpi.twopass.last_key_zero_motion_pct >= kStaticKeyGroupPct;
}

int forced_key_qindex(const EncoderInstance& cpi) {
  const RateControlState& rc = cpi.rc;
  return is_forced_key_in_still_scene(cpi)
             ? std::min(rc.last_key_qindex, rc.last_boost_frame_qindex)
             : rc.last_boost_frame_qindex;
}

QIndexRange two_pass_intra_range(const EncoderInstance& cpi, int worst) {
  const RateControlState& rc = cpi.rc;
  if (is_forced_key_in_still_scene(cpi)) {
    const int qindex = forced_key_qindex(cpi);
    return {qindex, std::min(scale_quantizer(rc, qindex, kStillKeyQHeadroom), worst)};
  }
  if (rc.key_forced) return {forced_key_best(rc), worst};
  const double q_ratio = key_frame_q_ratio(cpi.cm) + kKeyQRatioOffset -
                         kKeyQRatioPerZeroMotionPct * cpi.twopass.key_zero_motion_pct;
  return {natural_key_best(rc, worst, q_ratio), worst};
}

int two_pass_inter_best(const EncoderInstance& cpi, int worst) {
  const bool constant_q = cpi.config.rc_mode == VEK_Q;
  const int cq_qindex = cpi.config.cq_qindex;
  if (!earns_boost(cpi)) return constant_q ? cq_qindex : ordinary_best(cpi, worst);
  if (constant_q && !cpi.refresh.altref) return cq_qindex;

  const int best = boosted_best(cpi, boosted_base_qindex(cpi.rc, worst, worst));
  const bool inner_altref = planned_rate_level(cpi) == RFL_GF_ARF_LOW;
  return constant_q && inner_altref ? (best + cq_qindex + 1) / 2 : best;
}

// Widens the range when the clip has been missing its bitrate.
void extend_for_drift(const EncoderInstance& cpi, QIndexRange& range) {
  const TwoPassState& twopass = cpi.twopass;
  if (cpi.config.rc_mode == VEK_Q || twopass.golden_zero_motion >= kStaticGoldenGroupPerMille) {
    return;
  }
  const int extend_min = twopass.extend_min_q + twopass.extend_min_q_fast;
  if (frame_is_intra(cpi.cm) || earns_boost(cpi)) {
    range.best -= extend_min;
    range.worst += twopass.extend_max_q / 2;
  } else {
    range.best -= extend_min / 2;
    range.worst += twopass.extend_max_q;
  }
}

QuantizerPick pick_two_pass(const EncoderInstance& cpi) {
  const RateControlState& rc = cpi.rc;
  const bool intra = frame_is_intra(cpi.cm);
  const int section_worst = cpi.twopass.active_worst_qindex;
  QIndexRange range = intra ? two_pass_intra_range(cpi, section_worst)
                            : QIndexRange{two_pass_inter_best(cpi, section_worst), section_worst};
  extend_for_drift(cpi, range);

  if (!is_forced_key_in_still_scene(cpi)) {
    const int delta = zq5_frame_type_qdelta(cpi, planned_rate_level(cpi), range.worst);
    range.worst = std::max(range.worst + delta, range.best);
  }
  if (rc.size_selector != 0 && !frame_is_boosted(cpi)) {
    range.best +=
        zq5_compute_qdelta_by_rate(rc, cpi.cm.frame_kind, range.best, kReducedSizeRateRatio);
  }
  range = within_allowed(rc, range);

  if (cpi.config.rc_mode == VEK_Q) return {range.best, range.best, range.worst};
  if (intra && rc.key_forced) return {forced_key_qindex(cpi), range.best, range.worst};
  return regulate_within(cpi, range, range.worst);
}

}  // namespace

void zq5_rc_init_minq_luts() {
  kf_low_motion_minq_8 = make_minq_table(kKeyLowMotionCubic);
  kf_high_motion_minq_8 = make_minq_table(kKeyHighMotionCubic);
  arfgf_low_motion_minq_8 = make_minq_table(kGoldenLowMotionCubic);
  arfgf_high_motion_minq_8 = make_minq_table(kGoldenHighMotionCubic);
  inter_minq_8 = make_minq_table(kInterCubic);
  rtc_minq_8 = make_minq_table(kRealTimeCubic);
}

int zq5_rc_one_pass_cbr_worst_qindex(const EncoderInstance& cpi) {
  const RateControlState& rc = cpi.rc;
  if (is_key_frame(cpi)) return rc.worst_qindex;

  // At first the average of inter frames is little more than its cautious initial value.
  const int ambient = cpi.cm.frame_counter < kCbrStartupFrames
                          ? std::min(rc.avg_qindex[FT_KEY], rc.avg_qindex[FT_INTER])
                          : rc.avg_qindex[FT_INTER];
  const int worst = std::min(scaled(ambient, kCbrWorstOverAverage), rc.worst_qindex);
  const int64_t optimal = rc.optimal_buffer_bits;
  const int64_t critical = optimal >> kCriticalBufferShift;

  if (rc.buffer_level > optimal) {
    // A full buffer takes off a third. It may start out fuller than full.
    const int max_reduction = worst / kFullBufferCut;
    const int64_t step = max_reduction == 0 ? 0 : (rc.max_buffer_bits - optimal) / max_reduction;
    if (step == 0) return worst;
    return clamp_qindex(saturate32(sub_saturated(worst, (rc.buffer_level - optimal) / step)));
  }
  if (rc.buffer_level <= critical) return rc.worst_qindex;
  if (critical == 0) return worst;
  return ambient + saturate32(scale_saturated(rc.worst_qindex - ambient, optimal - rc.buffer_level,
                                              optimal - critical));
}

QuantizerPick zq5_rc_pick_q_and_bounds(const EncoderInstance& cpi) {
  vek_reset_mmx_state();
  QuantizerPick pick = cpi.config.pass != VEK_RC_ONE_PASS ? pick_two_pass(cpi)
                       : cpi.config.rc_mode == VEK_CBR    ? pick_one_pass_cbr(cpi)
                                                          : pick_one_pass_vbr(cpi);

  // A q index carried over from an earlier frame may predate a change of the allowed range.
  pick.q = std::clamp(pick.q, cpi.rc.best_qindex, cpi.rc.worst_qindex);
  pick.top = std::min(pick.top, cpi.rc.worst_qindex);
  return pick;
}

}  // namespace vek
