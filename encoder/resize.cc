#include "encoder/resize.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "vek_dsp/arith.h"
#include "vek_dsp/convolve.h"
#include "vek_dsp/txfm_common.h"

namespace vek {

namespace {

constexpr int kTaps = 8;
constexpr int kTapsBefore = 3;  // Tap 3 weighs the sample at or left of the position.
constexpr int kFilterSum = 1 << kFilterBits;
constexpr int kPhaseBits = 5;
constexpr int kPhases = 1 << kPhaseBits;
constexpr int kPositionBits = 32;  // Fractional bits of a position in the input.

using Kernel = std::array<int16_t, kTaps>;
using KernelBank = std::array<Kernel, kPhases>;

// ---- The filters ----

// sin(pi x).
constexpr double sin_pi(double x) {
  if (x < 0) return -sin_pi(-x);
  if (x > 1) return -sin_pi(x - 1);
  return series_sine(std::numbers::pi * std::min(x, 1 - x));
}

// A sinc that passes the fraction `band` of the spectrum, under a Hamming window 8 samples wide.
constexpr double windowed_sinc(double band, double t) {
  const double sinc = t == 0 ? 1 : sin_pi(band * t) / (std::numbers::pi * band * t);
  return sinc * (0.54 + 0.46 * sin_pi(t / 4 + 0.5));
}

// Rounds every tap down, then gives what the sum lacks to the taps that lost most.
constexpr Kernel design_kernel(double band, int phase) {
  std::array<double, kTaps> ideal = {};
  double gain = 0;
  for (int k = 0; k < kTaps; ++k) {
    ideal[k] = windowed_sinc(band, k - kTapsBefore - static_cast<double>(phase) / kPhases);
    gain += ideal[k];
  }
  Kernel kernel = {};
  std::array<double, kTaps> lost = {};
  int sum = 0;
  for (int k = 0; k < kTaps; ++k) {
    const double tap = ideal[k] * kFilterSum / gain;
    kernel[k] = static_cast<int16_t>(static_cast<int>(tap + kFilterSum) - kFilterSum);
    lost[k] = tap - kernel[k];
    sum += kernel[k];
  }
  for (; sum < kFilterSum; ++sum) {
    const auto most = std::max_element(lost.begin(), lost.end());
    ++kernel[most - lost.begin()];
    *most -= 1;
  }
  return kernel;
}

// Four phases of each bank are fixed; the design fills in between, and the second half mirrors the
// first.
constexpr KernelBank design_bank(double band, Kernel phase0, Kernel phase1, Kernel phase8,
                                 Kernel phase16) {
  KernelBank bank = {};
  for (int phase = 2; phase < kPhases / 2; ++phase) bank[phase] = design_kernel(band, phase);
  bank[0] = phase0;
  bank[1] = phase1;
  bank[8] = phase8;
  bank[16] = phase16;
  for (int phase = 1; phase < kPhases / 2; ++phase) {
    std::reverse_copy(bank[phase].begin(), bank[phase].end(), bank[kPhases - phase].begin());
  }
  return bank;
}

constexpr KernelBank filteredinterp_filters1000 =
    design_bank(1.0, {0, 0, 0, 128, 0, 0, 0, 0}, {0, 1, -3, 128, 3, -1, 0, 0},
                {-1, 6, -18, 114, 35, -10, 3, -1}, {-1, 6, -20, 79, 79, -20, 6, -1});
constexpr KernelBank filteredinterp_filters875 =
    design_bank(0.875, {3, -8, 13, 112, 13, -8, 3, 0}, {3, -7, 10, 112, 17, -9, 3, -1},
                {1, -1, -7, 102, 44, -14, 4, -1}, {0, 3, -16, 77, 77, -16, 3, 0});
constexpr KernelBank filteredinterp_filters750 =
    design_bank(0.75, {2, -11, 25, 96, 25, -11, 2, 0}, {2, -11, 22, 96, 28, -11, 2, 0},
                {2, -7, 5, 90, 49, -12, 1, 0}, {1, -2, -7, 72, 72, -7, -2, 1});
constexpr KernelBank filteredinterp_filters625 =
    design_bank(0.625, {-1, -8, 33, 80, 33, -8, -1, 0}, {-1, -8, 30, 80, 35, -8, -1, 1},
                {0, -8, 16, 76, 50, -4, -3, 1}, {1, -6, 4, 65, 65, 4, -6, 1});
constexpr KernelBank filteredinterp_filters500 =
    design_bank(0.5, {-3, 0, 35, 64, 35, 0, -3, 0}, {-3, -1, 34, 64, 36, 1, -3, 0},
                {-2, -3, 24, 62, 46, 5, -4, 0}, {-1, -4, 14, 55, 55, 14, -4, -1});

// Halving an even length lands between two samples, and an odd one on a sample.
constexpr Kernel kEvenHalvingKernel = {-1, -3, 12, 56, 56, 12, -3, -1};
constexpr Kernel kOddHalvingKernel = {-3, 0, 35, 64, 35, 0, -3, 0};

// The pass band narrows with the ratio, so that a reduced picture does not alias.
const KernelBank& bank_for(int length, int out_length) {
  if (out_length >= length) return filteredinterp_filters1000;
  if (16 * out_length >= 13 * length) return filteredinterp_filters875;
  if (16 * out_length >= 11 * length) return filteredinterp_filters750;
  if (16 * out_length >= 9 * length) return filteredinterp_filters625;
  return filteredinterp_filters500;
}

// ---- Lines ----

// Where an output sample comes from.
struct Tap {
  int centre;  // The input sample at or left of its position.
  const Kernel& kernel;
};

template <typename Reader>
uint8_t apply_kernel(Tap tap, Reader read) {
  int sum = 0;
  for (int k = 0; k < kTaps; ++k) sum += tap.kernel[k] * read(tap.centre - kTapsBefore + k);
  return clip_pixel(round_shift(sum, kFilterBits));
}

// `locate` gives the Tap of each output sample. Only the two ends of the line test for bounds.
template <typename Locator>
void filter_line(const uint8_t* input, int length, uint8_t* output, int out_length,
                 Locator locate) {
  const auto direct = [input](int i) { return input[i]; };
  const auto clamped = [input, length](int i) { return input[std::clamp(i, 0, length - 1)]; };

  int first = 0;
  for (; first < out_length && locate(first).centre < kTapsBefore; ++first) {
    output[first] = apply_kernel(locate(first), clamped);
  }
  int last = out_length - 1;
  for (; last >= first && locate(last).centre + kTaps - kTapsBefore > length; --last) {
    output[last] = apply_kernel(locate(last), clamped);
  }
  for (int x = first; x <= last; ++x) output[x] = apply_kernel(locate(x), direct);
}

constexpr int halved(int length) { return (length + 1) >> 1; }

template <const Kernel& kKernel>
void halve_with(const uint8_t* input, int length, uint8_t* output) {
  filter_line(input, length, output, halved(length), [](int x) { return Tap{2 * x, kKernel}; });
}

void halve(const uint8_t* input, int length, uint8_t* output) {
  (length & 1 ? halve_with<kOddHalvingKernel> : halve_with<kEvenHalvingKernel>)(input, length,
                                                                                output);
}

// The centres of the two lines coincide.
void interpolate(const uint8_t* input, int length, uint8_t* output, int out_length) {
  const auto per_output = [out_length](int64_t samples, int fraction_bits) {
    return ((samples << fraction_bits) + out_length / 2) / out_length;
  };
  const int64_t step = per_output(length, kPositionBits);
  const int64_t margin = per_output(std::abs(length - out_length), kPositionBits - 1);
  const int64_t start = length > out_length ? margin : -margin;
  const KernelBank& bank = bank_for(length, out_length);

  filter_line(input, length, output, out_length, [&](int x) {
    const int64_t position = start + x * step;
    const int phase = (position >> (kPositionBits - kPhaseBits)) & (kPhases - 1);
    return Tap{static_cast<int>(position >> kPositionBits), bank[phase]};
  });
}

// Halves while that does not overshoot, then interpolates. `scratch` has room for `length` samples.
void resize_line(const uint8_t* input, int length, uint8_t* output, int out_length,
                 uint8_t* scratch) {
  if (length == out_length) {
    std::memcpy(output, input, length);
    return;
  }
  uint8_t* next = scratch;
  uint8_t* spare = scratch + halved(length);
  while (halved(length) > out_length) {
    halve(input, length, next);
    input = next;
    length = halved(length);
    std::swap(next, spare);
  }
  if (halved(length) == out_length) {
    halve(input, length, output);
  } else {
    interpolate(input, length, output, out_length);
  }
}

// The three planes of a picture and the size of its luma; chroma is that size shifted down by the
// format's subsampling.
template <typename Pixel>
struct PicturePlanes {
  Pixel* y;
  int y_stride;
  Pixel* u;
  Pixel* v;
  int uv_stride;
  int height;
  int width;
};

template <int kShiftX, int kShiftY>
bool resize_frame(const PicturePlanes<const uint8_t>& in, const PicturePlanes<uint8_t>& out) {
  const auto resize_chroma = [&](const uint8_t* input, uint8_t* output) {
    return zq5_resize_plane(input, in.height >> kShiftY, in.width >> kShiftX, in.uv_stride, output,
                            out.height >> kShiftY, out.width >> kShiftX, out.uv_stride);
  };
  return zq5_resize_plane(in.y, in.height, in.width, in.y_stride, out.y, out.height, out.width,
                          out.y_stride) &&
         resize_chroma(in.u, out.u) && resize_chroma(in.v, out.v);
}

}  // namespace

bool zq5_resize_plane(const uint8_t* input, int height, int width, int in_stride, uint8_t* output,
                      int out_height, int out_width, int out_stride) {
  // The chroma of a frame one pixel wide or high is empty.
  if (std::min({height, width, out_height, out_width}) <= 0) return true;

  const size_t narrowed_size = static_cast<size_t>(out_width) * height;
  const size_t scratch_size = std::max(width, height);
  auto* const narrowed =
      static_cast<uint8_t*>(std::malloc(narrowed_size + scratch_size + height + out_height));
  if (!narrowed) return false;
  uint8_t* const scratch = narrowed + narrowed_size;
  uint8_t* const column = scratch + scratch_size;
  uint8_t* const out_column = column + height;

  for (ptrdiff_t y = 0; y < height; ++y) {
    resize_line(input + y * in_stride, width, narrowed + y * out_width, out_width, scratch);
  }
  for (int x = 0; x < out_width; ++x) {
    for (ptrdiff_t y = 0; y < height; ++y) column[y] = narrowed[y * out_width + x];
    resize_line(column, height, out_column, out_height, scratch);
    for (ptrdiff_t y = 0; y < out_height; ++y) output[y * out_stride + x] = out_column[y];
  }
  std::free(narrowed);
  return true;
}

#define VEK_DEFINE_FRAME_RESIZER(name, shift_x, shift_y)                                       \
  bool name(const uint8_t* y, int y_stride, const uint8_t* u, const uint8_t* v, int uv_stride, \
            int height, int width, uint8_t* out_y, int out_y_stride, uint8_t* out_u,           \
            uint8_t* out_v, int out_uv_stride, int out_height, int out_width) {                \
    return resize_frame<shift_x, shift_y>(                                                     \
        {y, y_stride, u, v, uv_stride, height, width},                                         \
        {out_y, out_y_stride, out_u, out_v, out_uv_stride, out_height, out_width});            \
  }

VEK_DEFINE_FRAME_RESIZER(zq5_resize_frame420, 1, 1)
VEK_DEFINE_FRAME_RESIZER(zq5_resize_frame422, 1, 0)
VEK_DEFINE_FRAME_RESIZER(zq5_resize_frame444, 0, 0)

}  // namespace vek
