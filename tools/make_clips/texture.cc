/*
 * Fills a square of texels once, so that sampling later only has to interpolate. One seeded
 * generator feeds three noise fields in turn: a smooth one that shapes the pattern, then fine ones
 * for luma and chroma grain. At each texel the pattern turns the smooth value into a mixing weight
 * for the two colours, and grain is added on top.
 */
#include "tools/make_clips/texture.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "test/test_random.h"

namespace {

using libvek_test::TestRandom;

constexpr int kSize = Texture::kSize;

// A square of values that repeats in both directions.
struct Field {
  explicit Field(int size) : size(size), values(size * size) {}

  // The masks wrap negative positions too: at size 8, x = -1 reads column 7. `doubled` relies on
  // this at its edges.
  int at(int x, int y) const { return values[(y & (size - 1)) * size + (x & (size - 1))]; }

  int size;  // A power of two.
  std::vector<int> values;
};

// Each new value weighs its four nearest old ones by 9, 3, 3 and 1.
Field doubled(const Field& field) {
  Field larger(2 * field.size);
  for (int y = 0; y < larger.size; ++y) {
    for (int x = 0; x < larger.size; ++x) {
      // The far neighbour lies on the side the new value leans to: x = 4 takes old columns 2 and
      // 1, x = 5 takes 2 and 3.
      const int near_x = x / 2, far_x = near_x + (x % 2 ? 1 : -1);
      const int near_y = y / 2, far_y = near_y + (y % 2 ? 1 : -1);
      const int sum = 9 * field.at(near_x, near_y) + 3 * field.at(far_x, near_y) +
                      3 * field.at(near_x, far_y) + field.at(far_x, far_y);
      larger.values[y * larger.size + x] = (sum + 8) >> 4;
    }
  }
  return larger;
}

// Noise in octaves whose features go from `coarsest` down to `finest` texels. The first spans
// -kOne..kOne and each keeps `persistence` / kOne of the strength of the one before.
Field fractal_noise(int coarsest, int finest, int persistence, TestRandom& random) {
  Field field(kSize / coarsest);
  for (int strength = kOne; field.size < kSize; strength = strength * persistence / kOne) {
    // Past `finest` the field is still doubled up to kSize, but only smoothed. With 64 and 16,
    // noise is added at 64, 32 and 16 texels.
    if (kSize / field.size >= finest) {
      for (int& value : field.values) {
        value += static_cast<int>(random.Below(2 * strength + 1)) - strength;
      }
    }
    field = doubled(field);
  }
  return field;
}

int stripes(int x, int y, int patch, int period) {
  constexpr int kNormals[][2] = {{4, 0}, {4, 2}, {3, 3}, {2, 4}, {0, 4}, {-2, 4}, {-3, 3}, {-4, 2}};
  // `patch` can be negative; the cast keeps the index in range, so -1 picks entry 7.
  const int* normal = kNormals[static_cast<unsigned>(patch) % std::size(kNormals)];
  // The mask needs a power of two. Along {4, 0} the phase grows by 4 per texel, so bands repeat
  // every `period` texels and the clamped edge between two colours is 2 texels wide.
  const int phase = (x * normal[0] + y * normal[1]) & (4 * period - 1);
  return (std::abs(phase - 2 * period) - period) * kOne / 8;
}

int bricks(int x, int y, int length, int shade) {
  constexpr int kJointWidth = 4;
  const int course_height = length / 2;
  // Every other course shifts by half a brick: at length 64, row 40 is in course 1 and shifts by
  // 32.
  const int stagger = y / course_height % 2 * length / 2;
  const bool joint = y % course_height < kJointWidth || (x + stagger) % length < kJointWidth;
  return joint ? kOne / 2 : shade / 4 - kOne / 4;
}

// The weight of the second colour at a texel, given the value of a smooth field there.
int pattern_weight(Pattern pattern, int feature_size, int x, int y, int smooth) {
  // The factor 24 drives the weight to 0 or kOne once `smooth` is beyond about kOne / 48, which
  // leaves narrow edges.
  const int swing = pattern == kClouds    ? smooth / 2
                    : pattern == kPatches ? smooth * 24
                    : pattern == kStripes ? stripes(x, y, smooth >> 6, feature_size / 8)
                                          : bricks(x, y, feature_size, smooth);
  return std::clamp(kOne / 2 + swing, 0, kOne);
}

}  // namespace

Texture::Texture(const TextureRecipe& recipe) : texels_(kSize, kSize) {
  constexpr int kGrainSize = 16 * kTexelsPerPixel;
  TestRandom random(recipe.seed);
  const int feature_size = recipe.feature_size * kTexelsPerPixel;
  // These three calls share `random`, so changing their order changes the texture of every seed.
  const Field smooth = fractal_noise(feature_size, feature_size / 4, kOne / 2, random);
  const Field luma = fractal_noise(kGrainSize, kTexelsPerPixel, kOne * 7 / 8, random);
  const Field chroma = fractal_noise(kGrainSize, 2 * kTexelsPerPixel, kOne * 3 / 4, random);

  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const int weight = pattern_weight(recipe.pattern, feature_size, x, y, smooth.at(x, y));
      const int grain[kChannels] = {luma.at(x, y) * recipe.luma_grain,
                                    chroma.at(x, y) * recipe.chroma_grain,
                                    chroma.at(x + kSize / 2, y + kSize / 3) * recipe.chroma_grain};
      Pixel& texel = texels_.at(x, y) = mix(recipe.first_colour, recipe.second_colour, weight);
      for (int c = 0; c < kChannels; ++c) {
        texel[c] =
            static_cast<int16_t>(std::clamp(texel[c] + grain[c] * kLevel / kOne, 0, kCanvasMax));
      }
    }
  }
}
