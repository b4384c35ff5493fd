// What is known of one coded block: its size, modes, references and motion.
#pragma once

#include <cstdint>

#include "common/enums.h"
#include "common/mv.h"

namespace vek {

// One 4x4 quarter of a block below 8x8.
struct SubBlockInfo {
  PredictionMode mode;
  MotionVector motion_vectors[2];
  MotionVector predicted_mvs[2];
};

// Every mode-info unit of a block points at the record of the block's top-left unit. The fields
// that neighbours and the loop filter read come first.
struct BlockModeInfo {
  BlockSize block_size;
  PredictionMode luma_mode;  // Below 8x8, the mode of sub-block 3.
  TX_SIZE transform_size;    // Of the luma plane.
  uint8_t skip_flag;         // 1: no residual.
  uint8_t segment;
  uint8_t segment_predicted;  // 1: the segment was taken from the previous frame's map.
  PredictionMode chroma_mode;
  InterpFilterKind filter_kind;
  RefFrame ref_frames[2];  // The second is RF_NONE unless the prediction is compound.
  TX_TYPE transform_type;
  uint8_t ref_mv_index;  // Which entry of the candidate stack, 0..2.
  MotionVector motion_vectors[2];
  MotionVector predicted_mvs[2];  // What a new vector was coded against.
  int current_qindex;             // In force for this block when the frame codes q deltas.
  SubBlockInfo subblocks[4];      // Raster order; meaningful below 8x8 only.
};

constexpr bool is_inter_block(const BlockModeInfo& mi) { return mi.ref_frames[0] > RF_INTRA; }
constexpr bool has_second_ref(const BlockModeInfo& mi) { return mi.ref_frames[1] > RF_INTRA; }

// The luma mode in force at quarter 0..3 of an 8x8 unit of the block.
constexpr PredictionMode subblock_mode(const BlockModeInfo& mi, int subblock) {
  return mi.block_size < BSZ_8X8 ? mi.subblocks[subblock].mode : mi.luma_mode;
}

// Calls visit(subblock) with the top-left quarter of each piece of a block below 8x8, in coding
// order. A larger block is one piece.
template <typename Visitor>
constexpr void for_each_subblock(BlockSize size, Visitor&& visit) {
  for (int row = 0; row < 2; row += num_4x4_blocks_high_lookup[size]) {
    for (int col = 0; col < 2; col += num_4x4_blocks_wide_lookup[size]) visit(2 * row + col);
  }
}

// The intra modes beside a sub-block, which are the context of its mode on intra frames. A missing
// or inter neighbour counts as PM_DC.
constexpr PredictionMode zq5_left_block_mode(const BlockModeInfo& mi, const BlockModeInfo* left,
                                             int subblock) {
  if (subblock & 1) return mi.subblocks[subblock - 1].mode;
  return left && !is_inter_block(*left) ? subblock_mode(*left, subblock + 1) : PM_DC;
}

constexpr PredictionMode zq5_above_block_mode(const BlockModeInfo& mi, const BlockModeInfo* above,
                                              int subblock) {
  if (subblock & 2) return mi.subblocks[subblock - 2].mode;
  return above && !is_inter_block(*above) ? subblock_mode(*above, subblock + 2) : PM_DC;
}

// The references of the compound types, by RefTypeIndex - RTI_LAST_ALTREF.
inline constexpr RefFrame ref_frame_map[2][2] = {{RF_LAST, RF_ALTREF}, {RF_GOLDEN, RF_ALTREF}};

// The type of a block's two references.
constexpr RefTypeIndex ref_type_index(const RefFrame ref_frames[2]) {
  return RefTypeIndex(ref_frames[1] > RF_INTRA ? ref_frames[0] + 2 * ref_frames[1] - 3
                                               : ref_frames[0]);
}

// One entry of a reference-MV stack.
struct RefMvCandidate {
  MotionVector this_mv;
  MotionVector comp_mv;   // For the second reference of a compound pair.
  uint8_t diff_class[2];  // Per vector, the MV probability context it suggests: 1 or 2.
  int weight;
};
inline constexpr int kMaxRefMvStackSize = 16;

// The motion of one mode-info unit, kept with a coded frame for the next frame's candidates.
struct FrameMvRef {
  MotionVector motion_vectors[2];
  MotionVector predicted_mvs[2];
  RefFrame ref_frames[2];  // Both RF_NONE on intra frames.
};

}  // namespace vek
