#include "common/loop_filter_mask.h"

#include <algorithm>
#include <cstring>

namespace vek {

namespace {

// On a grid `side` cells wide: of the top-left `cols` x `rows` cells, those in every `col_step`th
// column of every `row_step`th row.
constexpr uint64_t cell_bits(int side, int cols, int rows, int col_step = 1, int row_step = 1) {
  uint64_t bits = 0;
  for (int row = 0; row < rows; row += row_step) {
    for (int col = 0; col < cols; col += col_step) bits |= uint64_t{1} << (row * side + col);
  }
  return bits;
}

// The mask tables of luma (8 cells a side) or of 4:2:0 chroma (4 cells a side).
template <typename Bits, int kSide>
struct CellGrid {
  static constexpr int cells(int mi_units) {
    return (mi_units * kSide + kSuperblockMiMask) / kSuperblockMi;
  }
  static constexpr int tx_cells(int tx) { return std::max(tx_size_wide[tx] / kMiSize, 1); }

  // By BlockSize, for a block at the origin: all its cells, its first row and its first column.
  static constexpr auto size_mask = make_table<Bits, kBlockSizes>([](int size) {
    return cell_bits(kSide, cells(mi_size_wide[size]), cells(mi_size_high[size]));
  });
  static constexpr auto above_prediction_mask = make_table<Bits, kBlockSizes>(
      [](int size) { return cell_bits(kSide, cells(mi_size_wide[size]), 1); });
  static constexpr auto left_prediction_mask = make_table<Bits, kBlockSizes>(
      [](int size) { return cell_bits(kSide, 1, cells(mi_size_high[size])); });

  // By square TX_SIZE: the cells whose top edge, or left edge, is an edge of such transforms.
  static constexpr auto above_64x64_txform_mask = make_table<Bits, kSquareTxSizes>(
      [](int tx) { return cell_bits(kSide, kSide, kSide, 1, tx_cells(tx)); });
  static constexpr auto left_64x64_txform_mask = make_table<Bits, kSquareTxSizes>(
      [](int tx) { return cell_bits(kSide, kSide, kSide, tx_cells(tx), 1); });

  // By count: the first so many rows, or columns.
  static constexpr auto first_rows =
      make_table<Bits, kSide + 1>([](int rows) { return cell_bits(kSide, kSide, rows); });
  static constexpr auto first_columns =
      make_table<Bits, kSide + 1>([](int cols) { return cell_bits(kSide, cols, kSide); });
};

using Luma = CellGrid<uint64_t, kLumaCells>;
using Chroma = CellGrid<uint16_t, kChromaCells>;

static_assert(Luma::size_mask[BSZ_16X32] == 0x3030303 && Chroma::size_mask[BSZ_16X32] == 0x11);
static_assert(Luma::above_prediction_mask[BSZ_32X16] == 0xf && Chroma::size_mask[BSZ_4X8] == 0x1);
static_assert(Chroma::left_prediction_mask[BSZ_32X64] == 0x1111);
static_assert(Luma::above_64x64_txform_mask[TXS_32X32] == 0x000000ff000000ff);
static_assert(Luma::left_64x64_txform_mask[TXS_16X16] == 0x5555555555555555);
static_assert(Chroma::above_64x64_txform_mask[TXS_16X16] == 0x0f0f);

// Adds the edges of a block whose top-left cell has bit `index`.
template <typename Grid, BlockSize kSize, typename Bits>
void add_edges(TX_SIZE tx_size, bool transform_edges, int index, Bits* vert, Bits* horz,
               Bits& inner) {
  const TX_SIZE tx = txsize_sqr_up_map[tx_size];
  const Bits interior = transform_edges ? Grid::size_mask[kSize] : 0;
  vert[tx] |= (Grid::left_prediction_mask[kSize] | (interior & Grid::left_64x64_txform_mask[tx]))
              << index;
  horz[tx] |= (Grid::above_prediction_mask[kSize] | (interior & Grid::above_64x64_txform_mask[tx]))
              << index;
  inner |= (tx == TXS_4X4 ? interior : 0) << index;
}

// Returns false for a block of level 0, which adds nothing. Blocks below 8x8 count as 8x8.
template <BlockSize kSize>
bool build_y_mask(const LoopFilterInfo& info, const BlockModeInfo& mi, int y_index,
                  LoopFilterMask& mask) {
  const uint8_t level = block_filter_level(info, mi);
  if (level == 0) return false;
  add_edges<Luma, kSize>(mi.transform_size, has_transform_edges(mi), y_index, mask.vert_y,
                         mask.horz_y, mask.inner4x4_y);
  for (int row = 0; row < mi_size_high[kSize]; ++row) {
    std::memset(&mask.levels_y[y_index + row * kLumaCells], level, mi_size_wide[kSize]);
  }
  return true;
}

template <BlockSize kSize>
void build_masks(const LoopFilterInfo& info, const BlockModeInfo& mi, int y_index, int uv_index,
                 LoopFilterMask& mask) {
  if (!build_y_mask<kSize>(info, mi, y_index, mask)) return;
  add_edges<Chroma, kSize>(uv_txsize_lookup[mi.block_size][mi.transform_size][1][1],
                           has_transform_edges(mi), uv_index, mask.vert_uv, mask.horz_uv,
                           mask.inner4x4_vert_uv);
}

// Follows the partitions of a superblock, so that each block is visited once and with its size
// known at compile time. Rows and columns count cells from the superblock's corner.
struct PartitionWalk {
  const LoopFilterInfo& info;
  const BlockModeInfo* const* grid;
  int grid_stride;
  int rows;  // Inside the frame.
  int cols;
  LoopFilterMask& mask;

