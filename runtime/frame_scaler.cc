/*
 * Resizes the three planes of a 4:2:0 frame, along the lines first and then down the columns, with
 * a small scratch buffer between the two passes. vek_scale_frame works out the scaled size, sends
 * each plane through Scale2D and pads what the result leaves uncovered. Scale2D takes the band
 * path when both directions have a fixed filter and interpolates both otherwise. Either path goes
 * down the plane in bands, and scratch row 0 carries a line over to the next band where the filter
 * needs it, so bands must run from top to bottom. The planes use the same scratch buffer in turn.
 */
#include "runtime/frame_scaler.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace vek {

namespace {

// The filters of one group of source samples. Samples are `in` bytes apart in the source and `out`
// bytes apart in the destination, so each filter serves along a line and down a column.

void filter_5_to_4(const uint8_t* src, ptrdiff_t in, uint8_t* dst, ptrdiff_t out) {
  const int s0 = src[0], s1 = src[in], s2 = src[2 * in], s3 = src[3 * in], s4 = src[4 * in];
  dst[0] = s0;
  // Outputs lie 1.25 samples apart, at 0, 1.25, 2.5 and 3.75, and the nearer sample weighs more:
  // 1.25 takes three quarters of s1 and one quarter of s2. No output needs a sample past s4, so
  // groups are independent of each other.
  dst[out] = (3 * s1 + s2 + 2) >> 2;
  dst[2 * out] = (s2 + s3 + 1) >> 1;
  dst[3 * out] = (s3 + 3 * s4 + 2) >> 2;
}

void filter_5_to_3(const uint8_t* src, ptrdiff_t in, uint8_t* dst, ptrdiff_t out) {
  // The weights add up to exactly 256, so a flat area keeps its value: samples of 200 give (256 *
  // 200 + 128) >> 8 = 200. The outputs lie at 0, 5/3 and 10/3.
  constexpr int kOneThird = 85;  // In 1/256.
  constexpr int kTwoThirds = 171;
  const int s0 = src[0], s1 = src[in], s2 = src[2 * in], s3 = src[3 * in], s4 = src[4 * in];
  dst[0] = s0;
  dst[out] = (kOneThird * s1 + kTwoThirds * s2 + 128) >> 8;
  dst[2 * out] = (kTwoThirds * s3 + kOneThird * s4 + 128) >> 8;
}

// The weights add up to 16 and the 8 rounds to nearest: 10, 20, 30 give (30 + 200 + 90 + 8) >> 4 =
// 20. A sample must be readable on both sides of `center`.
uint8_t filter_3_10_3(const uint8_t* center, ptrdiff_t step) {
  return (3 * center[-step] + 10 * center[0] + 3 * center[step] + 8) >> 4;
}

using LineFilter = decltype(&vek_horizontal_line_5_4_scale_c);
using BandFilter = decltype(&vek_vertical_band_5_4_scale_c);
using Scaler1d = decltype(&scale1d_c);

// The output has ratio / scale times the samples of the input.
struct Ratio {
  // Must not be zero, since tenths() and apply() divide by it.
  unsigned scale;
  unsigned ratio;

  // Truncation puts nearby ratios together: 5/9 gives 50 / 9 = 5, the same as 1/2.
  unsigned tenths() const { return ratio * 10 / scale; }
  // Holds for the pair 2 and 1 alone. An equal fraction such as 4 and 2 fails here although its
  // tenths() is 5 too.
  bool is_half() const { return scale == 2 && ratio == 1; }
  // Rounds up, so a partly covered last sample still counts: 1/2 of 721 is (1 + 721) / 2 = 361.
  unsigned apply(unsigned length) const { return (scale - 1 + ratio * length) / scale; }
};

// Null when the ratio has no filter of its own.
LineFilter line_filter(Ratio ratio) {
  switch (ratio.tenths()) {
    case 8:
      return vek_horizontal_line_5_4_scale_c;
    case 6:
      return vek_horizontal_line_5_3_scale_c;
    case 5:
      return vek_horizontal_line_2_1_scale_c;
    default:
      return nullptr;
  }
}

// A vertical filter with the lines it consumes and produces per call. These counts drive the loop
// in scale_by_bands, so they must match what the filter really reads and writes.
struct Band {
  BandFilter filter;  // Null when the ratio has no filter of its own.
  unsigned src_lines;
  unsigned dst_lines;
  bool reads_line_above;
};

Band band_filter(Ratio ratio, bool interlaced) {
  switch (ratio.tenths()) {
    case 8:
      return {vek_vertical_band_5_4_scale_c, 5, 4, false};
    case 6:
      return {vek_vertical_band_5_3_scale_c, 5, 3, false};
    case 5:
      // Interlaced pictures get the point-sampling filter: it keeps the first line of each pair
      // and so does not blend lines of different fields.
      if (interlaced) return {vek_vertical_band_2_1_scale_c, 2, 1, false};
      return {vek_vertical_band_2_1_scale_i_c, 2, 1, true};
    default:
      return {};
  }
}

template <typename Pixel>
struct Plane {
  Pixel* origin;
  ptrdiff_t pitch;
  unsigned width;
  unsigned height;

