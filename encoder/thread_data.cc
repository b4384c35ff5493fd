/*
 * Spreads a frame's tiles over a set of workers that is kept from frame to frame and rebuilt only
 * when the number changes. Each worker but the last has its own thread and EncoderThreadData; the
 * last runs on the calling thread with the instance's data. For each frame the private data is
 * prepared, the workers run, and only then are their counts added to the shared ones.
 */
#include "encoder/thread_data.h"

#include <algorithm>

#include "codec_api/vek_mem.h"
#include "encoder/allocation.h"
#include "encoder/encoder_instance.h"
#include "encoder/search/encode_frame.h"

namespace vek {

namespace {

// The result is not looked at: coding a tile cannot fail.
int enc_worker_hook(void* worker_data, void* /*unused*/) {
  // Worker i takes every worker_count-th tile from i on: with 6 tiles and 4 workers, worker 1
  // codes tiles 1 and 5.
  const auto& data = *static_cast<EncoderWorkerData*>(worker_data);
  EncoderInstance& cpi = *data.cpi;
  const int cols = cpi.cm.tile_cols;
  for (int tile = data.first_tile; tile < cols * cpi.cm.tile_rows; tile += cpi.worker_count) {
    zq5_encode_tile(cpi, *data.td, tile / cols, tile % cols);
  }
  return 0;
}

void start_worker_thread(CommonState& cm, Worker& worker, EncoderWorkerData& data) {
  allocate_zeroed(cm.error, data.td, 1, "thread_data->td");
  zq5_setup_pc_tree(cm, *data.td);
  allocate_zeroed(cm.error, data.td->counts, 1, "thread_data->td->counts");
  if (!vek_get_worker_interface()->reset(&worker)) {
    vek_internal_error(cm.error, VEK_CODEC_ERROR, "Tile encoder thread creation failed");
  }
}

// The last worker has no thread: it is the calling one, with the instance's own thread data.
void create_workers(EncoderInstance& cpi, int count) {
  const WorkerInterface& ops = *vek_get_worker_interface();
  free_tile_workers(cpi);
  allocate_zeroed(cpi.cm.error, cpi.workers, count, "cpi->workers");
  allocate_zeroed(cpi.cm.error, cpi.tile_thr_data, count, "cpi->tile_thr_data");
  for (int i = 0; i < count; ++i) {
    Worker& worker = cpi.workers[i];
    EncoderWorkerData& data = cpi.tile_thr_data[i];
    ops.init(&worker);
    // Counted before its data and thread are made, so that free_tile_workers also covers a worker
    // whose start raised an error.
    ++cpi.created_workers;
    data = {.cpi = &cpi, .td = nullptr, .first_tile = i};
    if (i < count - 1) {
      start_worker_thread(cpi.cm, worker, data);
    } else {
      data.td = &cpi.td;
    }
    ops.sync(&worker);
  }
  // Set last: after an error it is still 0 from free_tile_workers, and the next zq5_make_workers
  // starts afresh.
  cpi.worker_count = count;
}

// Gives a thread the frame's settings, and empty counts.
void prepare_thread_data(EncoderInstance& cpi, EncoderThreadData& td) {
  // The variance tree is built when first needed and then kept with the thread data.
  if (cpi.sf.partition_search == PST_VARIANCE_BASED && !td.var_tree) zq5_setup_var_tree(cpi.cm, td);
  td.block = cpi.td.block;
  td.rd_counts = {};
  *td.counts = {};
}

template <typename T>
void accumulate(T& sum, const T& part) {
  sum += part;
}

// Peels off one array dimension per call until the scalar overload does the adding.
template <typename T, size_t N>
void accumulate(T (&sum)[N], const T (&part)[N]) {
  for (size_t i = 0; i < N; ++i) accumulate(sum[i], part[i]);
}

void merge_counts(EncoderInstance& cpi, const EncoderThreadData& td) {
  zq5_accumulate_frame_counts(cpi.cm.counts, *td.counts);
  accumulate(cpi.td.rd_counts.coef_counts, td.rd_counts.coef_counts);
  accumulate(cpi.td.rd_counts.reference_mode_rd_diff, td.rd_counts.reference_mode_rd_diff);
}

// Accepts null, which is what a worker has if allocating its data failed.
void free_thread_data(EncoderThreadData* td) {
  if (!td) return;
  vek_free(td->counts);
  zq5_free_pc_tree(*td);
  zq5_free_var_tree(*td);
  vek_free(td);
}

}  // namespace

void zq5_encode_tiles_mt(EncoderInstance& cpi) {
  const int count = std::min(cpi.config.max_threads, cpi.cm.tile_cols);
  const int threads = count - 1;
  zq5_init_tile_data(cpi);
  zq5_make_workers(cpi, count);
  // Leaves out the last worker, here and in the merge: it counts straight into the instance's
  // data, so merging would count its tiles twice.
  for (int i = 0; i < threads; ++i) prepare_thread_data(cpi, *cpi.tile_thr_data[i].td);

  void* jobs[kMaxTileCols] = {};
  for (int i = 0; i < count; ++i) jobs[i] = &cpi.tile_thr_data[i];
  zq5_run_workers(cpi, enc_worker_hook, jobs);
  for (int i = 0; i < threads; ++i) merge_counts(cpi, *cpi.tile_thr_data[i].td);
}

void zq5_make_workers(EncoderInstance& cpi, int count) {
  if (cpi.worker_count != count) create_workers(cpi, count);
}

void zq5_run_workers(EncoderInstance& cpi, WorkerHook hook, void* const jobs[]) {
  const WorkerInterface& ops = *vek_get_worker_interface();
  const int count = cpi.worker_count;
  // The last worker executes here after the others are launched, so the calling thread works
  // alongside them.
  for (int i = 0; i < count; ++i) {
    Worker& worker = cpi.workers[i];
    worker.hook = hook;
    worker.data1 = jobs[i];
    worker.data2 = nullptr;
    (i < count - 1 ? ops.launch : ops.execute)(&worker);
  }
  for (int i = 0; i < count; ++i) ops.sync(&cpi.workers[i]);
}

void free_tile_workers(EncoderInstance& cpi) {
  for (int i = 0; i < cpi.created_workers; ++i) {
    // The thread ends before the data it works on is freed.
    vek_get_worker_interface()->end(&cpi.workers[i]);
    if (cpi.tile_thr_data[i].td != &cpi.td) free_thread_data(cpi.tile_thr_data[i].td);
  }
  release(cpi.tile_thr_data);
  release(cpi.workers);
  cpi.created_workers = 0;
  cpi.worker_count = 0;
  zq5_loop_filter_dealloc(&cpi.loop_filter_sync);
}

}  // namespace vek
