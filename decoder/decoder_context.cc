/*
 * Runs a decoder's frame workers: creates them with their buffer pool, feeds them compressed
 * frames and turns finished frames into pictures for the caller. In serial decoding
 * zq5_decode_frame_now executes the one worker in place, and zq5_next_output asks it for its
 * picture. In frame-parallel decoding zq5_submit_frame launches workers in turn, output_index
 * follows submit_index round the same ring, and pictures collected early wait in output_cache. The
 * first wait for a submitted frame records its result by packet, which zq5_answer_previous_packet
 * reports one call later. Bookkeeping such as has_frame, outcome_owed and superseded is touched by
 * the caller's thread alone.
 */
#include "decoder/decoder_context.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <utility>

#include "decoder/frame_references.h"
#include "runtime/image_view.h"
#include "runtime/typed_memory.h"

namespace vek {

namespace {

const WorkerInterface& workers() { return *vek_get_worker_interface(); }

int frame_worker_hook(void* worker_data, void*) {
  auto& data = *static_cast<FrameWorkerData*>(worker_data);
  // The end starts out at the frame's first byte, so it has a defined value even if decoding stops
  // before moving it.
  data.frame_data_end = data.frame_data;
  data.decode_status =
      zq5_receive_compressed_data(*data.pbi, data.frame_data_size, data.frame_data_end);
  return data.decode_status == VEK_CODEC_OK;
}

// ---- Set-up. Whatever the context points at is complete, so tear-down needs no flags. ----

vek_codec_err_t no_memory(DecoderContext& ctx, const char* detail) {
  return report(ctx, VEK_CODEC_NO_MEMORY, detail);
}

// The pool goes into the context as soon as its mutex exists. A later failure can then be left to
// zq5_stop_frame_workers, while the earlier ones must clean up here.
vek_codec_err_t create_pool(DecoderContext& ctx) {
  FrameBufferPool* pool = allocate_zeroed<FrameBufferPool>();
  if (!pool) return no_memory(ctx, "Failed to allocate buffer pool");
  if (pthread_mutex_init(&pool->mutex, nullptr) != 0) {
    vek_free(pool);
    return no_memory(ctx, "Failed to allocate buffer pool mutex");
  }
  ctx.pool = pool;

  // fb_get alone decides which provider is used, so the two callbacks and their user pointer are
  // always taken from the same side.
  const bool external = ctx.fb_get != nullptr;
  pool->fb_get = external ? ctx.fb_get : zq5_get_frame_buffer;
  pool->fb_release = external ? ctx.fb_release : zq5_release_frame_buffer;
  pool->fb_user = external ? ctx.fb_user : &pool->internal_buffers;
  if (!external && zq5_alloc_internal_frame_buffers(pool->internal_buffers)) {
    return no_memory(ctx, "Failed to initialize internal frame buffers");
  }
  return VEK_CODEC_OK;
}

void destroy_pool(FrameBufferPool*& pool) {
  zq5_release_all_frames(*pool);
  zq5_free_ref_frame_buffers(*pool);
  // The internal buffer list is a member of the pool, so it has to be emptied before the pool's
  // own memory goes.
  zq5_free_internal_frame_buffers(pool->internal_buffers);
  pthread_mutex_destroy(&pool->mutex);
  release(pool);
}

// Either the worker receives complete data or nothing is left behind: each failure undoes the
// steps before it, and data1 is set last.
vek_codec_err_t create_worker_data(DecoderContext& ctx, Worker& worker) {
  FrameWorkerData* data = allocate_zeroed<FrameWorkerData>();
  if (!data) return no_memory(ctx, "Failed to allocate frame_worker_data");
  if (pthread_mutex_init(&data->progress_mutex, nullptr) != 0) {
    vek_free(data);
    return no_memory(ctx, "Failed to allocate frame_worker_data mutex");
  }
  if (pthread_cond_init(&data->progress_cond, nullptr) != 0) {
    pthread_mutex_destroy(&data->progress_mutex);
    vek_free(data);
    return no_memory(ctx, "Failed to allocate frame_worker_data cond");
  }
  data->context_ready = true;  // There is no frame to wait for.
  worker.data1 = data;
  return VEK_CODEC_OK;
}

void destroy_worker_data(FrameWorkerData& data) {
  // The pointer is null here if zq5_decoder_create failed, because the worker was already counted
  // by then.
  zq5_decoder_remove(data.pbi);
  vek_free(data.scratch);
  pthread_mutex_destroy(&data.progress_mutex);
  pthread_cond_destroy(&data.progress_cond);
  vek_free(&data);
}

void configure_instance(const DecoderContext& ctx, DecoderInstance& pbi, Worker& owner) {
  pbi.owner_worker = &owner;
  // Frame workers get no threads of their own for tiles. The cap keeps the unsigned setting within
  // int range: 3000000000 becomes 2147483647.
  pbi.thread_limit =
      ctx.frame_parallel_decode ? 0 : std::min<unsigned>(ctx.dec_cfg.threads, INT_MAX);
  pbi.invert_tile_order = ctx.invert_tile_order;
  pbi.cm.frame_parallel_decode = ctx.frame_parallel_decode;
  pbi.cm.byte_alignment = ctx.byte_alignment;
  pbi.cm.skip_loop_filter = ctx.skip_loop_filter;
}

vek_codec_err_t add_frame_worker(DecoderContext& ctx) {
  Worker& worker = ctx.frame_workers[ctx.frame_worker_count];
  workers().init(&worker);
  worker.hook = frame_worker_hook;
  if (const vek_codec_err_t status = create_worker_data(ctx, worker)) return status;
  // Counted as soon as its data exists, so that tear-down covers this worker even if the instance
  // or the thread below cannot be made. Counting it earlier would make tear-down destroy locks
  // that were never initialized.
  ++ctx.frame_worker_count;

  frame_worker_data(worker).worker_index = ctx.frame_worker_count - 1;
  DecoderInstance* pbi = frame_worker_data(worker).pbi = zq5_decoder_create(*ctx.pool);
  if (!pbi) return no_memory(ctx, "Failed to allocate frame_worker_data");
  configure_instance(ctx, *pbi, worker);
  // Serial decoding skips this step, since its worker runs by execute() on the caller's thread.
  if (ctx.frame_parallel_decode && !workers().reset(&worker)) {
    return no_memory(ctx, "Frame Worker thread creation failed");
  }
  return VEK_CODEC_OK;
}

vek_codec_err_t create_frame_workers(DecoderContext& ctx) {
  // With frame-parallel decoding, 3 threads give 3 workers and 16 give kMaxFrameWorkers, which is
  // 8.
  const int count =
      ctx.frame_parallel_decode ? std::min<unsigned>(ctx.dec_cfg.threads, kMaxFrameWorkers) : 1;
  ctx.frame_workers = allocate_zeroed<Worker>(count);
  if (!ctx.frame_workers) return no_memory(ctx, "Failed to allocate frame_workers");
  // add_frame_worker raises the count itself, which is what ends this loop.
  while (ctx.frame_worker_count < count) {
    if (const vek_codec_err_t status = add_frame_worker(ctx)) return status;
  }
  ctx.idle_workers = count;
  return VEK_CODEC_OK;
}

// ---- Frames in and out ----

int next_worker(const DecoderContext& ctx, int index) {
  return (index + 1) % ctx.frame_worker_count;
}

// Only the pointer is stored, so the bytes must stay in place until the worker is done. An earlier
// failure is cleared, or it would be taken for one of this frame.
void assign_frame(Worker& worker, const uint8_t* frame, size_t size, void* user_data) {
  FrameWorkerData& data = frame_worker_data(worker);
  data.frame_data = frame;
  data.frame_data_size = size;
  data.user_data = user_data;
  worker.had_error = 0;
}

// Call this for a frame that was decoded cleanly.
void check_resync(DecoderContext& ctx, const DecoderInstance& pbi) {
  // Showing an existing frame decodes nothing new, so it cannot end the wait for an intra frame.
  if (frame_is_intra(pbi.cm) && !pbi.cm.show_existing_frame) ctx.resync_pending = false;
}

// Keeps the earliest failure of the packet.
void note_failure(DecoderContext& ctx, int64_t packet, int64_t frame, vek_codec_err_t status,
                  const char* detail) {
  PacketOutcome& outcome = ctx.outcomes[packet & 1];
  if (status == VEK_CODEC_OK) return;
  // Workers may be settled out of frame order. If frame 7 failed first and frame 5 is noted next,
  // 5 replaces it; a later note for 6 is ignored.
  if (outcome.status != VEK_CODEC_OK && outcome.frame_number <= frame) return;
  outcome.status = status;
  outcome.frame_number = frame;
  // A copy, because the instance goes on to other frames before the packet is answered. A null
  // detail becomes an empty text, which zq5_answer_previous_packet turns back into null.
  snprintf(outcome.detail, sizeof(outcome.detail), "%s", detail ? detail : "");
}

// Waits for the worker's frame and, the first time, notes how it ended. A worker is launched again
// only after this, so its status is still the frame's.
bool settle(DecoderContext& ctx, Worker& worker) {
  const bool succeeded = workers().sync(&worker);
  FrameWorkerData& data = frame_worker_data(worker);
  // Only zq5_submit_frame sets this flag, so serial decoding passes through without noting
  // anything.
  if (data.outcome_owed) {
    data.outcome_owed = false;
    const InternalErrorInfo& error = data.pbi->cm.error;
    note_failure(ctx, data.packet_number, data.frame_number, data.decode_status,
                 error.has_detail ? error.detail : nullptr);
  }
  return succeeded;
}

// kNoPicture is a normal result: the frame is not shown or was superseded. kLost means that
// decoding failed or that the picture is withheld during a resync. next_collected_output treats
// the two differently.
enum Outcome : uint8_t { kPicture, kNoPicture, kLost };

// Waits for the worker's frame and, if it is to be shown, describes it in `entry`.
Outcome take_picture(DecoderContext& ctx, Worker& worker, OutputCacheEntry& entry) {
  if (!settle(ctx, worker)) {
    ctx.resync_pending = true;
    return kLost;
  }
  const FrameWorkerData& data = frame_worker_data(worker);
  DecoderInstance& pbi = *data.pbi;
  check_resync(ctx, pbi);
  const Yv12Buffer* picture = zq5_get_raw_frame(pbi);
  if (!picture) return kNoPicture;

  const int pool_index = pbi.cm.new_frame_index;
  // Tested before the resync, so a superseded frame never counts as lost. Pictures that go out are
  // dropped later by hand_out; one turned away here never gets that far and would keep its pool
  // frame occupied.
  if (data.superseded) {
    if (ctx.frame_parallel_decode) zq5_drop_frame(*ctx.pool, pool_index);
    return kNoPicture;
  }
  if (ctx.resync_pending) {
    if (ctx.frame_parallel_decode) zq5_drop_frame(*ctx.pool, pool_index);
    return kLost;
  }
  entry = {.pool_index = pool_index, .image = {}};
  yv12_buffer_to_image(entry.image, *picture, data.user_data);
  entry.image.frame_buffer_private = ctx.pool->frames[pool_index].raw_buffer.priv;
  return kPicture;
}

// Frees the worker that has been busy the longest.
Outcome collect_oldest_frame(DecoderContext& ctx, OutputCacheEntry& entry) {
  Worker& worker = ctx.frame_workers[ctx.output_index];
  ctx.output_index = next_worker(ctx, ctx.output_index);
  FrameWorkerData& data = frame_worker_data(worker);
  // The test keeps idle_workers from counting the same worker twice.
  if (data.has_frame) {
    data.has_frame = false;
    ++ctx.idle_workers;
  }
  return take_picture(ctx, worker, entry);
}

void wait_worker_and_cache_frame(DecoderContext& ctx) {
  // The slot after the newest entry: reading at 4 with 3 entries gives 7 % 6 = 1. zq5_submit_frame
  // has made sure that the ring is not full. Without a picture the count stays, and the slot is
  // simply used again.
  const int slot = (ctx.cache_read + ctx.cache_count) % kOutputCacheSize;
  if (collect_oldest_frame(ctx, ctx.output_cache[slot]) == kPicture) ++ctx.cache_count;
}

// The caller is done with the picture before this one.
vek_image* hand_out(DecoderContext& ctx, const OutputCacheEntry& entry) {
  // This drop is why a picture stays valid only until the next one is handed out. The index is
  // kNoFrame the first time.
  if (ctx.frame_parallel_decode) zq5_drop_frame(*ctx.pool, ctx.held_output_fb);
  ctx.held_output_fb = entry.pool_index;
  ctx.output_image = entry.image;
  return &ctx.output_image;
}

vek_image* next_serial_output(DecoderContext& ctx) {
  OutputCacheEntry entry;
  if (take_picture(ctx, ctx.frame_workers[0], entry) != kPicture) return nullptr;
  return hand_out(ctx, entry);
}

vek_image* next_cached_output(DecoderContext& ctx) {
  // The reference outlives the entry's place in the ring, as nothing refills the slot before
  // hand_out has copied the image.
  const OutputCacheEntry& entry = ctx.output_cache[ctx.cache_read];
  ctx.cache_read = (ctx.cache_read + 1) % kOutputCacheSize;
  --ctx.cache_count;
  return hand_out(ctx, entry);
}

// While flushing, null means that the stream has been drained, so lost frames are passed over.
vek_image* next_collected_output(DecoderContext& ctx) {
  while (ctx.idle_workers < ctx.frame_worker_count) {
    OutputCacheEntry entry;
    const Outcome outcome = collect_oldest_frame(ctx, entry);
    if (outcome == kPicture) return hand_out(ctx, entry);
    // A frame without a picture just leads on to the next worker. Outside a flush, a lost one ends
    // the search with null.
    if (outcome == kLost && !ctx.flushing) break;
  }
  return nullptr;
}

// The worker must be idle, since its last job reads from this buffer. If growing fails, the old
// buffer and its size remain valid.
bool copy_to_scratch(FrameWorkerData& data, const uint8_t* frame, size_t size) {
  if (size > data.scratch_size) {
    void* grown = vek_realloc(data.scratch, size);
    if (!grown) return false;
    data.scratch = static_cast<uint8_t*>(grown);
    data.scratch_size = size;
  }
  std::copy_n(frame, size, data.scratch);
  return true;
}

// Frames in progress give pictures back as they end. Whether the next frame finds one must not
// depend on how far they have come.
void wait_for_free_frame(DecoderContext& ctx) {
  // Goes from the oldest frame on and stops at the first free one. The frames are only settled, so
  // their pictures can still be collected in order. It may also end with none free.
  for (int i = 0; i < ctx.frame_worker_count && !zq5_pool_has_free_frame(*ctx.pool); ++i) {
    settle(ctx, ctx.frame_workers[(ctx.output_index + i) % ctx.frame_worker_count]);
  }
}

}  // namespace

vek_codec_err_t zq5_start_frame_workers(DecoderContext& ctx) {
  // Zero would be taken for a real pool index.
  ctx.held_output_fb = kNoFrame;
  ctx.resync_pending = true;
  vek_codec_err_t status = create_pool(ctx);
  // The pool comes first, because each instance is created on top of it.
  if (status == VEK_CODEC_OK) status = create_frame_workers(ctx);
  if (status != VEK_CODEC_OK) zq5_stop_frame_workers(ctx);
  return status;
}

void zq5_stop_frame_workers(DecoderContext& ctx) {
  // A running worker may use any other worker's lock, so all end before one is freed.
  for (int i = 0; i < ctx.frame_worker_count; ++i) workers().end(&ctx.frame_workers[i]);
  for (int i = 0; i < ctx.frame_worker_count; ++i) {
    destroy_worker_data(frame_worker_data(ctx.frame_workers[i]));
  }
  ctx.frame_worker_count = 0;
  release(ctx.frame_workers);
  // Last, since the instances destroyed above were built on this pool. It may be missing if set-up
  // failed early.
  if (ctx.pool) destroy_pool(ctx.pool);
}

vek_codec_err_t zq5_decode_frame_now(DecoderContext& ctx, const uint8_t*& position, size_t size,
                                     void* user_data) {
  Worker& worker = ctx.frame_workers[0];
  const FrameWorkerData& data = frame_worker_data(worker);
  DecoderInstance& pbi = *data.pbi;
  // Passed on with each frame, so a decryptor set between two packets applies from the next frame.
  pbi.decrypt_fn = ctx.decrypt_fn;
  pbi.decrypt_user = ctx.decrypt_user;
  assign_frame(worker, position, size, user_data);
  workers().execute(&worker);
  // Done before the status is checked, so the caller's position follows the hook's result after a
  // failure too.
  position = data.frame_data_end;

  if (data.decode_status != VEK_CODEC_OK) {
    const InternalErrorInfo& error = pbi.cm.error;
    return report(ctx, data.decode_status, error.has_detail ? error.detail : nullptr);
  }
  check_resync(ctx, pbi);
  return VEK_CODEC_OK;
}

vek_codec_err_t zq5_submit_frame(DecoderContext& ctx, const uint8_t* data, size_t size,
                                 void* user_data) {
  if (ctx.idle_workers == 0) {
    if (ctx.cache_count == kOutputCacheSize) {
      return report(ctx, VEK_CODEC_ERROR, "Frame output cache is full.");
    }
    // With no worker idle, output_index equals submit_index, so collecting the oldest frame frees
    // the very worker that is needed below.
    wait_worker_and_cache_frame(ctx);
  }

  Worker& worker = ctx.frame_workers[ctx.submit_index];
  FrameWorkerData& job = frame_worker_data(worker);
  // The worker reads the bytes after this call has returned, when the caller may have reused its
  // packet.
  if (!copy_to_scratch(job, data, size)) {
    return no_memory(ctx, "Failed to reallocate scratch buffer");
  }
  // The indices are equal for the very first frame and whenever there is only one worker, whose
  // instance already holds the state it left.
  const bool has_predecessor = ctx.submit_index != ctx.last_submit_index;
  if (has_predecessor &&
      !zq5_frameworker_copy_context(worker, ctx.frame_workers[ctx.last_submit_index])) {
    return no_memory(ctx, "Failed to copy the segment map");
  }
  wait_for_free_frame(ctx);

  // Serial decoding shows the last picture of a packet alone: it decodes the frames in turn before
  // the caller can ask for one.
  FrameWorkerData& previous = frame_worker_data(ctx.frame_workers[ctx.last_submit_index]);
  if (previous.has_frame && previous.packet_number == ctx.packet_number) previous.superseded = true;
  // Must follow the marking above: with a single worker, `previous` and `job` are the same object.
  job.superseded = false;
  assign_frame(worker, job.scratch, size, user_data);
  job.context_ready = false;
  job.has_frame = true;
  job.outcome_owed = true;
  job.packet_number = ctx.packet_number;
  job.frame_number = ctx.frame_number++;
  ctx.last_submit_index = ctx.submit_index;
  ctx.submit_index = next_worker(ctx, ctx.submit_index);
  --ctx.idle_workers;
  // Everything the job needs is set before this, because from here on the worker's thread may be
  // using it.
  workers().launch(&worker);
  return VEK_CODEC_OK;
}

vek_codec_err_t zq5_answer_previous_packet(DecoderContext& ctx, vek_codec_err_t status) {
  // frame_number is one past the last frame submitted, so this failure ranks behind those of the
  // packet's own frames. If frames 4 and 5 went out and the caller's thread then failed, it is
  // noted as 6, and a failure of 5 still replaces it.
  note_failure(ctx, ctx.packet_number, ctx.frame_number, status, ctx.error_detail);
  const int64_t previous = ctx.packet_number - 1;
  for (int i = 0; i < ctx.frame_worker_count; ++i) {
    Worker& worker = ctx.frame_workers[(ctx.output_index + i) % ctx.frame_worker_count];
    const FrameWorkerData& data = frame_worker_data(worker);
    if (data.outcome_owed && data.packet_number == previous) settle(ctx, worker);
  }
  PacketOutcome& answer = ctx.outcomes[previous & 1];
  // Resets the slot for the next packet of the same parity: packet 7 uses the one that answered
  // for 5. The detail text stays there until a new failure overwrites it.
  const vek_codec_err_t result = std::exchange(answer.status, VEK_CODEC_OK);
  ctx.error_detail = result != VEK_CODEC_OK && answer.detail[0] ? answer.detail : nullptr;
  return result;
}

vek_image* zq5_next_output(DecoderContext& ctx, bool cached_only) {
  if (!ctx.frame_workers) return nullptr;
  if (!ctx.frame_parallel_decode) return cached_only ? nullptr : next_serial_output(ctx);

  // Output lags until every worker has a frame; waiting any earlier would leave some unused.
  if (ctx.idle_workers > 0 && !ctx.flushing) return nullptr;
  // Cached pictures are older than anything still with a worker, so they go out first.
  if (ctx.cache_count > 0) return next_cached_output(ctx);
  return cached_only ? nullptr : next_collected_output(ctx);
}

}  // namespace vek
