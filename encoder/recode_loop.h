// Sets a frame's size, quantizer, probabilities and segments and codes its blocks: once or, in the
// last pass, again and again at other quantizers until the frame fits its budget.
#pragma once

#include "encoder/bitstream/packer.h"
#include "encoder/encoder_instance.h"

// Leaves the frame ready to be filtered and packed. Trial packs go after the used part of
// `scratch`.
void encode_frame_blocks(EncoderInstance& cpi, OutputBuffer& scratch);
