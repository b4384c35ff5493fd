// Who keeps a pool frame alive while a stream is decoded. A frame has one reference for
//
//   - each reference slot that names it;
//   - the decoding of it, from intake to the end of the frame or, for a shown frame in
//     frame-parallel decoding, until the caller has been handed the picture after it;
//   - each frame in progress whose old slots name it (a "hold");
//   - being the previous frame, whose motion the next one reads (frame-parallel decoding only).
//
// The references of the slots and of the previous frame belong to the stream, not to an instance.
// They pass from worker to worker with the slot map, and the frame that replaces one drops it. The
// holds let that happen while earlier frames still predict from the old picture.
//
// Storage goes back to its provider with the last reference. Every call takes the pool's mutex.
#pragma once

#include "common/common_state.h"
#include "decoder/decoder_instance.h"

namespace vek {

// Claims a free frame to decode into. False if the pool has none.
bool zq5_take_new_frame(DecoderInstance& pbi);

// Exchanges that frame for pool frame `index`, which is to be shown again.
void zq5_take_existing_frame(DecoderInstance& pbi, int index);

// Drops the references of all slots, when the stream starts afresh.
void zq5_empty_slots(CommonState& cm);

// Builds the next slot map from `refresh_mask` and takes the holds. One of the two calls after it
// must follow: the first installs the next map, the second restores the counts as they were.
void zq5_hold_references(DecoderInstance& pbi);
void zq5_swap_slots(DecoderInstance& pbi);
void zq5_undo_references(DecoderInstance& pbi);

// Ends the decoding's own reference to a finished frame, unless the output takes it over.
void zq5_retire_new_frame(DecoderInstance& pbi);

// Drops one reference. kNoFrame is ignored.
void zq5_drop_frame(FrameBufferPool& pool, int index);

// Gives back the storage of every frame, whatever its count.
void zq5_release_all_frames(FrameBufferPool& pool);

bool zq5_pool_has_free_frame(FrameBufferPool& pool);

// The three references of a frame are valid from its header to its end only.
inline void zq5_forget_active_references(CommonState& cm) {
  for (FrameReference& reference : cm.frame_references) {
    reference.pool_index = kNoFrame;
    reference.buf = nullptr;
  }
}

}  // namespace vek
