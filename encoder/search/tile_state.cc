/*
 * Keeps a record for each tile that outlives the frame, and deals the token buffer out to the
 * tiles. zq5_init_tile_data() replaces the records when there are none or too few, then walks the
 * tiles in raster order and gives each the stretch of tokens that follows the one before it.
 */
#include "encoder/search/tile_state.h"

#include <algorithm>
#include <numeric>

#include "encoder/allocation.h"
#include "encoder/encoder_instance.h"

namespace vek {

namespace {

// 768 coefficients in 4:4:4, and room for the tokens that end each plane of each block.
constexpr size_t kTokensPerMacroblock = 819;
constexpr size_t kMacroblocksPerSuperblock = 16;

constexpr int kNeutralThresholdFactor = 32;

void reset_mode_statistics(TileEncodeData& tile) {
  for (auto& factors : tile.mode_threshold_factor) {
    std::fill_n(factors, kModeCandidates, kNeutralThresholdFactor);
  }
  for (auto& order : tile.mode_order_map) std::iota(order, order + kModeCandidates, 0);
}

// Growing starts the statistics of every tile anew, as the whole array is replaced. A frame with
// no more tiles than there are records keeps what has been gathered.
void grow_tile_data(EncoderInstance& cpi, int count) {
  cpi.tile_data_count = 0;
  allocate(cpi.cm.error, cpi.tile_data, count, "cpi->tile_data");
  cpi.tile_data_count = count;
  std::for_each_n(cpi.tile_data, count, reset_mode_statistics);
}

}  // namespace

// Two by three superblocks, for example, reserve 819 * 16 * 2 * 3 = 78624 tokens.
size_t token_reservation(int mi_rows, int mi_cols) {
  return kTokensPerMacroblock * kMacroblocksPerSuperblock * mi_to_superblocks(mi_rows) *
         mi_to_superblocks(mi_cols);
}

void zq5_init_tile_data(EncoderInstance& cpi) {
  const CommonState& cm = cpi.cm;
  const int count = cm.tile_rows * cm.tile_cols;
  if (!cpi.tile_data || cpi.tile_data_count < count) grow_tile_data(cpi, count);

  CoefficientToken* tokens = cpi.token_buffer;
  for (int row = 0; row < cm.tile_rows; ++row) {
    for (int col = 0; col < cm.tile_cols; ++col) {
      TileGeometry& tile = cpi.tile_data[row * cm.tile_cols + col].geometry;
      zq5_tile_init(tile, cm, row, col);
      cpi.tile_tok[row][col] = tokens;
      tokens += token_reservation(tile.mi_row_end - tile.mi_row_start,
                                  tile.mi_col_end - tile.mi_col_start);
    }
  }
}

}  // namespace vek
