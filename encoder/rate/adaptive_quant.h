// Variance and complexity adaptive quantization: segments whose q index follows a block's content.
#pragma once

#include "common/enums.h"

namespace vek {

struct EncoderBlock;
struct EncoderInstance;

// ln(1 + 256 x the variance per pixel) of the block's source luma.
double zq5_log_block_var(const EncoderInstance& cpi, const EncoderBlock& block, BlockSize bsize);

// The log variance of the block's source against the frame's midpoint, -4 to 1.
int zq5_block_energy(const EncoderInstance& cpi, const EncoderBlock& block, BlockSize bsize);
int zq5_vaq_segment_id(int energy);
void zq5_vaq_frame_setup(EncoderInstance& cpi);

void zq5_setup_in_frame_q_adj(EncoderInstance& cpi);

// Writes the segment that suits `projected_rate` into the block's part of the segmentation map.
void zq5_caq_select_segment(EncoderInstance& cpi, EncoderBlock& block, BlockSize bsize, int mi_row,
                            int mi_col, int projected_rate);

}  // namespace vek
