/*
 * Turns a frame size and two log2 tile counts into tile boundaries. `zq5_set_tile_layout` must run
 * before the setters, because they multiply a tile index by the tile size that it stores in `cm`.
 */
#include "common/tile.h"

#include <algorithm>

#include "common/common_state.h"

namespace vek {

namespace {

// In superblocks.
constexpr int kMaxTileWidth = 64;
constexpr int kMinTileWidth = 4;

// The extent of a tile in mode-info units: whole superblocks, rounded up so that the tiles cover
// the frame.
int tile_extent(int frame_mi, int log2_tiles) {
  // 10 superblocks in 4 columns round up to 12, so a tile is 3 wide and the last one holds 1.
  const int superblocks = align_power_of_two(mi_to_superblocks(frame_mi), log2_tiles) >> log2_tiles;
  return superblocks * kSuperblockMi;
}

}  // namespace

void zq5_get_tile_n_bits(int mi_cols, int& min_log2_tile_cols, int& max_log2_tile_cols) {
  const int superblocks = mi_to_superblocks(mi_cols);
  min_log2_tile_cols = 0;
  while (superblocks > kMaxTileWidth << min_log2_tile_cols) ++min_log2_tile_cols;
  // 20 superblocks allow 4 columns of 5; 8 columns would leave only 2 each.
  max_log2_tile_cols = 0;
  while (superblocks >> (max_log2_tile_cols + 1) >= kMinTileWidth) ++max_log2_tile_cols;
}

void zq5_set_tile_layout(CommonState& cm) {
  cm.tile_cols = 1 << cm.log2_tile_cols;
  cm.tile_rows = 1 << cm.log2_tile_rows;
  cm.tile_width = tile_extent(cm.mi_cols, cm.log2_tile_cols);
  cm.tile_height = tile_extent(cm.mi_rows, cm.log2_tile_rows);
}

void zq5_tile_set_row(TileGeometry& tile, const CommonState& cm, int tile_row) {
  // Both ends are clipped. With 5 superblocks in 4 rows a tile is 2 high, so the fourth would
  // start at 6 and becomes empty.
  tile.mi_row_start = std::min(tile_row * cm.tile_height, cm.mi_rows);
  tile.mi_row_end = std::min(tile.mi_row_start + cm.tile_height, cm.mi_rows);
}

void zq5_tile_set_col(TileGeometry& tile, const CommonState& cm, int tile_col) {
  tile.mi_col_start = std::min(tile_col * cm.tile_width, cm.mi_cols);
  tile.mi_col_end = std::min(tile.mi_col_start + cm.tile_width, cm.mi_cols);
}

void zq5_tile_init(TileGeometry& tile, const CommonState& cm, int tile_row, int tile_col) {
  zq5_tile_set_row(tile, cm, tile_row);
  zq5_tile_set_col(tile, cm, tile_col);
}

}  // namespace vek