  Pixel* line(unsigned y) const { return origin + y * pitch; }
};

using SourcePlane = Plane<const uint8_t>;
using TargetPlane = Plane<uint8_t>;

// Each band of source lines is scaled horizontally into `temp` from row 1 on, then vertically into
// the destination. Row 0 holds the line above the band.
void scale_by_bands(const SourcePlane& src, const TargetPlane& dst, const TargetPlane& temp,
                    LineFilter filter_line, const Band& band) {
  const auto scale_line = [&](unsigned y, uint8_t* out) {
    // The last band may run past the plane, which for a bottom-up one is before its first byte.
    if (src.pitch < 0) y = std::min(y, src.height - 1);
    filter_line(src.line(y), src.width, out, dst.width);
  };
  // With equal heights there is no vertical pass, and `temp` stays unused.
  if (src.height == dst.height) {
    for (unsigned y = 0; y < dst.height; ++y) scale_line(y, dst.line(y));
    return;
  }

  if (band.reads_line_above) scale_line(0, temp.line(0));
  // Only whole bands are written: 13 output lines at 4:5 take four bands and touch 16 rows.
  for (unsigned src_y = 0, dst_y = 0; dst_y < dst.height;
       src_y += band.src_lines, dst_y += band.dst_lines) {
    for (unsigned i = 0; i < band.src_lines; ++i) scale_line(src_y + i, temp.line(1 + i));
    band.filter(temp.line(1), temp.pitch, dst.line(dst_y), dst.pitch, dst.width);
    // Row `src_lines` holds the band's last line, which is the line above the next band. It has to
    // be saved before the next round overwrites it.
    if (band.reads_line_above) std::memcpy(temp.line(0), temp.line(band.src_lines), dst.width);
  }
}

// Works in bands as tall as `temp` allows. Row 0 holds the band's first line, which is the last one
// of the band before.
void scale_by_interpolation(const SourcePlane& src, const TargetPlane& dst, const TargetPlane& temp,
                            Ratio horizontal, Ratio vertical, bool interlaced) {
  // Along a row, 1:2 is point-sampled whatever `interlaced` says. The flag only chooses how
  // columns are halved.
  const Scaler1d along_row = horizontal.is_half() ? scale1d_2t1_ps : scale1d_c;
  const Scaler1d halve_column = interlaced ? scale1d_2t1_ps : scale1d_2t1_i;
  const Scaler1d down_column = vertical.is_half() ? halve_column : scale1d_c;
  const auto scale_line = [&](unsigned y, uint8_t* out) {
    along_row(src.line(y), 1, horizontal.scale, src.width + 1, out, 1, horizontal.ratio, dst.width);
  };
  if (src.height == dst.height) {
    for (unsigned y = 0; y < dst.height; ++y) scale_line(y, dst.line(y));
    return;
  }

  // One row of `temp` is set aside for the line shared with the band before.
  const unsigned most_lines = temp.height - 1;
  const bool grows = dst.height > src.height;
  // The larger side of a band gets all the remaining rows. With nine of them, a ratio of 2/3 turns
  // 9 source lines into 6; with eight, doubling the height makes 8 lines from 4. `dst_lines` must
  // not come out as 0, or the loop below would not advance.
  const unsigned src_lines = grows ? most_lines * src.height / dst.height : most_lines;
  const unsigned dst_lines = grows ? most_lines : most_lines * vertical.ratio / vertical.scale;

  scale_line(0, temp.line(0));
  for (unsigned src_y = 0, dst_y = 0; dst_y < dst.height; src_y += src_lines, dst_y += dst_lines) {
    for (unsigned i = 1; i <= src_lines; ++i) {
      if (src_y + i < src.height) {
        scale_line(src_y + i, temp.line(i));
      } else {
        // Below the plane the previous row is repeated, so this path reads no source line past the
        // bottom.
        std::memcpy(temp.line(i), temp.line(i - 1), temp.pitch);
      }
    }
    for (unsigned x = 0; x < dst.width; ++x) {
      // Interpolation starts afresh at scratch row 0 in each band. The row after the `src_lines`
      // steps gives the last outputs their lower neighbour.
      down_column(temp.origin + x, temp.pitch, vertical.scale, src_lines + 1, dst.line(dst_y) + x,
                  dst.pitch, vertical.ratio, dst_lines);
    }
    // The band's last row is the first line of the next one. memmove also allows `src_lines` to be
    // 0, where both rows are the same.
    std::memmove(temp.line(0), temp.line(src_lines), temp.pitch);
  }
}

// Repeats the second-to-last scaled column up to the plane's width, in the first `rows` rows.
void fill_right_margin(Yv12Buffer& frame, int plane, int scaled_width, int rows) {
  if (scaled_width >= frame.width(plane)) return;
  // The last scaled column is replaced too: 13 scaled columns in a plane of 16 leave columns 12 to
  // 15 with the value of column 11. The scaled width must be at least 2 for that column to exist.
  const int first = scaled_width - 1;
  for (int y = 0; y < rows; ++y) {
    uint8_t* row = frame.pixel(plane, 0, y);
    std::memset(row + first, row[first - 1], frame.width(plane) - first);
  }
}

// Repeats `row_size` bytes of the second-to-last scaled row in the rows up to `end_row`.
void fill_bottom_margin(Yv12Buffer& frame, int plane, int scaled_height, int end_row,
                        int row_size) {
  if (scaled_height >= frame.height(plane)) return;
  // As on the right, the last scaled row is replaced as well, and the scaled height must be at
  // least 2.
  const int first = scaled_height - 1;
  for (int y = first; y < end_row; ++y) {
    std::memcpy(frame.pixel(plane, 0, y), frame.pixel(plane, 0, first - 1), row_size);
  }
}

}  // namespace

