// The queue of source pictures, and the copies that fill it.
#include "encoder/lookahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "encoder/frame_copy.h"
#include "test/unit/owned_frame.h"

namespace libvek_test {
namespace {

using Queue = std::unique_ptr<LookaheadQueue, decltype(&zq5_lookahead_destroy)>;

Queue make_queue(int lag) { return {zq5_lookahead_init(32, 32, 1, 1, lag), zq5_lookahead_destroy}; }

uint8_t pattern(int plane, int x, int y) { return 1 + (plane * 80 + x * 3 + y * 7) % 255; }

struct Area {
  int left, top, right, bottom;
};

// Within `area`, `copy` repeats the nearest pixel of `source`. Just around it nothing was written.
void expect_extended(const Yv12Buffer& source, const Yv12Buffer& copy, int plane, Area area) {
  const int border = copy.border >> (plane > 0);
  for (int y = std::max(area.top - 1, -border); y < copy.height(plane) + border; ++y) {
    for (int x = std::max(area.left - 1, -border); x < copy.width(plane) + border; ++x) {
      const bool inside = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
      const uint8_t nearest = pattern(plane, std::clamp(x, 0, source.crop_width(plane) - 1),
                                      std::clamp(y, 0, source.crop_height(plane) - 1));
      ASSERT_EQ(*copy.pixel(plane, x, y), inside ? nearest : 0) << plane << ": " << x << "," << y;
    }
  }
}

TEST(Lookahead, HoldsPicturesBackUntilItIsFull) {
  const OwnedFrame picture(32, 32);
  for (const auto& [lag, depth] : {std::pair{0, 1}, {1, 1}, {4, 4}, {30, 25}}) {
    SCOPED_TRACE(lag);
    const Queue queue = make_queue(lag);
    int popped = 0;
    for (int pushed = 0; pushed < 3 * depth; ++pushed) {
      ASSERT_EQ(zq5_lookahead_pop(queue.get(), false), nullptr);
      ASSERT_EQ(zq5_lookahead_push(*queue, picture, pushed, pushed + 1, 0), kPushStored);
      if (pushed + 1 < depth) continue;

      EXPECT_EQ(zq5_lookahead_push(*queue, picture, -1, -1, 0), kPushQueueFull);
      EXPECT_EQ(zq5_lookahead_peek(*queue, depth - 1)->start_time, pushed);
      EXPECT_EQ(zq5_lookahead_peek(*queue, depth), nullptr);
      EXPECT_EQ(zq5_lookahead_peek(*queue, -2), nullptr);
      EXPECT_EQ(zq5_lookahead_peek(*queue, -1)->end_time, popped);
      EXPECT_EQ(zq5_lookahead_pop(queue.get(), false)->start_time, popped++);
    }
    while (const LookaheadEntry* entry = zq5_lookahead_pop(queue.get(), true)) {
      EXPECT_EQ(entry->start_time, popped++);
    }
    EXPECT_EQ(popped, 3 * depth);
  }
}

TEST(Lookahead, EntriesFollowTheSizeAndSubsamplingOfTheSource) {
  const Queue queue = make_queue(0);
  for (const auto& [size, shift] : {std::pair{128, 1}, {128, 1}, {64, 0}, {17, 1}, {200, 0}}) {
    OwnedFrame source(size, size, shift, shift);
    source.paint(pattern);
    ASSERT_EQ(zq5_lookahead_push(*queue, source, 0, 1, 0), kPushStored);
    const Yv12Buffer& copy = zq5_lookahead_pop(queue.get(), false)->picture;
    EXPECT_EQ(copy.luma_width, source.luma_width);
    EXPECT_EQ(copy.chroma_height, source.chroma_height);
    EXPECT_EQ(copy.subsampling_x, shift);
    const int last = source.chroma_crop_width - 1;
    EXPECT_EQ(*copy.pixel(2, last + 8, last + 8), pattern(2, last, last));
  }
}

TEST(FrameCopy, ExtendsToTheEndOfTheSuperblockAndAtLeast16Pixels) {
  OwnedFrame source(100, 60), copy(100, 60, 1, 1, VEK_ENC_BORDER);
  source.paint(pattern);
  zq5_copy_and_extend_frame(source, copy);
  expect_extended(source, copy, 0, {-16, -16, 128, 80});
  expect_extended(source, copy, 2, {-8, -8, 64, 40});
}

TEST(FrameCopy, RectangleIsExtendedOnlyAtThePicturesEdges) {
  const struct {
    int top, left, height, width;
    Area luma;
  } cases[] = {{16, 16, 16, 32, {16, 16, 48, 32}},
               {0, 32, 16, 32, {32, -32, 96, 16}},
               {32, 0, 16, 16, {-32, 32, 16, 80}}};
  OwnedFrame source(64, 48);
  source.paint(pattern);
  for (const auto& [top, left, height, width, luma] : cases) {
    OwnedFrame copy(64, 48);
    zq5_copy_and_extend_frame_with_rect(source, copy, top, left, height, width);
    expect_extended(source, copy, 0, luma);
    expect_extended(source, copy, 1,
                    {luma.left / 2, luma.top / 2, luma.right / 2, luma.bottom / 2});
  }
}

}  // namespace
}  // namespace libvek_test
