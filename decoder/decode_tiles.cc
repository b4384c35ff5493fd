#include "decoder/decode_tiles.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstring>
#include <span>

#include "common/loop_filter.h"
#include "common/loop_filter_mt.h"
#include "decoder/decode_block.h"
#include "decoder/decrypt.h"
#include "decoder/frame_worker.h"
#include "runtime/prefetch.h"
#include "runtime/typed_memory.h"

namespace vek {

namespace {

const WorkerInterface& workers() { return *vek_get_worker_interface(); }

void raise_no_memory(CommonState& cm, const char* member) {
  vek_internal_error(cm.error, VEK_CODEC_NO_MEMORY, "Failed to allocate pbi->%s", member);
}

void raise_bad_tile_length(CommonState& cm) {
  vek_internal_error(cm.error, VEK_CODEC_FRAME_CORRUPTED,
                     "Truncated packet or corrupt tile length");
}

// ---- One tile ----

// Reads the size field at `data` and steps over it.
size_t read_tile_size(DecoderInstance& pbi, const uint8_t*& data, const uint8_t* data_end) {
  if (data_end - data < pbi.tile_size_bytes) raise_bad_tile_length(pbi.cm);
  const size_t size = clear_number(pbi.decrypt_fn, pbi.decrypt_user, data, pbi.tile_size_bytes);
  data += pbi.tile_size_bytes;
  if (size > static_cast<size_t>(data_end - data)) {
    vek_internal_error(pbi.cm.error, VEK_CODEC_FRAME_CORRUPTED,
                       "Truncated packet or corrupt tile size");
  }
  return size;
}

void get_tile_buffers(DecoderInstance& pbi, const uint8_t* data, const uint8_t* data_end) {
  const CommonState& cm = pbi.cm;
  for (int row = 0; row < cm.tile_rows; ++row) {
    for (int col = 0; col < cm.tile_cols; ++col) {
      const bool is_last = row == cm.tile_rows - 1 && col == cm.tile_cols - 1;
      const size_t size = is_last ? data_end - data : read_tile_size(pbi, data, data_end);
      pbi.tile_buffers[row][col] = {data, size, col};
      data += size;
    }
  }
}

// `counts` is used if the frame adapts.
void start_tile(DecoderInstance& pbi, TileData& tile, int tile_row, const TileBuffer& buffer,
                SymbolCounts& counts) {
  CommonState& cm = pbi.cm;
  if (buffer.size == 0) raise_bad_tile_length(cm);
  if (vek_merth_reader_init(tile.bit_reader, buffer.data, buffer.size)) {
    vek_internal_error(cm.error, VEK_CODEC_NO_MEMORY, "Failed to allocate bool decoder %d", 1);
  }

  BlockContext& xd = tile.tile_xd;
  xd = pbi.block_template;
  xd.counts = cm.context_refresh == kRefreshBackward ? &counts : nullptr;
  zq5_tile_init(xd.tile, cm, tile_row, buffer.tile_col);
  for (PlaneBlockContext& plane : xd.planes) plane.dqcoeff = tile.dqcoeff;
  std::memset(tile.dqcoeff, 0, sizeof(tile.dqcoeff));
}

// The motion records of `frame` under the superblock at (mi_row, mi_col).
[[gnu::always_inline]] inline void prefetch_motion(const CommonState& cm,
                                                   const RefCountedFrame& frame, int mi_row,
                                                   int mi_col) {
  constexpr ptrdiff_t kRecord = sizeof(FrameMvRef);
  const ptrdiff_t stride = cm.mi_cols * kRecord;
  for (int x = 0; x < kSuperblockMi * kRecord; x += kCacheLine) {
    prefetch_column(frame.mvs, mi_row * stride + mi_col * kRecord + x, stride, kSuperblockMi);
  }
}

// False as soon as a superblock row turns out to be corrupted. `row_done` is called with the number
// of superblock rows of the tile that are finished.
template <typename RowDone>
bool decode_tile(DecoderInstance& pbi, TileData& tile, RowDone row_done) {
  const CommonState& cm = pbi.cm;
  BlockContext& xd = tile.tile_xd;
  const TileGeometry bounds = xd.tile;
  zq5_clear_above_contexts(pbi.cm, bounds);
  for (int mi_row = bounds.mi_row_start; mi_row < bounds.mi_row_end; mi_row += kSuperblockMi) {
    zq5_clear_left_contexts(xd);
    for (int mi_col = bounds.mi_col_start; mi_col < bounds.mi_col_end; mi_col += kSuperblockMi) {
      if (const int next = mi_col + kSuperblockMi; next < bounds.mi_col_end) {
        prefetch_motion(cm, *cm.cur_frame, mi_row, next);
        // The previous frame's records have this frame's layout only if they are used.
        if (cm.use_prev_frame_mvs && cm.prev_frame) {
          prefetch_motion(cm, *cm.prev_frame, mi_row, next);
        }
      }
      decode_partition(pbi, xd, mi_row, mi_col, tile.bit_reader, kSuperblockSize);
    }
    if (xd.corrupted || vek_reader_has_error(tile.bit_reader)) return false;
    row_done((mi_row - bounds.mi_row_start) / kSuperblockMi + 1);
  }
  return true;
}

bool decode_tile(DecoderInstance& pbi, TileData& tile) {
  return decode_tile(pbi, tile, [](int) {});
}

// ---- Tiles one after the other ----

LoopFilterWorkerData& loop_filter_job(DecoderInstance& pbi) {
  return *static_cast<LoopFilterWorkerData*>(pbi.lf_worker.data1);
}

void start_loop_filter(DecoderInstance& pbi) {
  CommonState& cm = pbi.cm;
  Worker& worker = pbi.lf_worker;
  if (!worker.data1) {
    worker.data1 = allocate_zeroed<LoopFilterWorkerData>();
    if (!worker.data1) raise_no_memory(cm, "lf_worker.data1");
    worker.hook = zq5_loop_filter_worker;
    if (pbi.thread_limit > 1 && !workers().reset(&worker)) {
      release(worker.data1);  // The next frame tries again.
      vek_internal_error(cm.error, VEK_CODEC_ERROR, "Loop filter thread creation failed");
    }
  }
  zq5_loop_filter_data_reset(loop_filter_job(pbi), new_frame_buffer(cm), cm,
                             pbi.block_template.planes);
}

// Filters from where the last call stopped up to mode-info row `stop`.
void filter_rows(DecoderInstance& pbi, int stop, bool in_background) {
  workers().sync(&pbi.lf_worker);
  LoopFilterWorkerData& job = loop_filter_job(pbi);
  job.first_row = job.end_row;
  job.end_row = stop;
  (in_background ? workers().launch : workers().execute)(&pbi.lf_worker);
}

void start_all_tiles(DecoderInstance& pbi) {
  CommonState& cm = pbi.cm;
  const int count = cm.tile_rows * cm.tile_cols;
  if (!pbi.tile_data || count != pbi.tile_data_count) {
    vek_free(pbi.tile_data);
    pbi.tile_data = allocate_zeroed<TileData>(count);
    pbi.tile_data_count = count;
    if (!pbi.tile_data) raise_no_memory(cm, "tile_data");
  }
  for (int row = 0; row < cm.tile_rows; ++row) {
    for (int col = 0; col < cm.tile_cols; ++col) {
      start_tile(pbi, pbi.tile_data[row * cm.tile_cols + col], row, pbi.tile_buffers[row][col],
                 cm.counts);
    }
  }
}

// Sets off what can overlap the tile rows below one that is done.
void follow_tile_row(DecoderInstance& pbi, int tile_row) {
  CommonState& cm = pbi.cm;
  TileGeometry bounds;
  zq5_tile_set_row(bounds, cm, tile_row);
  if (cm.frame_parallel_decode) {
    zq5_frameworker_broadcast(*cm.cur_frame, bounds.mi_row_end * kMiSize);
  }
  // The filter stays one superblock row clear of the rows being decoded.
  const int stop = bounds.mi_row_end - kSuperblockMi;
  if (loop_filter_applies(cm) && stop > 0 && bounds.mi_row_end < cm.mi_rows) {
    filter_rows(pbi, stop, /*in_background=*/pbi.thread_limit > 1);
  }
}

void decode_tiles_serially(DecoderInstance& pbi) {
  CommonState& cm = pbi.cm;
  if (loop_filter_applies(cm)) start_loop_filter(pbi);
  start_all_tiles(pbi);

  const auto in_order = [&](int index, int count) {
    return pbi.invert_tile_order ? count - 1 - index : index;
  };
  for (int i = 0; i < cm.tile_rows; ++i) {
    const int row = in_order(i, cm.tile_rows);
    for (int j = 0; j < cm.tile_cols; ++j) {
      if (!decode_tile(pbi, pbi.tile_data[row * cm.tile_cols + in_order(j, cm.tile_cols)])) {
        vek_internal_error(cm.error, VEK_CODEC_FRAME_CORRUPTED, "Failed to decode tile data");
      }
    }
    // From the bottom up, nothing can follow before the top row is done.
    if (!pbi.invert_tile_order) follow_tile_row(pbi, row);
  }
  if (loop_filter_applies(cm)) filter_rows(pbi, cm.mi_rows, /*in_background=*/false);
}

// ---- Tiles on workers ----

// Decodes the tile of a TileWorkerData; false if it is corrupted.
template <typename RowDone>
bool decode_worker_tile(TileWorkerData& data, const TileGeometry& geometry, RowDone row_done) {
  InternalErrorInfo& error = data.error_info;
  if (setjmp(error.jump_target)) {
    error.armed = 0;
    return false;
  }
  error.armed = 1;
  data.tile.tile_xd.error_info = &error;
  data.tile.tile_xd.tile = geometry;
  const bool intact = decode_tile(*data.pbi, data.tile, row_done);
  error.armed = 0;
  return intact;
}

int tile_worker_hook(void* worker_data, void* geometry) {
  return decode_worker_tile(*static_cast<TileWorkerData*>(worker_data),
                            *static_cast<TileGeometry*>(geometry), [](int) {});
}

// ---- Tiles on workers, with the loop filter following them ----
//
// When every tile of the frame has a worker, each worker goes on to filter superblock rows once its
// tile is done, taking the rows in order as they come. A superblock is filtered only when the tiles
// under it and under its neighbours to the left and right have finished the superblock row below,
// whose decoding reads the last unfiltered pixels of those superblocks, and it keeps behind the row
// above as in zq5_loop_filter_frame_mt. So every superblock is filtered once, on the same pixels,
// and the picture is that of the filter that runs after all tiles.

void report_tile_rows(TileProgress& progress, int tile_col, int rows, bool failed) {
  pthread_mutex_lock(&progress.mutex);
  progress.decoded_rows[tile_col] = rows;
  progress.failed |= failed;
  pthread_cond_broadcast(&progress.advanced);
  pthread_mutex_unlock(&progress.mutex);
}

// False if a tile gave up before tile columns [first, last] reached superblock row count `rows`.
bool wait_for_tile_rows(TileProgress& progress, int first, int last, int rows) {
  pthread_mutex_lock(&progress.mutex);
  const auto reached = [&] {
    for (int tile_col = first; tile_col <= last; ++tile_col) {
      if (progress.decoded_rows[tile_col] < rows) return false;
    }
    return true;
  };
  while (!progress.failed && !reached()) pthread_cond_wait(&progress.advanced, &progress.mutex);
  const bool failed = progress.failed;
  pthread_mutex_unlock(&progress.mutex);
  return !failed;
}

// False if the frame is given up.
bool filter_row_behind_tiles(DecoderInstance& pbi, LoopFilterWorkerData& job, int sb_row) {
  const CommonState& cm = pbi.cm;
  const int sb_rows = mi_to_superblocks(cm.mi_rows);
  const int sb_cols = mi_to_superblocks(cm.mi_cols);
  const int needed = std::min(sb_row + 2, sb_rows);
  const auto tile_of = [&](int sb_col) { return sb_col * kSuperblockMi / cm.tile_width; };
  int ready_tiles = -1;  // Tile columns 0 to this one have decoded enough.
  for (int col = 0; col < sb_cols; ++col) {
    const int right = tile_of(std::min(col + 1, sb_cols - 1));
    if (right > ready_tiles) {
      if (!wait_for_tile_rows(pbi.tile_progress, ready_tiles + 1, right, needed)) return false;
      ready_tiles = right;
    }
    zq5_loop_filter_sync_superblock(pbi.lf_sync, job, sb_row * kSuperblockMi, col);
  }
  return true;
}

void filter_rows_as_they_come(DecoderInstance& pbi, LoopFilterWorkerData& job) {
  const CommonState& cm = pbi.cm;
  LoopFilterSync& sync = pbi.lf_sync;
  const int sb_rows = mi_to_superblocks(cm.mi_rows);
  for (;;) {
    const int row = std::atomic_ref(sync.next_row).fetch_add(1, std::memory_order_relaxed);
    if (row >= sb_rows) return;
    // The rest of the row is left alone, but the row below must not wait for it.
    if (!filter_row_behind_tiles(pbi, job, row)) {
      zq5_loop_filter_skip_row(sync, cm, row * kSuperblockMi);
    }
  }
}

int tile_and_filter_hook(void* worker_data, void* geometry) {
  auto& data = *static_cast<TileWorkerData*>(worker_data);
  DecoderInstance& pbi = *data.pbi;
  const int worker = static_cast<int>(&data - pbi.tile_worker_data);
  TileProgress& progress = pbi.tile_progress;
  const int tile_col = progress.tile_of_worker[worker];
  const bool intact = decode_worker_tile(
      data, *static_cast<TileGeometry*>(geometry),
      [&](int rows) { report_tile_rows(progress, tile_col, rows, /*failed=*/false); });
  if (!intact) report_tile_rows(progress, tile_col, 0, /*failed=*/true);
  filter_rows_as_they_come(pbi, pbi.lf_sync.lfdata[worker]);
  return intact;
}

void free_tile_workers(DecoderInstance& pbi) {
  for (int i = 0; i < pbi.tile_worker_count; ++i) workers().end(&pbi.tile_workers[i]);
  pbi.tile_worker_count = 0;
  TileProgress& progress = pbi.tile_progress;
  if (progress.ready) {
    pthread_mutex_destroy(&progress.mutex);
    pthread_cond_destroy(&progress.advanced);
    progress.ready = false;
  }
  release(pbi.tile_workers);
  release(pbi.tile_worker_data);
  release(pbi.tile_worker_info);
}

// Makes the workers unless they all exist; an earlier attempt may have stopped half-way.
void create_tile_workers(DecoderInstance& pbi, int count) {
  if (pbi.tile_worker_count == count) return;
  CommonState& cm = pbi.cm;
  free_tile_workers(pbi);
  pbi.tile_workers = allocate_zeroed<Worker>(count);
  if (!pbi.tile_workers) raise_no_memory(cm, "tile_workers");
  pbi.tile_worker_data = allocate_zeroed<TileWorkerData>(count);
  if (!pbi.tile_worker_data) raise_no_memory(cm, "tile_worker_data");
  pbi.tile_worker_info = allocate_zeroed<TileGeometry>(count);
  if (!pbi.tile_worker_info) raise_no_memory(cm, "tile_worker_info");
  TileProgress& progress = pbi.tile_progress;
  if (pthread_mutex_init(&progress.mutex, nullptr) != 0) {
    vek_internal_error(cm.error, VEK_CODEC_ERROR, "Tile decoder thread creation failed");
  }
  if (pthread_cond_init(&progress.advanced, nullptr) != 0) {
    pthread_mutex_destroy(&progress.mutex);
    vek_internal_error(cm.error, VEK_CODEC_ERROR, "Tile decoder thread creation failed");
  }
  progress.ready = true;

  for (int i = 0; i < count; ++i) {
    pbi.tile_worker_data[i].pbi = &pbi;
    workers().init(&pbi.tile_workers[i]);
    // The last worker's jobs always run on the calling thread.
    if (i < count - 1 && !workers().reset(&pbi.tile_workers[i])) {
      vek_internal_error(cm.error, VEK_CODEC_ERROR, "Tile decoder thread creation failed");
    }
    ++pbi.tile_worker_count;
  }
}

bool compare_tile_buffers(const TileBuffer& a, const TileBuffer& b) { return a.size > b.size; }

// Decodes one tile on each of the first workers; false if any is corrupted.
bool decode_tile_group(DecoderInstance& pbi, int tile_row, std::span<const TileBuffer> group) {
  const int count = static_cast<int>(group.size());
  for (int i = 0; i < count; ++i) {
    TileWorkerData& data = pbi.tile_worker_data[i];
    start_tile(pbi, data.tile, tile_row, group[i], data.tile_counts);
    pbi.tile_worker_info[i] = data.tile.tile_xd.tile;

    // The loop filter gives the same workers other jobs.
    Worker& worker = pbi.tile_workers[i];
    worker.hook = tile_worker_hook;
    worker.data1 = &data;
    worker.data2 = &pbi.tile_worker_info[i];
    worker.had_error = 0;
    (i == count - 1 ? workers().execute : workers().launch)(&worker);
  }

  bool intact = true;
  for (int i = count - 1; i >= 0; --i) intact &= workers().sync(&pbi.tile_workers[i]) != 0;
  return intact;
}

// Tiles of like size go together, and the calling thread takes the largest of each group, so that
// it seldom has to wait for the others.
void decode_tile_row_on_workers(DecoderInstance& pbi, int tile_row, int worker_count) {
  CommonState& cm = pbi.cm;
  const std::span<TileBuffer> tiles(pbi.tile_buffers[tile_row], cm.tile_cols);
  std::ranges::sort(tiles, compare_tile_buffers);
  for (int first = 0; first < cm.tile_cols; first += worker_count) {
    const auto group = tiles.subspan(first, std::min(worker_count, cm.tile_cols - first));
    std::rotate(group.begin(), group.begin() + 1, group.end());
    if (!decode_tile_group(pbi, tile_row, group)) {
      vek_internal_error(cm.error, VEK_CODEC_FRAME_CORRUPTED,
                         "Decode failed. Frame data is corrupted.");
    }
  }
}

// The tiles of a frame of one tile row with a worker for each, and then the loop filter.
void decode_and_filter_on_workers(DecoderInstance& pbi) {
  CommonState& cm = pbi.cm;
  const int count = cm.tile_cols;
  LoopFilterSync& sync = pbi.lf_sync;
  // The error record is armed, so a failure does not come back.
  if (!zq5_loop_filter_sync_frame(sync, cm, count, loop_filter_band(cm, /*partial_frame=*/false))) {
    return;
  }
  TileProgress& progress = pbi.tile_progress;
  std::fill_n(progress.decoded_rows, count, 0);
  progress.failed = false;

  const std::span<TileBuffer> tiles(pbi.tile_buffers[0], count);
  std::ranges::sort(tiles, compare_tile_buffers);
  std::rotate(tiles.begin(), tiles.begin() + 1, tiles.end());
  // Whatever can raise an error comes before the first launch: a launched worker waits for all the
  // tiles before it leaves.
  for (int i = 0; i < count; ++i) {
    TileWorkerData& data = pbi.tile_worker_data[i];
    start_tile(pbi, data.tile, /*tile_row=*/0, tiles[i], data.tile_counts);
    pbi.tile_worker_info[i] = data.tile.tile_xd.tile;
    progress.tile_of_worker[i] = tiles[i].tile_col;
    zq5_loop_filter_data_reset(sync.lfdata[i], new_frame_buffer(cm), cm, pbi.block_template.planes);
  }
  for (int i = 0; i < count; ++i) {
    Worker& worker = pbi.tile_workers[i];
    worker.hook = tile_and_filter_hook;
    worker.data1 = &pbi.tile_worker_data[i];
    worker.data2 = &pbi.tile_worker_info[i];
    worker.had_error = 0;
    (i == count - 1 ? workers().execute : workers().launch)(&worker);
  }

  bool intact = true;
  for (int i = count - 1; i >= 0; --i) intact &= workers().sync(&pbi.tile_workers[i]) != 0;
  if (!intact) {
    vek_internal_error(cm.error, VEK_CODEC_FRAME_CORRUPTED,
                       "Decode failed. Frame data is corrupted.");
  }
}

void decode_tiles_on_workers(DecoderInstance& pbi) {
  CommonState& cm = pbi.cm;
  // Tile columns come in powers of two, so an odd worker would not help.
  create_tile_workers(pbi, std::min(pbi.thread_limit, kMaxTileCols) & ~1);
  const int worker_count = std::min(pbi.tile_worker_count, cm.tile_cols);
  const int counting_workers = cm.context_refresh == kRefreshBackward ? worker_count : 0;
  // The frame's filter levels are set by now.
  const bool filter_follows =
      loop_filter_applies(cm) && cm.tile_rows == 1 && cm.tile_cols <= pbi.tile_worker_count;

  for (int i = 0; i < counting_workers; ++i) pbi.tile_worker_data[i].tile_counts = {};
  if (filter_follows) {
    decode_and_filter_on_workers(pbi);
  } else {
    for (int row = 0; row < cm.tile_rows; ++row) decode_tile_row_on_workers(pbi, row, worker_count);
  }
  for (int i = 0; i < counting_workers; ++i) {
    zq5_accumulate_frame_counts(cm.counts, pbi.tile_worker_data[i].tile_counts);
  }

  if (loop_filter_applies(cm) && !filter_follows) {
    zq5_loop_filter_frame_mt(new_frame_buffer(cm), cm, pbi.block_template.planes, cm.lf.level,
                             /*luma_only=*/false, /*partial_frame=*/false, pbi.tile_workers,
                             pbi.tile_worker_count, pbi.lf_sync);
  }
}

}  // namespace

void zq5_decode_tiles(DecoderInstance& pbi, const uint8_t* data, const uint8_t* data_end) {
  get_tile_buffers(pbi, data, data_end);
  if (pbi.thread_limit > 1 && pbi.cm.tile_cols > 1) {
    decode_tiles_on_workers(pbi);
  } else {
    decode_tiles_serially(pbi);
  }
}

void zq5_sync_tile_workers(DecoderInstance& pbi) {
  workers().sync(&pbi.lf_worker);
  for (int i = 0; i < pbi.tile_worker_count; ++i) workers().sync(&pbi.tile_workers[i]);
}

void zq5_free_tile_state(DecoderInstance& pbi) {
  workers().end(&pbi.lf_worker);
  release(pbi.lf_worker.data1);
  release(pbi.tile_data);
  free_tile_workers(pbi);
  zq5_loop_filter_dealloc(&pbi.lf_sync);
}

}  // namespace vek
