#include "tools/make_clips/layer.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Close to a sine: two parabolas between -kOne and kOne.
int swing(int frame, int period) {
  const int phase = frame % period * 2 * kOne / period;
  const int arch = 4 * (phase % kOne) * (kOne - phase % kOne) / kOne;
  return phase < kOne ? arch : -arch;
}

// In 1/256 pixel, as every position below.
Vector displacement(const Motion& motion, int frame) {
  const int sway = swing(frame, motion.sway_period);
  return {motion.velocity.x * frame * kOne / 100 + motion.sway.x * sway,
          motion.velocity.y * frame * kOne / 100 + motion.sway.y * sway};
}

// Brings a centre back once its shape has wholly left the picture.
int wrap_around(int centre, int half_size, int picture_size) {
  const int range = picture_size * kOne + 2 * half_size;
  return ((centre + half_size) % range + range) % range - half_size;
}

// How much of the pixel at `offset` from its centre the shape covers, 0..kOne.
int coverage(Shape shape, Vector half_size, Vector offset) {
  int depth;
  if (shape == kBox) {
    depth = std::min(half_size.x - std::abs(offset.x), half_size.y - std::abs(offset.y));
  } else {
    const int64_t radius = half_size.x;
    const int64_t distance_squared = int64_t{offset.x} * offset.x + int64_t{offset.y} * offset.y;
    depth = static_cast<int>((radius * radius - distance_squared) / (2 * radius));
  }
  return std::clamp(depth + kOne / 2, 0, kOne);
}

}  // namespace

void paint_layer(Canvas& canvas, const Layer& layer, int frame) {
  const Vector half_size = {layer.size.x * kOne / 2, layer.size.y * kOne / 2};
  const Vector travel = displacement(layer.travel, frame);
  const Vector centre = {wrap_around(layer.centre.x * kOne + travel.x, half_size.x, canvas.width),
                         wrap_around(layer.centre.y * kOne + travel.y, half_size.y, canvas.height)};

  // Starting from the layer's own place, layers that share a texture show different parts of it.
  const Vector scroll = displacement(layer.scroll, frame);
  const Vector origin = {layer.centre.x * kOne - scroll.x, layer.centre.y * kOne - scroll.y};
  constexpr int kMatrixBits = 16;
  const int64_t along = (int64_t{1000 + layer.zoom * frame} << kMatrixBits) / 1000;
  const int64_t across = (int64_t{layer.spin * frame} << kMatrixBits) / 1000;

  const int left = std::max((centre.x - half_size.x) >> kFractionBits, 0);
  const int top = std::max((centre.y - half_size.y) >> kFractionBits, 0);
  const int right = std::min((centre.x + half_size.x) >> kFractionBits, canvas.width - 1);
  const int bottom = std::min((centre.y + half_size.y) >> kFractionBits, canvas.height - 1);
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      const Vector offset = {x * kOne + kOne / 2 - centre.x, y * kOne + kOne / 2 - centre.y};
      const int weight = coverage(layer.shape, half_size, offset);
      if (weight == 0) continue;
      const auto u = static_cast<int>((along * offset.x - across * offset.y) >> kMatrixBits);
      const auto v = static_cast<int>((across * offset.x + along * offset.y) >> kMatrixBits);
      Pixel& pixel = canvas.at(x, y);
      pixel = mix(pixel, layer.texture->sample(origin.x + u, origin.y + v), weight);
    }
  }
}
