// Conditional updates of whole groups of probabilities. Each writes a flag per probability, sends
// the new values that pay for themselves, and stores them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek_dsp/merthboolwriter.h"
#include "vek_dsp/prob.h"
#include "vek_dsp/prob_update.h"

namespace vek {

// An update is sent once per frame, so its own cost counts once against its savings.
inline constexpr int kUpdateWeight = 1;

inline void update_prob(BoolWriter& writer, uint8_t& prob, const uint32_t (&counts)[2]) {
  zq5_cond_prob_diff_update(writer, prob, counts, kUpdateWeight);
}

// The probabilities of one binary symbol in each of its contexts.
template <size_t N>
void update_probs(BoolWriter& writer, uint8_t (&probs)[N], const uint32_t (&counts)[N][2]) {
  for (size_t i = 0; i < N; ++i) update_prob(writer, probs[i], counts[i]);
}

// The first `nodes` nodes of a tree, from the counts of its values.
template <size_t N>
void update_tree_probs(BoolWriter& writer, const TreeIndex* tree, uint8_t (&probs)[N],
                       const uint32_t (&counts)[N + 1], size_t nodes = N) {
  uint32_t branch_counts[N][2];
  zq5_tree_probs_from_distribution(tree, branch_counts, counts);
  for (size_t i = 0; i < nodes; ++i) update_prob(writer, probs[i], branch_counts[i]);
}

// A tree in each of its contexts.
template <size_t Contexts, size_t N>
void update_tree_probs(BoolWriter& writer, const TreeIndex* tree, uint8_t (&probs)[Contexts][N],
                       const uint32_t (&counts)[Contexts][N + 1], size_t nodes = N) {
  for (size_t i = 0; i < Contexts; ++i) update_tree_probs(writer, tree, probs[i], counts[i], nodes);
}

}  // namespace vek
