/*
 * Moves reference counts between pool frames as a stream goes from one frame to the next. A new
 * frame is claimed, or an existing one is taken in its place. Once `refresh_mask` is known, the
 * holds and the next slot map are set up, then installed or undone, and the decoding's own
 * reference ends. `holding_refs` records that holds are outstanding; without them, the install and
 * the undo do nothing.
 */
#include "decoder/frame_references.h"

#include <algorithm>

namespace vek {

namespace {

// The three helpers below expect the pool's mutex to be held.

void release_storage(FrameBufferPool& pool, RefCountedFrame& frame) {
  // Clearing the buffer makes a second release do nothing, so a frame without storage may pass
  // through here.
  if (frame.raw_buffer.priv) pool.fb_release(pool.fb_user, &frame.raw_buffer);
  frame.raw_buffer = {};
}

void drop(FrameBufferPool& pool, RefCountedFrame* frame) {
  if (frame && --frame->ref_count == 0) release_storage(pool, *frame);
}

void hold(RefCountedFrame* frame) {
  if (frame) ++frame->ref_count;
}

RefCountedFrame* frame_at(FrameBufferPool& pool, int index) {
  return index == kNoFrame ? nullptr : &pool.frames[index];
}

// A mask of 5 refreshes slots 0 and 2: 5 >> 2 & 1 is 1.
bool refreshes(const DecoderInstance& pbi, int slot) { return pbi.refresh_mask >> slot & 1; }

// What a frame hands on if it changes nothing.
void keep_stream_references(DecoderInstance& pbi) {
  std::copy_n(pbi.cm.slot_map, kRefSlots, pbi.cm.next_slot_map);
  pbi.next_prev_frame = pbi.cm.prev_frame;
}

// See zq5_retire_new_frame.
void release_last_output(CommonState& cm) {
  // This must run before the new claim overwrites the index, which still names the last frame
  // here.
  RefCountedFrame* last = frame_at(*cm.pool, cm.new_frame_index);
  lock_pool(*cm.pool);
  if (last && last->ref_count == 0) release_storage(*cm.pool, *last);
  unlock_pool(*cm.pool);
}

}  // namespace

bool zq5_take_new_frame(DecoderInstance& pbi) {
  CommonState& cm = pbi.cm;
  keep_stream_references(pbi);
  if (!cm.frame_parallel_decode) release_last_output(cm);

  cm.new_frame_index = zq5_claim_free_frame(*cm.pool);
  pbi.decoding_frame = cm.cur_frame = frame_at(*cm.pool, cm.new_frame_index);
  if (!cm.cur_frame) return false;

  // No other thread learns of the frame before its context is published.
  cm.cur_frame->owner_worker = cm.frame_parallel_decode ? pbi.owner_worker : nullptr;
  // Progress left from the frame's former use could end a wait at once.
  cm.cur_frame->decoded_row = cm.cur_frame->decoded_col = -1;
  return true;
}

void zq5_take_existing_frame(DecoderInstance& pbi, int index) {
  CommonState& cm = pbi.cm;
  lock_pool(*cm.pool);
  zq5_assign_frame(*cm.pool, cm.new_frame_index, index);
  unlock_pool(*cm.pool);
  cm.cur_frame = &cm.pool->frames[index];
  pbi.decoding_frame = nullptr;
}

void zq5_empty_slots(CommonState& cm) {
  for (int slot = 0; slot < kRefSlots; ++slot) {
    zq5_drop_frame(*cm.pool, cm.slot_map[slot]);
    // The next map is cleared too, or a later swap could install indices whose references are
    // gone.
    cm.slot_map[slot] = cm.next_slot_map[slot] = kNoFrame;
    cm.valid_for_referencing[slot] = false;
  }
}

// Say A fills slots 0 and 1, and B is new with a mask of 1. Holding takes A from 2 to 4 and B from
// 1 to 2. Swapping drops A three times, to 1; undoing drops it twice, to 2, and B back to 1.
// Frame-parallel decoding counts B once more, as the next previous frame.
void zq5_hold_references(DecoderInstance& pbi) {
  CommonState& cm = pbi.cm;
  FrameBufferPool& pool = *cm.pool;
  lock_pool(pool);
  for (int slot = 0; slot < kRefSlots; ++slot) {
    hold(frame_at(pool, cm.slot_map[slot]));
    if (!refreshes(pbi, slot)) continue;
    cm.next_slot_map[slot] = cm.new_frame_index;
    hold(cm.cur_frame);
  }
  // One instance alone needs no reference to the previous frame. Should it decode into that very
  // frame, each block reads the motion records under it before it replaces them.
  pbi.next_prev_frame = cm.cur_frame;
  if (cm.frame_parallel_decode) hold(cm.cur_frame);
  unlock_pool(pool);
  pbi.holding_refs = true;
}

void zq5_swap_slots(DecoderInstance& pbi) {
  if (!pbi.holding_refs) return;
  CommonState& cm = pbi.cm;
  FrameBufferPool& pool = *cm.pool;
  lock_pool(pool);
  for (int slot = 0; slot < kRefSlots; ++slot) {
    RefCountedFrame* old_frame = frame_at(pool, cm.slot_map[slot]);
    drop(pool, old_frame);
    // The first drop ended the hold; this one ends the reference of the slot, which now names the
    // new frame.
    if (refreshes(pbi, slot)) drop(pool, old_frame);
    cm.slot_map[slot] = cm.next_slot_map[slot];
  }
  if (cm.frame_parallel_decode) drop(pool, cm.prev_frame);
  cm.prev_frame = pbi.next_prev_frame;
  unlock_pool(pool);
  pbi.holding_refs = false;
}

void zq5_undo_references(DecoderInstance& pbi) {
  if (!pbi.holding_refs) return;
  CommonState& cm = pbi.cm;
  FrameBufferPool& pool = *cm.pool;
  lock_pool(pool);
  for (int slot = 0; slot < kRefSlots; ++slot) {
    drop(pool, frame_at(pool, cm.slot_map[slot]));
    if (refreshes(pbi, slot)) drop(pool, cm.cur_frame);
  }
  if (cm.frame_parallel_decode) drop(pool, cm.cur_frame);
  unlock_pool(pool);
  keep_stream_references(pbi);
  pbi.holding_refs = false;
}

void zq5_retire_new_frame(DecoderInstance& pbi) {
  CommonState& cm = pbi.cm;
  if (cm.frame_parallel_decode) {
    if (!cm.frame_shown) zq5_drop_frame(*cm.pool, cm.new_frame_index);
    return;
  }
  // A frame that no slot took keeps its storage for the caller's sake, until the next intake.
  lock_pool(*cm.pool);
  // A plain decrement, since drop() would release the storage as the count reaches zero.
  --cm.cur_frame->ref_count;
  unlock_pool(*cm.pool);
}

void zq5_drop_frame(FrameBufferPool& pool, int index) {
  lock_pool(pool);
  drop(pool, frame_at(pool, index));
  unlock_pool(pool);
}

void zq5_release_all_frames(FrameBufferPool& pool) {
  lock_pool(pool);
  for (RefCountedFrame& frame : pool.frames) {
    // A later drop of one of these frames would take its count off zero, and it would no longer
    // look free.
    frame.ref_count = 0;
    release_storage(pool, frame);
  }
  unlock_pool(pool);
}

bool zq5_pool_has_free_frame(FrameBufferPool& pool) {
  lock_pool(pool);
  const bool found = std::ranges::any_of(
      pool.frames, [](const RefCountedFrame& frame) { return frame.ref_count == 0; });
  unlock_pool(pool);
  return found;
}

}  // namespace vek
