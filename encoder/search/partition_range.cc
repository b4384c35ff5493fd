/*
 * Surveys the block sizes stored in the mode-info grids around a square and returns the smallest
 * and largest as bounds for the partition search. The superblock version looks at whole
 * neighbouring superblocks and then fits the result to the tile, the active edge and the speed
 * settings; the 16x16 version looks only at the units that touch the square. Both depend on the
 * numeric order of BlockSize, in which squares sit at multiples of three.
 */
#include "encoder/search/partition_range.h"

#include <algorithm>

#include "encoder/search/active_area.h"

namespace vek {

namespace {

// Deliberately inverted, so that the first size added replaces both bounds.
constexpr BlockSizeRange kEmptyRange = {BSZ_64X64, BSZ_4X4};
constexpr BlockSizeRange kFullRange = {BSZ_4X4, BSZ_64X64};

// In the order of BlockSize, the same shape at half the scale lies this many places earlier.
constexpr int kSizesPerOctave = 3;

// Rounds down to a square: 16X8 is number 5, and 5 - 5 % 3 = 3 is 8X8. A square stays as it is.
constexpr BlockSize next_square_size(BlockSize size) {
  return BlockSize(size - size % kSizesPerOctave);
}

// The squares about an octave below and above a size.
constexpr BlockSize min_partition_size(BlockSize size) {
  // The inner maximum keeps sizes below 8X8 from going negative. The cap makes 64X64 yield 16X16
  // instead of 32X32.
  return std::min(next_square_size(BlockSize(std::max(size - kSizesPerOctave, 0))), BSZ_16X16);
}
constexpr BlockSize max_partition_size(BlockSize size) {
  // The -1 keeps a square from rising two octaves: 16X16 is 6, and 6 + 5 = 11 rounds down to 9,
  // which is 32X32.
  return std::min(next_square_size(BlockSize(size + 2 * kSizesPerOctave - 1)), BSZ_64X64);
}

static_assert(min_partition_size(BSZ_16X8) == BSZ_4X4 && min_partition_size(BSZ_16X16) == BSZ_8X8 &&
              min_partition_size(BSZ_32X32) == BSZ_16X16 &&
              min_partition_size(BSZ_64X64) == BSZ_16X16);
static_assert(max_partition_size(BSZ_4X4) == BSZ_8X8 && max_partition_size(BSZ_4X8) == BSZ_16X16 &&
              max_partition_size(BSZ_16X16) == BSZ_32X32 &&
              max_partition_size(BSZ_16X32) == BSZ_64X64);

constexpr BlockSizeRange relaxed(BlockSizeRange range) {
  return {min_partition_size(range.min), max_partition_size(range.max)};
}

// Gathers the sizes found in areas of a grid.
struct SizeSurvey {
  const CommonState& cm;
  BlockSize missing;  // Stands for a unit outside the frame or without a block.
  BlockSizeRange range = kEmptyRange;

  // Only the lower and right frame edges are tested, so callers must not pass an area that begins
  // above or left of the frame.
  void add(BlockModeInfo* const* grid, int mi_row, int mi_col, int rows, int cols) {
    for (int row = mi_row; row < mi_row + rows; ++row) {
      for (int col = mi_col; col < mi_col + cols; ++col) {
        const bool inside = row < cm.mi_rows && col < cm.mi_cols;
        const BlockModeInfo* mi = inside ? grid[row * cm.mi_stride + col] : nullptr;
        const BlockSize size = mi ? mi->block_size : missing;
        range = {std::min(range.min, size), std::max(range.max, size)};
      }
    }
  }
};

BlockSizeRange neighbouring_sizes(const EncoderInstance& cpi, const BlockContext& xd, int mi_row,
                                  int mi_col) {
  const CommonState& cm = cpi.cm;
  const bool key_frame = cm.frame_kind == FT_KEY;
  // There is nothing to survey here, and the range would stay inverted.
  if (key_frame && !xd.left_mode_info && !xd.above_mode_info) return kFullRange;

  constexpr int kSide = kSuperblockMi;
  // A missing unit counts as 4X4, which opens the range all the way down instead of narrowing it
  // on no evidence.
  SizeSurvey survey{cm, BSZ_4X4};
  if (!key_frame) survey.add(cm.prev_mi_grid_visible, mi_row, mi_col, kSide, kSide);
  if (xd.left_mode_info) survey.add(cm.mi_grid_visible, mi_row, mi_col - kSide, kSide, kSide);
  if (xd.above_mode_info) survey.add(cm.mi_grid_visible, mi_row - kSide, mi_col, kSide, kSide);
  return cpi.sf.neighbour_partition_range == kRangeRelaxed ? relaxed(survey.range) : survey.range;
}

}  // namespace

BlockSizeRange superblock_partition_range(const EncoderInstance& cpi, const BlockContext& xd,
                                          int mi_row, int mi_col) {
  auto [min, max] = neighbouring_sizes(cpi, xd, mi_row, mi_col);

  const int rows_left = xd.tile.mi_row_end - mi_row;
  const int cols_left = xd.tile.mi_col_end - mi_col;
  // Each step halves the size and keeps its shape. With three 8x8 rows left, 64X64 needs 8 and
  // 32X32 needs 4, so the loop ends at 16X16, which needs 2. The position must lie inside the
  // tile, or no size would fit.
  while (mi_size_high[max] > rows_left || mi_size_wide[max] > cols_left) {
    max = BlockSize(max - kSizesPerOctave);
  }
  min = std::min(min, max);
  // Smaller blocks may all be disabled, which would leave nothing to try.
  max = std::max(max, BSZ_8X8);

  const bool at_edge = zq5_active_edge_sb(cpi, mi_row, mi_col);
  // The speed limit can only lower the minimum, never raise it.
  min = at_edge ? BSZ_4X4 : std::min(min, cpi.sf.partition_range_min_limit);
  // If both bounds were 16X8, no square would lie between them; lowering the minimum to 8X8 leaves
  // one to try.
  if (cpi.sf.square_partitions_only) min = std::min(min, next_square_size(max));
  return {min, max};
}

BlockSizeRange macroblock_partition_range(const CommonState& cm, const BlockContext& xd, int mi_row,
                                          int mi_col) {
  constexpr int kSide = mi_size_wide[BSZ_16X16];
  // A missing unit counts as 16X16, the size of the square itself, so it does not by itself favour
  // cutting or merging.
  SizeSurvey survey{cm, BSZ_16X16};
  if (cm.prev_mi_grid_visible) survey.add(cm.prev_mi_grid_visible, mi_row, mi_col, kSide, kSide);
  if (xd.left_present) survey.add(cm.mi_grid_visible, mi_row, mi_col - 1, kSide, 1);
  if (xd.above_present) survey.add(cm.mi_grid_visible, mi_row - 1, mi_col, 1, kSide);
  // A single size everywhere would leave no choice, so it is widened: 16X16 alone becomes 8X8 to
  // 32X32. A range that already spans several sizes is kept.
  return survey.range.min == survey.range.max ? relaxed(survey.range) : survey.range;
}

}  // namespace vek
