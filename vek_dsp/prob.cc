#include "vek_dsp/prob.h"

namespace vek {

namespace {

// Calls visit(node number, count below its 0-branch, count below its 1-branch) for every node from
// `node` down and returns their total.
template <typename Visit>
uint32_t visit_branch_counts(const TreeIndex* tree, int node, const uint32_t* counts, Visit visit) {
  uint32_t below[2];
  for (int branch = 0; branch < 2; ++branch) {
    const TreeIndex child = tree[node + branch];
    below[branch] = child > 0 ? visit_branch_counts(tree, child, counts, visit) : counts[-child];
  }
  visit(node >> 1, below[0], below[1]);
  return below[0] + below[1];
}

// A node or a leaf of the tree that has been reached from the root of the expansion.
struct TreeCdfNode {
  TreeIndex tree_pos;
  std::array<uint8_t, kMaxCdfSymbols> branch_probs;  // Of each branch on the way here.
  uint8_t split_prob;
  int path_bits;
  int depth;
  int left_child;  // Children are indices into the expansion, and 0 until the node is split.
  int right_child;
  uint16_t weight;  // In 1/32768.
};

// The part of a tree that one CDF describes: its unsplit nodes are the symbols.
struct Expansion {
  TreeCdfNode nodes[2 * kMaxCdfSymbols - 1];
  int node_count;
  int candidates[kMaxCdfSymbols];  // Nodes that could be split, oldest first.
  int candidate_count;
};

// The probability of the node's path from `first_branch` on, in 1/2^24.
uint32_t path_probability(const TreeCdfNode& node, int first_branch) {
  uint32_t probability = 1 << 24;
  for (int i = first_branch; i < node.depth; ++i) {
    probability = (probability * node.branch_probs[i]) >> 8;
  }
  return probability;
}

bool more_probable(const TreeCdfNode& a, const TreeCdfNode& b) {
  // Leaving out the factors that the two share saves precision.
  int shared = 0;
  while (shared < std::min(a.depth, b.depth) && a.branch_probs[shared] == b.branch_probs[shared]) {
    ++shared;
  }
  return path_probability(a, shared) > path_probability(b, shared);
}

TreeCdfNode& take_most_probable_candidate(Expansion& expansion) {
  int* candidates = expansion.candidates;
  const int count = expansion.candidate_count--;
  int best = 0;
  for (int i = 1; i < count; ++i) {
    if (more_probable(expansion.nodes[candidates[i]], expansion.nodes[candidates[best]])) best = i;
  }
  TreeCdfNode& node = expansion.nodes[candidates[best]];
  std::copy(candidates + best + 1, candidates + count, candidates + best);
  return node;
}

int add_child(Expansion& expansion, const TreeCdfNode& parent, const TreeIndex* tree, int branch) {
  const int index = expansion.node_count++;
  TreeCdfNode& child = expansion.nodes[index];
  child.tree_pos = tree[parent.tree_pos + branch];
  child.branch_probs = parent.branch_probs;
  child.branch_probs[parent.depth] = branch ? 256 - parent.split_prob : parent.split_prob;
  child.path_bits = 2 * parent.path_bits + branch;
  child.depth = parent.depth + 1;
  child.left_child = child.right_child = 0;
  if (child.tree_pos > 0) expansion.candidates[expansion.candidate_count++] = index;
  return index;
}

// Splits the most probable node until only leaves are left or the CDF is full.
void expand(Expansion& expansion, const TreeIndex* tree, const uint8_t* probs, TreeIndex root) {
  expansion.nodes[0] = {};
  expansion.nodes[0].tree_pos = root;
  expansion.candidates[0] = 0;
  expansion.node_count = expansion.candidate_count = 1;
  for (int symbols = 1; symbols < kMaxCdfSymbols && expansion.candidate_count > 0; ++symbols) {
    TreeCdfNode& node = take_most_probable_candidate(expansion);
    node.split_prob = probs[node.tree_pos >> 1];
    node.left_child = add_child(expansion, node, tree, 0);
    node.right_child = add_child(expansion, node, tree, 1);
  }
}

// Shares `weight` among the symbols from `index` down and returns what they took: more than that
// if some had to be raised to 1. The less probable side goes first, so that the other absorbs this.
int assign_weights(TreeCdfNode* nodes, int index, int weight) {
  TreeCdfNode& node = nodes[index];
  if (!node.left_child) return node.weight = static_cast<uint16_t>(std::max(weight, 1));
  const bool left_is_rarer = node.split_prob < kEvenProb;
  const int rarer = left_is_rarer ? node.left_child : node.right_child;
  const int likelier = left_is_rarer ? node.right_child : node.left_child;
  const int rarer_prob = left_is_rarer ? node.split_prob : 256 - node.split_prob;
  const int taken = assign_weights(nodes, rarer, (weight * rarer_prob + 128) >> 8);
  return taken + assign_weights(nodes, likelier, std::max(weight - taken, 0));
}

// Calls visit(node) for the symbols from `index` down, left to right.
template <typename Visit>
void visit_symbols(const TreeCdfNode* nodes, int index, const Visit& visit) {
  for (; nodes[index].left_child; index = nodes[index].right_child) {
    visit_symbols(nodes, nodes[index].left_child, visit);
  }
  visit(nodes[index]);
}

}  // namespace

void zq5_tree_probs_from_distribution(const TreeIndex* tree, uint32_t branch_counts[][2],
                                      const uint32_t* counts) {
  visit_branch_counts(tree, 0, counts, [=](int node, uint32_t count0, uint32_t count1) {
    branch_counts[node][0] = count0;
    branch_counts[node][1] = count1;
  });
}

void vek_tree_merge_probs(const TreeIndex* tree, const uint8_t* pre_probs, const uint32_t* counts,
                          uint8_t* probs) {
  visit_branch_counts(tree, 0, counts, [=](int node, uint32_t count0, uint32_t count1) {
    probs[node] = merge_mode_prob(pre_probs[node], count0, count1);
  });
}

int tree_to_cdf(const TreeIndex* tree, const uint8_t* probs, TreeIndex root, uint16_t* cdf,
                TreeIndex* sym_node, int* sym_bits, int* sym_depth) {
  Expansion expansion;
  expand(expansion, tree, probs, root);
  assign_weights(expansion.nodes, 0, kCdfTotal);

  int symbols = 0;
  int total = 0;
  visit_symbols(expansion.nodes, 0, [&](const TreeCdfNode& node) {
    total += node.weight;
    cdf[symbols] = static_cast<uint16_t>(total);
    if (sym_node) sym_node[symbols] = node.tree_pos;
    if (sym_bits) sym_bits[symbols] = node.path_bits;
    if (sym_depth) sym_depth[symbols] = node.depth;
    ++symbols;
  });
  return symbols;
}

}  // namespace vek
