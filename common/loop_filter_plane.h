// Runs the edge kernels over one plane of one superblock, at which the plane's `recon` view points.
// The vertical edges of a plane (_ver) are filtered before its horizontal ones (_hor).
#pragma once

#include "common/block_context.h"
#include "common/common_state.h"
#include "common/loop_filter_mask.h"

namespace vek {

// A plane without subsampling, from the luma masks.
void zq5_filter_block_plane_ss00_ver(const CommonState& cm, const PlaneBlockContext& plane,
                                     int mi_row, const LoopFilterMask& mask);
void zq5_filter_block_plane_ss00_hor(const CommonState& cm, const PlaneBlockContext& plane,
                                     int mi_row, const LoopFilterMask& mask);

// A 4:2:0 chroma plane, from the chroma masks. Both fill `mask.levels_uv`.
void zq5_filter_block_plane_ss11_ver(const CommonState& cm, const PlaneBlockContext& plane,
                                     int mi_row, LoopFilterMask& mask);
void zq5_filter_block_plane_ss11_hor(const CommonState& cm, const PlaneBlockContext& plane,
                                     int mi_row, LoopFilterMask& mask);

// A plane of any subsampling, straight from the mode information. `grid` is the superblock's
// top-left cell.
void zq5_filter_block_plane_non420_ver(const CommonState& cm, const PlaneBlockContext& plane,
                                       const BlockModeInfo* const* grid, int mi_row, int mi_col);
void zq5_filter_block_plane_non420_hor(const CommonState& cm, const PlaneBlockContext& plane,
                                       const BlockModeInfo* const* grid, int mi_row, int mi_col);

}  // namespace vek
