// Assembles a coded frame: uncompressed header, compressed header and tiles.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vek {

struct EncoderInstance;
struct InternalErrorInfo;

// Growable storage for compressed frames, from the system allocator. Growing moves it, so whoever
// remembers a place in it keeps an offset.
struct OutputBuffer {
  uint8_t* data;
  size_t capacity;
  size_t used;  // The next frame starts here.
};

// Makes room for `bytes` after the used part, keeping all contents. Returns where that room
// starts, or raises VEK_CODEC_NO_MEMORY.
uint8_t* reserve_output(OutputBuffer& output, size_t bytes, InternalErrorInfo& error);

// Builds the leaf codes of the mode trees, once per process.
void zq5_encode_token_init();

// Writes the frame after the used part of `output`, without adding to it. Returns its size, or
// raises VEK_CODEC_NO_MEMORY. The frame's probabilities take the updates that its header carries.
size_t zq5_pack_bitstream(EncoderInstance& cpi, OutputBuffer& output);

}  // namespace vek