  bool inside(int row, int col) const { return row < rows && col < cols; }
  const BlockModeInfo& block_at(int row, int col) const { return *grid[row * grid_stride + col]; }

  // A chroma cell covers 2x2 luma cells and follows the block in the first of them.
  template <BlockSize kSize>
  void add_block(int row, int col) const {
    if (!inside(row, col)) return;
    const int y_index = row * kLumaCells + col;
    if (kSize < BSZ_16X16 && ((row | col) & 1)) {
      build_y_mask<kSize>(info, block_at(row, col), y_index, mask);
    } else {
      const int uv_index = (row >> 1) * kChromaCells + (col >> 1);
      build_masks<kSize>(info, block_at(row, col), y_index, uv_index, mask);
    }
  }

  template <BlockSize kSquare>
  void add_square(int row, int col) const {
    if constexpr (kSquare == BSZ_8X8) {
      add_block<kSquare>(row, col);
    } else if (inside(row, col)) {
      constexpr BlockSize kWide = subsize_lookup[PART_HORZ][kSquare];
      constexpr BlockSize kTall = subsize_lookup[PART_VERT][kSquare];
      constexpr BlockSize kQuarter = subsize_lookup[PART_SPLIT][kSquare];
      constexpr int kHalf = mi_size_wide[kQuarter];
      switch (block_at(row, col).block_size) {
        case kSquare:
          add_block<kSquare>(row, col);
          break;
        case kWide:
          add_block<kWide>(row, col);
          add_block<kWide>(row + kHalf, col);
          break;
        case kTall:
          add_block<kTall>(row, col);
          add_block<kTall>(row, col + kHalf);
          break;
        default:
          add_square<kQuarter>(row, col);
          add_square<kQuarter>(row, col + kHalf);
          add_square<kQuarter>(row + kHalf, col);
          add_square<kQuarter>(row + kHalf, col + kHalf);
          break;
      }
    }
  }
};

template <typename Bits>
void move_edges(Bits* edges, TX_SIZE from, TX_SIZE to, Bits cells) {
  edges[to] |= edges[from] & cells;
  edges[from] &= ~cells;
}

template <typename Bits>
void keep_edges(Bits* edges, Bits cells) {
  for (const TX_SIZE tx : {TXS_4X4, TXS_8X8, TXS_16X16}) edges[tx] &= cells;
}

// There is no filter beyond the 16-wide one, and a 32x32 boundary gets at least the 8-tap one.
template <typename Grid, typename Bits>
void choose_filter_widths(Bits* vert, Bits* horz) {
  vert[TXS_16X16] |= vert[TXS_32X32];
  horz[TXS_16X16] |= horz[TXS_32X32];
  move_edges(vert, TXS_4X4, TXS_8X8, Grid::left_64x64_txform_mask[TXS_32X32]);
  move_edges(horz, TXS_4X4, TXS_8X8, Grid::above_64x64_txform_mask[TXS_32X32]);
}

void keep_cells(LoopFilterMask& mask, uint64_t luma, uint16_t chroma) {
  keep_edges(mask.vert_y, luma);
  keep_edges(mask.horz_y, luma);
  mask.inner4x4_y &= luma;
  keep_edges(mask.vert_uv, chroma);
  keep_edges(mask.horz_uv, chroma);
}

// With 1 or 5 luma cells inside the frame, a 16x16 chroma edge has only 4 pixels after it: too few
// for the 16-wide filter.
constexpr bool ends_in_narrow_chroma(int luma_cells) { return luma_cells % 4 == 1; }

void crop_at_bottom(LoopFilterMask& mask, int rows) {
  const uint16_t chroma = Chroma::first_rows[Chroma::cells(rows)];
  keep_cells(mask, Luma::first_rows[rows], chroma);
  mask.inner4x4_horz_uv &= chroma;
  if (ends_in_narrow_chroma(rows)) {
    move_edges<uint16_t>(mask.horz_uv, TXS_16X16, TXS_8X8, ~Chroma::first_rows[rows / 2]);
  }
}

void crop_at_right(LoopFilterMask& mask, int cols) {
  keep_cells(mask, Luma::first_columns[cols], Chroma::first_columns[Chroma::cells(cols)]);
  const uint16_t whole_chroma_cells = Chroma::first_columns[cols / 2];
  mask.inner4x4_vert_uv &= whole_chroma_cells;
  if (ends_in_narrow_chroma(cols)) {
    move_edges<uint16_t>(mask.vert_uv, TXS_16X16, TXS_8X8, ~whole_chroma_cells);
  }
}

}  // namespace

void zq5_setup_mask(const CommonState& cm, int mi_row, int mi_col, const BlockModeInfo* const* grid,
                    int grid_stride, LoopFilterMask& mask) {
  const int rows = std::min(cm.mi_rows - mi_row, kSuperblockMi);
  const int cols = std::min(cm.mi_cols - mi_col, kSuperblockMi);
  mask = {};
  PartitionWalk{cm.lf_info, grid, grid_stride, rows, cols, mask}.add_square<kSuperblockSize>(0, 0);
  mask.inner4x4_horz_uv = mask.inner4x4_vert_uv;

  choose_filter_widths<Luma>(mask.vert_y, mask.horz_y);
  choose_filter_widths<Chroma>(mask.vert_uv, mask.horz_uv);
  if (rows < kSuperblockMi) crop_at_bottom(mask, rows);
  if (cols < kSuperblockMi) crop_at_right(mask, cols);
  if (mi_col == 0) {
    keep_edges<uint64_t>(mask.vert_y, ~Luma::first_columns[1]);
    keep_edges<uint16_t>(mask.vert_uv, ~Chroma::first_columns[1]);
  }
}

}  // namespace vek
