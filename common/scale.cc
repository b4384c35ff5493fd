/*
 * Derives the Q14 factors and steps from the two sizes, then uses the steps to fill a table of
 * convolutions, so the choice between filtering and copying is made once per setup.
 */
#include "common/scale.h"

namespace vek {

namespace {

ConvolveFn convolution_for(bool filter_x, bool filter_y, bool average) {
  if (filter_x && filter_y) return average ? vek_convolve8_avg : vek_convolve8;
  if (filter_x) return average ? vek_convolve8_avg_horiz : vek_convolve8_horiz;
  if (filter_y) return average ? vek_convolve8_avg_vert : vek_convolve8_vert;
  return average ? vek_convolve_avg_sse2 : vek_convolve_copy_sse2;
}

}  // namespace

void zq5_setup_scale_factors_for_frame(RefScale& scale, int ref_width, int ref_height, int width,
                                       int height) {
  // A zero frame width or height fails this test for any positive reference size, so the divisions
  // below are not reached.
  if (!is_valid_reference_size(ref_width, ref_height, width, height)) {
    scale.x_scale = kRefScaleInvalid;
    scale.y_scale = kRefScaleInvalid;
    return;
  }

  // A reference 1280 wide for a frame 640 wide gives 32768, twice kRefUnscaled.
  scale.x_scale = (ref_width << kRefScaleShift) / width;
  scale.y_scale = (ref_height << kRefScaleShift) / height;
  scale.x_step = scale.x_scale >> (kRefScaleShift - kSubpelBits);
  scale.y_step = scale.y_scale >> (kRefScaleShift - kSubpelBits);
  // Needs both factors set: scaling in one direction selects the multiplying functions for both,
  // and a factor of kRefUnscaled returns its value unchanged.
  scale.scale_x = is_scaled(scale) ? scaled_x : unscaled_value;
  scale.scale_y = is_scaled(scale) ? scaled_y : unscaled_value;

  // A scaled direction is filtered even where the vector is a whole number of pixels.
  for (const bool fractional_x : {false, true}) {
    for (const bool fractional_y : {false, true}) {
      const bool filter_x = fractional_x || scale.x_step != kUnitStep;
      const bool filter_y = fractional_y || scale.y_step != kUnitStep;
      for (const bool average : {false, true}) {
        scale.predict[fractional_x][fractional_y][average] =
            convolution_for(filter_x, filter_y, average);
      }
    }
  }
}

}  // namespace vek
