// The loop filter on several workers. They take interleaved superblock rows, and each row trails
// the one above it by a few superblocks, so the result is that of the single-threaded filter.
#pragma once

#include <pthread.h>

#include "common/loop_filter.h"
#include "runtime/worker.h"

namespace vek {

// Embedded, zeroed, in a codec instance, which releases it with zq5_loop_filter_dealloc. The arrays
// are kept from frame to frame.
struct LoopFilterSync {
  // One entry per superblock row. A row's progress is written by its own worker, under the row's
  // mutex, and read by the worker of the next row, which takes the mutex only to sleep.
  pthread_mutex_t* mutex_;
  pthread_cond_t* cond_;
  int* cur_sb_col;  // The column last reported as filtered; -1 before the first report.
  int sync_step;    // Superblock columns between reports; 0 while nothing is allocated.
  int row_count;

  LoopFilterWorkerData* lfdata;
  int worker_count;    // Entries of `lfdata`.
  int active_workers;  // How many of them share the rows of the current frame.
  int next_row;        // The superblock row that a job taking rows as they come gets next. Atomic.
};

// As zq5_loop_filter_frame, on the first min(worker_count, tile columns) workers, which must be
// idle. The last of those is executed on the calling thread; the others need threads of their own.
// Raises a memory error on `cm.error` when `sync` cannot be allocated.
void zq5_loop_filter_frame_mt(Yv12Buffer& frame, CommonState& cm,
                              const PlaneBlockContext planes[kPlanes], int level, bool luma_only,
                              bool partial_frame, Worker* workers, int worker_count,
                              LoopFilterSync& sync);

// Makes `sync` ready for a frame whose `band` is filtered by up to `jobs` jobs at once: allocates
// it unless it fits, and marks every row of the band unfiltered. False if the allocation failed and
// `cm.error` was not armed.
bool zq5_loop_filter_sync_frame(LoopFilterSync& sync, CommonState& cm, int jobs,
                                const LoopFilterBand& band);

// Filters the superblock row at `mi_row` with `job`, keeping behind the row above as it goes and
// reporting its own progress to the row below. Any thread may take any row, provided that the row
// above has been taken by then, or is finished, and will be seen through.
void zq5_loop_filter_sync_row(LoopFilterSync& sync, LoopFilterWorkerData& job, int mi_row);

// One superblock of such a row, superblock column `sb_col`; the row's columns go in order.
void zq5_loop_filter_sync_superblock(LoopFilterSync& sync, LoopFilterWorkerData& job, int mi_row,
                                     int sb_col);

// Reports the superblock row at `mi_row` as finished without filtering it, so that nobody waits
// for it: for a frame that is given up.
void zq5_loop_filter_skip_row(LoopFilterSync& sync, const CommonState& cm, int mi_row);

// The WorkerHook of the above, taking the LoopFilterSync and one of its jobs. Returns 1.
int loop_filter_row_worker(void* sync, void* job);

// Fills an empty `sync` for `rows` superblock rows of a frame `width` pixels wide. A failure is
// raised on `cm.error` and leaves `sync_step` 0.
void zq5_loop_filter_alloc(LoopFilterSync& sync, CommonState& cm, int rows, int width,
                           int worker_count);

// Frees whatever `sync` holds and zeroes it. Null is ignored.
void zq5_loop_filter_dealloc(LoopFilterSync* sync);

}  // namespace vek
