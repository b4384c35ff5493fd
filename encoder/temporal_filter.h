// Takes the noise out of an alt-ref's source by blending it with motion-compensated predictions
// from the pictures around it.
#pragma once

#include <cstdint>

namespace vek {

struct EncoderInstance;

// Filters lookahead entry `distance` into cpi.altref_buffer, whose borders it does not extend.
void zq5_temporal_filter(EncoderInstance& cpi, int distance);

// Adds a packed prediction to the sums of a block, each pixel with `weight` (up to 2) times a
// factor that falls from 16 to 0 as its 3x3 neighbourhood differs from `original`. `strength`, 0 to
// 6, doubles the tolerated squared error that many times. Each side is 8 or 16.
void zq5_temporal_filter_apply_c(const uint8_t* original, int stride, const uint8_t* prediction,
                                 int width, int height, int strength, int weight,
                                 uint32_t* accumulator, uint16_t* count);

}  // namespace vek
