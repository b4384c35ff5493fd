// Endless surfaces for the layers of a scene, made from seeded noise and simple patterns.
#pragma once

#include <cstdint>

#include "tools/make_clips/canvas.h"

// The structure that lies under a texture's grain.
enum Pattern : uint8_t {
  kClouds,   // The two colours blend softly.
  kPatches,  // They meet at sharp, winding edges.
  kStripes,  // Straight bands, at a different angle in each patch.
  kBricks,   // Horizontal and vertical edges.
};

struct TextureRecipe {
  Pattern pattern;
  Pixel first_colour;
  Pixel second_colour;
  int feature_size;  // In pixels; a power of two, at most 128.
  int luma_grain;    // The strength of the fine detail, in 8-bit levels.
  int chroma_grain;
  uint32_t seed;
};

class Texture {
 public:
  explicit Texture(const TextureRecipe& recipe);

  // At any position, in 1/256 pixel.
  Pixel sample(int x, int y) const {
    x *= kTexelsPerPixel;
    y *= kTexelsPerPixel;
    const int left = x >> kFractionBits, top = y >> kFractionBits;
    const Pixel upper = mix(texel(left, top), texel(left + 1, top), x & (kOne - 1));
    const Pixel lower = mix(texel(left, top + 1), texel(left + 1, top + 1), x & (kOne - 1));
    return mix(upper, lower, y & (kOne - 1));
  }

  // Oversampled, so that sharpness hardly depends on the phase of a sub-pixel position.
  static constexpr int kTexelsPerPixel = 2;
  static constexpr int kSize = 1024;  // In texels; the texture repeats beyond.

 private:
  const Pixel& texel(int x, int y) const { return texels_.at(x & (kSize - 1), y & (kSize - 1)); }

  Canvas texels_;
};
