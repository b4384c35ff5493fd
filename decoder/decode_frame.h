// The course of one frame: headers, tiles, borders and the saving of its probabilities.
#pragma once

#include <cstdint>

#include "decoder/decoder_instance.h"

namespace vek {

// Decodes the frame in [data, data_end) into the frame taken at intake, and sets `position` to the
// end of the bytes it used. Errors are raised on `cm.error`, which must be armed: here and in all
// that this calls, vek_internal_error does not return.
void zq5_decode_frame(DecoderInstance& pbi, const uint8_t* data, const uint8_t* data_end,
                      const uint8_t*& position);

}  // namespace vek
