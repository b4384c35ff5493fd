// Searches and codes all blocks of a frame whose quantizer, references and segmentation are set.
#pragma once

namespace vek {

struct EncoderInstance;
struct EncoderThreadData;

// Fills the reconstruction, the mode info, the token lists and the counts, and leaves the frame's
// reference and transform modes as the packer will write them.
void zq5_encode_frame(EncoderInstance& cpi);

// Tiles of one tile row may be coded at the same time, each thread with its own `td`.
void zq5_encode_tile(EncoderInstance& cpi, EncoderThreadData& td, int tile_row, int tile_col);

}  // namespace vek
