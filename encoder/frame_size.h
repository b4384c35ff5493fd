// Sets the size at which frames are coded, which may be below that of the source.
#pragma once

#include "encoder/encoder_instance.h"

namespace vek {

// Starts afresh, without references, on the first picture of a size or of a subsampling: makes the
// buffers that depend on them and records the initial size. Does nothing otherwise.
void check_initial_size(EncoderInstance& cpi, int subsampling_x, int subsampling_y);

// With both scaled sizes configured, makes them the coded size wherever that would be the source's
// size: on the first frame and after each reconfiguration, in the passes that code frames. Runs
// before the frame is chosen.
void settle_fixed_size(EncoderInstance& cpi);

// After a reconfiguration, which puts the coded size back to the source's: gives back the caller's
// scale mode, a fixed scaled size once pictures have come, and the last pass's choice of the
// smaller size.
void restore_coded_size(EncoderInstance& cpi);

// Applies a resize that the rate control has asked for, then fits the new frame, the work buffers
// and the scales of the references to the coded size.
void set_frame_size(EncoderInstance& cpi);

// Derives the full-pel searches' first step from the frame size and the last frame's vectors.
void set_motion_search_step(EncoderInstance& cpi);

inline constexpr int kScaleModes = 4;  // Of vek_scale_mode.

// The coded length of a source's `length` in the vek_scale_mode `mode`.
int zq5_scale_mode_length(int length, int mode);

// Codes frames at the fraction of the source's size that each mode gives, until the caller changes
// the size or the scale. False for a mode that is no vek_scale_mode.
bool zq5_set_internal_size(EncoderInstance& cpi, int horz_mode, int vert_mode);

// 0 keeps a dimension, and one above the initial size is cut to it.
void zq5_set_size_literal(EncoderInstance& cpi, int width, int height);

}  // namespace vek
