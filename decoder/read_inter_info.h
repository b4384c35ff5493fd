// The references, modes, interpolation filter and motion vectors of an inter block.
#pragma once

#include "decoder/block_syntax.h"

namespace vek {

// Fills those fields of the block's record and points `xd` at the block's place in its references.
// A vector out of range sets `xd.corrupted`; other errors are raised on `xd.error_info`. In
// frame-parallel decoding this may wait for the previous frame's motion.
void read_inter_block_mode_info(const BlockSyntax& block);

}  // namespace vek
