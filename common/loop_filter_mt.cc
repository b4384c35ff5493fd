/*
 * Spreads the deblocking of a frame over several workers, which take superblock rows in turn. Each
 * row has a mutex, a condition variable and a progress column in LoopFilterSync. Before filtering,
 * a worker waits until the row above is far enough ahead, and afterwards it reports its own
 * progress to the row below. The frame function derives the levels, prepares the sync object and
 * resets the progress before it launches any job, then waits for all of them. The sync object is
 * kept between frames and rebuilt when it no longer fits.
 */
#include "common/loop_filter_mt.h"

#include <algorithm>

#include "codec_api/vek_mem.h"

namespace vek {

namespace {

// The locks are held for a few instructions, so trying again is cheaper than going to sleep.
constexpr int kMaxLockTries = 4000;

// Returns with the mutex held in either case; after the last failed try it falls back to a
// blocking lock.
void lock(pthread_mutex_t& mutex) {
  for (int i = 0; i < kMaxLockTries; ++i) {
    if (pthread_mutex_trylock(&mutex) == 0) return;
  }
  pthread_mutex_lock(&mutex);
}

// Wider frames report less often, to keep the lock traffic down. Always a power of two.
int sync_step_for_width(int width) {
  // A width of 640 already gives 2, 1280 still does, and 4096 still gives 4. is_sync_column uses
  // the step as a bit mask, which works only for powers of two.
  if (width < 640) return 1;
  if (width <= 1280) return 2;
  return width <= 4096 ? 4 : 8;
}

bool is_sync_column(const LoopFilterSync& sync, int col) {
  return (col & (sync.sync_step - 1)) == 0;
}

// The progress of a finished row: enough to satisfy every wait of the row below.
int row_finished(const LoopFilterSync& sync, int sb_cols) { return sb_cols + sync.sync_step; }

// One wait covers all the columns up to the next sync column.
void wait_for_row_above(LoopFilterSync& sync, int row, int col) {
  // Row 0 has nothing above it.
  if (row == 0 || !is_sync_column(sync, col)) return;
  const int above = row - 1;
  lock(sync.mutex_[above]);
  // The row above must have finished column col + sync_step. With a step of 4, column 8 waits for
  // 12, which also covers columns 9 to 11: the last of them needs 12 as its above-right neighbour.
  // The loop tests again after each wakeup, since a condition wait may return early.
  while (col > sync.cur_sb_col[above] - sync.sync_step) {
    pthread_cond_wait(&sync.cond_[above], &sync.mutex_[above]);
  }
  pthread_mutex_unlock(&sync.mutex_[above]);
}

void report_progress(LoopFilterSync& sync, int row, int col, int sb_cols) {
  const bool is_last = col == sb_cols - 1;
  // The last column is reported even if it is off the step, or the row below could wait forever.
  if (!is_last && !is_sync_column(sync, col)) return;
  lock(sync.mutex_[row]);
  // With 30 columns and a step of 2, the last report is 32 rather than 29, since column 28 of the
  // row below waits for 30.
  sync.cur_sb_col[row] = is_last ? row_finished(sync, sb_cols) : col;
  // Waking one thread is enough, as a single worker handles the row below.
  pthread_cond_signal(&sync.cond_[row]);
  pthread_mutex_unlock(&sync.mutex_[row]);
}

// Nobody filters the rows above the band, so they count as finished.
void reset_progress(LoopFilterSync& sync, const CommonState& cm, const LoopFilterBand& band) {
  // Progress starts at -1 because 0 would mean that the first column is done.
  std::fill_n(sync.cur_sb_col, sync.row_count, -1);
  // For a band that starts at mode-info row 64, rows 0 to 7 are marked; without that, row 8 would
  // wait for a report that nobody makes.
  std::fill_n(sync.cur_sb_col, band.start / kSuperblockMi,
              row_finished(sync, mi_to_superblocks(cm.mi_cols)));
}

// Returns false only if the error record is not armed.
template <typename T>
bool allocate_array(CommonState& cm, T*& array, int count, const char* name) {
  array = static_cast<T*>(vek_calloc(count, sizeof(T)));
  if (!array) {
    vek_internal_error(cm.error, VEK_CODEC_NO_MEMORY, "Failed to allocate lf_sync->%s", name);
  }
  return array != nullptr;
}

}  // namespace

// Expects an empty sync object. The row count is stored first so that zq5_loop_filter_dealloc can
// destroy what exists after a failure midway. The step is set last and doubles as the sign of
// success: it stays 0 if any array is missing.
void zq5_loop_filter_alloc(LoopFilterSync& sync, CommonState& cm, int rows, int width,
                           int worker_count) {
  sync.row_count = rows;
  if (!allocate_array(cm, sync.mutex_, rows, "mutex_")) return;
  for (int row = 0; row < rows; ++row) pthread_mutex_init(&sync.mutex_[row], nullptr);
  if (!allocate_array(cm, sync.cond_, rows, "cond_")) return;
  for (int row = 0; row < rows; ++row) pthread_cond_init(&sync.cond_[row], nullptr);
  if (!allocate_array(cm, sync.lfdata, worker_count, "lfdata")) return;
  sync.worker_count = worker_count;
  if (!allocate_array(cm, sync.cur_sb_col, rows, "cur_sb_col")) return;
  sync.sync_step = sync_step_for_width(width);
}

// Accepts null and a partly allocated object, hence the test of each array before its elements are
// destroyed. No worker may still be using the locks. The final reset clears the step, so the next
// frame allocates anew.
void zq5_loop_filter_dealloc(LoopFilterSync* sync) {
  if (!sync) return;
  for (int row = 0; row < sync->row_count; ++row) {
    if (sync->mutex_) pthread_mutex_destroy(&sync->mutex_[row]);
    if (sync->cond_) pthread_cond_destroy(&sync->cond_[row]);
  }
  vek_free(sync->mutex_);
  vek_free(sync->cond_);
  vek_free(sync->lfdata);
  vek_free(sync->cur_sb_col);
  *sync = {};
}

bool zq5_loop_filter_sync_frame(LoopFilterSync& sync, CommonState& cm, int jobs,
                                const LoopFilterBand& band) {
  const int sb_rows = mi_to_superblocks(cm.mi_rows);
  // Fewer jobs than before reuse the arrays; more jobs or another number of superblock rows
  // replace them.
  if (sync.sync_step == 0 || sb_rows != sync.row_count || jobs > sync.worker_count) {
    zq5_loop_filter_dealloc(&sync);
    zq5_loop_filter_alloc(sync, cm, sb_rows, cm.width, jobs);
    if (sync.sync_step == 0) return false;
  }
  sync.active_workers = jobs;
  sync.next_row = band.start / kSuperblockMi;
  // Needed on reused arrays too, as they still hold the finished progress of the previous frame.
  reset_progress(sync, cm, band);
  return true;
}

void zq5_loop_filter_sync_superblock(LoopFilterSync& sync, LoopFilterWorkerData& job, int mi_row,
                                     int sb_col) {
  const int sb_cols = mi_to_superblocks(job.common->mi_cols);
  const int row = mi_row / kSuperblockMi;
  // Filtering must stay between the wait and the report: an early report would let the row below
  // read pixels that are still changing.
  wait_for_row_above(sync, row, sb_col);
  loop_filter_superblock(*job.frame, *job.common, job.planes, mi_row, sb_col * kSuperblockMi,
                         job.luma_only);
  report_progress(sync, row, sb_col, sb_cols);
}

void zq5_loop_filter_sync_row(LoopFilterSync& sync, LoopFilterWorkerData& job, int mi_row) {
  const int sb_cols = mi_to_superblocks(job.common->mi_cols);
  for (int col = 0; col < sb_cols; ++col) zq5_loop_filter_sync_superblock(sync, job, mi_row, col);
}

void zq5_loop_filter_skip_row(LoopFilterSync& sync, const CommonState& cm, int mi_row) {
  const int sb_cols = mi_to_superblocks(cm.mi_cols);
  // Reporting the last column marks the whole row as finished, so the row below does not wait for
  // one that is left unfiltered.
  report_progress(sync, mi_row / kSuperblockMi, sb_cols - 1, sb_cols);
}

int loop_filter_row_worker(void* sync, void* job) {
  auto& rows = *static_cast<LoopFilterSync*>(sync);
  auto& data = *static_cast<LoopFilterWorkerData*>(job);
  // With 3 workers the step is 24 mode-info rows, so the worker that starts at 8 goes on to 32 and
  // 56. No row is taken twice, and a row waits only for the one above it, so the workers cannot
  // block each other in a circle.
  const int mi_row_step = rows.active_workers * kSuperblockMi;
  for (int mi_row = data.first_row; mi_row < data.end_row; mi_row += mi_row_step) {
    zq5_loop_filter_sync_row(rows, data, mi_row);
  }
  return 1;
}

void zq5_loop_filter_frame_mt(Yv12Buffer& frame, CommonState& cm,
                              const PlaneBlockContext planes[kPlanes], int level, bool luma_only,
                              bool partial_frame, Worker* workers, int worker_count,
                              LoopFilterSync& sync) {
  if (level == 0) return;
  zq5_loop_filter_frame_init(cm, level);

  // There are never more jobs than tile columns, however many workers are offered.
  const int active = std::min(worker_count, cm.tile_cols);
  const LoopFilterBand band = loop_filter_band(cm, partial_frame);
  if (!zq5_loop_filter_sync_frame(sync, cm, active, band)) return;

  const WorkerInterface& ops = *vek_get_worker_interface();
  for (int i = 0; i < active; ++i) {
    LoopFilterWorkerData& job = sync.lfdata[i];
    zq5_loop_filter_data_reset(job, frame, cm, planes);
    // Jobs start one superblock row apart. If the band has fewer rows than there are jobs, the
    // surplus ones start at or past its end and do nothing.
    job.first_row = band.start + i * kSuperblockMi;
    job.end_row = band.stop;
    job.luma_only = luma_only;
    workers[i].hook = loop_filter_row_worker;
    workers[i].data1 = &sync;
    workers[i].data2 = &job;
    (i == active - 1 ? ops.execute : ops.launch)(&workers[i]);
  }
  // The jobs point into sync, cm and frame, so all of them must finish before the caller gets
  // these back.
  for (int i = 0; i < active; ++i) ops.sync(&workers[i]);
}

}  // namespace vek