void vek_horizontal_line_5_4_scale_c(const uint8_t* src, unsigned src_width, uint8_t* dst,
                                     unsigned /*dst_width*/) {
  // A started group is processed whole: a width of 16 runs four groups, reads 20 pixels and writes
  // 16, although the scaled width is 13.
  for (unsigned x = 0; x < src_width; x += 5, dst += 4) filter_5_to_4(src + x, 1, dst, 1);
}

void vek_horizontal_line_5_3_scale_c(const uint8_t* src, unsigned src_width, uint8_t* dst,
                                     unsigned /*dst_width*/) {
  for (unsigned x = 0; x < src_width; x += 5, dst += 3) filter_5_to_3(src + x, 1, dst, 1);
}

void vek_horizontal_line_2_1_scale_c(const uint8_t* src, unsigned src_width, uint8_t* dst,
                                     unsigned /*dst_width*/) {
  // Keeps the even pixels unfiltered. An odd width rounds up, so 5 pixels yield pixels 0, 2 and 4.
  for (size_t x = 0; x < (src_width + 1) / 2; ++x) dst[x] = src[2 * x];
}

void vek_vertical_band_5_4_scale_c(const uint8_t* src, unsigned src_pitch, uint8_t* dst,
                                   unsigned dst_pitch, unsigned dst_width) {
  for (unsigned x = 0; x < dst_width; ++x) filter_5_to_4(src + x, src_pitch, dst + x, dst_pitch);
}

void vek_vertical_band_5_3_scale_c(const uint8_t* src, unsigned src_pitch, uint8_t* dst,
                                   unsigned dst_pitch, unsigned dst_width) {
  for (unsigned x = 0; x < dst_width; ++x) filter_5_to_3(src + x, src_pitch, dst + x, dst_pitch);
}

void vek_vertical_band_2_1_scale_c(const uint8_t* src, unsigned /*src_pitch*/, uint8_t* dst,
                                   unsigned /*dst_pitch*/, unsigned dst_width) {
  // The second line of the band is dropped without being read.
  std::memcpy(dst, src, dst_width);
}

void vek_vertical_band_2_1_scale_i_c(const uint8_t* src, unsigned src_pitch, uint8_t* dst,
                                     unsigned /*dst_pitch*/, unsigned dst_width) {
  // `src` is the band's first line, and the rows before and after it are read. scale_by_bands
  // passes scratch row 1, with the line above in row 0.
  for (unsigned x = 0; x < dst_width; ++x) dst[x] = filter_3_10_3(src + x, src_pitch);
}

