// Brings source pictures and references to another size. Every result has its borders extended.
#pragma once

#include "common/common_state.h"
#include "runtime/yv12_buffer.h"

namespace vek {

// Interpolate `source` to the size of `target` with the prediction filter: all planes, or luma
// alone. The source may be at most twice as large, and needs extended borders.
void scale_and_extend_planes(const Yv12Buffer& source, Yv12Buffer& target);
void scale_and_extend_frame(const Yv12Buffer& source, Yv12Buffer& target);

// Return `unscaled` if it covers the mode-info grid exactly, and otherwise `scaled`, which must
// have the coded size, filled from it. The fast form trades quality for time where the picture is
// 4:2:0 and is to be halved. Both raise VEK_CODEC_NO_MEMORY on cm's error record.
Yv12Buffer* zq5_scale_if_required(CommonState& cm, Yv12Buffer& unscaled, Yv12Buffer& scaled);
Yv12Buffer* zq5_scale_if_required_fast(CommonState& cm, Yv12Buffer& unscaled, Yv12Buffer& scaled);

}  // namespace vek
