// Takes one frame from its source to the stream, and carries over to the next frame all that a
// decoder does: reference slots, probabilities, segment map, motion and frame identifiers.
#pragma once

#include <cstddef>

#include "encoder/bitstream/packer.h"
#include "encoder/encoder_instance.h"

namespace vek {

// In cm.current_frame_id: the next identifier is taken from the picture instead of being counted.
inline constexpr int kFrameIdFromPicture = -1;

// Codes the frame that the driver and the rate control have set up after the used part of `output`,
// and describes it in cpi.frame_flags. Returns its size, or 0 if the rate control dropped it.
size_t encode_frame_to_data_rate(EncoderInstance& cpi, OutputBuffer& output);

}  // namespace vek
