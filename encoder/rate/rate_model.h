// The model that predicts a frame's size from its q index, and the choice of q index made with it.
#pragma once

#include "common/enums.h"
#include "encoder/rate/rate_control.h"
#include "encoder/rate/size_model.h"

namespace vek {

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

void zq5_rc_update_rate_correction_factors(EncoderInstance& cpi);
int zq5_rc_regulate_q(const EncoderInstance& cpi, int target_bits, int active_best,
                      int active_worst);
FrameSizeBounds zq5_rc_compute_frame_size_bounds(const EncoderInstance& cpi, int frame_target);

// The change of q index that gives a frame of this class its larger share of bits.
int zq5_frame_type_qdelta(const EncoderInstance& cpi, RateFactorLevel level, int qindex);

// The highest q index that the buffer level calls for in one-pass CBR.
int zq5_rc_one_pass_cbr_worst_qindex(const EncoderInstance& cpi);

QuantizerPick zq5_rc_pick_q_and_bounds(const EncoderInstance& cpi);

}  // namespace vek
