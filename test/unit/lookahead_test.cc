// The queue of source pictures, and the copies that fill it.
#include "encoder/lookahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "encoder/frame_copy.h"
#include "test/unit/owned_frame.h"

using namespace vek;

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
      ASSERT_EQ(zq5_lookahead_push(*queue, picture, pushed, pushed + 1, {}, 0), kPushStored);
      if (pushed + 1 < depth) continue;

      EXPECT_EQ(zq5_lookahead_push(*queue, picture, -1, -1, {}, 0), kPushQueueFull);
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
    ASSERT_EQ(zq5_lookahead_push(*queue, source, 0, 1, {}, 0), kPushStored);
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

// A 64x48 picture with a border of 32. A chroma sample covers two luma pixels each way, so a
// rectangle that starts or ends on an odd pixel has the chroma of the pair around it. Wherever the
// rectangle reaches an edge, both planes are extended to the end of their border.
TEST(FrameCopy, RectangleIsExtendedOnlyAtThePicturesEdges) {
  const struct {
    int top, left, height, width;
    Area luma, chroma;
  } cases[] = {{16, 16, 16, 32, {16, 16, 48, 32}, {8, 8, 24, 16}},
               {0, 32, 16, 32, {32, -32, 96, 16}, {16, -16, 48, 8}},
               {32, 0, 16, 16, {-32, 32, 16, 80}, {-16, 16, 8, 40}},
               {5, 3, 6, 10, {3, 5, 13, 11}, {1, 2, 7, 6}},
               {7, 9, 41, 55, {9, 7, 96, 80}, {4, 3, 48, 40}}};
  OwnedFrame source(64, 48);
  source.paint(pattern);
  for (const auto& [top, left, height, width, luma, chroma] : cases) {
    SCOPED_TRACE(testing::Message() << width << "x" << height << " at " << left << "," << top);
    OwnedFrame copy(64, 48);
    zq5_copy_and_extend_frame_with_rect(source, copy, top, left, height, width);
    expect_extended(source, copy, 0, luma);
    expect_extended(source, copy, 1, chroma);
    expect_extended(source, copy, 2, chroma);
  }
}

// The picture of a caller's image may have an odd size: 63x47, with 32x24 chroma samples. Its
// copy into a 64x48 picture fills the borders of both and writes nothing beyond them.
TEST(FrameCopy, RectangleOfAnOddSizedPictureStaysInTheBorder) {
  OwnedFrame source(64, 48);
  source.paint(pattern);
  source.luma_width = source.luma_crop_width = 63;
  source.luma_height = source.luma_crop_height = 47;
  OwnedFrame copy(64, 48);
  zq5_copy_and_extend_frame_with_rect(source, copy, 0, 0, 47, 63);
  expect_extended(source, copy, 0, {-32, -32, 96, 80});
  for (const int plane : {1, 2}) expect_extended(source, copy, plane, {-16, -16, 48, 40});
}

}  // namespace
}  // namespace libvek_test
