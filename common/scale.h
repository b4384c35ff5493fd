// Prediction from a reference whose size differs from the frame's: scale factors, scaled
// positions and the convolution that suits each case.
#pragma once

#include <cstdint>

#include "common/mv.h"
#include "runtime/yv12_buffer.h"
#include "vek_dsp/convolve.h"

namespace vek {

inline constexpr int kRefScaleShift = 14;
inline constexpr int kRefUnscaled = 1 << kRefScaleShift;
inline constexpr int kRefScaleInvalid = -1;

struct RefScale;
using ScaleValueFn = int (*)(int value, const RefScale& scale);

struct RefScale {
  int x_scale;  // Reference size / frame size in Q14, or kRefScaleInvalid.
  int y_scale;
  int x_step;  // Reference pixels per frame pixel, in 1/16 pixel.
  int y_step;
  ScaleValueFn scale_x;  // Takes a coordinate of the frame into the reference.
  ScaleValueFn scale_y;
  ConvolveFn predict[2][2][2];  // [x is fractional][y is fractional][average]
};

// One of the three references of the current frame.
struct FrameReference {
  int pool_index;  // kNoFrame for none.
  Yv12Buffer* buf;
  RefScale scale;
};

// A vector in 1/16 pixel of the reference, where 16 bits may not be enough.
struct ScaledMv {
  int32_t row;
  int32_t col;
};

// A reference may be up to twice as large as the frame, and down to a sixteenth of it.
constexpr bool is_valid_reference_size(int ref_width, int ref_height, int width, int height) {
  return 2 * width >= ref_width && 2 * height >= ref_height && width <= 16 * ref_width &&
         height <= 16 * ref_height;
}

constexpr bool is_valid_scale(const RefScale& scale) {
  return scale.x_scale != kRefScaleInvalid && scale.y_scale != kRefScaleInvalid;
}

constexpr bool is_scaled(const RefScale& scale) {
  return (scale.x_scale != kRefUnscaled || scale.y_scale != kRefUnscaled) && is_valid_scale(scale);
}

constexpr int scaled_x(int value, const RefScale& scale) {
  return static_cast<int>(int64_t{value} * scale.x_scale >> kRefScaleShift);
}
constexpr int scaled_y(int value, const RefScale& scale) {
  return static_cast<int>(int64_t{value} * scale.y_scale >> kRefScaleShift);
}
constexpr int unscaled_value(int value, const RefScale&) { return value; }

// Scales `mv` (1/16 pixel) and adds the phase at which pixel (x, y) falls in the reference.
constexpr ScaledMv zq5_scale_mv(MotionVector mv, int x, int y, const RefScale& scale) {
  return {scaled_y(mv.row, scale) + (scaled_y(y * kSubpelPhases, scale) & kSubpelMask),
          scaled_x(mv.col, scale) + (scaled_x(x * kSubpelPhases, scale) & kSubpelMask)};
}

// Sizes out of range mark `scale` invalid and leave its other fields alone. The convolutions are
// copied from the dispatch pointers, which must have been set up.
void zq5_setup_scale_factors_for_frame(RefScale& scale, int ref_width, int ref_height, int width,
                                       int height);

}  // namespace vek
