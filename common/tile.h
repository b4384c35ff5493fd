// How a frame is cut into tiles.
#pragma once

namespace vek {

struct CommonState;

inline constexpr int kMaxLog2TileCols = 6;
inline constexpr int kMaxLog2TileRows = 2;
inline constexpr int kMaxTileCols = 1 << kMaxLog2TileCols;
inline constexpr int kMaxTileRows = 1 << kMaxLog2TileRows;

// In mode-info units, ends exclusive. Trailing tiles of a small frame may be empty; such a tile is
// legal and still has its stream.
struct TileGeometry {
  int mi_row_start;
  int mi_row_end;
  int mi_col_start;
  int mi_col_end;
};

// The range of log2 tile columns that keeps a tile at most 64 superblocks wide and, if there are
// several, at least 4.
void zq5_get_tile_n_bits(int mi_cols, int& min_log2_tile_cols, int& max_log2_tile_cols);

// Derives the tile counts and the tile size from the frame size and the two log2 counts of `cm`.
void zq5_set_tile_layout(CommonState& cm);

void zq5_tile_set_row(TileGeometry& tile, const CommonState& cm, int tile_row);
void zq5_tile_set_col(TileGeometry& tile, const CommonState& cm, int tile_col);
void zq5_tile_init(TileGeometry& tile, const CommonState& cm, int tile_row, int tile_col);

}  // namespace vek
