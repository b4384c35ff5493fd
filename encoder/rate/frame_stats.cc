#include "encoder/rate/frame_stats.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "encoder/encoder_instance.h"
#include "encoder/rate/rate_model.h"
#include "encoder/rate/saturating.h"

namespace vek {

namespace {

using StatsFields = std::array<double, sizeof(FirstPassStats) / sizeof(double)>;

FirstPassStats& accumulate(FirstPassStats& sum, const FirstPassStats& frame, double sign) {
  auto fields = std::bit_cast<StatsFields>(sum);
  const auto addend = std::bit_cast<StatsFields>(frame);
  for (size_t i = 0; i < fields.size(); ++i) fields[i] += sign * addend[i];
  return sum = std::bit_cast<FirstPassStats>(fields);
}

// The part of the frame that is neither flat nor a letterbox. Flat blocks count half, and the area
// is never taken below kMinActiveArea.
double active_area(const EncoderInstance& cpi, const FirstPassStats& frame) {
  constexpr double kFlatBlockWeight = 0.5;
  constexpr double kMinActiveArea = 0.5;
  const double inactive = frame.intra_skip_pct * kFlatBlockWeight +
                          kLetterboxBars * frame.inactive_rows / cpi.cm.mb_rows;
  return std::clamp(1 - inactive, kMinActiveArea, 1.0);
}

// Decay as told by how much worse the older reference predicts, by motion and by intra blocks.
double second_ref_decay_rate(const EncoderInstance& cpi, const FirstPassStats& frame) {
  constexpr double kNegligibleLoss = 0.1;  // Error per macroblock.
  constexpr double kMaxLoss = 128;
  constexpr double kClearInterAdvantage = 5.0;
  // The decay per unit of loss, of mean motion and of intra percent, and its floor as long as the
  // inter share is higher.
  constexpr double kDecayPerLoss = 0.0015;
  constexpr double kDecayPerMotion = 0.003;
  constexpr double kDecayPerIntraPct = 0.005;
  constexpr double kMaxDecayFloor = 0.75;

  const double loss = (frame.second_ref_error - frame.coded_error) / stats_mb_count(cpi);
  const double inter_share = intra_inter_ratio(frame) < kClearInterAdvantage
                                 ? frame.inter_pct - frame.neutral_pct
                                 : frame.inter_pct;
  double rate = 1.0;
  if (loss > kNegligibleLoss) {
    const double motion = frame.motion_pct * (frame.mv_row_abs_mean + frame.mv_col_abs_mean) / 2;
    const double intra_pct = 100 * (1 - inter_share);
    rate = 1 - kDecayPerLoss * std::min(loss, kMaxLoss) - kDecayPerMotion * motion -
           kDecayPerIntraPct * intra_pct;
  }
  return std::max(rate, std::min(kMaxDecayFloor, inter_share));
}

}  // namespace

FirstPassStats& operator+=(FirstPassStats& sum, const FirstPassStats& frame) {
  return accumulate(sum, frame, 1);
}

FirstPassStats& operator-=(FirstPassStats& sum, const FirstPassStats& frame) {
  return accumulate(sum, frame, -1);
}

int stats_mb_count(const EncoderInstance& cpi) {
  return cpi.config.resize_mode != RESIZE_OFF ? cpi.initial_mb_count : cpi.cm.mb_count;
}

double intra_inter_ratio(const FirstPassStats& frame) {
  return frame.intra_error / guarded(frame.coded_error);
}

double modified_error(const EncoderInstance& cpi, const FirstPassStats& frame) {
  const TwoPassState& twopass = cpi.twopass;
  const FirstPassStats& total = twopass.stats_total;
  const double mean = total.coded_error * (total.weight / total.count) / total.count;
  const double relative = frame.coded_error * frame.weight / guarded(mean);
  const double error = mean * std::pow(relative, cpi.config.vbr_bias_pct / 100.0) *
                       std::sqrt(active_area(cpi, frame));

  // Nothing keeps the configured minimum below the maximum.
  if (error < twopass.scaled_error_min) return twopass.scaled_error_min;
  return std::min(error, twopass.scaled_error_max);
}

double prediction_decay_rate(const EncoderInstance& cpi, const FirstPassStats& frame) {
  const double rate = second_ref_decay_rate(cpi, frame);
  constexpr double kStillnessScale = 0.95;
  constexpr double kStillnessPower = 0.75;
  const double stillness = kStillnessScale * std::pow(still_fraction(frame), kStillnessPower);
  return std::max(stillness, rate + (1 - rate) * stillness);
}

double zero_motion_factor(const EncoderInstance& cpi, const FirstPassStats& frame) {
  return std::min(second_ref_decay_rate(cpi, frame), still_fraction(frame));
}

double frame_boost(const EncoderInstance& cpi, const FirstPassStats& frame, double outward,
                   double ceiling) {
  constexpr double kBaselineErrorPerMb = 1000;
  constexpr double kSharesAtBaseline = 12.5;
  // The correction is kQCorrectionBase plus kQCorrectionPerQ per unit of real quantizer, at most
  // kMaxQCorrection. Outward motion adds kOutwardGain times itself to the boost; inward motion
  // takes off 1/kInwardLoss of itself.
  constexpr double kQCorrectionBase = 0.5;
  constexpr double kQCorrectionPerQ = 0.015;
  constexpr double kMaxQCorrection = 1.5;
  constexpr double kOutwardGain = 2;
  constexpr double kInwardLoss = 2;

  // A good reference matters less when every frame is coded finely.
  const double q = zq5_convert_qindex_to_q(cpi.rc.avg_qindex[FT_INTER]);
  const double q_correction = std::min(kQCorrectionBase + kQCorrectionPerQ * q, kMaxQCorrection);
  const int active_mbs =
      std::max(truncate_to<int>(stats_mb_count(cpi) * active_area(cpi, frame)), 1);
  double boost = kBaselineErrorPerMb * active_mbs / guarded(frame.coded_error) * kSharesAtBaseline *
                 q_correction;
  boost += boost * (outward > 0 ? kOutwardGain * outward : outward / kInwardLoss);
  return std::min(boost, ceiling * q_correction);
}

}  // namespace vek
