// Squared error and peak signal-to-noise ratio between two frames. The kernel dispatch must have
// been set up.
#pragma once

#include <cstdint>

#include "runtime/yv12_buffer.h"

namespace vek {

// Index 0 is the whole frame, 1 to 3 are the Y, U and V planes.
struct PsnrStats {
  double psnr[4];  // In decibels, at most 100.
  uint64_t sse[4];
  uint32_t samples[4];
};

// Compares the frames over the visible size of `a`.
void vek_calc_psnr(const Yv12Buffer& a, const Yv12Buffer& b, PsnrStats& stats);

// In decibels, capped at 100, which is also the result when there is no error.
double vek_sse_to_psnr(double samples, double peak, double sse);

// Sum of squared differences of one plane over the visible size of `a`.
int64_t vek_get_y_sse(const Yv12Buffer& a, const Yv12Buffer& b);
int64_t vek_get_u_sse(const Yv12Buffer& a, const Yv12Buffer& b);
int64_t vek_get_v_sse(const Yv12Buffer& a, const Yv12Buffer& b);

// The same over a rectangle, given in pixels of that plane.
int64_t vek_get_y_sse_part(const Yv12Buffer& a, const Yv12Buffer& b, int x, int width, int y,
                           int height);
int64_t vek_get_u_sse_part(const Yv12Buffer& a, const Yv12Buffer& b, int x, int width, int y,
                           int height);
int64_t vek_get_v_sse_part(const Yv12Buffer& a, const Yv12Buffer& b, int x, int width, int y,
                           int height);

}  // namespace vek
