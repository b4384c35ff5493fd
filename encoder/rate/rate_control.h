// Frame-level rate control: bit targets, the buffer model and the bookkeeping after each frame.
// Every size is in bits of compressed data.
#pragma once

#include <cstdint>

#include "encoder/encoder_config.h"
#include "encoder/rate/rate_control_state.h"

namespace vek {

struct EncoderInstance;

struct FrameSize {
  int width;
  int height;
};

void zq5_rc_init(const EncoderConfig& config, vek_rc_pass pass, RateControlState& rc);

// Decide the frame type, the golden refresh and the target of a one-pass frame.
void zq5_rc_get_one_pass_vbr_params(EncoderInstance& cpi);
void zq5_rc_get_one_pass_cbr_params(EncoderInstance& cpi);

// After the caller has lowered the longest key-frame interval: the next key frame comes no later
// than that many frames after the last one, at once where that is past, and the golden group and
// the last pass's key group end there with it. Leaves a longer interval alone. After automatic key
// frames are switched on or off, the last pass plans the rest of its key group again: a scene cut
// among the frames not yet coded ends it, or one that no longer counts lets it run on to the
// longest interval.
void zq5_rc_bound_key_frame_interval(EncoderInstance& cpi);

// Lays a fixed key-frame interval of `interval` pictures, 0 for none, on the key frame that the
// encoder has due: the pictures queued get its key frames in place of those of the interval before,
// and the result is where the next picture to be taken in stands in it, the pictures of the
// interval before that one (`interval` when it opens the next one).
unsigned zq5_rc_lay_fixed_key_interval(EncoderInstance& cpi, unsigned interval);

void zq5_rc_postencode_update(EncoderInstance& cpi, uint64_t coded_bytes);
bool zq5_rc_drop_frame(EncoderInstance& cpi);
void zq5_rc_postencode_update_drop_frame(EncoderInstance& cpi);

int zq5_rc_get_default_min_gf_interval(int width, int height, double frame_rate);
int zq5_rc_get_default_max_gf_interval(double frame_rate, int min_interval);

void zq5_rc_set_gf_interval_range(const EncoderInstance& cpi, RateControlState& rc);

// Recomputes the per-frame budgets and the golden-interval limits from cpi.frame_rate.
void zq5_rc_update_framerate(EncoderInstance& cpi);

// The last pass's frame target: the allocation, corrected by the error so far.
void zq5_set_target_rate(EncoderInstance& cpi);

// The inter-frame target of one-pass CBR, corrected towards the optimal buffer level.
int calc_pframe_target_size_one_pass_cbr(const EncoderInstance& cpi);

// Bring a target within the floors and ceilings of inter frames and of key frames.
int zq5_rc_clamp_pframe_target_size(const EncoderInstance& cpi, int64_t target);
int zq5_rc_clamp_iframe_target_size(const EncoderInstance& cpi, int64_t target);

// Whether `target`, what the clamps of a key frame or an inter frame made of `share`, moves with
// the rate as the share does: it is the share, or a limit that is a percentage of the mean frame.
// The 200-bit floor, the ceiling that the frame's area sets and what an int holds do not.
bool clamped_target_follows_rate(const EncoderInstance& cpi, int64_t share, int64_t target,
                                 bool key_frame);

void zq5_rc_set_frame_target(EncoderInstance& cpi, int target);

// Halves the frame size after seconds of a starved buffer, and restores it once q has come down.
ResizeAction zq5_resize_one_pass_cbr(EncoderInstance& cpi);

// Works out the two sizes between which the last pass may switch, and the q limits below.
void zq5_init_subsampling(EncoderInstance& cpi);
// Works out, from the q range in force, the q index of each kind of frame from which the last pass
// codes a frame that is far too large at the smaller size.
void zq5_limit_resize_qindex(EncoderInstance& cpi);
FrameSize zq5_calculate_coded_size(const EncoderInstance& cpi);

// The smaller of the two sizes of the last pass, for frames of the size `full` otherwise.
FrameSize zq5_reduced_coded_size(FrameSize full);

}  // namespace vek
