/*
 * Hands out the pictures of a pool by reference count and lends out reusable storage buffers. A
 * frame with a count of zero is free: claiming gives it its first reference, and assigning moves a
 * holder from one frame to another. The default callbacks mark a list entry as in use and find it
 * again through `priv`. Only claiming takes the pool mutex here; the other functions leave locking
 * to their callers.
 */
#include "common/frame_pool.h"

#include "codec_api/vek_mem.h"

namespace vek {

int zq5_claim_free_frame(FrameBufferPool& pool) {
  int claimed = kNoFrame;
  lock_pool(pool);
  for (int index = 0; index < kPoolFrames; ++index) {
    if (pool.frames[index].ref_count == 0) {
      pool.frames[index].ref_count = 1;
      claimed = index;
      break;
    }
  }
  unlock_pool(pool);
  return claimed;
}

// `index` must name a real frame; only `holder` may be kNoFrame. Reassigning the frame already
// held leaves its count as it was, while a freshly claimed frame goes from 1 to 2.
void zq5_assign_frame(FrameBufferPool& pool, int& holder, int index) {
  if (holder >= 0 && pool.frames[holder].ref_count > 0) --pool.frames[holder].ref_count;
  holder = index;
  ++pool.frames[index].ref_count;
}

int zq5_ensure_frame_mvs(RefCountedFrame& frame, int mi_rows, int mi_cols) {
  // Both directions must fit: records for 10 x 20 units do not serve 12 x 15, although that needs
  // fewer.
  if (frame.mvs && mi_rows <= frame.mi_rows && mi_cols <= frame.mi_cols) return 0;
  vek_free(frame.mvs);
  frame.mvs =
      static_cast<FrameMvRef*>(vek_calloc_working_set(mi_rows * mi_cols, sizeof(FrameMvRef)));
  frame.mi_rows = frame.mvs ? mi_rows : 0;
  frame.mi_cols = frame.mvs ? mi_cols : 0;
  return frame.mvs ? 0 : 1;
}

void zq5_free_ref_frame_buffers(FrameBufferPool& pool) {
  for (RefCountedFrame& frame : pool.frames) {
    if (frame.ref_count > 0 && frame.raw_buffer.data) {
      pool.fb_release(pool.fb_user, &frame.raw_buffer);
      // A zero count keeps a second call from releasing the same buffer again.
      frame.ref_count = 0;
    }
    vek_free(frame.mvs);
    frame.mvs = nullptr;
    vek_free_frame_buffer(&frame.buf);
  }
}

int zq5_alloc_internal_frame_buffers(InternalFrameBufferList& list) {
  // This also ends the life of the entries that earlier `priv` pointers refer to.
  zq5_free_internal_frame_buffers(list);
  list.entries = static_cast<InternalFrameBuffer*>(
      vek_calloc(kInternalFrameBuffers, sizeof(InternalFrameBuffer)));
  if (!list.entries) return 1;
  list.count = kInternalFrameBuffers;
  return 0;
}

void zq5_free_internal_frame_buffers(InternalFrameBufferList& list) {
  for (int i = 0; i < list.count; ++i) vek_free(list.entries[i].data);
  vek_free(list.entries);
  list = {};
}

int zq5_get_frame_buffer(void* user, size_t min_size, CodecFrameBuffer* fb) {
  auto* list = static_cast<InternalFrameBufferList*>(user);
  if (!list) return -1;

  for (int i = 0; i < list->count; ++i) {
    InternalFrameBuffer& entry = list->entries[i];
    if (entry.in_use) continue;
    // The first idle entry is taken even if a later one is larger. One of 1000 bytes serves a
    // request for 800 and reports 1000, but is replaced for 1500.
    if (entry.size < min_size) {
      vek_free(entry.data);
      entry.data = static_cast<uint8_t*>(vek_calloc_working_set(1, min_size));
      // After a failure the entry is idle with size 0, so a later call can try again.
      entry.size = entry.data ? min_size : 0;
      if (!entry.data) return -1;
    }
    entry.in_use = true;
    *fb = {.data = entry.data, .size = entry.size, .priv = &entry};
    return 0;
  }
  return -1;
}

int zq5_release_frame_buffer(void* /*user*/, CodecFrameBuffer* fb) {
  if (auto* entry = static_cast<InternalFrameBuffer*>(fb->priv)) entry->in_use = false;
  return 0;
}

}  // namespace vek
