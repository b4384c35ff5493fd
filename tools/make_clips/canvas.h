// The picture that scenes are painted on: full-resolution chroma, and four bits more than the 8-bit
// clips keep.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr int kCanvasBits = 12;
inline constexpr int kCanvasMax = (1 << kCanvasBits) - 1;
inline constexpr int kLevel = 1 << (kCanvasBits - 8);  // One step of an 8-bit sample.

inline constexpr int kChannels = 3;
using Pixel = std::array<int16_t, kChannels>;  // Y, U, V.

// From 8-bit samples.
constexpr Pixel colour(int y, int u, int v) {
  return {static_cast<int16_t>(y * kLevel), static_cast<int16_t>(u * kLevel),
          static_cast<int16_t>(v * kLevel)};
}

// Weights and sub-pixel positions count in 1/256.
inline constexpr int kFractionBits = 8;
inline constexpr int kOne = 1 << kFractionBits;

inline Pixel mix(const Pixel& from, const Pixel& to, int weight) {
  Pixel mixed;
  for (int c = 0; c < kChannels; ++c) {
    mixed[c] = static_cast<int16_t>(from[c] + (((to[c] - from[c]) * weight) >> kFractionBits));
  }
  return mixed;
}

struct Canvas {
  Canvas(int width, int height)
      : width(width), height(height), pixels(static_cast<size_t>(width) * height) {}

  Pixel& at(int x, int y) { return pixels[y * width + x]; }
  const Pixel& at(int x, int y) const { return pixels[y * width + x]; }

  int width;
  int height;
  std::vector<Pixel> pixels;
};
