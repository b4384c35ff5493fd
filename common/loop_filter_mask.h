// The edge plan of one superblock: which 8x8 cells have an edge to filter, how widely and at which
// level.
#pragma once

#include <cstdint>

#include "common/common_state.h"

namespace vek {

// Cells along a side of the superblock, in luma and in 4:2:0 chroma.
inline constexpr int kLumaCells = kSuperblockMi;
inline constexpr int kChromaCells = kSuperblockMi / 2;

// A cell's bit, and its index in the levels, is row * cells per side + column. The edge masks are
// indexed by square TX_SIZE: 4x4 selects the 4-tap filter, 8x8 the 8-tap one and 16x16 the 16-wide
// one, which also takes over the edges of 32x32.
struct LoopFilterMask {
  uint64_t vert_y[kSquareTxSizes];  // The cell's left edge.
  uint64_t horz_y[kSquareTxSizes];  // The cell's top edge.
  uint64_t inner4x4_y;              // The two edges through the middle of the cell.
  uint16_t vert_uv[kSquareTxSizes];
  uint16_t horz_uv[kSquareTxSizes];
  uint16_t inner4x4_vert_uv;
  uint16_t inner4x4_horz_uv;
  uint8_t levels_y[kLumaCells * kLumaCells];
  uint8_t levels_uv[kChromaCells * kChromaCells];  // Filled by the 4:2:0 plane filters.
};

// By PredictionMode: the index into LoopFilterParams::mode_delta.
inline constexpr auto mode_lf_lut = make_table<uint8_t, kPredictionModes>(
    [](int mode) { return is_inter_mode(PredictionMode(mode)) && mode != PM_ZERO_MV; });

inline uint8_t block_filter_level(const LoopFilterInfo& info, const BlockModeInfo& mi) {
  return info.levels[mi.segment][mi.ref_frames[0]][mode_lf_lut[mi.luma_mode]];
}

// An inter block without residual has no edges but its own.
inline bool has_transform_edges(const BlockModeInfo& mi) {
  return !(mi.skip_flag && is_inter_block(mi));
}

// Builds the plan of the superblock at (mi_row, mi_col), whose top-left grid cell is `grid`. The
// frame's left edge is left out of it; its top edge is left to the plane filters.
void zq5_setup_mask(const CommonState& cm, int mi_row, int mi_col, const BlockModeInfo* const* grid,
                    int grid_stride, LoopFilterMask& mask);

}  // namespace vek
