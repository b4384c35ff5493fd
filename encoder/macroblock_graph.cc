/*
 * Predicts each macroblock of the queued pictures from its own edges, from the golden frame and
 * from cpi.source, and puts those that a plain copy of cpi.source serves best into the static
 * segment. The analysis pass fills cpi.mbgraph_stats, one raster-ordered array per picture, and
 * only then does the segmentation pass read it. Trial predictions overwrite the new frame, so an
 * error has to be measured before the next prediction is built. The calling thread's block context
 * is borrowed and put back afterwards.
 */
#include "encoder/macroblock_graph.h"

#include <algorithm>
#include <climits>

#include "codec_api/vek_mem.h"
#include "common/inter_pred.h"
#include "common/intra_pred.h"
#include "encoder/bitstream/segment_map.h"
#include "encoder/encoder_instance.h"
#include "encoder/macroblock_search.h"

namespace vek {

namespace {

using Prediction = MacroblockStats::Prediction;

// One macroblock of a queued picture. The calling thread's block is positioned on it, and `info`
// stands in for its mode information.
struct Macroblock {
  EncoderInstance& cpi;
  const Yv12Buffer& picture;
  BlockModeInfo& info;
  int row;
  int col;

  const uint8_t* luma_in(const Yv12Buffer& frame) const {
    return frame.pixel(VEK_PLANE_Y, col * kMacroblockSize, row * kMacroblockSize);
  }

  int sad_against(const Yv12Buffer& frame) const {
    return static_cast<int>(vek_sad16x16_sse2(luma_in(picture), picture.luma_stride, luma_in(frame),
                                              frame.luma_stride));
  }

