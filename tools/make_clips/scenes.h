// What the clips show.
#pragma once

#include <functional>

#include "tools/make_clips/canvas.h"

struct Scene {
  int width;
  int height;
  int frames;
  int frame_rate;
  int noise;  // The peak of the sensor noise, in 1/16 of an 8-bit level.
  std::function<void(Canvas& canvas, int frame)> paint;  // Paints every pixel.
};

// As from a camera. Their detail, motion and noise are set against the limits of the quality and
// rate suites: hard enough that a poor encoder misses them.
Scene meadow_scene();
Scene collage_scene();
Scene border_scene();
Scene traffic_scene();
Scene quilt_scene();

// As from a screen: no noise, hard edges and whole-pixel motion.
Scene desktop_scene();
Scene scrolling_text_scene();
