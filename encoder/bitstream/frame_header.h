// Writes the uncompressed header: the plain bits with which every frame starts.
#pragma once

#include <cstddef>

#include "vek_dsp/bit_buffer.h"

namespace vek {

struct CommonState;
struct EncoderInstance;

// Writes all but the size fields, and settles what the header decides: the refresh mask, the frame
// filter, the transform mode, the coding of the segment map and the loop-filter deltas last sent.
void write_uncompressed_header(EncoderInstance& cpi, WriteBitBuffer& wb);

// The fields that end the header. Their width does not depend on their values, so they can be
// written again once those are known. `tile_size_bytes` is 1 to 4.
void write_size_fields(const CommonState& cm, WriteBitBuffer& wb, int tile_size_bytes,
                       size_t compressed_header_bytes);

}  // namespace vek
