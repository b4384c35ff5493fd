// The order among frames that are decoded at the same time. A frame needs three things of earlier
// ones, and always waits for earlier ones only, so no cycle can form:
//
//   - the stream state that the previous frame leaves. The caller's thread copies it once that
//     frame has published its context: after its headers, or at its end if it adapts or fails;
//   - the previous frame's motion records, row by row;
//   - the pixels of its references, which must be complete.
//
// Every frame that another can know of ends up complete or corrupted, and either ends a wait.
#pragma once

#include <pthread.h>

#include <climits>
#include <cstddef>
#include <cstdint>

#include "decoder/decoder_instance.h"
#include "runtime/worker.h"

namespace vek {

// The progress of a frame is -1, then the luma rows whose motion records are final, then this, once
// the picture has been filtered and its borders are filled.
inline constexpr int kFrameComplete = INT_MAX;

// The `data1` of a frame worker. The caller's thread owns it between a sync and the next launch.
struct FrameWorkerData {
  DecoderInstance* pbi;
  const uint8_t* frame_data;
  const uint8_t* frame_data_end;  // Where decoding stopped.
  size_t frame_data_size;
  void* user_data;  // Of the decode call; comes back on the image.
  vek_codec_err_t decode_status;
  int worker_index;       // In the context's `frame_workers`.
  bool has_frame;         // From the launch of a frame until it is collected.
  bool outcome_owed;      // The caller has not yet been told how the frame ended.
  int64_t packet_number;  // Of the decode call that carried the frame,
  int64_t frame_number;   // and the frame's place among all frames submitted.
  bool
      superseded;  // A later frame of the same packet followed, so this one's picture is not shown.

  uint8_t* scratch;  // The frame's bytes, so that the caller may reuse its packet at once.
  size_t scratch_size;

  // For `context_ready`, and for the progress of each frame that this worker decodes.
  pthread_mutex_t progress_mutex;
  pthread_cond_t progress_cond;
  bool context_ready;
};

inline FrameWorkerData& frame_worker_data(const Worker& worker) {
  return *static_cast<FrameWorkerData*>(worker.data1);
}

// ---- On the thread that decodes a frame ----

// Lets the next frame start. What it inherits must not change afterwards.
void zq5_frameworker_publish_context(DecoderInstance& pbi);

// Publishes the progress of a frame.
void zq5_frameworker_broadcast(RefCountedFrame& frame, int row);

// Marks a failed frame and wakes whoever waits for it. Serial decoding uses this too.
void zq5_frameworker_mark_corrupted(RefCountedFrame& frame);

// Returns once the progress of `frame`, which may be null, has reached `row`. If the frame is
// corrupted, an error is raised on the instance of the `waiting` worker.
void zq5_frameworker_wait(Worker& waiting, RefCountedFrame* frame, int row);

// The MotionSyncFn of block decoding; `pbi` is the DecoderInstance.
void fpm_sync(void* pbi, int mi_row);

// ---- On the caller's thread ----

void zq5_frameworker_wait_for_context(Worker& worker);

// Hands the stream state from `source`, which took the last frame, to the idle `destination`. No
// reference count changes, so it may be repeated. False if memory runs out.
bool zq5_frameworker_copy_context(Worker& destination, Worker& source);

}  // namespace vek
