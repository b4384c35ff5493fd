// The partition tree of a superblock and the reconstruction of its blocks.
#pragma once

#include "decoder/decoder_instance.h"

namespace vek {

// Decodes the square of `size` at (mi_row, mi_col) into the new frame; one that starts outside the
// frame codes nothing. Errors are raised on `xd.error_info`, or noted in `xd.corrupted` where
// decoding can go on. Whether the reader ran out of data is for the caller to ask.
void decode_partition(DecoderInstance& pbi, BlockContext& xd, int mi_row, int mi_col,
                      BoolReader& reader, BlockSize size);

}  // namespace vek
