// The motion search of variance partitioning: two one-dimensional matches and six SADs.
#include <climits>

#include "common/inter_pred.h"
#include "encoder/encoder_instance.h"
#include "encoder/search/variance_partition.h"
#include "vek_dsp/block_stats.h"

namespace vek {

namespace {

// Where a source projection of 4 << bwl entries best fits a reference one of twice that length,
// relative to its middle.
int vector_match(const int16_t* reference, const int16_t* source, int bwl) {
  constexpr int kCoarseStep = 16;
  const int length = 4 << bwl;
  int best_variance = INT_MAX;
  int best_offset = 0;
  const auto try_offset = [&](int offset) {
    if (offset < 0 || offset > length) return;
    const int variance = vek_vector_var_sse2(reference + offset, source, bwl);
    if (variance >= best_variance) return;
    best_variance = variance;
    best_offset = offset;
  };

  for (int offset = 0; offset <= length; offset += kCoarseStep) try_offset(offset);
  for (int step = kCoarseStep / 2; step > 0; step /= 2) {
    const int origin = best_offset;
    try_offset(origin - step);
    try_offset(origin + step);
  }
  return best_offset - length / 2;
}

// Both projections are scaled to about twice the mean pixel.
void project_columns(const uint8_t* pixels, int stride, int columns, int height,
                     int16_t* projection) {
  for (int x = 0; x < columns; x += kProjectionColumns) {
    vek_int_pro_row_sse2(projection + x, pixels + x, stride, height);
  }
}

void project_rows(const uint8_t* pixels, int stride, int rows, int width, int16_t* projection) {
  const int norm_shift = 3 + (width >> 5);
  for (int y = 0; y < rows; ++y) {
    projection[y] =
        static_cast<int16_t>(vek_int_pro_col_sse2(pixels + y * stride, width) >> norm_shift);
  }
}

// In full pels, up to half the block's size in each direction.
MotionVector match_projections(const PlaneView& source, const PlaneView& reference,
                               BlockSize bsize) {
  const int width = block_size_wide[bsize];
  const int height = block_size_high[bsize];
  alignas(16) int16_t source_sums[kSuperblockPixels];
  alignas(16) int16_t reference_sums[2 * kSuperblockPixels];

  project_columns(source.buf, source.stride, width, height, source_sums);
  project_columns(reference.buf - width / 2, reference.stride, 2 * width, height, reference_sums);
  const int col = vector_match(reference_sums, source_sums, b_width_log2_lookup[bsize]);

  project_rows(source.buf, source.stride, height, width, source_sums);
  project_rows(reference.buf - height / 2 * reference.stride, reference.stride, 2 * height, width,
               reference_sums);
  const int row = vector_match(reference_sums, source_sums, b_height_log2_lookup[bsize]);
  return make_mv(row, col);
}

}  // namespace

unsigned zq5_int_pro_motion_estimation(const EncoderInstance& cpi, EncoderBlock& block,
                                       BlockSize bsize, int mi_row, int mi_col) {
  BlockModeInfo& mi = mode_info_of(block);
  const PlaneBlockContext& luma = block.block_ctx.planes[0];
  const Yv12Buffer* scaled = zq5_get_scaled_ref_frame(cpi, mi.ref_frames[0]);
  const PlaneView reference =
      scaled ? block_plane_view(*scaled, 0, luma, mi_row, mi_col) : luma.ref_view[0];
  const PlaneView& source = block.planes[0].source;
  const BlockMetricFns& metric = cpi.metric_fns[bsize];
  const auto at = [&reference](MotionVector mv) {
    return reference.buf + mv.row * reference.stride + mv.col;
  };

  const MotionVector centre = match_projections(source, reference, bsize);
  MotionVector best = centre;
  unsigned best_sad = metric.sad(source.buf, source.stride, at(centre), reference.stride);
  const auto keep_if_better = [&](MotionVector mv, unsigned sad) {
    if (sad >= best_sad) return;
    best = mv;
    best_sad = sad;
  };

  enum Side { kAbove, kLeft, kRight, kBelow, kSides };
  constexpr MotionVector kSteps[kSides] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
  const uint8_t* neighbours[kSides];
  for (int side = 0; side < kSides; ++side) neighbours[side] = at(centre + kSteps[side]);
  alignas(16) uint32_t sads[kSides];
  metric.sad_x4d(source.buf, source.stride, neighbours, reference.stride, sads);
  for (int side = 0; side < kSides; ++side) keep_if_better(centre + kSteps[side], sads[side]);

  const MotionVector diagonal = centre + kSteps[sads[kAbove] < sads[kBelow] ? kAbove : kBelow] +
                                kSteps[sads[kLeft] < sads[kRight] ? kLeft : kRight];
  keep_if_better(diagonal, metric.sad(source.buf, source.stride, at(diagonal), reference.stride));

  mi.motion_vectors[0] = make_mv(best.row * 8, best.col * 8);
  return best_sad;
}

}  // namespace vek
