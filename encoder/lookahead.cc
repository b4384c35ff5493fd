/*
 * Queues source pictures in a ring of preallocated entries, first in, first out. A push copies the
 * source into the entry at write_index, and a pop hands out a pointer into the ring, not a copy.
 * Both indices wrap at capacity, and size tells a full ring from an empty one.
 */
#include "encoder/lookahead.h"

#include <algorithm>
#include <cstdlib>

#include "encoder/encoder_config.h"
#include "encoder/frame_copy.h"

namespace vek {

namespace {

// Keeps the picture's memory when that is large enough. A failure leaves the picture empty.
bool lay_out(Yv12Buffer& picture, int width, int height, int subsampling_x, int subsampling_y) {
  if (vek_realloc_frame_buffer(&picture, width, height, subsampling_x, subsampling_y,
                               VEK_ENC_BORDER, /*byte_alignment=*/0, nullptr, nullptr,
                               nullptr) == kLayoutOk) {
    return true;
  }
  vek_free_frame_buffer(&picture);
  return false;
}

bool is_full(const LookaheadQueue& queue) { return queue.size == queue.capacity - 1; }

}  // namespace

LookaheadQueue* zq5_lookahead_init(int width, int height, int subsampling_x, int subsampling_y,
                                   int lag) {
  auto* queue = static_cast<LookaheadQueue*>(std::calloc(1, sizeof(LookaheadQueue)));
  if (!queue) return nullptr;
  // A lag of 0 is raised to 1 and gives two entries, so one stored picture already fills the queue
  // and can be popped without draining.
  queue->capacity = std::clamp(lag, 1, MAX_LAG_BUFFERS) + 1;
  queue->entries =
      static_cast<LookaheadEntry*>(std::calloc(queue->capacity, sizeof(LookaheadEntry)));

  bool complete = queue->entries != nullptr;
  // Entries start zeroed, so after a failure part of the way the destroy call can free them all,
  // laid out or not.
  for (int i = 0; complete && i < queue->capacity; ++i) {
    complete = lay_out(queue->entries[i].picture, width, height, subsampling_x, subsampling_y);
  }
  if (complete) return queue;
  zq5_lookahead_destroy(queue);
  return nullptr;
}

void zq5_lookahead_destroy(LookaheadQueue* queue) {
  if (!queue) return;
  for (int i = 0; queue->entries && i < queue->capacity; ++i) {
    vek_free_frame_buffer(&queue->entries[i].picture);
  }
  std::free(queue->entries);
  std::free(queue);
}

LookaheadPushResult zq5_lookahead_push(LookaheadQueue& queue, const Yv12Buffer& source,
                                       int64_t start_time, int64_t end_time, CallerTime caller_time,
                                       uint32_t flags) {
  // In a full ring write_index stands on the entry popped last, which this refusal keeps from
  // being overwritten.
  if (is_full(queue)) return kPushQueueFull;
  LookaheadEntry& entry = queue.entries[queue.write_index];
  // The entry takes the source's own size. On failure the indices and size stay unchanged.
  if (!lay_out(entry.picture, source.luma_crop_width, source.luma_crop_height, source.subsampling_x,
               source.subsampling_y)) {
    return kPushNoMemory;
  }
  zq5_copy_and_extend_frame(source, entry.picture);
  entry.start_time = start_time;
  entry.end_time = end_time;
  entry.caller_time = caller_time;
  entry.flags = flags;
  ++queue.size;
  queue.write_index = (queue.write_index + 1) % queue.capacity;
  return kPushStored;
}

LookaheadEntry* zq5_lookahead_pop(LookaheadQueue* queue, bool drain) {
  if (!queue || queue->size == 0 || !(drain || is_full(*queue))) return nullptr;
  LookaheadEntry* entry = &queue->entries[queue->read_index];
  queue->read_index = (queue->read_index + 1) % queue->capacity;
  --queue->size;
  return entry;
}

LookaheadEntry* zq5_lookahead_peek(const LookaheadQueue& queue, int index) {
  if (index < -1 || index >= queue.size) return nullptr;
  // Adding capacity keeps the remainder from going negative: with read_index 0 and capacity 4,
  // index -1 gives entry 3.
  return &queue.entries[(queue.read_index + index + queue.capacity) % queue.capacity];
}

}  // namespace vek
