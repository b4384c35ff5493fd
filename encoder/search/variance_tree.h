// A quad tree over a superblock that holds the variance of source minus reference at every scale.
// A sample is the difference of the two means over one leaf, which is 8x8 or 4x4 pixels.
#pragma once

#include <cstdint>

#include "common/enums.h"

namespace vek {

struct VarianceStats {
  int64_t sum_squares;
  int64_t sum;
  int log2_count;
  int variance;  // Per sample, times 256.
};

// The pixels under a node.
struct VarianceArea {
  const uint8_t* source;
  const uint8_t* reference;
  int source_stride;
  int reference_stride;
  int visible_width;  // Not positive for a node outside the frame.
  int visible_height;
};

struct VarianceTreeNode {
  bool split_forced;
  VarianceStats whole;
  VarianceStats top_bottom[2];
  VarianceStats left_right[2];
  VarianceTreeNode* children[4];  // In raster order.
  BlockSize block_size;
  VarianceArea area;
};

void init_variance_tree(VarianceTreeNode& node, BlockSize bsize, BlockSize leaf_size,
                        const VarianceArea& area);

void fill_variance_tree(VarianceTreeNode& node, BlockSize leaf_size);

// Measures again, in 4x4 samples, the 16x16 nodes whose variance exceeds `threshold`.
void refine_variance_tree(VarianceTreeNode& node, int64_t threshold);

// These mark the nodes that are too uneven to be one block, with all their ancestors, and return
// the mark of `node`. `thresholds` points at the entry of the node's level.
bool check_split(VarianceTreeNode& node, const int64_t* thresholds, int64_t minmax_threshold);
bool check_split_key_frame(VarianceTreeNode& node, int64_t threshold);

}  // namespace vek
