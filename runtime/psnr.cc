/*
 * Sums squared differences between two frames and converts the sums to decibels. Each entry point
 * narrows down to one plane and one rectangle; there the 16x16 kernel covers the whole blocks and
 * a plain loop the remainder. The frame figure is computed from the pooled error and sample counts
 * of the three planes, not by averaging their decibel values. Sizes come from the first frame
 * alone, so the second must have pixels at the same positions.
 */
#include "runtime/psnr.h"

#include <algorithm>
#include <cmath>

#include "vek_dsp/variance.h"

namespace vek {

namespace {

constexpr double kMaxPsnr = 100.0;
constexpr double kPeak = 255.0;
constexpr int kBlockSize = 16;  // Of vek_mse16x16.

int64_t strip_sse(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride,
                  int width, int height) {
  int64_t total = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Both samples promote to int, so the difference keeps its sign and its square is at most
      // 65025; only the running total needs 64 bits.
      const int difference = a[y * a_stride + x] - b[y * b_stride + x];
      total += difference * difference;
    }
  }
  return total;
}

// Whole blocks go to the kernel; what is left is a strip on the right and one below the blocks.
int64_t get_sse(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int width,
                int height) {
  // For 35x20 pixels the blocks cover 32x16. The right strip is 3x20, the full height, and the
  // lower one 32x4, so the corner is counted once: 512 + 60 + 128 = 700 samples.
  const int blocks_width = width - width % kBlockSize;
  const int blocks_height = height - height % kBlockSize;
  int64_t total = strip_sse(a + blocks_width, a_stride, b + blocks_width, b_stride,
                            width - blocks_width, height);
  for (int y = 0; y < blocks_height; y += kBlockSize) {
    for (int x = 0; x < blocks_width; x += kBlockSize) {
      unsigned sse;
      vek_mse16x16(a + x, a_stride, b + x, b_stride, &sse);
      total += sse;
    }
    // After the last row of blocks both pointers stand at the first row below them, which is where
    // the lower strip starts.
    a += kBlockSize * a_stride;
    b += kBlockSize * b_stride;
  }
  return total + strip_sse(a, a_stride, b, b_stride, blocks_width, height - blocks_height);
}

int64_t rectangle_sse(const Yv12Buffer& a, const Yv12Buffer& b, int plane, int x, int width, int y,
                      int height) {
  return get_sse(a.pixel(plane, x, y), a.stride(plane), b.pixel(plane, x, y), b.stride(plane),
                 width, height);
}

int64_t plane_sse(const Yv12Buffer& a, const Yv12Buffer& b, int plane) {
  return rectangle_sse(a, b, plane, 0, a.crop_width(plane), 0, a.crop_height(plane));
}

void set_entry(PsnrStats& stats, int index, uint64_t samples, uint64_t sse) {
  stats.samples[index] = static_cast<uint32_t>(samples);
  stats.sse[index] = sse;
  stats.psnr[index] =
      vek_sse_to_psnr(static_cast<double>(samples), kPeak, static_cast<double>(sse));
}

}  // namespace

double vek_sse_to_psnr(double samples, double peak, double sse) {
  // Identical input would otherwise divide by zero.
  if (sse <= 0) return kMaxPsnr;
  // A mean squared error of 1 at peak 255 gives 10 * log10(65025), about 48.13 dB. Tiny errors
  // could exceed the cap, hence the minimum.
  return std::min(10.0 * std::log10(samples * peak * peak / sse), kMaxPsnr);
}

void vek_calc_psnr(const Yv12Buffer& a, const Yv12Buffer& b, PsnrStats& stats) {
  uint64_t total_samples = 0;
  uint64_t total_sse = 0;
  for (int plane = VEK_PLANE_Y; plane <= VEK_PLANE_V; ++plane) {
    // The cast comes before the multiplication so that the product is formed in 64 bits.
    const uint64_t samples = static_cast<uint64_t>(a.crop_width(plane)) * a.crop_height(plane);
    const uint64_t sse = plane_sse(a, b, plane);
    set_entry(stats, 1 + plane, samples, sse);
    total_samples += samples;
    total_sse += sse;
  }
  set_entry(stats, 0, total_samples, total_sse);
}

int64_t vek_get_y_sse(const Yv12Buffer& a, const Yv12Buffer& b) {
  return plane_sse(a, b, VEK_PLANE_Y);
}

int64_t vek_get_u_sse(const Yv12Buffer& a, const Yv12Buffer& b) {
  return plane_sse(a, b, VEK_PLANE_U);
}

int64_t vek_get_v_sse(const Yv12Buffer& a, const Yv12Buffer& b) {
  return plane_sse(a, b, VEK_PLANE_V);
}

// The rectangle is not clipped to the plane, so the caller must keep it within the memory of both
// frames.
int64_t vek_get_y_sse_part(const Yv12Buffer& a, const Yv12Buffer& b, int x, int width, int y,
                           int height) {
  return rectangle_sse(a, b, VEK_PLANE_Y, x, width, y, height);
}

int64_t vek_get_u_sse_part(const Yv12Buffer& a, const Yv12Buffer& b, int x, int width, int y,
                           int height) {
  return rectangle_sse(a, b, VEK_PLANE_U, x, width, y, height);
}

int64_t vek_get_v_sse_part(const Yv12Buffer& a, const Yv12Buffer& b, int x, int width, int y,
                           int height) {
  return rectangle_sse(a, b, VEK_PLANE_V, x, width, y, height);
}

}  // namespace vek
