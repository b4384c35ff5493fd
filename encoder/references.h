// The encoder's reference slots, and the copies of their frames that motion search reads: scaled to
// the coded size, and up-sampled 8 times. Every index held here counts as a reference to its frame.
#pragma once

#include "encoder/encoder_instance.h"

namespace vek {

// Empties every slot and gives all frames back to the pool.
void forget_references(EncoderInstance& cpi);

// Gives back the frame taken for the previous picture and takes a free one for the next.
void claim_new_frame(EncoderInstance& cpi);

// Sizes a pool frame and its motion records for cm's frame.
void lay_out_pool_frame(CommonState& cm, RefCountedFrame& frame);

// The slots whose frames have grown nearly too old for a frame id to reach back to: the frame being
// coded takes them over. Nothing else would ever renew a slot that the rate control and the caller
// leave alone, such as the alt-ref without a lag.
int slots_to_renew(const EncoderInstance& cpi);

// Moves the frame just packed into the slots that its header names, and makes it the previous one.
void zq5_update_reference_frames(EncoderInstance& cpi);

// Provides a frame of the coded size for each reference that the search may use.
void zq5_scale_references(EncoderInstance& cpi);

// One pass keeps its scaled copies for the frames to come; nothing else outlives this call.
void release_scaled_references(EncoderInstance& cpi);

// Builds the up-sampled copies that the references still lack. Follows zq5_scale_references.
void upsample_references(EncoderInstance& cpi);

// Gives up the scaled and up-sampled copies made from pool frame `pool_index`, whose picture the
// caller has replaced. The next frame that needs them makes them afresh.
void forget_copies_of(EncoderInstance& cpi, int pool_index);

// Marks every up-sampled copy as out of date, so that the next frame that needs one rebuilds it.
void reset_use_upsampled_references(EncoderInstance& cpi);

}  // namespace vek
