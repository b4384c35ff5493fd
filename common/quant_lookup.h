// Quantizer step sizes by q index, and the q index of a segment.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "codec_api/vek_codec.h"
#include "common/segmentation.h"

namespace vek {

inline constexpr int kMaxQIndex = 255;
inline constexpr int kQIndexRange = kMaxQIndex + 1;

// Neither ever falls.
extern const std::array<int16_t, kQIndexRange> dc_qlookup;
extern const std::array<int16_t, kQIndexRange> ac_qlookup;

constexpr int clamp_qindex(int qindex) { return std::clamp(qindex, 0, kMaxQIndex); }

// Only 8-bit video exists, so the bit depth does not change the step.
inline int16_t zq5_dc_quant(int qindex, int delta, vek_bit_depth = VEK_BITS_8) {
  return dc_qlookup[clamp_qindex(qindex + delta)];
}

inline int16_t zq5_ac_quant(int qindex, int delta, vek_bit_depth = VEK_BITS_8) {
  return ac_qlookup[clamp_qindex(qindex + delta)];
}

constexpr int zq5_get_qindex(const SegmentationParams& seg, int segment, int base_qindex) {
  if (!segfeature_active(seg, segment, SEGF_ALT_Q)) return base_qindex;
  const int value = get_segdata(seg, segment, SEGF_ALT_Q);
  return clamp_qindex(seg.absolute_delta ? value : base_qindex + value);
}

}  // namespace vek
