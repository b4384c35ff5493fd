// Writes the symbols of a tile: its partitions, and each block's mode information and tokens.
#pragma once

#include "vek_dsp/merthboolwriter.h"

namespace vek {

struct EncoderInstance;

// The compressed header must have been written: it settles the probabilities.
void write_tile(EncoderInstance& cpi, int tile_row, int tile_col, BoolWriter& writer);

}  // namespace vek
