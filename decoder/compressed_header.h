// The compressed frame header: the frame's explicit updates to the probabilities it starts from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/decoder_instance.h"

namespace vek {

// Updates `cm.fc` from the `size` bytes at `data` and rebuilds every CDF that blocks are read with.
// Errors are raised on `cm.error`.
void zq5_read_compressed_header(DecoderInstance& pbi, const uint8_t* data, size_t size);

}  // namespace vek
