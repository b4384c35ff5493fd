/*
 * Resizes pictures along two paths. One interpolates block by block with the regular prediction
 * filter, and the other fits a source picture to the coded size only if its mode-info grid
 * differs. On both, borders are extended last, since they are copied from the finished edge
 * pixels.
 */
#include "encoder/picture_scaling.h"

#include "codec_api/vek_mem.h"
#include "common/interp_filter.h"
#include "encoder/resize.h"
#include "runtime/frame_scaler.h"

namespace vek {

namespace {

// The step is truncated to 1/16 pel, so the position is found afresh for each block of this many
// luma pixels.
constexpr int kScalingBlock = 16;

// One direction of a scaling.
struct Axis {
  // Chroma uses the luma lengths too, so all planes share one exact ratio even where a chroma size
  // was rounded.
  int source_length;  // In luma pixels.
  int target_length;
  int subsampling;

  // Halved for subsampled chroma, so that a chroma block covers the same area as a luma block.
  int block() const { return kScalingBlock >> subsampling; }
  int step() const { return kUnitStep * source_length / target_length; }

  // Where a pixel of the target plane lies in the source plane, in 1/16 pel.
  int source_position(int pixel) const {
    // Widened first, as the product can pass 32 bits: 16384 * 16 * 16384 is 2^32. Going from 1280
    // to 1000, pixel 16 lies at 327, which is pixel 20 and phase 7.
    return static_cast<int>(int64_t{pixel} * kSubpelPhases * source_length / target_length);
  }
};

void interpolate_plane(const Yv12Buffer& source, Yv12Buffer& target, int plane) {
  const InterpFilterParams filter = zq5_get_interp_filter_params(FILT_REGULAR);
  const Axis across = {source.luma_crop_width, target.luma_crop_width,
                       plane ? target.subsampling_x : 0};
  const Axis down = {source.luma_crop_height, target.luma_crop_height,
                     plane ? target.subsampling_y : 0};
  const int step_x = across.step();
  const int step_y = down.step();

  for (int y = 0; y < target.crop_height(plane); y += down.block()) {
    const int source_y = down.source_position(y);
    // Blocks are always written whole. At a luma width of 100 the last starts at 96 and runs to
    // 111, so the target needs room beyond its visible size.
    for (int x = 0; x < target.crop_width(plane); x += across.block()) {
      const int source_x = across.source_position(x);
      vek_scaled_2d(source.pixel(plane, source_x >> kSubpelBits, source_y >> kSubpelBits),
                    source.stride(plane), target.pixel(plane, x, y), target.stride(plane),
                    kernel_at_phase(filter, source_x & kSubpelMask), step_x,
                    kernel_at_phase(filter, source_y & kSubpelMask), step_y, across.block(),
                    down.block());
    }
  }
}

bool covers_mode_info_grid(const CommonState& cm, const Yv12Buffer& picture) {
  // Compared in mode-info units, so a picture that differs by a few pixels but rounds to the same
  // grid is used as it is.
  return pixels_to_mi(picture.luma_crop_width) == cm.mi_cols &&
         pixels_to_mi(picture.luma_crop_height) == cm.mi_rows;
}

bool can_be_halved(const CommonState& cm, const Yv12Buffer& picture) {
  return picture.luma_width == 2 * cm.width && picture.luma_height == 2 * cm.height &&
         picture.subsampling_x && picture.subsampling_y && cm.subsampling_x && cm.subsampling_y;
}

void raise_no_scaling_memory(CommonState& cm) {
  // The fast path uses its scratch memory right after this call, so it relies on the error not
  // returning.
  vek_internal_error(cm.error, VEK_CODEC_NO_MEMORY, "Failed to allocate scaling buffer");
}

}  // namespace

void scale_and_extend_planes(const Yv12Buffer& source, Yv12Buffer& target) {
  for (int plane = 0; plane < kPlanes; ++plane) interpolate_plane(source, target, plane);
  vek_extend_frame_borders_c(target);
}

void scale_and_extend_frame(const Yv12Buffer& source, Yv12Buffer& target) {
  interpolate_plane(source, target, VEK_PLANE_Y);
  // The target's chroma planes are left untouched.
  vek_extend_frame_borders_y_c(target);
}

Yv12Buffer* zq5_scale_if_required(CommonState& cm, Yv12Buffer& unscaled, Yv12Buffer& scaled) {
  if (covers_mode_info_grid(cm, unscaled)) return &unscaled;

  for (int plane = 0; plane < kPlanes; ++plane) {
    // Heights go before widths, for source and target alike.
    if (!zq5_resize_plane(unscaled.planes[plane], unscaled.crop_height(plane),
                          unscaled.crop_width(plane), unscaled.stride(plane), scaled.planes[plane],
                          scaled.crop_height(plane), scaled.crop_width(plane),
                          scaled.stride(plane))) {
      raise_no_scaling_memory(cm);
    }
  }
  vek_extend_frame_borders_c(scaled);
  return &scaled;
}

Yv12Buffer* zq5_scale_if_required_fast(CommonState& cm, Yv12Buffer& unscaled, Yv12Buffer& scaled) {
  // Anything but an exact halving of 4:2:0 takes the slower path, which also returns a picture
  // that already fits.
  if (covers_mode_info_grid(cm, unscaled) || !can_be_halved(cm, unscaled)) {
    return zq5_scale_if_required(cm, unscaled, scaled);
  }

  constexpr int kScratchRows = 9;
  auto* scratch = static_cast<uint8_t*>(vek_calloc(kScratchRows, scaled.luma_stride));
  if (!scratch) raise_no_scaling_memory(cm);
  // Two source pixels become one, across and down. The scratch rows are as long as the target's
  // luma stride and are needed only during this call.
  vek_scale_frame(unscaled, scaled, scratch, kScratchRows, 2, 1, 2, 1, false);
  vek_free(scratch);
  vek_extend_frame_borders_c(scaled);
  return &scaled;
}

}  // namespace vek