  // Valid only once a predictor has written this macroblock into the new frame.
  int prediction_sad() const { return sad_against(new_frame_buffer(cpi.cm)); }
};

void position_block(const Macroblock& mb, BlockModeInfo** info) {
  constexpr int kOverhang = 20;
  const CommonState& cm = mb.cpi.cm;
  EncoderBlock& block = mb.cpi.td.block;
  BlockContext& xd = block.block_ctx;
  // Block positions count mode-info units, two to a macroblock in each direction.
  set_block_position(xd, cm, 2 * mb.row, 2 * mb.col, BSZ_16X16);
  // The predictors read their mode and vector through this pointer, so it must lead to mb.info.
  xd.mode_info = info;
  zq5_setup_dst_planes(xd.planes, new_frame_buffer(cm), 2 * mb.row, 2 * mb.col);

  const int x = mb.col * kMacroblockSize;
  const int y = mb.row * kMacroblockSize;
  // The lower limits let a vector reach 20 pixels past the left and top edges: in column 3, x is
  // 48 and min_col is -68, which lands at -20.
  set_mv_window(block, {.min_col = -kOverhang - x,
                        .max_col = (cm.mb_cols - 1) * kMiSize + kOverhang - x,
                        .min_row = -kOverhang - y,
                        .max_row = (cm.mb_rows - 1) * kMiSize + kOverhang - y});
}

// The edges come from the picture itself, as nothing has been reconstructed.
Prediction best_intra_prediction(const Macroblock& mb) {
  const BlockContext& xd = mb.cpi.td.block.block_ctx;
  const PlaneView& target = xd.planes[VEK_PLANE_Y].recon;
  // A 16x16 SAD is at most 256 * 255 = 65280, so the first mode always replaces this value and the
  // union holds a mode on return.
  Prediction best = {.error = INT_MAX, .mv = {}};
  for (int mode = PM_DC; mode <= PM_TM; ++mode) {
    zq5_predict_intra_block(xd, kMacroblockSize, kMacroblockSize, TXS_16X16, PredictionMode(mode),
                            mb.luma_in(mb.picture), mb.picture.luma_stride, target.buf,
                            target.stride, 0, 0, VEK_PLANE_Y);
    const int error = mb.prediction_sad();
    if (error < best.error) best = {.error = error, .mode = PredictionMode(mode)};
  }
  // A perfect intra match counts as 1, so that a still error of 1 can equal it in stays_still.
  best.error = std::max(best.error, 1);
  return best;
}

Prediction still_prediction(const Macroblock& mb, const Yv12Buffer* reference) {
  return {.error = reference ? mb.sad_against(*reference) : INT_MAX, .mv = {}};
}

Prediction do_16x16_motion_iteration(const Macroblock& mb, MotionVector centre) {
  EncoderBlock& block = mb.cpi.td.block;
  // The search range is set around one centre, so the window is put back for a second search from
  // another centre.
  const MvWindow window = get_mv_window(block);
  zq5_set_mv_search_range(block, centre);
  search_macroblock(mb.cpi, centre, block.error_per_bit);
  set_mv_window(block, window);

  mb.info.luma_mode = PM_NEW_MV;
  mb.info.motion_vectors[0] = block.best_mv;
  zq5_build_inter_predictors_sby(block.block_ctx, 2 * mb.row, 2 * mb.col, BSZ_16X16);
  // The variance that the search returns is ignored; SAD is measured instead, to be comparable
  // with the still and intra errors.
  return {.error = mb.prediction_sad(), .mv = block.best_mv};
}

// `hint` is the vector of the macroblock before.
Prediction best_moving_prediction(const Macroblock& mb, const Yv12Buffer* reference,
                                  MotionVector hint) {
  // The zero vector is the baseline. A search must be strictly better to replace it, so a tie
  // keeps the block still.
  Prediction best = still_prediction(mb, reference);
  if (!reference) return best;

  aim_macroblock_search(mb.cpi.td.block, mb.picture, *reference, mb.row, mb.col);
  const auto search_from = [&](MotionVector centre) {
    const Prediction found = do_16x16_motion_iteration(mb, centre);
    if (found.error < best.error) best = found;
  };
  search_from(hint);
  // With a zero hint, the first search has already started here.
  if (!is_zero_mv(hint)) search_from({});
  return best;
}

// Null unless the golden frame has the coded size.
const Yv12Buffer* usable_golden_frame(const EncoderInstance& cpi) {
  const Yv12Buffer* golden = reference_picture(cpi, RF_GOLDEN);
  // analyse_lookahead sets up a one-to-one scale only, so a golden frame of another size could not
  // be predicted from.
  const bool fits = golden && golden->luma_crop_width == cpi.cm.width &&
                    golden->luma_crop_height == cpi.cm.height;
  return fits ? golden : nullptr;
}

void analyse_picture(EncoderInstance& cpi, const Yv12Buffer& picture, MacroblockStats* stats) {
  const CommonState& cm = cpi.cm;
  const Yv12Buffer* golden = usable_golden_frame(cpi);
  BlockModeInfo info{};
  info.block_size = BSZ_16X16;
  // The predictor's first reference slot is the one that gets aimed, at the golden frame, whatever
  // name stands here. There is no second reference.
  info.ref_frames[0] = RF_LAST;
  info.ref_frames[1] = RF_NONE;
  BlockModeInfo* grid_entry = &info;

  MotionVector row_start_mv{};
  for (int row = 0; row < cm.mb_rows; ++row) {
    MotionVector running_mv = row_start_mv;
    // `stats` runs on from row to row, so an entry lies at row * mb_cols + col, the index that
    // segment_static_macroblocks uses.
    for (int col = 0; col < cm.mb_cols; ++col, ++stats) {
      const Macroblock mb = {cpi, picture, info, row, col};
      position_block(mb, &grid_entry);
      *stats = {};
      stats->ref[RF_INTRA] = best_intra_prediction(mb);
      stats->ref[RF_GOLDEN] = best_moving_prediction(mb, golden, running_mv);
      stats->ref[RF_ALTREF] = still_prediction(mb, cpi.source);

      // Each macroblock hints at its right neighbour, and the first of a row at the first of the
      // next. Without a golden frame the vector stays zero.
      running_mv = stats->ref[RF_GOLDEN].mv;
      if (col == 0) row_start_mv = running_mv;
    }
  }
}

void analyse_lookahead(EncoderInstance& cpi) {
  const CommonState& cm = cpi.cm;
  BlockContext& xd = cpi.td.block.block_ctx;
  // The context will point at locals of this function and of analyse_picture, so it must be
  // restored before returning. Only block_ctx is covered: costs and source views elsewhere in the
  // block keep what the analysis set.
  const BlockContext saved = xd;

  FrameReference unscaled{};
  zq5_setup_scale_factors_for_frame(unscaled.scale, cm.width, cm.height, cm.width, cm.height);
  xd.block_references[0] = &unscaled;
  xd.tile = {0, cm.mi_rows, 0, cm.mi_cols};
  zq5_setup_block_planes(xd, cm.subsampling_x, cm.subsampling_y);
  prepare_macroblock_search(cpi);

  for (int i = 0; i < cpi.mbgraph_frames; ++i) {
    // The peek is dereferenced unchecked, which holds because mbgraph_frames never exceeds the
    // lookahead depth.
    analyse_picture(cpi, zq5_lookahead_peek(*cpi.lookahead, i)->picture, cpi.mbgraph_stats[i]);
  }
  xd = saved;
}

// Whether a plain copy from the alt-ref is good, and the best prediction, in every frame.
bool stays_still(const EncoderInstance& cpi, int frames, int macroblock) {
  constexpr int kMaxStillError = 1000;
  return std::all_of(cpi.mbgraph_stats, cpi.mbgraph_stats + frames, [=](const auto* stats) {
    const auto& ref = stats[macroblock].ref;
    // Ties count as still. Errors of 900 still, 1200 intra and 950 golden pass; a golden error of
    // 880 fails. With no frames to check, all_of is true.
    return ref[RF_ALTREF].error <=
           std::min({kMaxStillError, ref[RF_INTRA].error, ref[RF_GOLDEN].error});
  });
}

void segment_static_macroblocks(EncoderInstance& cpi) {
  CommonState& cm = cpi.cm;
  // Frames from the golden update onwards are analysed but have no say here.
  const int frames = std::clamp(cpi.rc.frames_to_golden_update, 0, cpi.mbgraph_frames);
  int64_t static_units = 0;
  uint8_t* segment = cpi.segmentation_map;
  for (int mi_row = 0; mi_row < cm.mi_rows; ++mi_row) {
    for (int mi_col = 0; mi_col < cm.mi_cols; ++mi_col) {
      // The units of a macroblock share its verdict: with 10 macroblock columns, unit row 5 and
      // column 3 read entry 2 * 10 + 1 = 21.
      const bool still = stays_still(cpi, frames, mi_row / 2 * cm.mb_cols + mi_col / 2);
      *segment++ = still ? kStaticSegment : kMovingSegment;
      static_units += still;
    }
  }
  cpi.static_mb_percent =
      cm.mb_count ? static_cast<int>(100 * static_units / (cm.mi_rows * cm.mi_cols)) : 0;
  zq5_enable_segmentation(cm.seg);
}

}  // namespace

void zq5_update_mbgraph_stats(EncoderInstance& cpi) {
  const int depth = zq5_lookahead_depth(*cpi.lookahead);
  // If the golden update lies at or past the end of the queue, the map, the percentage and the
  // segmentation state are left as they were.
  if (cpi.rc.frames_to_golden_update >= depth) return;

  cpi.mbgraph_frames = std::min(depth, MAX_LAG_BUFFERS);
  analyse_lookahead(cpi);
  // SIMD kernels can leave the MMX state in use, which would upset later x87 floating-point code.
  vek_reset_mmx_state();
  segment_static_macroblocks(cpi);
}

}  // namespace vek
