// The frame-level uses of segmentation other than adaptive quantization, and the segment map that
// passes from one frame to the next.
#pragma once

#include "encoder/encoder_instance.h"

namespace vek {

// These two enclose the adaptive-quantization set-up, which knows nothing of inactive blocks.
void suspend_active_map(EncoderInstance& cpi);
void apply_active_map(EncoderInstance& cpi);

// The caller's active map describes the grid of the coded size that it was given at, and ends at
// any other, even one of as many macroblocks.
void end_active_map_off_its_grid(EncoderInstance& cpi);

// A reconfiguration clears the segment features. The caller's active map, if `was_enabled`, goes
// out again with the next frame, unless frames are now coded at another size than the one it was
// given at.
void resume_active_map(EncoderInstance& cpi, bool was_enabled);

// Gives the parts of the picture that stay still through a golden group a segment of their own.
void set_up_static_segments(EncoderInstance& cpi);

// Laying out the grid clears cm.last_frame_seg_map, which a decoder does only when the coded size
// really changes. So each frame saves its map, and the next one starts from what a decoder holds.
void save_last_segment_map(CommonState& cm);
void restore_last_segment_map(CommonState& cm);

}  // namespace vek
