/*
 * Chooses the block sizes of a superblock from how unevenly its luma differs from a reference,
 * without a rate-distortion trial. A key frame is measured against flat grey, an inter frame
 * against a prediction from the last or the golden frame. The differences fill the thread's
 * variance tree, which is marked for forced splits and then walked from 64x64 downwards, with a
 * threshold for each level. Those thresholds derive from the quantizer, so
 * zq5_set_variance_partition_thresholds must have run before choose_variance_partitioning.
 */
#include "encoder/search/variance_partition.h"

#include <algorithm>
#include <climits>

#include "common/inter_pred.h"
#include "common/quant_lookup.h"
#include "encoder/rate/cyclic_refresh.h"
#include "encoder/search/block_coding.h"
#include "encoder/search/block_setup.h"
#include "encoder/search/variance_tree.h"

namespace vek {

namespace {

// Read with stride 0, a flat reference of mid grey.
alignas(32) constexpr auto ZQ5_VAR_OFFS = make_table<uint8_t, kSuperblockPixels>([](int) {
  return 128;
});

// Indices of the thresholds.
enum TreeLevel : uint8_t { kUnusedLevel, kLevel64, kLevel32, kLevel16, kLevel8 };

// Both sides must fit, so 360x240 does not count although its area is smaller.
bool is_low_resolution(const CommonState& cm) { return cm.width <= 352 && cm.height <= 288; }

int luma_ac_step(const EncoderInstance& cpi, int qindex) {
  return cpi.quantizers.luma[qindex].dequant[1];
}

// An inter frame never cuts an 8x8 square, and leaves that level alone.
void set_level_thresholds(const EncoderInstance& cpi, int qindex, int64_t* thresholds) {
  // The limits are compared with variances that carry a factor of 256. With a step of 40, a key
  // frame gets 800, 200, 200 and 3200 from 64x64 down to 8x8.
  const CommonState& cm = cpi.cm;
  const int64_t step = luma_ac_step(cpi, qindex);
  thresholds[kUnusedLevel] = INT64_MIN;
  if (cm.frame_kind == FT_KEY) {
    const int64_t base = 20 * step;
    thresholds[kLevel64] = base;
    thresholds[kLevel32] = base >> 2;
    thresholds[kLevel16] = base >> 2;
    thresholds[kLevel8] = base << 2;
  } else if (is_low_resolution(cm)) {
    thresholds[kLevel64] = step >> 2;
    thresholds[kLevel32] = step;
    thresholds[kLevel16] = step << 3;
  } else {
    const bool full_hd = cm.width >= 1920 && cm.height >= 1080;
    thresholds[kLevel64] = step;
    // The product is formed before the shift, so the factors are 1.75 and 1.25: a step of 40 gives
    // 70 or 50.
    thresholds[kLevel32] = (full_hd ? 7 : 5) * step >> 2;
    // Each speed doubles the limit and so keeps more 16x16 squares whole: a step of 40 gives 640
    // at speed 4 and 2560 at speed 6.
    thresholds[kLevel16] = step << cpi.config.speed;
  }
}

// The frame's limits, adjusted to the superblock's segment.
VariancePartitionLimits limits_for_segment(const EncoderInstance& cpi, int segment) {
  // A copy, so that the adjustment for one superblock does not leak into the frame's limits.
  VariancePartitionLimits limits = cpi.variance_limits;
  if (is_boosted_segment(segment)) {
    const int qindex = zq5_get_qindex(cpi.cm.seg, segment, cpi.cm.base_qindex);
    set_level_thresholds(cpi, qindex, limits.var_part_thresholds);
    // Turns the min-max test off, since a contrast of at most 255 cannot exceed this. The SAD
    // limit and the minimum size stay those of the frame.
    limits.var_part_minmax_threshold = INT64_MAX;
  }
  return limits;
}

// ---- Measuring ----

VarianceArea superblock_area(const EncoderBlock& block, const uint8_t* reference, int stride) {
  const BlockContext& xd = block.block_ctx;
  const PlaneView& source = block.planes[0].source;
  // The edge distances are in eighths of a pixel and negative where the superblock crosses the
  // frame edge: -128 leaves 64 - 16 = 48 visible columns.
  return {source.buf,
          reference,
          source.stride,
          stride,
          kSuperblockPixels + std::min(xd.to_right_edge, 0) / 8,
          kSuperblockPixels + std::min(xd.to_bottom_edge, 0) / 8};
}

// Subtracting the same grey from every sample does not change a variance, so this measures the
// texture of the source itself. Only leaves outside the frame, which count as zero difference, act
// as if they were grey.
void measure_source(const EncoderBlock& block, const VariancePartitionLimits& limits,
                    VarianceTreeNode& root) {
  init_variance_tree(root, kSuperblockSize, BSZ_4X4,
                     superblock_area(block, ZQ5_VAR_OFFS.data(), 0));
  fill_variance_tree(root, BSZ_4X4);
  check_split_key_frame(root, limits.var_part_thresholds[kLevel32]);
}

void measure_prediction_error(const CommonState& cm, const EncoderBlock& block,
                              const VariancePartitionLimits& limits, VarianceTreeNode& root) {
  const PlaneView& prediction = block.block_ctx.planes[0].recon;
  const bool refine = is_low_resolution(cm);
  // The areas are laid out down to 4x4 when a refinement may follow, although the first fill stops
  // at 8x8. Refining reads those areas without setting them.
  init_variance_tree(root, kSuperblockSize, refine ? BSZ_4X4 : BSZ_8X8,
                     superblock_area(block, prediction.buf, prediction.stride));
  fill_variance_tree(root, BSZ_8X8);
  check_split(root, limits.var_part_thresholds + kLevel64, limits.var_part_minmax_threshold);
  // Comes after check_split because it clears the marks of the 16x16 nodes it measures again;
  // marking afterwards would undo that.
  if (refine) refine_variance_tree(root, 2 * limits.var_part_thresholds[kLevel32]);
}

// The halves of the superblock that begin inside the frame.
BlockSize motion_search_size(const CommonState& cm, Square superblock) {
  // With only the left half inside the frame, for instance, the search covers 32x64 pixels instead
  // of 64x64.
  const int width = superblock.has_right_half(cm) ? kSuperblockPixels : kSuperblockPixels / 2;
  const int height = superblock.has_bottom_half(cm) ? kSuperblockPixels : kSuperblockPixels / 2;
  return block_size_of(width, height);
}

// Not if it is the last frame over again, or of a size that cannot be scaled to this frame's.
bool golden_is_an_alternative(const EncoderInstance& cpi) {
  const Yv12Buffer* golden = reference_picture(cpi, RF_GOLDEN);
  return golden && golden != reference_picture(cpi, RF_LAST) &&
         is_valid_scale(cpi.cm.frame_references[RF_GOLDEN - RF_LAST].scale);
}

// Sets the superblock up to be predicted from the moving last frame or from the still golden one,
// whichever fits better, and returns that SAD.
unsigned choose_reference(const EncoderInstance& cpi, EncoderBlock& block, Square superblock) {
  const auto [mi_row, mi_col, size] = superblock;
  BlockContext& xd = block.block_ctx;
  const BlockSize search_size = motion_search_size(cpi.cm, superblock);

  // Stays at the maximum without a usable golden frame, so that the last frame wins the comparison
  // below.
  unsigned golden_sad = UINT_MAX;
  if (golden_is_an_alternative(cpi)) {
    // Both candidates share reference view 0. Golden is measured first, at zero motion, so that
    // the view already points at the last frame when that one wins.
    point_at_reference(cpi, xd, 0, RF_GOLDEN, mi_row, mi_col);
    const PlaneView& source = block.planes[0].source;
    const PlaneView& view = xd.planes[0].ref_view[0];
    golden_sad = cpi.metric_fns[search_size].sad(source.buf, source.stride, view.buf, view.stride);
  }

  BlockModeInfo& mi = mode_info_of(block);
  mi.block_size = size;
  mi.ref_frames[0] = RF_LAST;
  mi.ref_frames[1] = RF_NONE;
  mi.filter_kind = FILT_BILINEAR;
  point_at_reference(cpi, xd, 0, RF_LAST, mi_row, mi_col);
  const unsigned last_sad = zq5_int_pro_motion_estimation(cpi, block, search_size, mi_row, mi_col);
  // A tie goes to the last frame. Its vector is kept as a predictor only when it wins.
  if (last_sad <= golden_sad) {
    block.pred_mv[RF_LAST] = mi.motion_vectors[0];
    return last_sad;
  }

  mi.ref_frames[0] = RF_GOLDEN;
  mi.motion_vectors[0] = {};
  // The motion search left the view on the last frame, and the prediction must be built from the
  // reference named in the mode info.
  point_at_reference(cpi, xd, 0, RF_GOLDEN, mi_row, mi_col);
  return golden_sad;
}

// ---- Choosing the sizes ----

void take_size(const CommonState& cm, Square area) {
  // Positions outside the frame are ignored, so callers can pass halves and quarters without
  // checking them.
  if (area.in_frame(cm)) attach_mode_info(cm, area.mi_row, area.mi_col).block_size = area.size;
}

// Takes the two halves if both are even enough and their chroma is a block size.
bool take_halves(const CommonState& cm, Square square, PartitionType partition,
                 const VarianceStats (&halves)[2], int64_t threshold) {
  const Square second = square.second_half(partition);
  // Chroma rules out some shapes: with chroma halved only horizontally, a 32x64 half would need
  // 16x64 chroma, which is not a block size.
  if (halves[0].variance >= threshold || halves[1].variance >= threshold ||
      ss_size_lookup[second.size][cm.subsampling_x][cm.subsampling_y] == BSZ_INVALID) {
    return false;
  }
  take_size(cm, {square.mi_row, square.mi_col, second.size});
  take_size(cm, second);
  return true;
}

// False if the choice passes to the four quarters.
bool take_blocks(const CommonState& cm, const VarianceTreeNode& node, Square square,
                 int64_t threshold, BlockSize min_size) {
  const bool key_frame = cm.frame_kind == FT_KEY;
  // The tree of an inter frame often has single samples at this level, with a variance of zero, so
  // there is nothing to compare.
  if (square.size == BSZ_8X8 && !key_frame) {
    take_size(cm, square);
    return true;
  }

  const bool has_bottom = square.has_bottom_half(cm);
  const bool has_right = square.has_right_half(cm);
  // If neither the right nor the lower half begins inside the frame, only the first quarter
  // matters and the choice moves down to it.
  if (node.split_forced || (!has_bottom && !has_right) || square.size < min_size) return false;

  const int variance = node.whole.variance;
  // A key frame takes nothing above 32x32, and goes straight to the quarters when the variance
  // exceeds sixteen times the limit: 3200 for a limit of 200.
  if (key_frame && square.size > min_size &&
      (square.size > BSZ_32X32 || variance > threshold << 4)) {
    return false;
  }
  if (has_bottom && has_right && variance < threshold) {
    take_size(cm, square);
    return true;
  }
  // At the minimum size the quarters are taken at once, without trying halves. For an inter frame
  // this turns an uneven 16x16 square into 8x8 blocks.
  if (square.size == min_size) {
    // The quarters of an 8x8 square are one block.
    for (int i = 0; i < (square.size == BSZ_8X8 ? 1 : 4); ++i) take_size(cm, square.quarter(i));
    return true;
  }
  // A square that lacks its right half can only be cut vertically, and one that lacks its lower
  // half only horizontally. The half outside has zero variance, so it passes the test, and
  // take_size drops it.
  return (has_bottom && take_halves(cm, square, PART_VERT, node.left_right, threshold)) ||
         (has_right && take_halves(cm, square, PART_HORZ, node.top_bottom, threshold));
}

// Both lists point at the entry of the square's level.
void set_vt_partitioning(const CommonState& cm, const VarianceTreeNode& node, Square square,
                         const int64_t* thresholds, const BlockSize* min_sizes) {
  // Both lists end with the 8x8 level, so the recursion relies on take_blocks settling squares of
  // that size.
  if (!square.in_frame(cm) || take_blocks(cm, node, square, *thresholds, *min_sizes)) return;
  for (int i = 0; i < 4; ++i) {
    set_vt_partitioning(cm, *node.children[i], square.quarter(i), thresholds + 1, min_sizes + 1);
  }
}

}  // namespace

void zq5_set_variance_partition_thresholds(EncoderInstance& cpi, int qindex) {
  const PartitionSearchType method = cpi.sf.partition_search;
  // Reads the search method, so the speed features must be set first.
  if (method != PST_VARIANCE_BASED && method != PST_REFERENCE) return;

  VariancePartitionLimits& limits = cpi.variance_limits;
  set_level_thresholds(cpi, qindex, limits.var_part_thresholds);
  // Grows slowly with the quantizer: a qindex of 100 gives 12 + 15 = 27.
  limits.var_part_minmax_threshold = (qindex >> 3) + 15;
  if (cpi.cm.frame_kind == FT_KEY) {
    limits.var_part_sad_threshold = 0;
    limits.var_part_min_size = BSZ_8X8;
  } else {
    // Larger frames use at least 1000; twice the step takes over once the step exceeds 500.
    limits.var_part_sad_threshold =
        is_low_resolution(cpi.cm) ? 100 : std::max(1000, 2 * luma_ac_step(cpi, qindex));
    limits.var_part_min_size = BSZ_16X16;
  }
}

void choose_variance_partitioning(const EncoderInstance& cpi, EncoderThreadData& td,
                                  const TileGeometry& tile, int mi_row, int mi_col) {
  const CommonState& cm = cpi.cm;
  EncoderBlock& block = td.block;
  const BlockContext& xd = block.block_ctx;
  VarianceTreeNode& root = *td.var_tree_root;
  const Square superblock = {mi_row, mi_col, kSuperblockSize};

  const bool refreshing = cpi.config.aq_mode == AQ_CYCLIC_REFRESH && cm.seg.enabled;
  const int segment = refreshing ? segment_in_force(cpi, mi_row, mi_col, kSuperblockSize) : 0;
  const VariancePartitionLimits limits = limits_for_segment(cpi, segment);
  // Must precede the measuring, which reads the block's source view and its distances to the frame
  // edges.
  set_offsets(cpi, tile, block, mi_row, mi_col, kSuperblockSize);

  if (cm.frame_kind == FT_KEY) {
    measure_source(block, limits, root);
  } else {
    const unsigned sad = choose_reference(cpi, block, superblock);
    // A good enough match keeps the superblock whole and skips the tree, which then still holds
    // older statistics. Boosted segments do not take this shortcut.
    if (segment == kBaseSegment && sad < limits.var_part_sad_threshold &&
        superblock.has_bottom_half(cm) && superblock.has_right_half(cm)) {
      take_size(cm, superblock);
      return;
    }
    // Writes the prediction into the reconstruction buffer, where measure_prediction_error reads
    // it as the reference.
    zq5_build_inter_predictors_sby(xd, mi_row, mi_col, kSuperblockSize);
    measure_prediction_error(cm, block, limits, root);
  }

  // A superblock that crosses the frame edge is not coded whole. This follows the measuring
  // because init_variance_tree clears the marks.
  root.split_forced |= xd.to_right_edge < 0 || xd.to_bottom_edge < 0;
  const BlockSize min_sizes[] = {BSZ_16X16, BSZ_16X16, limits.var_part_min_size, BSZ_8X8};
  set_vt_partitioning(cm, root, superblock, limits.var_part_thresholds + kLevel64, min_sizes);
}

unsigned zq5_get_sby_perpixel_variance(const EncoderInstance& cpi, const PlaneView& source,
                                       BlockSize bsize) {
  unsigned sse;
  // The function gives the total over the block, which the shift divides by the pixel count: 40960
  // over 64x64 pixels becomes 10. The flat reference has no effect on the result.
  const unsigned variance =
      cpi.metric_fns[bsize].variance(source.buf, source.stride, ZQ5_VAR_OFFS.data(), 0, &sse);
  return round_shift(variance, num_pels_log2_lookup[bsize]);
}

}  // namespace vek
