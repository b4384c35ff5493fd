// 8-bit probabilities and the binary trees that carry them: leaf codes, adaptation towards counts
// and conversion to cumulative distributions.
//
// A probability is 1..255 and gives the chance, in 1/256, of the value 0 or of a node's 0-branch.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace vek {

// A tree is an array of pairs. The pair at even index i is one node: tree[i] is its 0-branch,
// tree[i + 1] its 1-branch and probs[i >> 1] its probability. A branch above 0 is the index of the
// child's pair; any other is a leaf that holds the value -branch. The root is the pair at index 0.
using TreeIndex = int8_t;

// The path from the root to a leaf.
struct TreeToken {
  int code;  // The first branch is the most significant bit.
  int code_len;
};

inline constexpr int kMaxProb = 255;
inline constexpr int kEvenProb = 128;

// Entry i of a cumulative distribution (CDF) is the upper end of symbol i; the last is the total.
inline constexpr int kCdfBits = 15;
inline constexpr int kCdfTotal = 1 << kCdfBits;
inline constexpr int kMaxCdfSymbols = 16;

// In the coefficient token tree, the probability of the pivot node implies those of the tail nodes
// that follow it. Row p - 1 of the table holds them for pivot probability p.
inline constexpr int kModelPivotNode = 2;
inline constexpr int kModelTailNodes = 8;
using ModelTailTable = std::array<std::array<uint8_t, kModelTailNodes>, kMaxProb>;

// A probability as the range coder takes it, in 1/32768: 128 * prob, except that 0 gives 1.
constexpr uint32_t prob_to_q15(uint8_t prob) { return (prob * (kCdfTotal - 1u) + 256) >> 8; }

// The probability that best describes `count0` zeros and `count1` ones.
constexpr uint8_t counts_to_prob(uint32_t count0, uint32_t count1) {
  const uint64_t total = uint64_t{count0} + count1;
  if (total == 0) return kEvenProb;
  const uint64_t prob = (uint64_t{count0} * 256 + total / 2) / total;
  return static_cast<uint8_t>(std::clamp<uint64_t>(prob, 1, kMaxProb));
}

// Moves `pre_prob` towards `prob` by factor / 256 of their distance.
constexpr uint8_t weighted_prob(int pre_prob, int prob, int factor) {
  return static_cast<uint8_t>((pre_prob * (256 - factor) + prob * factor + 128) >> 8);
}

// Mode and motion-vector probabilities adapt in proportion to their count, up to these limits.
inline constexpr uint32_t kModeCountSaturation = 20;
inline constexpr int kModeMaxUpdateFactor = 128;

inline constexpr auto count_to_update_factor = [] {
  std::array<int, kModeCountSaturation + 1> factors{};
  for (uint32_t count = 0; count <= kModeCountSaturation; ++count) {
    factors[count] = kModeMaxUpdateFactor * count / kModeCountSaturation;
  }
  return factors;
}();

// Adapts one mode or motion-vector probability to the counts of its two branches.
constexpr uint8_t merge_mode_prob(uint8_t pre_prob, uint32_t count0, uint32_t count1) {
  const uint32_t count = std::min(count0 + count1, kModeCountSaturation);
  return weighted_prob(pre_prob, counts_to_prob(count0, count1), count_to_update_factor[count]);
}

// Fills tokens[value] for every leaf below `node`, which is reached by `path`.
constexpr void zq5_tokens_from_tree(TreeToken* tokens, const TreeIndex* tree, int node = 0,
                                    TreeToken path = {}) {
  for (int branch = 0; branch < 2; ++branch) {
    const TreeIndex child = tree[node + branch];
    const TreeToken child_path = {2 * path.code + branch, path.code_len + 1};
    if (child > 0) {
      zq5_tokens_from_tree(tokens, tree, child, child_path);
    } else {
      tokens[-child] = child_path;
    }
  }
}

// Numbers the leaves in array order, which for the format's trees is the symbol order of their
// CDFs: ind[value] is the symbol and inv[symbol] the value.
constexpr void zq5_indices_from_tree(int* ind, int* inv, int leaves, const TreeIndex* tree) {
  int symbol = 0;
  for (int i = 0; i < 2 * (leaves - 1); ++i) {
    if (tree[i] > 0) continue;
    inv[symbol] = -tree[i];
    ind[-tree[i]] = symbol++;
  }
}

// Turns counts per value into counts per branch of every node.
void zq5_tree_probs_from_distribution(const TreeIndex* tree, uint32_t branch_counts[][2],
                                      const uint32_t* counts);

// Adapts every node of a mode or motion-vector tree to the counts per value.
void vek_tree_merge_probs(const TreeIndex* tree, const uint8_t* pre_probs, const uint32_t* counts,
                          uint8_t* probs);

// Builds the Q15 CDF of the subtree at `root` and returns its number of symbols, n. The symbols are
// the leaves from left to right; beyond kMaxCdfSymbols leaves, the least probable subtrees stay one
// symbol each. Exactly n entries are written to `cdf` and to each optional array: a symbol's branch
// value (a leaf, or the node to continue from) and its path from `root`.
int tree_to_cdf(const TreeIndex* tree, const uint8_t* probs, TreeIndex root, uint16_t* cdf,
                TreeIndex* sym_node = nullptr, int* sym_bits = nullptr, int* sym_depth = nullptr);

}  // namespace vek
