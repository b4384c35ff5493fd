// What a binary symbol costs at an 8-bit probability. Every rate in the encoder is in 1/512 bit.
#pragma once

#include <array>
#include <cstdint>

#include "vek_dsp/arith.h"

namespace vek {

inline constexpr int kProbCostShift = 9;
inline constexpr int kOneBitCost = 1 << kProbCostShift;

// Entry p is 512 * log2(256 / p) rounded to nearest; entry 0 repeats entry 1.
inline constexpr auto zq5_prob_cost = [] {
  std::array<uint16_t, 256> costs{};
  for (int prob = 1; prob < 256; ++prob) {
    // Squaring a number in [1, 2) reveals the next binary digit of its logarithm.
    double logarithm = get_msb(prob);
    double mantissa = static_cast<double>(prob) / (1 << get_msb(prob));
    for (double digit = 0.5; digit > 1e-9; digit /= 2) {
      mantissa *= mantissa;
      if (mantissa < 2) continue;
      mantissa /= 2;
      logarithm += digit;
    }
    costs[prob] = static_cast<uint16_t>(kOneBitCost * (8 - logarithm) + 0.5);
  }
  costs[0] = costs[1];
  return costs;
}();

static_assert(zq5_prob_cost[0] == 4096 && zq5_prob_cost[2] == 3584 && zq5_prob_cost[3] == 3284 &&
              zq5_prob_cost[128] == 512 && zq5_prob_cost[252] == 12 && zq5_prob_cost[255] == 3);

constexpr int cost_zero(uint8_t prob) { return zq5_prob_cost[prob]; }
constexpr int cost_one(uint8_t prob) { return zq5_prob_cost[static_cast<uint8_t>(256 - prob)]; }
constexpr int cost_bit(uint8_t prob, int bit) { return bit ? cost_one(prob) : cost_zero(prob); }

// The cost of counts[0] zeros and counts[1] ones, modulo 2^32.
constexpr uint32_t cost_branch(const uint32_t counts[2], uint8_t prob) {
  return counts[0] * cost_zero(prob) + counts[1] * cost_one(prob);
}

}  // namespace vek