void scale1d_c(const uint8_t* src, int src_step, unsigned src_scale, unsigned /*src_length*/,
               uint8_t* dst, int dst_step, unsigned dst_scale, unsigned dst_length) {
  ptrdiff_t left = 0;         // Offset of the source sample on the left of the output.
  unsigned right_weight = 0;  // Distance from that sample, in 1/dst_scale of a step.
  // At a scale of 3 and a ratio of 2 the outputs lie at 0, 1.5 and 3: the first is sample 0, the
  // second the mean of samples 1 and 2, the third sample 3.
  for (ptrdiff_t k = 0; k < dst_length; ++k) {
    const unsigned sum =
        (dst_scale - right_weight) * src[left] + right_weight * src[left + src_step];
    dst[k * dst_step] = (sum + dst_scale / 2) / dst_scale;
    right_weight += src_scale;
    // The strict comparison lets the weight reach `dst_scale`, which puts all of it on the right
    // sample. An output that falls on a later sample thus reads no further than that sample.
    for (; right_weight > dst_scale; right_weight -= dst_scale) left += src_step;
  }
}

void scale1d_2t1_ps(const uint8_t* src, int src_step, unsigned /*src_scale*/,
                    unsigned /*src_length*/, uint8_t* dst, int dst_step, unsigned /*dst_scale*/,
                    unsigned dst_length) {
  for (ptrdiff_t k = 0; k < dst_length; ++k) dst[k * dst_step] = src[2 * k * src_step];
}

void scale1d_2t1_i(const uint8_t* src, int src_step, unsigned /*src_scale*/,
                   unsigned /*src_length*/, uint8_t* dst, int dst_step, unsigned /*dst_scale*/,
                   unsigned dst_length) {
  const ptrdiff_t tap_step = 2 * src_step;
  for (ptrdiff_t k = 0; k < dst_length; ++k) {
    // The first output is a copy because nothing lies before it. The taps are two samples apart,
    // so output 1 weighs samples 0, 2 and 4.
    dst[k * dst_step] = k == 0 ? src[0] : filter_3_10_3(src + k * tap_step, tap_step);
  }
}

void Scale2D(const uint8_t* src, int src_pitch, unsigned src_width, unsigned src_height,
             uint8_t* dst, unsigned dst_pitch, unsigned dst_width, unsigned dst_height,
             uint8_t* temp, uint8_t temp_height, unsigned horizontal_scale,
             unsigned horizontal_ratio, unsigned vertical_scale, unsigned vertical_ratio,
             bool interlaced) {
  const SourcePlane source = {src, src_pitch, src_width, src_height};
  const TargetPlane target = {dst, dst_pitch, dst_width, dst_height};
  // Scratch rows use the destination's pitch, so `temp` must be sized by that and not by the
  // width. Only the interpolating path looks at `temp_height`; the band path uses as many rows as
  // its filter takes.
  const TargetPlane scratch = {temp, dst_pitch, dst_width, temp_height};
  const Ratio horizontal = {horizontal_scale, horizontal_ratio};
  const Ratio vertical = {vertical_scale, vertical_ratio};

  const LineFilter filter_line = line_filter(horizontal);
  const Band band = band_filter(vertical, interlaced);
  // One missing filter sends both directions to interpolation: 4:5 across with 3/4 down has tenths
  // of 8 and 7, and 7 has no filter.
  if (filter_line && band.filter) {
    scale_by_bands(source, target, scratch, filter_line, band);
  } else {
    scale_by_interpolation(source, target, scratch, horizontal, vertical, interlaced);
  }
}

void vek_scale_frame(const Yv12Buffer& src, Yv12Buffer& dst, uint8_t* temp, uint8_t temp_height,
                     unsigned horizontal_scale, unsigned horizontal_ratio, unsigned vertical_scale,
                     unsigned vertical_ratio, bool interlaced) {
  const auto scale_plane = [&](int plane, int width, int height) {
    Scale2D(src.planes[plane], src.stride(plane), src.width(plane), src.height(plane),
            dst.planes[plane], dst.stride(plane), width, height, temp, temp_height,
            horizontal_scale, horizontal_ratio, vertical_scale, vertical_ratio, interlaced);
  };
  const int width = Ratio{horizontal_scale, horizontal_ratio}.apply(src.luma_width);
  const int height = Ratio{vertical_scale, vertical_ratio}.apply(src.luma_height);

  scale_plane(VEK_PLANE_Y, width, height);
  // The right margin comes before the bottom one, which copies rows with their margin included.
  fill_right_margin(dst, VEK_PLANE_Y, width, height);
  fill_bottom_margin(dst, VEK_PLANE_Y, height, dst.luma_height, dst.luma_width + 1);

  for (const int plane : {VEK_PLANE_U, VEK_PLANE_V}) {
    // The chroma size is half the scaled luma size, rounded down, and is not derived from the
    // chroma planes.
    scale_plane(plane, width / 2, height / 2);
    fill_right_margin(dst, plane, width / 2, dst.chroma_height);
    fill_bottom_margin(dst, plane, height / 2, dst.luma_height / 2, dst.chroma_width);
  }
}

}  // namespace vek
