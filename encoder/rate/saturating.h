// Arithmetic that stops at the ends of its type. Bitrates, percentages, frame rates and first-pass
// statistics come from the caller with hardly any limits, and rate control multiplies them freely.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "vek_dsp/arith.h"

namespace vek {

constexpr int64_t clamp_to_int64(__int128 value) {
  return static_cast<int64_t>(std::clamp<__int128>(value, INT64_MIN, INT64_MAX));
}

constexpr int64_t add_saturated(int64_t a, int64_t b) { return clamp_to_int64(__int128{a} + b); }
constexpr int64_t sub_saturated(int64_t a, int64_t b) { return clamp_to_int64(__int128{a} - b); }

// value x numerator / denominator, rounded towards zero.
constexpr int64_t scale_saturated(int64_t value, int64_t numerator, int64_t denominator) {
  return clamp_to_int64(__int128{value} * numerator / denominator);
}

// Rounds towards zero. Not-a-number gives 0.
template <typename Integer>
Integer truncate_to(double value) {
  using Limits = std::numeric_limits<Integer>;
  if (value >= static_cast<double>(Limits::max())) return Limits::max();
  if (value <= static_cast<double>(Limits::min())) return Limits::min();
  return std::isnan(value) ? 0 : static_cast<Integer>(value);
}

constexpr int64_t percent_of(int64_t value, int percent) {
  return scale_saturated(value, percent, 100);
}

// A divisor moved away from zero.
constexpr double guarded(double divisor) { return divisor < 0 ? divisor - 1e-6 : divisor + 1e-6; }

}  // namespace vek
