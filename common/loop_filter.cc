/*
 * Deblocks a frame in place, one superblock after another. Thresholds per level and levels per
 * segment, reference and mode class are kept in cm.lf_info; they must be ready before any rows are
 * filtered, and the filtering itself only reads them. For each superblock the code aims the plane
 * views at it, builds one edge mask from its blocks, and then filters luma and, unless told
 * otherwise, both chroma planes. The worker hook runs the same row loop on a job's own copy of the
 * planes.
 */
#include "common/loop_filter.h"

#include <algorithm>
#include <cstring>

#include "common/inter_pred.h"
#include "common/loop_filter_mask.h"
#include "common/loop_filter_plane.h"
#include "runtime/prefetch.h"

namespace vek {

namespace {

// Taking the array by reference keeps its size in the type, so sizeof yields 16 and not the size
// of a pointer.
void fill_threshold(uint8_t (&lanes)[16], int value) { std::memset(lanes, value, sizeof(lanes)); }

// A higher sharpness lowers the limits, so that more detail is left alone.
void update_limits(CommonState& cm) {
  const int sharpness = cm.lf.sharpness;
  // The shift is 0 for sharpness 0, 1 for 1 to 4 and 2 above that. At level 32, sharpness 0 gives
  // a limit of 32 and a block limit of 2 * 34 + 32 = 100; sharpness 5 gives min(8, 4) = 4 and 72.
  // The limit never falls below 1, even at level 0.
  const int shift = (sharpness > 0) + (sharpness > 4);
  const int max_limit = sharpness > 0 ? 9 - sharpness : kMaxFilterLevel;
  for (int level = 0; level <= kMaxFilterLevel; ++level) {
    const int limit = std::max(std::min(level >> shift, max_limit), 1);
    fill_threshold(cm.lf_info.thresholds[level].limit, limit);
    fill_threshold(cm.lf_info.thresholds[level].block_limit, 2 * (level + 2) + limit);
  }
  // Lets zq5_loop_filter_frame_init skip this work while the sharpness stays the same.
  cm.lf.applied_sharpness = sharpness;
}

// Clamping comes before the narrowing, as a negative sum would otherwise wrap to a high level.
uint8_t clamp_level(int level) {
  return static_cast<uint8_t>(std::clamp(level, 0, kMaxFilterLevel));
}

// The segment's value either replaces the frame level or is added to it. With a frame level of 20,
// a delta of -30 gives -10, which is clamped to 0.
int segment_level(const SegmentationParams& seg, int segment, int frame_level) {
  if (!segfeature_active(seg, segment, SEGF_ALT_LF)) return frame_level;
  return clamp_level(get_segdata(seg, segment, SEGF_ALT_LF) +
                     (seg.absolute_delta ? 0 : frame_level));
}

// Intra blocks take no mode delta, so both of their mode classes end up with the same level.
int level_delta(const LoopFilterParams& lf, int ref, int mode_class) {
  if (!lf.deltas_enabled) return 0;
  return lf.ref_delta[ref] + (ref == RF_INTRA ? 0 : lf.mode_delta[mode_class]);
}

// How the chroma planes get their edges: from the chroma masks, the luma masks or the blocks.
enum LoopFilterPath : uint8_t { LFP_420, LFP_444, LFP_GENERAL };

// Both chroma planes halved is 4:2:0, neither is 4:4:4. Formats halved in one direction only, such
// as 4:2:2, fit neither set of masks.
LoopFilterPath path_of(const PlaneBlockContext& plane) {
  if (plane.sub_x != plane.sub_y) return LFP_GENERAL;
  return plane.sub_x ? LFP_420 : LFP_444;
}

// Inlined, or the compiler would drop the call as one without effect.
[[gnu::always_inline]] inline void prefetch_next_superblock(const PlaneBlockContext& plane) {
  // The buffer points at the current superblock, so the last column of the next one is two widths
  // on, less one: 127 in luma, 63 in chroma that is halved across.
  constexpr int kSide = kSuperblockMi * kMiSize;
  const int last_column = (2 * kSide >> plane.sub_x) - 1;
  prefetch_column(plane.recon.buf, last_column, plane.recon.stride, kSide >> plane.sub_y);
}

}  // namespace

void zq5_loop_filter_init(CommonState& cm) {
  update_limits(cm);
  for (int level = 0; level <= kMaxFilterLevel; ++level) {
    // This threshold depends on the level alone (40 gives 2), so a change of sharpness need not
    // touch it.
    fill_threshold(cm.lf_info.thresholds[level].hev_threshold, level >> 4);
  }
}

void zq5_loop_filter_frame_init(CommonState& cm, int level) {
  if (cm.lf.sharpness != cm.lf.applied_sharpness) update_limits(cm);
  const int delta_scale = 1 << (level >> 5);  // The deltas count double from level 32 on.
  for (int segment = 0; segment < kMaxSegments; ++segment) {
    const int base = segment_level(cm.seg, segment, level);
    for (int ref = RF_INTRA; ref < kRefFrames; ++ref) {
      for (int mode_class = 0; mode_class < kFilterModeClasses; ++mode_class) {
        // The scale follows the frame's level, not the segment's. At level 40 without a segment
        // override, a reference delta of -2 and a mode delta of 1 make -1, doubled to -2, for a
        // level of 38.
        cm.lf_info.levels[segment][ref][mode_class] =
            clamp_level(base + level_delta(cm.lf, ref, mode_class) * delta_scale);
      }
    }
  }
}

void loop_filter_superblock(Yv12Buffer& frame, const CommonState& cm,
                            PlaneBlockContext planes[kPlanes], int mi_row, int mi_col,
                            bool luma_only) {
  const BlockModeInfo* const* grid = cm.mi_grid_visible + mi_row * cm.mi_stride + mi_col;
  // Must come before the prefetch, which reads the buffer position set here.
  zq5_setup_dst_planes(planes, frame, mi_row, mi_col);
  prefetch_next_superblock(planes[0]);
  LoopFilterMask mask;
  zq5_setup_mask(cm, mi_row, mi_col, grid, cm.mi_stride, mask);

  // Vertical edges go first in each plane, and the horizontal pass works on their output. Swapping
  // the two would change the resulting pixels.
  zq5_filter_block_plane_ss00_ver(cm, planes[0], mi_row, mask);
  zq5_filter_block_plane_ss00_hor(cm, planes[0], mi_row, mask);
  if (luma_only) return;

  // The second plane decides for both chroma planes, so they must share their subsampling.
  const LoopFilterPath path = path_of(planes[1]);
  for (int plane = 1; plane < kPlanes; ++plane) {
    prefetch_next_superblock(planes[plane]);
    switch (path) {
      case LFP_420:
        zq5_filter_block_plane_ss11_ver(cm, planes[plane], mi_row, mask);
        zq5_filter_block_plane_ss11_hor(cm, planes[plane], mi_row, mask);
        break;
      case LFP_444:
        zq5_filter_block_plane_ss00_ver(cm, planes[plane], mi_row, mask);
        zq5_filter_block_plane_ss00_hor(cm, planes[plane], mi_row, mask);
        break;
      case LFP_GENERAL:
        zq5_filter_block_plane_non420_ver(cm, planes[plane], grid, mi_row, mi_col);
        zq5_filter_block_plane_non420_hor(cm, planes[plane], grid, mi_row, mi_col);
        break;
    }
  }
}

void zq5_loop_filter_rows(Yv12Buffer& frame, const CommonState& cm,
                          PlaneBlockContext planes[kPlanes], int start, int stop, bool luma_only) {
  // Raster order meets the needs of loop_filter_superblock. A superblock row that starts before
  // stop is filtered whole, even if stop falls inside it.
  for (int mi_row = start; mi_row < stop; mi_row += kSuperblockMi) {
    for (int mi_col = 0; mi_col < cm.mi_cols; mi_col += kSuperblockMi) {
      loop_filter_superblock(frame, cm, planes, mi_row, mi_col, luma_only);
    }
  }
}

LoopFilterBand loop_filter_band(const CommonState& cm, bool partial_frame) {
  if (!partial_frame || cm.mi_rows <= kSuperblockMi) return {0, cm.mi_rows};
  // Rounding down puts the start on a superblock row. With 135 mode-info rows, 67 becomes 64, and
  // the band is [64, 80). The length is at least one superblock row.
  const int start = (cm.mi_rows / 2) & ~kSuperblockMiMask;
  return {start, start + std::max(cm.mi_rows / 8, kSuperblockMi)};
}

void zq5_loop_filter_frame(Yv12Buffer& frame, CommonState& cm, PlaneBlockContext planes[kPlanes],
                           int level, bool luma_only, bool partial_frame) {
  if (level == 0) return;
  zq5_loop_filter_frame_init(cm, level);
  const LoopFilterBand band = loop_filter_band(cm, partial_frame);
  zq5_loop_filter_rows(frame, cm, planes, band.start, band.stop, luma_only);
}

void zq5_loop_filter_data_reset(LoopFilterWorkerData& job, Yv12Buffer& frame, const CommonState& cm,
                                const PlaneBlockContext planes[kPlanes]) {
  // The planes are copied by value because filtering moves their views, which jobs on different
  // threads must not share.
  job = {&frame, &cm, {planes[0], planes[1], planes[2]}, 0, 0, false};
}

int zq5_loop_filter_worker(void* job, void*) {
  auto& data = *static_cast<LoopFilterWorkerData*>(job);
  zq5_loop_filter_rows(*data.frame, *data.common, data.planes, data.first_row, data.end_row,
                       data.luma_only);
  return 1;
}

}  // namespace vek
