// Runs of random pixels and residuals.
#pragma once

#include <cstdint>
#include <vector>

#include "test/test_random.h"
#include "test/uninstrumented.h"

namespace libvek_test {

inline constexpr int kMaxResidual = 255;

VEK_UNINSTRUMENTED inline void draw_pixels(TestRandom& random, uint8_t* pixels, int count) {
  TestRandom local = random;  // Which byte stores cannot alias.
  for (int i = 0; i < count; ++i) pixels[i] = local.Draw8();
  random = local;
}

inline std::vector<uint8_t> random_pixels(TestRandom& random, int count) {
  std::vector<uint8_t> pixels(count);
  draw_pixels(random, pixels.data(), count);
  return pixels;
}

// The bits of a 16-bit draw that make a sample.
struct SampleBits {
  int shift;
  int mask;
};

inline constexpr SampleBits kHighByte = {8, 0xff};  // The same as an 8-bit draw.

// Each value is one sample minus the next.
template <typename T>
VEK_UNINSTRUMENTED void draw_differences(TestRandom& random, SampleBits bits, T* values,
                                         int count) {
  for (int i = 0; i < count; ++i) {
    const int first = (random.Draw16() >> bits.shift) & bits.mask;
    values[i] = static_cast<T>(first - ((random.Draw16() >> bits.shift) & bits.mask));
  }
}

// Block 0 is flat at the largest residual and block 1 at the smallest; later ones mix the two.
VEK_UNINSTRUMENTED inline void draw_extreme_residual(TestRandom& random, int block, int16_t* input,
                                                     int count) {
  for (int i = 0; i < count; ++i) {
    const bool coin = random.Coin();
    const int positive = block < 2 ? block == 0 : coin;
    input[i] = static_cast<int16_t>((2 * positive - 1) * kMaxResidual);
  }
}

}  // namespace libvek_test
