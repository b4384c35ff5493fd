// The model that predicts a frame's size from its q index, and the choice of q index made with it.
#pragma once

#include "common/enums.h"
#include "encoder/rate/rate_control.h"

// No frame is expected to be smaller, in bits, whatever its q index.
inline constexpr int kFrameOverheadBits = 200;

// Sizes per macroblock are in 1/512 bit.
inline constexpr int kMbBitsShift = 9;

// The frame's first q index and the range within which the recode loop may move it.
struct QuantizerPick {
  int q;
  int bottom;
  int top;
};

// Frame sizes, in bits, between which a frame is not recoded.
struct FrameSizeBounds {
  int undershoot_limit;
  int overshoot_limit;
};

void zq5_rc_init_minq_luts();

// The real quantizer: a quarter of the AC step.
double zq5_convert_qindex_to_q(int qindex, int bit_depth = VEK_BITS_8);

// The lowest q index whose real quantizer is at least `q`; the highest one when there is none.
int zq5_convert_q_to_qindex(double q);

// In 1/512 bit per macroblock.
int zq5_rc_bits_per_mb(FrameType type, int qindex, double correction_factor);
int zq5_estimate_bits_at_q(FrameType type, int qindex, int mb_count, double correction_factor);

void zq5_rc_update_rate_correction_factors(EncoderInstance& cpi);
int zq5_rc_regulate_q(const EncoderInstance& cpi, int target_bits, int active_best,
                      int active_worst);
FrameSizeBounds zq5_rc_compute_frame_size_bounds(const EncoderInstance& cpi, int frame_target);

// The q-index distance between two real quantizers.
int zq5_compute_qdelta(const RateControlState& rc, double q_start, double q_target);

// The change of q index that multiplies a frame's size by `rate_ratio`, within the allowed range.
int zq5_compute_qdelta_by_rate(const RateControlState& rc, FrameType type, int qindex,
                               double rate_ratio);

// The change of q index that gives a frame of this class its larger share of bits.
int zq5_frame_type_qdelta(const EncoderInstance& cpi, RateFactorLevel level, int qindex);

// The highest q index that the buffer level calls for in one-pass CBR.
int zq5_rc_one_pass_cbr_worst_qindex(const EncoderInstance& cpi);

QuantizerPick zq5_rc_pick_q_and_bounds(const EncoderInstance& cpi);
