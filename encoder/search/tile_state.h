// Search state that belongs to a tile and carries over from frame to frame.
#pragma once

#include <cstddef>

#include "common/tile.h"
#include "encoder/search/rd.h"

namespace vek {

struct TileEncodeData {
  TileGeometry geometry;
  int mode_threshold_factor[kBlockSizes][kModeCandidates];  // In 1/32.
  int mode_order_map[kBlockSizes][kModeCandidates];
  int full_pel_search_count;
  int exhaustive_search_count;
};

// The most tokens that an area of mi_rows x mi_cols units can give. Whole superblocks are counted,
// because transforms overhang the frame.
size_t token_reservation(int mi_rows, int mi_cols);

// Makes room for the frame's tiles and gives each its geometry and its part of the token buffer.
void zq5_init_tile_data(EncoderInstance& cpi);

}  // namespace vek
