// The model of a frame's size at a q index, in bits, and the q-index changes that it implies. It
// reads no encoder state beyond the allowed q-index range.
#pragma once

#include <cstdint>

#include "codec_api/vek_codec.h"
#include "common/enums.h"
#include "encoder/rate/rate_control_state.h"

namespace vek {

// No frame is expected to be smaller, in bits, whatever its q index.
inline constexpr int kFrameOverheadBits = 200;

// Sizes per macroblock are in 1/512 bit.
inline constexpr int kMbBitsShift = 9;

// Frames of at most CIF size, which rate control treats as small.
inline constexpr int kCifWidth = 352;
inline constexpr int kCifHeight = 288;

// The frame size by which rate control scales its limits for larger and smaller frames.
inline constexpr int64_t kFullHdPixels = 1920 * 1080;

// The real quantizer: a quarter of the AC step.
double zq5_convert_qindex_to_q(int qindex, int bit_depth = VEK_BITS_8);

// The lowest q index whose real quantizer is at least `q`; the highest one when there is none.
int zq5_convert_q_to_qindex(double q);

// In 1/512 bit per macroblock.
int zq5_rc_bits_per_mb(FrameType type, int qindex, double correction_factor);
int zq5_estimate_bits_at_q(FrameType type, int qindex, int mb_count, double correction_factor);

// The q-index distance between two real quantizers.
int zq5_compute_qdelta(const RateControlState& rc, double q_start, double q_target);

// The change of q index that multiplies a frame's size by `rate_ratio`, within the allowed range.
int zq5_compute_qdelta_by_rate(const RateControlState& rc, FrameType type, int qindex,
                               double rate_ratio);

}  // namespace vek
