// Inter prediction: a block's pixels from one or two reference frames, displaced by its motion
// vectors. It keeps no state and writes only the block's destination.
#pragma once

#include <cstdint>

#include "common/block_context.h"
#include "common/enums.h"
#include "common/mv.h"
#include "common/scale.h"
#include "runtime/yv12_buffer.h"

namespace vek {

// The unit of a vector handed to zq5_build_inter_predictor.
enum MvPrecision : uint8_t { MVP_EIGHTH_PEL, MVP_SIXTEENTH_PEL };

// Rounds a vector towards zero to 1/4 pel, for frames without high-precision vectors.
constexpr void lower_mv_precision(MotionVector& mv) {
  mv = make_mv(mv.row - mv.row % 2, mv.col - mv.col % 2);
}

// `mv` at the precision that the frame allows.
constexpr MotionVector mv_at_precision(MotionVector mv, bool high_precision) {
  if (!high_precision) lower_mv_precision(mv);
  return mv;
}

// The view of one plane of `frame` at a block. With a `scale`, the position is taken into the
// coordinates of that reference.
inline PlaneView block_plane_view(const Yv12Buffer& frame, int plane, const PlaneBlockContext& pd,
                                  int mi_row, int mi_col, const RefScale* scale = nullptr) {
  int x = mi_col * kMiSize >> pd.sub_x;
  int y = mi_row * kMiSize >> pd.sub_y;
  if (scale && is_scaled(*scale)) {
    x = scale->scale_x(x, *scale);
    y = scale->scale_y(y, *scale);
  }
  return {frame.pixel(plane, x, y), frame.planes[plane], frame.crop_width(plane),
          frame.crop_height(plane), frame.stride(plane)};
}

// Points the `recon` views at the block.
void zq5_setup_dst_planes(PlaneBlockContext planes[kPlanes], const Yv12Buffer& frame, int mi_row,
                          int mi_col);

// Points `ref_view[index]` of each plane at the block. Does nothing without a `reference`.
void zq5_setup_pre_planes(BlockContext& xd, int index, const Yv12Buffer* reference, int mi_row,
                          int mi_col, const RefScale* scale);

// Predicts planes `first_plane` to `last_plane` of the current block from `ref_view` into `recon`,
// by its vectors, its filter and the scales of `block_references`. Vectors are clamped so that
// reads stay within the references' borders. `size` is BSZ_8X8 for any smaller block.
void build_inter_predictors_for_planes(const BlockContext& xd, BlockSize size, int mi_row,
                                       int mi_col, int first_plane, int last_plane);

// The same for luma, for chroma, for all planes and for one plane.
inline void zq5_build_inter_predictors_sby(const BlockContext& xd, int mi_row, int mi_col,
                                           BlockSize size) {
  build_inter_predictors_for_planes(xd, size, mi_row, mi_col, 0, 0);
}
inline void zq5_build_inter_predictors_sbuv(const BlockContext& xd, int mi_row, int mi_col,
                                            BlockSize size) {
  build_inter_predictors_for_planes(xd, size, mi_row, mi_col, 1, kPlanes - 1);
}
inline void zq5_build_inter_predictors_sb(const BlockContext& xd, int mi_row, int mi_col,
                                          BlockSize size) {
  build_inter_predictors_for_planes(xd, size, mi_row, mi_col, 0, kPlanes - 1);
}
inline void zq5_build_inter_predictors_sbp(const BlockContext& xd, int mi_row, int mi_col,
                                           BlockSize size, int plane) {
  build_inter_predictors_for_planes(xd, size, mi_row, mi_col, plane, plane);
}

// Predicts a free-standing block whose place in the reference is `src`. Its pixel position (x, y)
// gives the phase in a scaled reference. Prediction `index` 1 is averaged into `dst`. The vector is
// not clamped: the caller keeps it within the border.
void zq5_build_inter_predictor(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
                               MotionVector mv, const RefScale& scale, int width, int height,
                               int index, InterpFilterKind kind, MvPrecision precision, int x,
                               int y);

// Predicts one sub-block of a block below 8x8, at (`row`, `col`) in 4x4 units, from that
// sub-block's own vectors. They are not clamped either.
void zq5_build_inter_predictor_sub8x8(const BlockContext& xd, int plane, int subblock, int row,
                                      int col, int mi_row, int mi_col);

}  // namespace vek
