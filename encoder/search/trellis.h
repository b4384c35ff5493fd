// Lowers the quantized levels of a transform block where the saved rate outweighs the added error.
#pragma once

#include "encoder/search/encoder_block.h"

namespace vek {

// `context` is that of the first token. Stores and returns the new end of block.
int zq5_optimize_b(EncoderBlock& block, int plane, int block_index, TX_SIZE tx_size, int context);

}  // namespace vek
