/*
 * Passes stream state and progress between frames that are decoded at the same time. Context and
 * rows are published under the mutex of the worker that decodes the frame, with one condition
 * variable for both, so a waiter sleeps on the owner's pair and not on its own. Block decoding
 * waits for rows through `fpm_sync`; the copy of a context waits for `context_ready` before it
 * reads the source's state.
 */
#include "decoder/frame_worker.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "codec_api/vek_mem.h"

namespace vek {

namespace {

void zq5_frameworker_lock_stats(Worker& worker) {
  pthread_mutex_lock(&frame_worker_data(worker).progress_mutex);
}

void zq5_frameworker_unlock_stats(Worker& worker) {
  pthread_mutex_unlock(&frame_worker_data(worker).progress_mutex);
}

// Wakes all waiters, because they may be waiting for different rows or for the context.
void zq5_frameworker_signal_stats(Worker& worker) {
  pthread_cond_broadcast(&frame_worker_data(worker).progress_cond);
}

// The worker's mutex must be held.
void wait_for_signal(Worker& worker) {
  // The wait can end without its condition being met, so callers test again in a loop.
  FrameWorkerData& data = frame_worker_data(worker);
  pthread_cond_wait(&data.progress_cond, &data.progress_mutex);
}

// A frame's progress and corrupted flag are atomic, so that a wait that is over takes no lock.
void publish(RefCountedFrame& frame, int& field, int value) {
  Worker& owner = *frame.owner_worker;
  zq5_frameworker_lock_stats(owner);
  // The release store makes what was written before it visible to a reader that sees the value
  // without the lock. Storing under the mutex keeps a waiter from testing the old value and then
  // sleeping through the signal.
  std::atomic_ref(field).store(value, std::memory_order_release);
  zq5_frameworker_signal_stats(owner);
  zq5_frameworker_unlock_stats(owner);
}

bool is_corrupted(RefCountedFrame& frame) {
  return std::atomic_ref(frame.buf.corrupted).load(std::memory_order_acquire);
}

bool wait_is_over(RefCountedFrame& frame, int row) {
  return std::atomic_ref(frame.decoded_row).load(std::memory_order_acquire) >= row ||
         is_corrupted(frame);
}

// Each instance reads a copy of its own, because the worker that wrote the map may go on to another
// frame while frames without segmentation are still passing the map along.
bool inherit_segment_map(DecoderInstance& to, Worker& source) {
  const DecoderInstance& from = *frame_worker_data(source).pbi;
  // Each return before the copy leaves the destination without a map.
  to.cm.last_frame_seg_map = nullptr;
  if (from.resync_pending) return true;

  // A frame without segmentation, or one only shown again, passes on the map that it inherited
  // itself.
  const uint8_t* map = from.cm.last_frame_seg_map;
  int size = from.inherited_map_size;
  if (from.cm.seg.enabled && !from.cm.show_existing_frame) {
    vek_get_worker_interface()->sync(&source);  // Its tiles are writing the map.
    map = from.cm.current_frame_seg_map;
    size = from.cm.mi_rows * from.cm.mi_cols;
  }
  if (!map) return true;

  if (size != to.inherited_map_size) {
    void* resized = vek_realloc(to.inherited_map, size);
    if (!resized) return false;
    to.inherited_map = static_cast<uint8_t*>(resized);
    to.inherited_map_size = size;
  }
  std::memcpy(to.inherited_map, map, size);
  to.cm.last_frame_seg_map = to.inherited_map;
  return true;
}

// What a frame needs to know of the one coded before it. A frame that is only shown again is none.
void inherit_previous_frame(CommonState& to, const DecoderInstance& source) {
  const CommonState& from = source.cm;
  // If the source only showed an old frame, the `last_` values that it inherited pass through, so
  // they still describe the frame coded before.
  const bool was_coded = !from.show_existing_frame;
  to.prev_frame = source.next_prev_frame;
  to.last_width = was_coded ? from.width : from.last_width;
  to.last_height = was_coded ? from.height : from.last_height;
  to.last_frame_shown = was_coded ? from.frame_shown : from.last_frame_shown;
  to.frame_kind = from.frame_kind;
  to.intra_only_frame = from.intra_only_frame;
}

void inherit_format(CommonState& to, const CommonState& from) {
  to.bit_depth = from.bit_depth;
  to.color_space = from.color_space;
  to.color_range = from.color_range;
  to.subsampling_x = from.subsampling_x;
  to.subsampling_y = from.subsampling_y;
}

void inherit_slots(CommonState& to, const CommonState& from) {
  // The source may still be predicting from the pictures in its own `slot_map`. What it leaves to
  // the next frame is its next map.
  std::copy_n(from.next_slot_map, kRefSlots, to.slot_map);
  std::copy_n(from.ref_frame_id, kRefSlots, to.ref_frame_id);
  std::copy_n(from.valid_for_referencing, kRefSlots, to.valid_for_referencing);
  to.current_frame_id = from.current_frame_id;
}

// The loop filter's thresholds stay: each instance knows which sharpness its own were made for.
void inherit_coding_state(CommonState& to, const CommonState& from) {
  std::copy_n(from.lf.ref_delta, kRefFrames, to.lf.ref_delta);
  std::copy_n(from.lf.mode_delta, kFilterModeClasses, to.lf.mode_delta);
  to.seg = from.seg;
  std::copy_n(from.frame_contexts, kFrameContexts, to.frame_contexts);
}

}  // namespace

void zq5_frameworker_publish_context(DecoderInstance& pbi) {
  // Only the first call counts, so a frame may call this after its headers and again at its end.
  if (pbi.context_published) return;
  pbi.context_published = true;
  Worker& owner = *pbi.owner_worker;
  zq5_frameworker_lock_stats(owner);
  frame_worker_data(owner).context_ready = true;
  zq5_frameworker_signal_stats(owner);
  zq5_frameworker_unlock_stats(owner);
}

void zq5_frameworker_broadcast(RefCountedFrame& frame, int row) {
  publish(frame, frame.decoded_row, row);
}

void zq5_frameworker_mark_corrupted(RefCountedFrame& frame) {
  if (frame.owner_worker) {
    publish(frame, frame.buf.corrupted, 1);
  } else {
    // Intake sets no owner in serial decoding, so there is nobody to wake.
    frame.buf.corrupted = 1;
  }
}

void zq5_frameworker_wait(Worker& waiting, RefCountedFrame* frame, int row) {
  if (!frame) return;
  // The first test takes no lock. The loop repeats it under the owner's mutex, since the frame may
  // have advanced in between.
  if (!wait_is_over(*frame, row)) {
    Worker& owner = *frame->owner_worker;
    zq5_frameworker_lock_stats(owner);
    while (!wait_is_over(*frame, row)) wait_for_signal(owner);
    zq5_frameworker_unlock_stats(owner);
  }
  // Tested even if the row was reached, and after the mutex is released, so that the error does
  // not leave it locked.
  if (is_corrupted(*frame)) {
    vek_internal_error(frame_worker_data(waiting).pbi->cm.error, VEK_CODEC_FRAME_CORRUPTED,
                       "Worker %p failed to decode frame", static_cast<void*>(&waiting));
  }
}

void fpm_sync(void* pbi, int mi_row) {
  const auto& instance = *static_cast<DecoderInstance*>(pbi);
  // Row 0 waits for kMiSize luma rows, so the whole row of motion records is final and not just
  // its first line.
  zq5_frameworker_wait(*instance.owner_worker, instance.cm.prev_frame, (mi_row + 1) * kMiSize);
}

void zq5_frameworker_wait_for_context(Worker& worker) {
  zq5_frameworker_lock_stats(worker);
  while (!frame_worker_data(worker).context_ready) wait_for_signal(worker);
  zq5_frameworker_unlock_stats(worker);
}

bool zq5_frameworker_copy_context(Worker& destination, Worker& source) {
  // This must come first: until then the source may still be changing the state read below.
  zq5_frameworker_wait_for_context(source);
  DecoderInstance& to = *frame_worker_data(destination).pbi;
  const DecoderInstance& from = *frame_worker_data(source).pbi;
  to.resync_pending = from.resync_pending;
  inherit_previous_frame(to.cm, from);
  inherit_format(to.cm, from.cm);
  inherit_slots(to.cm, from.cm);
  inherit_coding_state(to.cm, from.cm);
  return inherit_segment_map(to, source);
}

}  // namespace vek
