#include "common/inter_pred.h"

#include <algorithm>
#include <cstddef>

#include "common/interp_filter.h"

namespace vek {

// Within this file vectors and positions are in 1/16 pel of the plane being predicted, unless they
// come straight from a BlockModeInfo.

namespace {

// How far a filter reaches past the sample it interpolates, in pixels.
constexpr int kFilterReach = kSubpelTaps / 2;

// A rectangle of a block, in pixels of its plane.
struct BlockRect {
  int x;
  int y;
  int width;
  int height;
};

inline uint8_t* pixel_at(const PlaneView& view, int x, int y) {
  return view.buf + static_cast<ptrdiff_t>(y) * view.stride + x;
}

// One prediction of a rectangle: the pixels it reads and writes, its size, and which of the block's
// predictions it is. Prediction 1 is averaged into `dst`.
struct PredictionBlock {
  const uint8_t* ref;
  int ref_stride;
  uint8_t* dst;
  int dst_stride;
  int width;
  int height;
  int index;
};

// How a reference is sampled: the start, `offset` away from the block's `ref`, and the step from
// one pixel to the next.
struct Sampling {
  ScaledMv offset;
  int step_x;
  int step_y;
};

[[gnu::always_inline]] inline void predict(const PredictionBlock& block, const Sampling& sampling,
                                           const RefScale& scale, InterpFilterKind kind) {
  const ScaledMv offset = sampling.offset;
  const uint8_t* const ref = block.ref +
                             static_cast<ptrdiff_t>(offset.row >> kSubpelBits) * block.ref_stride +
                             (offset.col >> kSubpelBits);
  const int phase_x = offset.col & kSubpelMask;
  const int phase_y = offset.row & kSubpelMask;

  const InterpFilterParams filter = zq5_get_interp_filter_params(kind);
  if (filter.taps == kSubpelTaps && block.width > 2 && block.height > 2) [[likely]] {
    scale.predict[phase_x != 0][phase_y != 0][block.index](
        ref, block.ref_stride, block.dst, block.dst_stride, kernel_at_phase(filter, phase_x),
        sampling.step_x, kernel_at_phase(filter, phase_y), sampling.step_y, block.width,
        block.height);
  } else {
    zq5_convolve(ref, block.ref_stride, block.dst, block.dst_stride, block.width, block.height,
                 kind, phase_x, sampling.step_x, phase_y, sampling.step_y, block.index);
  }
}

// Takes one component of a luma vector into the plane and limits it. Beyond these limits the block
// and its filter taps would see nothing but replicated edge pixels, as they do at them.
inline int clamp_component(int component, int to_low_edge, int to_high_edge, int block_extent,
                           int subsampling) {
  const int factor = 2 >> subsampling;
  const int margin = (block_extent + kFilterReach) * kSubpelPhases;
  return std::clamp<int>(wrap16(component * factor), to_low_edge * factor - margin,
                         to_high_edge * factor + margin - kSubpelPhases);
}

// sum / count, with halves rounded away from zero.
constexpr int rounded_mean(int sum, int count) {
  return (sum < 0 ? sum - count / 2 : sum + count / 2) / count;
}

// The mean vector of the sub-blocks that a 4x4 area of the plane covers, from `subblock` on.
MotionVector subblock_mv(const BlockModeInfo& mi, const PlaneBlockContext& pd, int subblock,
                         int index) {
  const auto mv_of = [&](int offset) {
    return mi.subblocks[subblock + offset].motion_vectors[index];
  };
  if (!pd.sub_x && !pd.sub_y) return mv_of(0);
  if (pd.sub_x && pd.sub_y) {
    return make_mv(rounded_mean(mv_of(0).row + mv_of(1).row + mv_of(2).row + mv_of(3).row, 4),
                   rounded_mean(mv_of(0).col + mv_of(1).col + mv_of(2).col + mv_of(3).col, 4));
  }
  const MotionVector other = mv_of(pd.sub_x ? 1 : 2);
  return make_mv(rounded_mean(mv_of(0).row + other.row, 2),
                 rounded_mean(mv_of(0).col + other.col, 2));
}

// Predicts `rect` of a plane block of `block_width` x `block_height` from each of its references.
// (`luma_x`, `luma_y`) is the block's position in the frame.
[[gnu::always_inline]] inline void build_inter_predictors(const BlockContext& xd,
                                                          const PlaneBlockContext& pd, int subblock,
                                                          int block_width, int block_height,
                                                          BlockRect rect, int luma_x, int luma_y) {
  const BlockModeInfo& mi = *xd.mode_info[0];
  uint8_t* const dst = pixel_at(pd.recon, rect.x, rect.y);
  const int predictions = 1 + has_second_ref(mi);

  for (int index = 0; index < predictions; ++index) {
    const RefScale& scale = xd.block_references[index]->scale;
    const PlaneView& ref = pd.ref_view[index];
    const MotionVector mv =
        mi.block_size < BSZ_8X8 ? subblock_mv(mi, pd, subblock, index) : mi.motion_vectors[index];
    const int row =
        clamp_component(mv.row, xd.to_top_edge, xd.to_bottom_edge, block_height, pd.sub_y);
    const int col =
        clamp_component(mv.col, xd.to_left_edge, xd.to_right_edge, block_width, pd.sub_x);

    if (is_scaled(scale)) [[unlikely]] {
      // The phase follows the luma position in chroma too; the format depends on it.
      const ScaledMv offset =
          zq5_scale_mv(make_mv(row, col), luma_x + rect.x, luma_y + rect.y, scale);
      const uint8_t* const src =
          pixel_at(ref, scale.scale_x(rect.x, scale), scale.scale_y(rect.y, scale));
      predict({src, ref.stride, dst, pd.recon.stride, rect.width, rect.height, index},
              {offset, scale.x_step, scale.y_step}, scale, mi.filter_kind);
    } else {
      predict({pixel_at(ref, rect.x, rect.y), ref.stride, dst, pd.recon.stride, rect.width,
               rect.height, index},
              {{row, col}, kUnitStep, kUnitStep}, scale, mi.filter_kind);
    }
  }
}

// One plane of a block below 8x8. A subsampled direction is only 4 pixels long and so is not split.
void build_subblock_predictors(const BlockContext& xd, const PlaneBlockContext& pd, int luma_x,
                               int luma_y) {
  const BlockSize size = xd.mode_info[0]->block_size;
  const int block_width = kMiSize >> pd.sub_x;
  const int block_height = kMiSize >> pd.sub_y;
  const int width = std::min<int>(block_size_wide[size], block_width);
  const int height = std::min<int>(block_size_high[size], block_height);

  for (int y = 0; y < block_height; y += height) {
    for (int x = 0; x < block_width; x += width) {
      const int subblock = 2 * (y / 4) + x / 4;
      build_inter_predictors(xd, pd, subblock, block_width, block_height, {x, y, width, height},
                             luma_x, luma_y);
    }
  }
}

}  // namespace

void zq5_setup_dst_planes(PlaneBlockContext planes[kPlanes], const Yv12Buffer& frame, int mi_row,
                          int mi_col) {
  for (int plane = 0; plane < kPlanes; ++plane) {
    planes[plane].recon = block_plane_view(frame, plane, planes[plane], mi_row, mi_col);
  }
}

void zq5_setup_pre_planes(BlockContext& xd, int index, const Yv12Buffer* reference, int mi_row,
                          int mi_col, const RefScale* scale) {
  if (!reference) return;
  for (int plane = 0; plane < kPlanes; ++plane) {
    PlaneBlockContext& pd = xd.planes[plane];
    pd.ref_view[index] = block_plane_view(*reference, plane, pd, mi_row, mi_col, scale);
  }
}

void build_inter_predictors_for_planes(const BlockContext& xd, BlockSize size, int mi_row,
                                       int mi_col, int first_plane, int last_plane) {
  const int luma_x = mi_col * kMiSize;
  const int luma_y = mi_row * kMiSize;
  for (int plane = first_plane; plane <= last_plane; ++plane) {
    const PlaneBlockContext& pd = xd.planes[plane];
    if (xd.mode_info[0]->block_size < BSZ_8X8) {
      build_subblock_predictors(xd, pd, luma_x, luma_y);
    } else {
      const int width = block_size_wide[size] >> pd.sub_x;
      const int height = block_size_high[size] >> pd.sub_y;
      build_inter_predictors(xd, pd, 0, width, height, {0, 0, width, height}, luma_x, luma_y);
    }
  }
}

void zq5_build_inter_predictor(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
                               MotionVector mv, const RefScale& scale, int width, int height,
                               int index, InterpFilterKind kind, MvPrecision precision, int x,
                               int y) {
  if (precision == MVP_EIGHTH_PEL) mv = mv + mv;
  predict({src, src_stride, dst, dst_stride, width, height, index},
          {zq5_scale_mv(mv, x, y, scale), scale.x_step, scale.y_step}, scale, kind);
}

void zq5_build_inter_predictor_sub8x8(const BlockContext& xd, int plane, int subblock, int row,
                                      int col, int mi_row, int mi_col) {
  const BlockModeInfo& mi = *xd.mode_info[0];
  const PlaneBlockContext& pd = xd.planes[plane];
  const BlockSize plane_size = get_plane_block_size(mi.block_size, pd);
  const int x = 4 * col;
  const int y = 4 * row;

  for (int index = 0; index < 1 + has_second_ref(mi); ++index) {
    const PlaneView& ref = pd.ref_view[index];
    zq5_build_inter_predictor(pixel_at(ref, x, y), ref.stride, pixel_at(pd.recon, x, y),
                              pd.recon.stride, mi.subblocks[subblock].motion_vectors[index],
                              xd.block_references[index]->scale, block_size_wide[plane_size],
                              block_size_high[plane_size], index, mi.filter_kind, MVP_EIGHTH_PEL,
                              mi_col * kMiSize + x, mi_row * kMiSize + y);
  }
}

}  // namespace vek
