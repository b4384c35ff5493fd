// The order in which the blocks of a superblock are coded, which says whether the neighbours at a
// block's top-right and bottom-left corners exist yet.
#pragma once

#include <array>
#include <cstdint>

#include "common/block_geometry.h"
#include "common/enums.h"

namespace vek {

// The rank of (row, col) in the recursive quadtree order of a grid of up to 8x8 cells.
constexpr int z_order(int row, int col) {
  const auto spread = [](int bits) { return (bits & 1) | (bits & 2) << 1 | (bits & 4) << 2; };
  return spread(row) << 1 | spread(col);
}

// By BlockSize: the rank of each block of a superblock that is cut wholly into that size, in rows
// of 8 >> mi_width_log2_lookup blocks. Squares go in quadtree order, their halves one by one.
inline constexpr auto orders =
    make_table<std::array<uint8_t, kSuperblockMi * kSuperblockMi>, kBlockSizes>([](int size) {
      const int cols = kSuperblockMi / mi_size_wide[size];
      const int rows = kSuperblockMi / mi_size_high[size];
      std::array<uint8_t, kSuperblockMi * kSuperblockMi> order{};
      for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
          const int rank = cols > rows   ? 2 * z_order(row, col / 2) + col % 2
                           : cols < rows ? 2 * z_order(row / 2, col) + row % 2
                                         : z_order(row, col);
          order[row * cols + col] = static_cast<uint8_t>(rank);
        }
      }
      return order;
    });
static_assert(orders[BSZ_8X8][6] == 20 && orders[BSZ_8X8][8 + 3] == 7);
static_assert(orders[BSZ_8X16][4] == 8 && orders[BSZ_8X16][8] == 4 && orders[BSZ_8X16][16] == 16);
static_assert(orders[BSZ_16X8][1] == 2 && orders[BSZ_16X8][3 * 4 + 2] == 13);

// A block's place among the blocks of its size in the superblock.
struct BlockCell {
  int row;
  int col;
  int rows;
  int cols;
};

constexpr BlockCell block_cell(BlockSize size, int mi_row, int mi_col) {
  const int height_log2 = mi_height_log2_lookup[size];
  const int width_log2 = mi_width_log2_lookup[size];
  return {(mi_row & kSuperblockMiMask) >> height_log2, (mi_col & kSuperblockMiMask) >> width_log2,
          kSuperblockMi >> height_log2, kSuperblockMi >> width_log2};
}

// Whether the area of the block's size that touches its top-right corner precedes it. Like its
// mirror below, this knows nothing of tile and frame edges.
constexpr bool top_right_is_coded(BlockSize size, int mi_row, int mi_col) {
  const auto [row, col, rows, cols] = block_cell(size, mi_row, mi_col);
  if (row == 0) return true;
  if (col == cols - 1) return false;
  return orders[size][(row - 1) * cols + col + 1] < orders[size][row * cols + col];
}

constexpr bool bottom_left_is_coded(BlockSize size, int mi_row, int mi_col) {
  const auto [row, col, rows, cols] = block_cell(size, mi_row, mi_col);
  if (row == rows - 1) return false;
  if (col == 0) return true;
  return orders[size][(row + 1) * cols + col - 1] < orders[size][row * cols + col];
}

}  // namespace vek
