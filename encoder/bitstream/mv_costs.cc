/*
 * Turns motion-vector probabilities into rate tables, one for the joints and one per component,
 * addressed by the signed difference. The component rates add up sign, class, integer part,
 * fraction and high-precision bit, the same parts that encode_mv_component writes. The pointers
 * passed in must point to the middle of their arrays, as centred() returns them, because entries
 * are filled on both sides.
 */
#include "encoder/bitstream/mv_costs.h"

#include <algorithm>
#include <array>

#include "encoder/bitstream/token_costs.h"
#include "vek_dsp/prob_cost.h"

namespace vek {

namespace {

constexpr int kEighthsPerPel = 8;

// The rate of the fraction and the high-precision bit, by the low three bits of the offset.
using SubpelRates = std::array<int, kEighthsPerPel>;

SubpelRates subpel_rates(const uint8_t* fraction_probs, uint8_t hp_prob, bool high_precision) {
  int fraction_rates[kMvFractions];
  zq5_cost_tokens(fraction_rates, fraction_probs, zq5_mv_fp_tree);
  return make_table<int, kEighthsPerPel>([&](int offset) {
    const int hp_rate = high_precision ? cost_bit(hp_prob, mv_offset_high_precision(offset)) : 0;
    return fraction_rates[mv_offset_fraction(offset)] + hp_rate;
  });
}

void build_nmv_component_cost_table(int* costs, const MvComponentProbs& probs,
                                    bool high_precision) {
  const int positive_rate = cost_zero(probs.sign);
  const int negative_rate = cost_one(probs.sign);
  int class_rates[kMvClasses];
  zq5_cost_tokens(class_rates, probs.classes, zq5_mv_class_tree);

  // Fills in the eight magnitudes above `z`, which share their class and integer part.
  const auto fill_pel = [&](int z, int pel_rate, const SubpelRates& subpel) {
    // Entry z + i + 1 is used because a magnitude is coded less one: z = 8 covers 9 to 16. The
    // limit keeps the last group inside the table, where z = 16376 leaves room for 7 entries, up
    // to 16383.
    for (int i = 0; i < std::min(kEighthsPerPel, kMaxMvDifference - z); ++i) {
      costs[z + i + 1] = pel_rate + subpel[i] + positive_rate;
      costs[-(z + i + 1)] = pel_rate + subpel[i] + negative_rate;
    }
  };

  // A zero component is not written at all; the joint already tells.
  costs[0] = 0;
  for (int pel = 0; pel < kMvClass0Size; ++pel) {
    fill_pel(pel * kEighthsPerPel, class_rates[MVC_0] + cost_bit(probs.class0[0], pel),
             subpel_rates(probs.class0_fp[pel], probs.class0_hp, high_precision));
  }

  // Classes above 0 share one set of fraction probabilities, so these rates are built once. Class
  // 0 has a set for each integer value.
  const SubpelRates subpel = subpel_rates(probs.fp, probs.hp, high_precision);
  for (int mv_class = MVC_1; mv_class < kMvClasses; ++mv_class) {
    for (int pel = 0; pel < 1 << mv_class; ++pel) {
      int rate = class_rates[mv_class];
      for (int bit = 0; bit < mv_class; ++bit) rate += cost_bit(probs.bits[bit], pel >> bit & 1);
      fill_pel(mv_class_base(mv_class) + pel * kEighthsPerPel, rate, subpel);
    }
  }
}

}  // namespace

void zq5_build_nmv_cost_table(int joint_costs[kMvJoints], MvComponentCosts component_costs,
                              const MvProbabilityContext& probs, bool high_precision) {
  zq5_cost_tokens(joint_costs, probs.joints, zq5_mv_joint_tree);
  build_nmv_component_cost_table(component_costs.row, probs.comps[0], high_precision);
  build_nmv_component_cost_table(component_costs.col, probs.comps[1], high_precision);
}

}  // namespace vek
