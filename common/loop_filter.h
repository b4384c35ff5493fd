// The in-loop deblocking filter of a frame, or of a range of its superblock rows, on one thread.
//
// `planes` gives the subsampling of the three planes. Their `recon` views are moved by the calls.
#pragma once

#include "common/block_context.h"
#include "common/common_state.h"
#include "runtime/yv12_buffer.h"

namespace vek {

// Computes the thresholds of every level. Called once, when an instance is created.
void zq5_loop_filter_init(CommonState& cm);

// Derives the level of every block class from the frame's `level`, and the thresholds anew if the
// sharpness has changed. Must precede zq5_loop_filter_rows and the worker hook on every frame.
void zq5_loop_filter_frame_init(CommonState& cm, int level);

// Filters the frame at `level`; 0 does nothing. `partial_frame` restricts it to loop_filter_band.
void zq5_loop_filter_frame(Yv12Buffer& frame, CommonState& cm, PlaneBlockContext planes[kPlanes],
                           int level, bool luma_only, bool partial_frame);

// Filters the superblock rows that start in mode-info rows [start, stop). `start` is a multiple of
// 8. Up to 7 pixel rows above it change as well.
void zq5_loop_filter_rows(Yv12Buffer& frame, const CommonState& cm,
                          PlaneBlockContext planes[kPlanes], int start, int stop, bool luma_only);

// Filters one superblock. Those to its left, above and above to its right must be done.
void loop_filter_superblock(Yv12Buffer& frame, const CommonState& cm,
                            PlaneBlockContext planes[kPlanes], int mi_row, int mi_col,
                            bool luma_only);

// Mode-info rows [start, stop).
struct LoopFilterBand {
  int start;
  int stop;
};

// The whole frame or, as a cheap sample of it, an eighth of its rows from the middle on.
LoopFilterBand loop_filter_band(const CommonState& cm, bool partial_frame);

// The job of one loop-filter worker.
struct LoopFilterWorkerData {
  Yv12Buffer* frame;
  const CommonState* common;
  PlaneBlockContext planes[kPlanes];  // The job's own copies.
  int first_row;                      // In mode-info units; a multiple of 8.
  int end_row;                        // Exclusive.
  bool luma_only;
};

// Prepares a job for all planes and, as yet, no rows.
void zq5_loop_filter_data_reset(LoopFilterWorkerData& job, Yv12Buffer& frame, const CommonState& cm,
                                const PlaneBlockContext planes[kPlanes]);

// A WorkerHook that runs zq5_loop_filter_rows on a LoopFilterWorkerData. Returns 1.
int zq5_loop_filter_worker(void* job, void* unused);

}  // namespace vek
