#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "test/test_random.h"
#include "tools/make_clips/scenes.h"

namespace {

using libvek_test::TestRandom;

struct Rect {
  int x, y, width, height;
};

void fill(Canvas& canvas, Rect area, Pixel paint) {
  for (int y = area.y; y < area.y + area.height; ++y) {
    std::fill_n(&canvas.at(area.x, y), area.width, paint);
  }
}

// ---- Text in an invented script ----

constexpr int kCellWidth = 7;
constexpr int kCellHeight = 12;
using Glyph = std::array<std::array<bool, kCellWidth>, kCellHeight>;
using Font = std::array<Glyph, 32>;

// Each glyph is a few one-pixel strokes between the points of a 3x3 grid.
Font invent_font() {
  constexpr int kStrokes = 4, kSteps = 6;
  TestRandom random;
  Font font = {};
  for (Glyph& glyph : font) {
    int x = 0, y = 0;
    for (int stroke = 0; stroke < kStrokes; ++stroke) {
      const int to_x = 2 * random.Below(3);
      const int to_y = 3 * random.Below(3);
      for (int step = 0; step <= kSteps && stroke > 0; ++step) {
        glyph[2 + y + (to_y - y) * step / kSteps][1 + x + (to_x - x) * step / kSteps] = true;
      }
      x = to_x;
      y = to_y;
    }
  }
  return font;
}

// Draws the line with its top at `top`, as far as it lies in `area`. `seed` decides its words.
void draw_line(Canvas& canvas, Rect area, int top, uint32_t seed, Pixel plain_ink) {
  static const Font font = invent_font();
  const Pixel inks[] = {plain_ink, plain_ink, colour(110, 200, 100), colour(120, 100, 205)};
  TestRandom random(seed * seed);
  random.Draw8();  // The first draws of nearby seeds are alike.

  const int cells = area.width / kCellWidth;
  const int length = cells - random.Below(cells / 2);
  const int first_row = std::max(area.y - top, 0);
  const int end_row = std::min(area.y + area.height - top, kCellHeight);
  Pixel ink = plain_ink;
  for (int cell = 0; cell < length; ++cell) {
    const bool space = random.Below(6) == 0;
    if (space) {
      ink = inks[random.Below(std::size(inks))];
      continue;
    }
    const Glyph& glyph = font[random.Below(font.size())];
    for (int y = first_row; y < end_row; ++y) {
      for (int x = 0; x < kCellWidth; ++x) {
        if (glyph[y][x]) canvas.at(area.x + cell * kCellWidth + x, top + y) = ink;
      }
    }
  }
}

struct Page {
  uint32_t seed;
  Pixel paper;
  Pixel ink;
};

constexpr Page kTitle = {1000, colour(80, 170, 110), colour(235, 128, 128)};
constexpr Page kDocument = {2000, colour(235, 128, 128), colour(24, 128, 128)};
constexpr Page kTerminal = {3000, colour(28, 132, 126), colour(190, 96, 84)};
constexpr Page kList = {4000, colour(205, 134, 124), colour(60, 128, 128)};

// `scroll` is the number of the page's pixel rows that lie above the area.
void draw_page(Canvas& canvas, Rect area, const Page& page, int scroll) {
  fill(canvas, area, page.paper);
  for (int line = scroll / kCellHeight; line * kCellHeight < scroll + area.height; ++line) {
    draw_line(canvas, area, area.y + line * kCellHeight - scroll, page.seed + line, page.ink);
  }
}

void draw_window(Canvas& canvas, Rect area, const Page& page, int scroll) {
  fill(canvas, area, colour(16, 128, 128));
  const Rect title = {area.x + 1, area.y + 1, area.width - 2, kCellHeight};
  draw_page(canvas, title, kTitle, 0);
  draw_page(canvas, {title.x, title.y + title.height, title.width, area.height - title.height - 2},
            page, scroll);
}

void draw_pointer(Canvas& canvas, int x, int y) {
  for (int row = 0; row < 11; ++row) fill(canvas, {x, y + row, row + 1, 1}, colour(16, 128, 128));
}

// A document scrolls smoothly, a terminal by whole lines, and a third window is dragged over both.
void paint_desktop(Canvas& canvas, int frame) {
  fill(canvas, {0, 0, canvas.width, canvas.height}, colour(110, 150, 104));
  draw_page(canvas, {0, canvas.height - kCellHeight, canvas.width, kCellHeight}, kList, 0);
  draw_window(canvas, {14, 10, 210, 180}, kDocument, 5 * frame);
  draw_window(canvas, {240, 96, 132, 98}, kTerminal, frame / 3 * kCellHeight);
  draw_window(canvas, {250 - 9 * frame, 22 + 4 * frame, 96, 62}, kList, 0);
  draw_pointer(canvas, 300 - 9 * frame, 28 + 4 * frame);
}

// Only the document moves. It reaches into the partial macroblocks at the right and the bottom.
void paint_scrolling_text(Canvas& canvas, int frame) {
  constexpr int kListWidth = 90, kTitleHeight = 3 * kCellHeight;
  const int height = canvas.height - kTitleHeight;
  draw_page(canvas, {0, 0, canvas.width, kTitleHeight}, kTitle, 0);
  draw_page(canvas, {0, kTitleHeight, kListWidth, height}, kList, 0);
  draw_page(canvas, {kListWidth, kTitleHeight, canvas.width - kListWidth, height}, kDocument,
            3 * frame);
}

}  // namespace

Scene desktop_scene() { return {384, 216, 10, 30, 0, paint_desktop}; }
Scene scrolling_text_scene() { return {330, 186, 10, 30, 0, paint_scrolling_text}; }
