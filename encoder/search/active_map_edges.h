// Where the caller's active map cuts through a block. A coded block is either wholly active or
// wholly inactive: its segment is that of all its macroblocks, and an inactive one stays as the
// last frame left it.
#pragma once

#include "encoder/search/block_coding.h"

namespace vek {

struct EncoderInstance;

// Whether the part of the block inside the frame holds both active and inactive macroblocks.
// Never so without an active map in force, or for a block of one macroblock or less.
bool crosses_active_map_edge(const EncoderInstance& cpi, Square block);

// The same for a half of `square`, or for either half of PART_HORZ or PART_VERT.
bool halves_cross_active_map_edge(const EncoderInstance& cpi, Square square,
                                  PartitionType partition);

// Cuts the partitioning written into the grid of `superblock` wherever a block would cross the
// map's edge, and joins the blocks below 8x8 of an inactive 8x8 square, which the format cannot
// skip. Does nothing without an active map in force.
void split_at_active_map_edges(const EncoderInstance& cpi, Square superblock);

}  // namespace vek
