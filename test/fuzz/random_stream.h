// Streams that no encoder would write: sound headers with random fields, over tiles of noise. They
// reach what our encoder never uses, such as intra-only frames, frames shown again, every sign bias
// and every segment feature.
#pragma once

#include <cstdint>

#include "test/fuzz/fuzz_input.h"

namespace libvek_test {

struct FrameSize {
  int width, height;
};

// Appends `frames` packets of at most this size to an input of the decoder's fuzz target.
void append_random_stream(Bytes& input, uint32_t seed, FrameSize size, int frames);

// The same with eight frames in each packet, which can fill the output cache and the frame pool.
void append_random_superframes(Bytes& input, uint32_t seed, FrameSize size, int packets);

}  // namespace libvek_test
