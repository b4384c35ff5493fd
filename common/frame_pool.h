// The reference-counted pictures of one encoder or decoder, and the default provider of their
// storage.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "codec_api/vek_frame_buffer.h"
#include "common/mode_info.h"
#include "runtime/yv12_buffer.h"

namespace vek {

struct Worker;

inline constexpr int kPoolFrames = 15;
inline constexpr int kInternalFrameBuffers = 16;
inline constexpr int kNoFrame = -1;  // In place of a pool index.

struct InternalFrameBuffer {
  uint8_t* data;
  size_t size;
  bool in_use;
};

struct InternalFrameBufferList {
  int count;
  InternalFrameBuffer* entries;
};

struct RefCountedFrame {
  int ref_count;
  FrameMvRef* mvs;  // One per mode-info unit, in rows as long as the frame coded into it is wide.
  int mi_rows;      // What `mvs` was allocated for.
  int mi_cols;
  CodecFrameBuffer raw_buffer;
  Yv12Buffer buf;

  // Frame-parallel decoding: who decodes the picture, and how far that has come.
  Worker* owner_worker;
  int decoded_row;
  int decoded_col;
};

struct FrameBufferPool {
  pthread_mutex_t mutex;  // Guards the reference counts and the two callbacks.
  void* fb_user;
  GetFrameBufferFn fb_get;
  ReleaseFrameBufferFn fb_release;
  RefCountedFrame frames[kPoolFrames];
  InternalFrameBufferList internal_buffers;
};

// Not a scoped lock: the code that takes it raises errors, which skip destructors.
inline void lock_pool(FrameBufferPool& pool) { pthread_mutex_lock(&pool.mutex); }
inline void unlock_pool(FrameBufferPool& pool) { pthread_mutex_unlock(&pool.mutex); }

// Takes the first unreferenced frame, under the mutex, and gives it one reference. Returns its
// index, or kNoFrame if all are in use.
int zq5_claim_free_frame(FrameBufferPool& pool);

// Makes `holder` refer to frame `index`, dropping its reference to the frame it held, if any.
void zq5_assign_frame(FrameBufferPool& pool, int& holder, int index);

// Replaces the motion records by zeroed ones if they are missing or too few in either direction.
// Returns 0, or 1 if memory runs out.
int zq5_ensure_frame_mvs(RefCountedFrame& frame, int mi_rows, int mi_cols);

// Releases the storage and the motion records of every frame.
void zq5_free_ref_frame_buffers(FrameBufferPool& pool);

// Replaces the entries of `list` by empty ones. Returns 0, or 1 if memory runs out.
int zq5_alloc_internal_frame_buffers(InternalFrameBufferList& list);
void zq5_free_internal_frame_buffers(InternalFrameBufferList& list);

// The default callbacks; `user` is an InternalFrameBufferList. Getting returns -1 when every entry
// is in use or memory runs out. New storage is zeroed, reused storage is not.
int zq5_get_frame_buffer(void* user, size_t min_size, CodecFrameBuffer* fb);
int zq5_release_frame_buffer(void* user, CodecFrameBuffer* fb);

}  // namespace vek
