// Writes the compressed header: the probability updates that the frame's symbol counts justify.
#pragma once

#include "vek_dsp/merthboolwriter.h"

namespace vek {

struct EncoderInstance;

// Applies the updates to the frame's probabilities and rebuilds the CDFs, ready for the tiles.
void write_compressed_header(EncoderInstance& cpi, BoolWriter& writer);

}  // namespace vek
