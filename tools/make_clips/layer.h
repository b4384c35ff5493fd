// Textured shapes in sub-pixel motion. Painted one over another, they occlude and reveal.
#pragma once

#include <cstdint>

#include "tools/make_clips/canvas.h"
#include "tools/make_clips/texture.h"

struct Vector {
  int x = 0;
  int y = 0;
};

struct Motion {
  Vector velocity = {};  // In 1/100 pixel per frame.
  Vector sway = {};      // The amplitude of a swing on top of that, in pixels.
  int sway_period = 60;  // In frames.
};

enum Shape : uint8_t { kBox, kDisc };

struct Layer {
  const Texture* texture;
  Shape shape;
  Vector centre;       // In pixels, at frame 0.
  Vector size;         // In pixels.
  Motion travel = {};  // Of the whole layer. What leaves the picture returns at the other side.
  Motion scroll = {};  // Of the texture within its shape.
  int spin = 0;        // Of the texture, in about 1/1000 radian per frame.
  int zoom = 0;        // How much the texture shrinks, in 1/1000 per frame.
};

void paint_layer(Canvas& canvas, const Layer& layer, int frame);
