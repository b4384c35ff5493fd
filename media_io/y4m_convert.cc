#include "media_io/y4m_convert.h"

#include <algorithm>
#include <cstddef>

namespace vek {

namespace {

constexpr int kTaps = 6;
constexpr int kFilterBits = 7;
constexpr uint8_t kNeutralChroma = 128;

// The taps sum to 1 << kFilterBits; the first lies `first_offset` samples from the input position.
struct Filter {
  int first_offset;
  int taps[kTaps];
};

// Maps one dimension of a plane. Output i applies filter i % phase_count at input position
// i / phase_count * input_step.
struct Resampler {
  int input_step;
  int phase_count;
  Filter phases[2];
};

// The two shifts interpolate a quarter of a sample after and before each position.
constexpr Resampler kShiftForward = {1, 1, {{-2, {4, -17, 114, 35, -9, 1}}}};
constexpr Resampler kShiftBack = {1, 1, {{-3, {1, -9, 35, 114, -17, 4}}}};
constexpr Resampler kHalve = {2, 1, {{-2, {3, -17, 78, 78, -17, 3}}}};
constexpr Resampler kDouble = {1, 2, {{-1, {1, 110, 18, -1}}, {-1, {-3, 50, 86, -5}}}};

struct Plane {
  uint8_t* samples;
  int width;
  int height;

  size_t size() const { return static_cast<size_t>(width) * height; }
  uint8_t* row(int y) const { return samples + static_cast<size_t>(y) * width; }
};

// Output `index` of a line of `length` samples, `stride` apart, whose ends repeat.
uint8_t resample(const Resampler& resampler, const uint8_t* line, ptrdiff_t stride, int length,
                 int index) {
  const Filter& filter = resampler.phases[index % resampler.phase_count];
  const ptrdiff_t first =
      index / resampler.phase_count * resampler.input_step + filter.first_offset;
  int sum = 1 << (kFilterBits - 1);
  for (int i = 0; i < kTaps; ++i) {
    sum += filter.taps[i] * line[std::clamp<ptrdiff_t>(first + i, 0, length - 1) * stride];
  }
  return static_cast<uint8_t>(std::clamp(sum >> kFilterBits, 0, 255));
}

void resample_rows(const Resampler& resampler, const Plane& in, const Plane& out) {
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      out.row(y)[x] = resample(resampler, in.row(y), 1, in.width, x);
    }
  }
}

void resample_columns(const Resampler& resampler, const Plane& in, const Plane& out) {
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      out.row(y)[x] = resample(resampler, in.samples + x, in.width, in.height, y);
    }
  }
}

// Chroma plane `index` (0 Cb, 1 Cr, 2 what follows them) of the pair that starts at `samples`.
Plane chroma_plane(const Y4mInput& y4m, uint8_t* samples, int dec_h, int dec_v, int index) {
  Plane plane = {samples, y4m_decimated(y4m.pic_w, dec_h), y4m_decimated(y4m.pic_h, dec_v)};
  plane.samples += index * plane.size();
  return plane;
}

Plane source_plane(const Y4mInput& y4m, uint8_t* aux, int index) {
  return chroma_plane(y4m, aux, y4m.src_dec_h, y4m.src_dec_v, index);
}

Plane delivered_plane(const Y4mInput& y4m, uint8_t* dst, int index) {
  uint8_t* const chroma = dst + static_cast<size_t>(y4m.pic_w) * y4m.pic_h;
  return chroma_plane(y4m, chroma, y4m.dst_dec_h, y4m.dst_dec_v, index);
}

void convert_in_two_passes(const Y4mInput& y4m, uint8_t* dst, uint8_t* aux,
                           const Resampler& horizontal, const Resampler& vertical_cb,
                           const Resampler& vertical_cr) {
  Plane scratch = source_plane(y4m, aux, 2);
  scratch.width = y4m_decimated(y4m.pic_w, y4m.dst_dec_h);
  for (int i = 0; i < 2; ++i) {
    resample_rows(horizontal, source_plane(y4m, aux, i), scratch);
    resample_columns(i == 0 ? vertical_cb : vertical_cr, scratch, delivered_plane(y4m, dst, i));
  }
}

}  // namespace

void y4m_convert_null(const Y4mInput*, uint8_t*, uint8_t*) {}

void y4m_convert_42xmpeg2_42xjpeg(const Y4mInput* y4m, uint8_t* dst, uint8_t* aux) {
  for (int i = 0; i < 2; ++i) {
    resample_rows(kShiftForward, source_plane(*y4m, aux, i), delivered_plane(*y4m, dst, i));
  }
}

// PAL-DV sites Cb and Cr on alternate rows, so they move in opposite directions.
void y4m_convert_42xpaldv_42xjpeg(const Y4mInput* y4m, uint8_t* dst, uint8_t* aux) {
  convert_in_two_passes(*y4m, dst, aux, kShiftForward, kShiftBack, kShiftForward);
}

void y4m_convert_422jpeg_420jpeg(const Y4mInput* y4m, uint8_t* dst, uint8_t* aux) {
  for (int i = 0; i < 2; ++i) {
    resample_columns(kHalve, source_plane(*y4m, aux, i), delivered_plane(*y4m, dst, i));
  }
}

void y4m_convert_422_420jpeg(const Y4mInput* y4m, uint8_t* dst, uint8_t* aux) {
  convert_in_two_passes(*y4m, dst, aux, kShiftForward, kHalve, kHalve);
}

void y4m_convert_411_420jpeg(const Y4mInput* y4m, uint8_t* dst, uint8_t* aux) {
  convert_in_two_passes(*y4m, dst, aux, kDouble, kHalve, kHalve);
}

void y4m_convert_444_420jpeg(const Y4mInput* y4m, uint8_t* dst, uint8_t* aux) {
  convert_in_two_passes(*y4m, dst, aux, kHalve, kHalve, kHalve);
}

void y4m_convert_mono_420jpeg(const Y4mInput* y4m, uint8_t* dst, uint8_t*) {
  const Plane cb = delivered_plane(*y4m, dst, 0);
  std::fill_n(cb.samples, 2 * cb.size(), kNeutralChroma);
}

}  // namespace vek
