// The tree in which a thread keeps the outcome of every candidate block of a superblock until its
// partitioning is final.
#pragma once

#include <cstdint>

#include "encoder/search/encoder_block.h"

namespace vek {

struct CommonState;
struct EncoderThreadData;

struct BlockChoiceContext {
  BlockModeInfo chosen_mode_info;
  BlockModeInfoExt chosen_mode_info_ext;

  // Owned; each has room for num_4x4_blocks units.
  tran_low_t* coeff[kPlanes];
  tran_low_t* qcoeff[kPlanes];
  tran_low_t* dqcoeff[kPlanes];
  uint16_t* eobs[kPlanes];
  int num_4x4_blocks;

  bool skip;              // The chosen mode codes no residual.
  bool prediction_ready;  // Its luma prediction is still in the destination.
  bool skippable;         // Its residual quantizes to nothing.
  int best_mode_index;

  // What each reference mode would have gained on the choice made.
  int select_rd_diff;
  int compound_rd_diff;
  int single_rd_diff;

  int rate;  // INT_MAX: no valid mode.
  int64_t dist;

  MotionVector pred_mv[kRefFrames];
  InterpFilterKind pred_interp_filter;  // FILT_SWITCHABLE: no hint.
};

struct PartitionSearchNode {
  int index;  // Among the parent's quarters.
  PartitionType partitioning;
  BlockSize block_size;
  BlockChoiceContext none;
  BlockChoiceContext horizontal[2];
  BlockChoiceContext vertical[2];
  PartitionSearchNode* split[4];  // Above the 8x8 level.
  BlockChoiceContext* leaf;       // At the 8x8 level: the area coded as four 4x4 sub-blocks.
};

// A thread's nodes lie level by level, from those of 8x8 (one for each leaf) to the root.
inline constexpr int kSearchTreeLeaves = kSuperblockMi * kSuperblockMi;
inline constexpr int kSearchTreeNodes = kSearchTreeLeaves + 16 + 4 + 1;

// Replaces any earlier tree. Raises VEK_CODEC_NO_MEMORY on cm's error record.
void zq5_setup_pc_tree(CommonState& cm, EncoderThreadData& td);
void zq5_free_pc_tree(EncoderThreadData& td);

}  // namespace vek
