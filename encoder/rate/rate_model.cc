// A frame's size is taken to be inversely proportional to its quantizer, times a factor that each
// class of frames learns from the sizes actually coded.
#include "encoder/rate/rate_model.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "codec_api/vek_mem.h"
#include "common/quant_lookup.h"
#include "encoder/encoder_instance.h"
#include "encoder/rate/cyclic_refresh.h"
#include "encoder/rate/frame_class.h"
#include "encoder/rate/saturating.h"

namespace vek {

namespace {

constexpr double kMinCorrection = 0.005;
constexpr double kMaxCorrection = 50;

// By size selector. The stored factors are those of the full size.
constexpr double rcf_mult[2] = {1.0, 2.0};

// By RateFactorLevel: the size of such a frame, in ordinary frames.
constexpr double rate_factor_deltas[kRateFactorLevels] = {1.0, 1.0, 1.5, 2.0, 2.0};

// A frame beyond these sizes, in percent of the model's, counts as a miss of the model.
constexpr int kOvershootPct = 110;
constexpr int kUndershootPct = 90;

// Within these, in percent of the model's size, the correction factor stays as it is.
constexpr int kDeadBandLowPct = 98;
constexpr int kDeadBandHighPct = 102;

// The share of a miss that the factor follows: the first, plus the second per decade of the miss.
constexpr double kBaseDamping = 0.25;
constexpr double kDampingPerDecade = 0.5;

// With no more boost than this, a CBR golden frame behaves like any other.
constexpr int kNegligibleGoldenBoostPct = 20;

RateFactorLevel frame_rate_level(const EncoderInstance& cpi) {
  const EncoderConfig& config = cpi.config;
  if (is_key_frame(cpi)) return RFL_KEY;
  if (config.pass == VEK_RC_LAST_PASS) return planned_rate_level(cpi);
  const bool boost_is_real =
      config.rc_mode != VEK_CBR || config.gf_cbr_boost_pct > kNegligibleGoldenBoostPct;
  return earns_boost(cpi) && boost_is_real ? RFL_GF_ARF_STD : RFL_INTER_NORMAL;
}

double clamp_correction(double factor) {
  return std::clamp(factor, kMinCorrection, kMaxCorrection);
}

double correction_factor(const EncoderInstance& cpi) {
  return clamp_correction(cpi.rc.correction_factors[frame_rate_level(cpi)] *
                          rcf_mult[cpi.rc.size_selector]);
}

void store_correction_factor(EncoderInstance& cpi, double factor) {
  cpi.rc.correction_factors[frame_rate_level(cpi)] =
      clamp_correction(factor / rcf_mult[cpi.rc.size_selector]);
}

// The coded size in percent of what the model expected.
int size_against_model_pct(const EncoderInstance& cpi, double factor) {
  const CommonState& cm = cpi.cm;
  const int expected =
      cyclic_refresh_in_use(cpi)
          ? zq5_cyclic_refresh_estimate_bits_at_q(cpi, factor)
          : zq5_estimate_bits_at_q(cm.frame_kind, cm.base_qindex, cm.mb_count, factor);
  if (expected <= kFrameOverheadBits) return 100;
  return saturate32(int64_t{100} * cpi.rc.coded_frame_bits / expected);
}

void record_miss(RateControlState& rc, int qindex, int size_pct) {
  rc.miss_qindex[1] = rc.miss_qindex[0];
  rc.miss_qindex[0] = qindex;
  rc.miss_direction[1] = rc.miss_direction[0];
  rc.miss_direction[0] = size_pct > kOvershootPct ? -1 : size_pct < kUndershootPct ? 1 : 0;
}

// Follows a quarter of a small miss, and three quarters of one that is tenfold or worse.
double corrected_factor(double factor, int size_pct) {
  if (size_pct > kDeadBandLowPct && size_pct <= kDeadBandHighPct) return factor;
  const double decades = size_pct > 0 ? std::abs(std::log10(0.01 * size_pct)) : 1.0;
  const double damping = kBaseDamping + kDampingPerDecade * std::min(decades, 1.0);
  return clamp_correction(factor * truncate_to<int>(100 + damping * (size_pct - 100)) / 100);
}

// The q index whose modelled size comes closest to the target.
int search_qindex(const EncoderInstance& cpi, int target_bits, int best, int worst) {
  const double factor = correction_factor(cpi);
  const int64_t target_per_mb = (int64_t{target_bits} << kMbBitsShift) / cpi.cm.mb_count;
  int64_t previous_excess = INT64_MAX;
  for (int qindex = best; qindex <= worst; ++qindex) {
    const int bits = cyclic_refresh_in_use(cpi)
                         ? zq5_cyclic_refresh_rc_bits_per_mb(cpi, qindex, factor)
                         : zq5_rc_bits_per_mb(cpi.cm.frame_kind, qindex, factor);
    if (bits <= target_per_mb) return target_per_mb - bits > previous_excess ? qindex - 1 : qindex;
    previous_excess = bits - target_per_mb;
  }
  return worst;
}

}  // namespace

void zq5_rc_update_rate_correction_factors(EncoderInstance& cpi) {
  // An overlay is small at any q index and says nothing about the model.
  if (cpi.rc.source_is_altref) return;
  vek_reset_mmx_state();

  const double factor = correction_factor(cpi);
  const int size_pct = size_against_model_pct(cpi, factor);
  record_miss(cpi.rc, cpi.cm.base_qindex, size_pct);
  store_correction_factor(cpi, corrected_factor(factor, size_pct));
}

int zq5_rc_regulate_q(const EncoderInstance& cpi, int target_bits, int active_best,
                      int active_worst) {
  const RateControlState& rc = cpi.rc;
  const int qindex = search_qindex(cpi, target_bits, active_best, active_worst);

  // After misses in both directions the answer lies between the two, whatever the model says.
  const bool oscillating =
      rc.miss_direction[0] * rc.miss_direction[1] == -1 && rc.miss_qindex[0] != rc.miss_qindex[1];
  if (cpi.config.rc_mode != VEK_CBR || !oscillating) return qindex;
  const auto [low, high] = std::minmax(rc.miss_qindex[0], rc.miss_qindex[1]);
  return std::clamp(qindex, low, high);
}

FrameSizeBounds zq5_rc_compute_frame_size_bounds(const EncoderInstance& cpi, int frame_target) {
  if (cpi.config.rc_mode == VEK_Q) return {0, INT_MAX};
  const int64_t slack = percent_of(frame_target, cpi.sf.recode_tolerance_pct) + kFrameOverheadBits;
  return {std::max(saturate32(frame_target - slack), 0),
          std::min(saturate32(frame_target + slack), cpi.rc.max_frame_bits)};
}

int zq5_frame_type_qdelta(const EncoderInstance& cpi, RateFactorLevel level, int qindex) {
  const FrameType type = level == RFL_KEY ? FT_KEY : FT_INTER;
  return zq5_compute_qdelta_by_rate(cpi.rc, type, qindex, rate_factor_deltas[level]);
}

}  // namespace vek
