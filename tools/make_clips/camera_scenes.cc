#include <iterator>
#include <utility>
#include <vector>

#include "tools/make_clips/layer.h"
#include "tools/make_clips/scenes.h"

namespace {

struct Materials {
  Texture sky{{kClouds, colour(150, 156, 108), colour(215, 132, 124), 64, 1, 0, 1}};
  Texture grass{{kClouds, colour(70, 108, 116), colour(150, 88, 124), 32, 26, 12, 2}};
  Texture flowers{{kPatches, colour(90, 104, 112), colour(165, 100, 168), 8, 14, 12, 3}};
  Texture stone{{kPatches, colour(85, 134, 124), colour(140, 122, 134), 32, 12, 4, 4}};
  Texture cloth{{kStripes, colour(75, 160, 140), colour(170, 110, 118), 128, 6, 4, 5}};
  Texture wall{{kBricks, colour(80, 112, 160), colour(185, 122, 134), 32, 10, 4, 6}};
  Texture road{{kClouds, colour(70, 130, 127), colour(105, 127, 129), 64, 6, 1, 7}};
};

const Materials& materials() {
  static const Materials shared;
  return shared;
}

// From back to front.
auto painter_of(std::vector<Layer> layers) {
  return [layers = std::move(layers)](Canvas& canvas, int frame) {
    for (const Layer& layer : layers) paint_layer(canvas, layer, frame);
  };
}

// A box that stays in place, given by its corner, while its texture moves.
Layer panel(const Texture& texture, Vector corner, Vector size, Motion scroll = {}, int zoom = 0) {
  const Vector centre = {corner.x + size.x / 2, corner.y + size.y / 2};
  return {&texture, kBox, centre, size, {}, scroll, 0, zoom};
}

Layer box(const Texture& texture, Vector centre, Vector size, Motion travel) {
  return {&texture, kBox, centre, size, travel};
}

Layer ball(const Texture& texture, Vector centre, int diameter, Motion travel, int spin) {
  return {&texture, kDisc, centre, {diameter, diameter}, travel, {}, spin};
}

}  // namespace

// A pan over near and far ground, with things crossing it.
Scene meadow_scene() {
  const Materials& m = materials();
  std::vector<Layer> layers = {
      panel(m.sky, {0, 0}, {160, 18}, {{-20, 0}}),
      panel(m.grass, {0, 18}, {160, 42}, {{-65, 10}}, 3),
      panel(m.flowers, {0, 60}, {160, 30}, {{-170, 25}}, -5),
      box(m.wall, {124, 28}, {40, 30}, {{-65, 0}}),
      ball(m.cloth, {36, 46}, 34, {{230, -40}}, 30),
      ball(m.stone, {104, 70}, 22, {{-310, 0}, {0, 6}, 12}, -40),
  };
  return {160, 90, 10, 50, 72, painter_of(std::move(layers))};
}

// Four unrelated views, from flat and still to busy and moving. For a while a fifth rushes by too
// fast to be predicted, which drains the buffer of a constant-rate encoder.
Scene collage_scene() {
  const Materials& m = materials();
  std::vector<Layer> layers = {
      panel(m.sky, {0, 0}, {180, 140}, {{15, 0}}),
      panel(m.wall, {180, 0}, {172, 140}),
      panel(m.grass, {0, 140}, {180, 148}, {{-55, 15}, {4, 2}, 70}),
      panel(m.stone, {180, 140}, {172, 148}, {{10, -30}}, 1),
      box(m.flowers, {60, 110}, {70, 44}, {{85, 0}, {0, 14}, 50}),
      ball(m.cloth, {250, 70}, 72, {{-60, 45}}, 5),
      ball(m.flowers, {300, 230}, 36, {{-260, 0}, {0, 24}, 36}, 0),
  };
  const Layer rush = panel(m.flowers, {100, 84}, {150, 120}, {{9100, 7300}});
  const auto paint = [calm = painter_of(std::move(layers)), rush](Canvas& canvas, int frame) {
    calm(canvas, frame);
    if (frame >= 76 && frame < 92) paint_layer(canvas, rush, frame);
  };
  return {352, 288, 140, 30, 48, paint};
}

// Everything moves across the right or the bottom edge, inwards or outwards.
Scene border_scene() {
  const Materials& m = materials();
  std::vector<Layer> layers = {
      panel(m.stone, {0, 0}, {208, 144}, {{-135, -85}, {5, 3}, 24}),
      panel(m.sky, {0, 0}, {120, 44}, {{30, 0}}),
      box(m.wall, {186, 50}, {56, 44}, {{170, 35}}),
      box(m.grass, {90, 150}, {64, 40}, {{40, -210}}),
      ball(m.cloth, {180, 120}, 52, {{125, 105}}, 12),
      ball(m.flowers, {204, 96}, 30, {{0, 60}, {22, 0}, 14}, 0),
      ball(m.flowers, {30, 140}, 28, {{330, 0}, {0, 18}, 11}, -20),
  };
  return {208, 144, 40, 30, 32, painter_of(std::move(layers))};
}

// A slow pan along a road, whose lanes each flow at a constant speed.
Scene traffic_scene() {
  const Materials& m = materials();
  constexpr Motion kPan = {{-25, 0}};
  std::vector<Layer> layers = {
      panel(m.sky, {0, 0}, {352, 44}, {{-10, 0}}),
      panel(m.wall, {0, 44}, {352, 56}, kPan),
      panel(m.road, {0, 100}, {352, 152}, kPan),
      panel(m.grass, {0, 252}, {352, 36}, {{-40, 0}}),
  };
  constexpr int kLaneSpeeds[] = {-120, -215, 270, 155};
  const Texture* const paints[] = {&m.cloth, &m.stone, &m.flowers};
  for (int lane = 0; lane < std::ssize(kLaneSpeeds); ++lane) {
    for (int car = 0; car < 2; ++car) {
      const Vector centre = {30 + 47 * lane + 190 * car, 116 + 38 * lane};
      const Vector size = {52 + 6 * lane, 28 + 3 * lane};
      layers.push_back(
          box(*paints[(lane + car) % std::size(paints)], centre, size, {{kLaneSpeeds[lane], 0}}));
    }
  }
  return {352, 288, 140, 30, 32, painter_of(std::move(layers))};
}

// Panels that straddle the four tile columns, each moving its own way, and a ball on every seam.
Scene quilt_scene() {
  const Materials& m = materials();
  constexpr int kColumns = 5, kRows = 3;
  constexpr Vector kPanel = {256, 240};
  const Texture* const fabrics[] = {&m.sky, &m.wall, &m.road, &m.cloth, &m.stone, &m.sky, &m.grass};
  std::vector<Layer> layers;
  for (int i = 0; i < kColumns * kRows; ++i) {
    const Vector corner = {i % kColumns * kPanel.x, i / kColumns * kPanel.y};
    const Motion scroll = {{(i % 4 * 2 - 3) * 65, (i % 3 - 1) * 85}};
    layers.push_back(panel(*fabrics[i % std::size(fabrics)], corner, kPanel, scroll));
  }
  for (int seam = 1; seam <= 4; ++seam) {
    const Motion travel = {{seam % 2 ? 340 : -290, 120}};
    layers.push_back(ball(m.flowers, {320 * seam - 10, 140 * seam}, 130, travel, 4 * seam));
  }
  return {kColumns * kPanel.x, kRows * kPanel.y, 18, 30, 24, painter_of(std::move(layers))};
}
