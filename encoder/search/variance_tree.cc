/*
 * Builds and evaluates the quad tree of variances for one superblock. The nodes are allocated and
 * linked once per thread data and reused: init_variance_tree lays out pixel areas and clears
 * marks, fill_variance_tree measures the leaves and merges upwards, and the check functions then
 * mark nodes for splitting. The order matters, since each step relies on what the one before it
 * left in the nodes.
 */
#include "encoder/search/variance_tree.h"

#include <algorithm>

#include "common/common_state.h"
#include "encoder/allocation.h"
#include "encoder/thread_data.h"
#include "vek_dsp/block_stats.h"

namespace vek {

namespace {

// The nodes lie level by level, from those of 4x4 to the root.
constexpr int kVarianceLeaves = 256;
// 341 nodes: 4x4 from 0, 8x8 from 256, 16x16 from 320, 32x32 from 336, and the root at 340.
constexpr int kVarianceNodes = kVarianceLeaves + 64 + 16 + 4 + 1;

// Bit 0 of the index moves right and bit 1 moves down. If 40 of 64 columns are visible, the left
// quarters get 32 and the right ones 8. A reference stride of 0 keeps every row on the same line.
VarianceArea quarter_of(const VarianceArea& area, int index, int side) {
  const int x = (index & 1) * side;
  const int y = (index >> 1) * side;
  return {area.source + y * area.source_stride + x,
          area.reference + y * area.reference_stride + x,
          area.source_stride,
          area.reference_stride,
          std::min(area.visible_width - x, side),
          std::min(area.visible_height - y, side)};
}

bool is_visible(const VarianceArea& area) {
  return area.visible_width > 0 && area.visible_height > 0;
}

// Both inputs must hold equally many samples, as the count is simply doubled. Samples 1 and 5 give
// squares 26 and sum 6, so the deviation is 26 - 18 = 8 and the variance 8 * 256 / 2 = 1024. The
// squared sum of 256 samples can exceed 32 bits, hence the wide type.
VarianceStats merged(const VarianceStats& a, const VarianceStats& b) {
  const int64_t sum_squares = a.sum_squares + b.sum_squares;
  const int64_t sum = a.sum + b.sum;
  const int log2_count = a.log2_count + 1;
  const int64_t deviation = sum_squares - (sum * sum >> log2_count);
  return {sum_squares, sum, log2_count, static_cast<int>(deviation * 256 >> log2_count)};
}

// Children 0 and 1 are the upper pair, 0 and 2 the left pair. The whole could be merged from
// either pair of halves, since the sums are the same.
void merge_children(VarianceTreeNode& node) {
  const auto child = [&node](int index) -> const VarianceStats& {
    return node.children[index]->whole;
  };
  node.top_bottom[0] = merged(child(0), child(1));
  node.top_bottom[1] = merged(child(2), child(3));
  node.left_right[0] = merged(child(0), child(2));
  node.left_right[1] = merged(child(1), child(3));
  node.whole = merged(node.left_right[0], node.left_right[1]);
}

// A leaf outside the frame counts as a sample without difference.
void measure_leaf(VarianceTreeNode& node) {
  const VarianceArea& area = node.area;
  int difference = 0;
  if (is_visible(area)) {
    const auto mean = node.block_size == BSZ_8X8 ? vek_avg_8x8_sse2 : vek_avg_4x4_sse2;
    difference = static_cast<int>(mean(area.source, area.source_stride)) -
                 static_cast<int>(mean(area.reference, area.reference_stride));
  }
  // A single sample has no variance of its own; unevenness first shows in the parent.
  node.whole = {difference * difference, difference, 0, 0};
}

// By how much the 8x8 quarters of a 16x16 area differ in the spread of their pixel errors.
int minmax_contrast(const VarianceArea& area) {
  // Spreads of 10, 12, 60 and 11 give 60 - 10 = 50. With no visible quarter the result is -255,
  // which exceeds no threshold in use.
  int widest = 0;
  int narrowest = 255;
  for (int i = 0; i < 4; ++i) {
    const VarianceArea quarter = quarter_of(area, i, block_size_wide[BSZ_8X8]);
    if (!is_visible(quarter)) continue;
    int min;
    int max;
    vek_minmax_8x8_sse2(quarter.source, quarter.source_stride, quarter.reference,
                        quarter.reference_stride, &min, &max);
    widest = std::max(widest, max - min);
    narrowest = std::min(narrowest, max - min);
  }
  return widest - narrowest;
}

}  // namespace

void zq5_setup_var_tree(CommonState& cm, EncoderThreadData& td) {
  zq5_free_var_tree(td);
  allocate_zeroed(cm.error, td.var_tree, kVarianceNodes, "td->var_tree");

  // Walks the nodes once while the parents take four each: node 256 gets 0 to 3, node 320 gets 256
  // to 259, and the root gets 336 to 339. This works only because the levels are stored from small
  // to large.
  VarianceTreeNode* unlinked = td.var_tree;
  for (int i = kVarianceLeaves; i < kVarianceNodes; ++i) {
    for (VarianceTreeNode*& child : td.var_tree[i].children) child = unlinked++;
  }
  td.var_tree_root = &td.var_tree[kVarianceNodes - 1];
}

void zq5_free_var_tree(EncoderThreadData& td) {
  release(td.var_tree);
  // The root points into the array, so it must not outlive it.
  td.var_tree_root = nullptr;
}

void init_variance_tree(VarianceTreeNode& node, BlockSize bsize, BlockSize leaf_size,
                        const VarianceArea& area) {
  node.block_size = bsize;
  node.split_forced = false;
  node.area = area;
  // Nodes below the leaf size keep their old areas and marks. The statistics are left alone at
  // every level until a fill replaces them.
  if (bsize <= leaf_size) return;

  const BlockSize subsize = subsize_lookup[PART_SPLIT][bsize];
  for (int i = 0; i < 4; ++i) {
    init_variance_tree(*node.children[i], subsize, leaf_size,
                       quarter_of(area, i, block_size_wide[subsize]));
  }
}

// The leaf size must not be finer than the one given to init_variance_tree, or the leaves would be
// measured on areas of an earlier superblock.
void fill_variance_tree(VarianceTreeNode& node, BlockSize leaf_size) {
  if (node.block_size <= leaf_size) {
    measure_leaf(node);
    return;
  }
  for (VarianceTreeNode* child : node.children) fill_variance_tree(*child, leaf_size);
  merge_children(node);
}

void refine_variance_tree(VarianceTreeNode& node, int64_t threshold) {
  if (node.block_size > BSZ_16X16) {
    for (VarianceTreeNode* child : node.children) refine_variance_tree(*child, threshold);
  } else if (node.whole.variance > threshold) {
    // Clears only this node's mark, leaving its finer variance to decide later. The ancestors keep
    // their marks and the statistics merged from 8x8 samples.
    node.split_forced = false;
    fill_variance_tree(node, BSZ_4X4);
  }
}

bool check_split(VarianceTreeNode& node, const int64_t* thresholds, int64_t minmax_threshold) {
  const int variance = node.whole.variance;
  if (node.block_size == BSZ_16X16) {
    // The entry before is that of 32x32. Pixels are read only for a variance between the two
    // limits: with limits of 40 and 320, a variance of 100 depends on the contrast.
    node.split_forced = variance > thresholds[0] || (variance > thresholds[-1] &&
                                                     minmax_contrast(node.area) > minmax_threshold);
    return node.split_forced;
  }
  for (VarianceTreeNode* child : node.children) {
    // The compound assignment always makes the call, so each child gets its mark even after a
    // sibling has forced the split.
    node.split_forced |= check_split(*child, thresholds + 1, minmax_threshold);
  }
  // A 64x64 node has no test of its own here and is marked only through its descendants.
  if (node.block_size == BSZ_32X32) node.split_forced |= variance > thresholds[0];
  return node.split_forced;
}

bool check_split_key_frame(VarianceTreeNode& node, int64_t threshold) {
  // The descent ends here, so smaller nodes stay unmarked and are judged by variance alone when
  // the sizes are chosen.
  if (node.block_size == BSZ_32X32) {
    node.split_forced = node.whole.variance > threshold;
    return node.split_forced;
  }
  for (VarianceTreeNode* child : node.children) {
    node.split_forced |= check_split_key_frame(*child, threshold);
  }
  return node.split_forced;
}

}  // namespace vek
