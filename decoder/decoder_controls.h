// The handlers of the decoder's controls. codec_api/zq5_decoder.h says what each one does.
#pragma once

#include "codec_api/codec_internal.h"

namespace vek {

extern const ControlMapEntry decoder_ctrl_maps[];

}  // namespace vek
