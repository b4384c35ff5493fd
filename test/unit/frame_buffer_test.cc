// Layout, ownership and borders of Yv12Buffer, and the error measured between two of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "runtime/psnr.h"
#include "runtime/yv12_buffer.h"
#include "test/unit/owned_frame.h"

using namespace vek;

namespace {

using libvek_test::OwnedFrame;

// Values run from 1 to 250, so a painted pixel is never zero and zero marks a border pixel that
// nothing wrote. Adding up to 3 still fits in 8 bits.
int texture(int plane, int x, int y) { return 1 + (plane * 50 + x * 7 + y * 13) % 250; }

// The texture must reach `extent` luma pixels into the border, and beyond that all must be zero.
void expect_extended(const Yv12Buffer& frame, int extent) {
  // The walk covers the whole allocated border. Chroma planes shift both the border and the extent
  // by their own subsampling.
  for (int plane = 0; plane < 3; ++plane) {
    const int shift_x = plane ? frame.subsampling_x : 0;
    const int shift_y = plane ? frame.subsampling_y : 0;
    const int border_x = frame.border >> shift_x, border_y = frame.border >> shift_y;
    for (int y = -border_y; y < frame.height(plane) + border_y; ++y) {
      for (int x = -border_x; x < frame.width(plane) + border_x; ++x) {
        // Distances count from the aligned size, but the nearest pixel comes from the cropped one,
        // so the padding between the two must repeat the last visible pixel as well.
        const bool filled = std::max(-x, x + 1 - frame.width(plane)) <= extent >> shift_x &&
                            std::max(-y, y + 1 - frame.height(plane)) <= extent >> shift_y;
        const int nearest = texture(plane, std::clamp(x, 0, frame.crop_width(plane) - 1),
                                    std::clamp(y, 0, frame.crop_height(plane) - 1));
        ASSERT_EQ(*frame.pixel(plane, x, y), filled ? nearest : 0)
            << "plane " << plane << " at " << x << ", " << y;
      }
    }
  }
}

TEST(FrameBuffer, LaysOutPlanesAndReusesItsMemory) {
  OwnedFrame frame(352, 288);
  // The stride is 352 + 2 * 32 = 416. Luma takes 416 * 352 = 146432 bytes and each chroma plane
  // 208 * 176 = 36608. Plane 0 starts 32 rows and 32 pixels in, at 32 * 416 + 32 = 13344.
  EXPECT_EQ(frame.luma_stride, 416);
  EXPECT_EQ(frame.frame_size, 219648u);
  EXPECT_EQ(frame.planes[0] - frame.allocation, 13344);
  EXPECT_EQ(frame.planes[1] - frame.allocation, 149776);
  EXPECT_EQ(frame.planes[2] - frame.allocation, 186384);

  const uint8_t* allocation = frame.allocation;
  // The smaller layout fits in the memory already held, so the pointer must not change.
  ASSERT_EQ(vek_realloc_frame_buffer(&frame, 99, 49, 1, 1, 64, 256, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(frame.allocation, allocation);
  EXPECT_EQ(frame.luma_stride, 256);
  EXPECT_EQ(frame.chroma_crop_height, 25);
  for (const uint8_t* plane : frame.planes) EXPECT_EQ(reinterpret_cast<uintptr_t>(plane) % 256, 0u);
  EXPECT_EQ(vek_alloc_frame_buffer(&frame, 8, 8, 1, 1, 33, 0), kLayoutBadBorder);
}

TEST(FrameBuffer, NeverFreesTheCallersMemory) {
  const GetFrameBufferFn leave_as_given = [](void*, size_t, CodecFrameBuffer*) { return 0; };
  OwnedFrame frame(16, 16);
  // Rounding the start up to a multiple of 32 can skip 31 bytes. One byte less is refused,
  // wherever the vector happens to start.
  std::vector<uint8_t> memory(frame.frame_size + 31);
  const auto lay_out = [&](size_t size, GetFrameBufferFn get) {
    CodecFrameBuffer storage = {memory.data(), size, nullptr};
    return vek_realloc_frame_buffer(&frame, 16, 16, 1, 1, 32, 0, &storage, get, nullptr);
  };

  EXPECT_EQ(lay_out(memory.size() - 1, leave_as_given), kLayoutNoMemory);
  // A refused layout leaves the frame owning its earlier memory; size 0 below marks memory that
  // belongs to the caller.
  EXPECT_NE(frame.allocation_size, 0u);
  ASSERT_EQ(lay_out(memory.size(), leave_as_given), kLayoutOk);
  EXPECT_EQ(frame.allocation_size, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(frame.allocation) % 32, 0u);
  // With no callback the frame allocates for itself again, so it no longer points into the vector
  // when that is destroyed.
  ASSERT_EQ(lay_out(0, nullptr), kLayoutOk);
  EXPECT_EQ(frame.allocation_size, frame.frame_size);
}

TEST(FrameBuffer, BordersRepeatTheNearestPixelInEveryChromaLayout) {
  // The two bits of the layout switch chroma subsampling in one direction each: 0 is 4:4:4 and 3
  // is 4:2:0.
  for (int layout = 0; layout < 4; ++layout) {
    SCOPED_TRACE(layout);
    OwnedFrame frame(21, 11, layout & 1, layout >> 1, VEK_ENC_BORDER);
    frame.paint(texture);
    vek_extend_frame_inner_borders_c(frame);
    expect_extended(frame, kInnerBorder);

    OwnedFrame copy(21, 11, layout & 1, layout >> 1, 64);
    vek_yv12_copy_frame_c(frame, copy);
    expect_extended(copy, 64);
  }
}

TEST(Psnr, CountsEveryVisiblePixelOnce) {
  OwnedFrame a(35, 18), b(35, 18, 1, 1, 64);
  a.paint(texture);
  // Each plane is off by its own number: luma by 0, the others by 1 and 2.
  b.paint([](int plane, int x, int y) { return texture(plane, x, y) + plane; });
  vek_extend_frame_borders_c(a);  // What lies outside the picture differs, and must not count.
  PsnrStats stats;
  vek_calc_psnr(a, b, stats);
  EXPECT_EQ(stats.samples[0], 35 * 18 + 2 * 18 * 9u);
  // Each chroma plane has 18 * 9 = 162 samples, with squared errors of 1 and 4, so the total is
  // 810 over 954 samples.
  EXPECT_EQ(stats.sse[0], (1 + 4) * 18 * 9u);
  EXPECT_NEAR(stats.psnr[0], 48.841, 0.001);
  EXPECT_EQ(stats.psnr[1], 100);
  EXPECT_NEAR(stats.psnr[2], 48.131, 0.001);
  EXPECT_EQ(vek_get_v_sse_part(a, b, 1, 17, 2, 3), 4 * 17 * 3);
  // The formula would give about 138 dB here, but results stop at 100, as they do for no error at
  // all.
  EXPECT_EQ(vek_sse_to_psnr(1e9, 255, 1), 100);

  for (int y = 0; y < 18; ++y) {
    for (int x = 0; x < 35; ++x) {
      *b.pixel(0, x, y) += 3;
      // Luma starts out equal and each step adds 3 * 3 = 9, so a pixel skipped or counted twice
      // shows up at once.
      ASSERT_EQ(vek_get_y_sse(a, b), 9 * (y * 35 + x + 1)) << x << ", " << y;
    }
  }
}

TEST(Psnr, LongStripsDoNotWrap) {
  for (const auto& [width, height] : {std::pair{15, 5000}, std::pair{5000, 15}}) {
    OwnedFrame black(width, height), white(width, height);
    white.paint([](int, int, int) { return 255; });
    // The sum is 65025 * 75000 = 4876875000, more than 32 bits hold.
    EXPECT_EQ(vek_get_y_sse(black, white), int64_t{255 * 255} * width * height);
  }
}

}  // namespace
