/*
 * Refines a partitioning already laid out in the mode info grid, so that blocks stop mixing active
 * and inactive units where a cut can separate them. The walk goes down from the superblock, reads
 * the block size stored at each square's origin, and cuts blocks or halves that the map's edge
 * runs through. Freshly cut quarters are written to the grid first and then walked in the same
 * way.
 */
#include "encoder/search/active_map_edges.h"

#include "encoder/encoder_instance.h"
#include "encoder/search/block_setup.h"

namespace vek {

namespace {

const BlockModeInfo& given_block(const CommonState& cm, Square square) {
  return *cm.mi_grid_visible[square.mi_row * cm.mi_stride + square.mi_col];
}

bool is_inactive_unit(const EncoderInstance& cpi, int mi_row, int mi_col) {
  // The map is packed mi_cols to a row, while the grid's rows are mi_stride apart.
  return cpi.active_map.map[mi_row * cpi.cm.mi_cols + mi_col] == kInactiveSegment;
}

// Of the units inside the frame.
bool is_wholly_inactive(const EncoderInstance& cpi, Square block) {
  const CommonState& cm = cpi.cm;
  const int rows = visible_mi_rows(cm, block.size, block.mi_row);
  const int cols = visible_mi_cols(cm, block.size, block.mi_col);
  for (int row = block.mi_row; row < block.mi_row + rows; ++row) {
    for (int col = block.mi_col; col < block.mi_col + cols; ++col) {
      if (!is_inactive_unit(cpi, row, col)) return false;
    }
  }
  return true;
}

// One block where the frame's edge lets the square be coded whole, else its quarters, each so.
void give_whole(const CommonState& cm, Square square) {
  if (!square.in_frame(cm)) return;
  if (square.size == BSZ_8X8 || (square.has_bottom_half(cm) && square.has_right_half(cm))) {
    attach_mode_info(cm, square.mi_row, square.mi_col).block_size = square.size;
    return;
  }
  for (int i = 0; i < 4; ++i) give_whole(cm, square.quarter(i));
}

void split_given(const EncoderInstance& cpi, Square square) {
  const CommonState& cm = cpi.cm;
  if (!square.in_frame(cm)) return;
  // Copied before any cut, because writing the quarters can overwrite the entry at this square's
  // origin.
  const BlockSize given = given_block(cm, square).block_size;
  if (square.size == BSZ_8X8) {
    // Splitting below 8x8 gains nothing where the whole block is inactive, so it is merged back.
    if (given < BSZ_8X8 && is_wholly_inactive(cpi, square)) {
      attach_mode_info(cm, square.mi_row, square.mi_col).block_size = BSZ_8X8;
    }
    return;
  }

  const PartitionType partition = partition_lookup[b_width_log2_lookup[square.size]][given];
  const bool cut = partition == PART_SPLIT ||
                   (partition == PART_NONE && crosses_active_map_edge(cpi, square)) ||
                   ((partition == PART_HORZ || partition == PART_VERT) &&
                    halves_cross_active_map_edge(cpi, square, partition));
  if (!cut) return;
  for (int i = 0; i < 4; ++i) {
    const Square quarter = square.quarter(i);
    if (!quarter.in_frame(cm)) continue;
    // The quarters of a square that is given whole or in halves start out whole.
    if (partition != PART_SPLIT) give_whole(cm, quarter);
    // Reads the sizes that give_whole has just stored, so it has to come second.
    split_given(cpi, quarter);
  }
}

}  // namespace

bool crosses_active_map_edge(const EncoderInstance& cpi, Square block) {
  const CommonState& cm = cpi.cm;
  if (!cpi.active_map.enabled || !block.in_frame(cm)) return false;
  const int rows = visible_mi_rows(cm, block.size, block.mi_row);
  const int cols = visible_mi_cols(cm, block.size, block.mi_col);
  // One unit that differs from the first proves a mix; units outside the frame don't count.
  const bool first = is_inactive_unit(cpi, block.mi_row, block.mi_col);
  for (int row = block.mi_row; row < block.mi_row + rows; ++row) {
    for (int col = block.mi_col; col < block.mi_col + cols; ++col) {
      if (is_inactive_unit(cpi, row, col) != first) return true;
    }
  }
  return false;
}

bool halves_cross_active_map_edge(const EncoderInstance& cpi, Square square,
                                  PartitionType partition) {
  // Each half is tested by itself: if the top is all active and the bottom all inactive, the edge
  // runs between them and the partition stays.
  const Square second = square.second_half(partition);
  const Square first = {square.mi_row, square.mi_col, second.size};
  return crosses_active_map_edge(cpi, first) || crosses_active_map_edge(cpi, second);
}

void split_at_active_map_edges(const EncoderInstance& cpi, Square superblock) {
  // The walk needs this test, since is_wholly_inactive reads the map without checking that it is
  // enabled.
  if (cpi.active_map.enabled) split_given(cpi, superblock);
}

}  // namespace vek
