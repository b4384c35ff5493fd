// The model of coefficient magnitudes. A context stores only the probability p of a one against
// anything larger (the pivot); a Pareto distribution through that point supplies the rest. Both
// tables are indexed by p - 1.
#pragma once

#include <array>
#include <cstdint>

#include "vek_dsp/prob.h"

namespace vek {

// TOK_ONE to TOK_CAT6.
inline constexpr int kNonzeroTokens = 10;

// The probability of each token of a nonzero coefficient, in 1/32768. Every row sums to 32768.
extern const std::array<std::array<uint16_t, kNonzeroTokens>, kMaxProb> zq5_pareto8_token_probs;

// The probabilities of the eight nodes of the token tree below the pivot, in node order.
extern const ModelTailTable zq5_pareto8_full;

}  // namespace vek
