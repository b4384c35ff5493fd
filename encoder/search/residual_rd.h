// The rate and distortion of a residual.
#pragma once

#include <climits>
#include <cstdint>

namespace vek {

struct ResidualRd {
  int rate;  // INT_MAX: invalid.
  int64_t distortion;
  int64_t residual_energy;  // The distortion if every coefficient were dropped.
  bool all_zero;
};

inline constexpr ResidualRd kClearedResidualRd{0, 0, 0, true};
inline constexpr ResidualRd kInvalidResidualRd{INT_MAX, INT64_MAX, INT64_MAX, false};

inline void accumulate(ResidualRd& total, const ResidualRd& part) {
  total.rate += part.rate;
  total.distortion += part.distortion;
  total.residual_energy += part.residual_energy;
  total.all_zero &= part.all_zero;
}

}  // namespace vek
