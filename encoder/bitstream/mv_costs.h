// The rates of motion-vector differences, in 1/512 bit.
#pragma once

#include "common/probabilities.h"

namespace vek {

// The largest difference of a component, in eighth pels.
inline constexpr int kMaxMvDifference = 16383;

// Each table is addressed from its middle, by the signed difference.
struct MvComponentCosts {
  int* row;
  int* col;
};

struct MvComponentCostStorage {
  int row[2 * kMaxMvDifference + 1];
  int col[2 * kMaxMvDifference + 1];
};

inline MvComponentCosts centred(MvComponentCostStorage& storage) {
  return {storage.row + kMaxMvDifference, storage.col + kMaxMvDifference};
}

void zq5_build_nmv_cost_table(int joint_costs[kMvJoints], MvComponentCosts component_costs,
                              const MvProbabilityContext& probs, bool high_precision);

}  // namespace vek
