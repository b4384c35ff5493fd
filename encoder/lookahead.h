// The queue of source pictures that have been received but not yet coded.
#pragma once

#include <cstdint>

#include "codec_api/vek_encoder.h"
#include "runtime/yv12_buffer.h"

namespace vek {

// Time stamps inside the encoder count ticks.
inline constexpr int64_t kTicksPerSecond = 10'000'000;

// A picture's time as the caller gave it, in units of its time base. The picture's packet gives it
// back as it is: a time base may be finer than a tick.
struct CallerTime {
  int64_t pts;
  uint64_t duration;
};

struct LookaheadEntry {
  Yv12Buffer picture;  // A copy with extended edges.
  int64_t start_time;
  int64_t end_time;
  CallerTime caller_time;
  uint32_t flags;  // vek_enc_frame_flags, and kFixedIntervalKeyFrame.
};

// Where a fixed key-frame interval puts a key frame. Apart from the caller's own forced key frames,
// so that another interval can lay its key frames on the pictures already queued.
inline constexpr uint32_t kFixedIntervalKeyFrame = 0x80000000;

// Whether the picture is to be a key frame: the caller forces one, with any other flags, or the
// fixed interval puts one there.
inline bool is_key_frame_request(uint32_t flags) {
  return (flags & (VEK_ENC_FORCE_KEY_FRAME | kFixedIntervalKeyFrame)) != 0;
}

struct LookaheadQueue {
  int capacity;  // One entry stays free: it holds the picture popped last.
  int size;
  int read_index;
  int write_index;
  LookaheadEntry* entries;
};

enum LookaheadPushResult : uint8_t { kPushStored, kPushQueueFull, kPushNoMemory };

// Null when memory runs out.
LookaheadQueue* zq5_lookahead_init(int width, int height, int subsampling_x, int subsampling_y,
                                   int lag);
void zq5_lookahead_destroy(LookaheadQueue* queue);

LookaheadPushResult zq5_lookahead_push(LookaheadQueue& queue, const Yv12Buffer& source,
                                       int64_t start_time, int64_t end_time, CallerTime caller_time,
                                       uint32_t flags);

// Null unless the queue is full or `drain` is set. The entry is valid until a push overwrites it.
LookaheadEntry* zq5_lookahead_pop(LookaheadQueue* queue, bool drain);

// Index 0 is the next picture and -1 the one popped last. Null beyond the queue.
LookaheadEntry* zq5_lookahead_peek(const LookaheadQueue& queue, int index);

inline int zq5_lookahead_depth(const LookaheadQueue& queue) { return queue.size; }

}  // namespace vek
