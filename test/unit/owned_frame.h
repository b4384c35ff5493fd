// A frame buffer that frees itself, for tests.
#pragma once

#include <gtest/gtest.h>

#include "runtime/yv12_buffer.h"

using namespace vek;

namespace libvek_test {

struct OwnedFrame : Yv12Buffer {
  OwnedFrame(int width, int height, int shift_x = 1, int shift_y = 1, int border_size = 32)
      : Yv12Buffer{} {
    EXPECT_EQ(vek_alloc_frame_buffer(this, width, height, shift_x, shift_y, border_size, 0), 0);
  }
  OwnedFrame(const OwnedFrame&) = delete;
  OwnedFrame& operator=(const OwnedFrame&) = delete;
  ~OwnedFrame() { vek_free_frame_buffer(this); }

  // Sets every visible pixel to value(plane, x, y).
  template <typename Function>
  void paint(Function value) {
    for (int plane = 0; plane < 3; ++plane) {
      for (int y = 0; y < crop_height(plane); ++y) {
        for (int x = 0; x < crop_width(plane); ++x) *pixel(plane, x, y) = value(plane, x, y);
      }
    }
  }
};

}  // namespace libvek_test
