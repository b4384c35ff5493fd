/*
 * Allocates and frees the tree in which a thread stores candidate outcomes. Setup drops any
 * earlier tree, takes two zeroed arrays (8x8 leaf contexts and nodes) and gives the contexts in
 * use their own coefficient buffers. Nodes are filled level by level from 8x8 upwards, so the
 * children exist before their parent is linked to them and the root comes last. Freeing walks the
 * arrays rather than the links.
 */
#include "encoder/search/search_tree.h"

#include <algorithm>

#include "codec_api/vek_mem.h"
#include "common/common_state.h"
#include "encoder/allocation.h"
#include "encoder/thread_data.h"

namespace vek {

namespace {

constexpr int kLeafCapacity = 16;  // In 4x4 units, as is the next.
constexpr int kMinCapacity = 4;
constexpr int kCoefficientsPerUnit = 16;

// Chroma gets as much room as luma, so the tree serves every subsampling.
void alloc_mode_context(CommonState& cm, int num_4x4, BlockChoiceContext& choice) {
  // The minimum matters for halves of an 8x8 square: 4 / 2 = 2 units are raised to 4, giving 64
  // coefficients per plane.
  choice.num_4x4_blocks = std::max(num_4x4, kMinCapacity);
  const int coefficients = choice.num_4x4_blocks * kCoefficientsPerUnit;
  for (int plane = 0; plane < kPlanes; ++plane) {
    allocate(cm.error, choice.coeff[plane], coefficients, "ctx->coeff[i]");
    allocate(cm.error, choice.qcoeff[plane], coefficients, "ctx->qcoeff[i]");
    allocate(cm.error, choice.dqcoeff[plane], coefficients, "ctx->dqcoeff[i]");
    allocate(cm.error, choice.eobs[plane], choice.num_4x4_blocks, "ctx->eobs[i]");
  }
}

void free_mode_context(BlockChoiceContext& choice) {
  for (int plane = 0; plane < kPlanes; ++plane) {
    vek_free(choice.coeff[plane]);
    vek_free(choice.qcoeff[plane]);
    vek_free(choice.dqcoeff[plane]);
    vek_free(choice.eobs[plane]);
  }
}

void set_up_node(CommonState& cm, PartitionSearchNode& node, BlockSize size) {
  const int units = num_4x4_blocks_wide_lookup[size] * num_4x4_blocks_high_lookup[size];
  node.block_size = size;
  alloc_mode_context(cm, units, node.none);
  // Both halves of an 8x8 square are one block.
  const int halves = size == BSZ_8X8 ? 1 : 2;
  // At 8x8 the second half contexts keep the zeroes of the allocation, including null buffer
  // pointers.
  for (int half = 0; half < halves; ++half) {
    alloc_mode_context(cm, units / 2, node.horizontal[half]);
    alloc_mode_context(cm, units / 2, node.vertical[half]);
  }
}

}  // namespace

void zq5_setup_pc_tree(CommonState& cm, EncoderThreadData& td) {
  zq5_free_pc_tree(td);
  allocate_zeroed(cm.error, td.leaf_tree, kSearchTreeLeaves, "td->leaf_tree");
  allocate_zeroed(cm.error, td.pc_tree, kSearchTreeNodes, "td->pc_tree");

  PartitionSearchNode* node = td.pc_tree;
  for (int i = 0; i < kSearchTreeLeaves; ++i, ++node) {
    alloc_mode_context(cm, kLeafCapacity, td.leaf_tree[i]);
    set_up_node(cm, *node, BSZ_8X8);
    node->leaf = &td.leaf_tree[i];
  }

  // Both cursors run through the same array, with the child cursor behind. The sixteen 16x16 nodes
  // take children 0 to 63, the four 32x32 nodes 64 to 79, and the root 80 to 83.
  PartitionSearchNode* child = td.pc_tree;
  int level_nodes = kSearchTreeLeaves;
  for (const BlockSize size : {BSZ_16X16, BSZ_32X32, BSZ_64X64}) {
    level_nodes /= 4;
    for (int i = 0; i < level_nodes; ++i, ++node) {
      set_up_node(cm, *node, size);
      for (PartitionSearchNode*& quarter : node->split) quarter = child++;
    }
  }

  td.pc_tree_root = &td.pc_tree[kSearchTreeNodes - 1];
  td.pc_tree_root->none.best_mode_index = 2;
}

void zq5_free_pc_tree(EncoderThreadData& td) {
  for (int i = 0; td.leaf_tree && i < kSearchTreeLeaves; ++i) free_mode_context(td.leaf_tree[i]);
  for (int i = 0; td.pc_tree && i < kSearchTreeNodes; ++i) {
    PartitionSearchNode& node = td.pc_tree[i];
    free_mode_context(node.none);
    for (BlockChoiceContext& half : node.horizontal) free_mode_context(half);
    for (BlockChoiceContext& half : node.vertical) free_mode_context(half);
  }
  release(td.leaf_tree);
  release(td.pc_tree);
  // The root points into the node array, so it must not outlive it.
  td.pc_tree_root = nullptr;
}

}  // namespace vek
