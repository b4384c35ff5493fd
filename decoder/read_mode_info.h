// The mode information of a block: segment, skip flag, q delta, transform and intra modes here,
// references and motion in read_inter_info.h.
#pragma once

#include "decoder/decoder_instance.h"

namespace vek {

// Reads the record of the block on which `xd` has been placed; its size is already set. Also keeps
// the frame's segment map and motion records. Errors are raised on `xd.error_info`.
void zq5_read_mode_info(DecoderInstance& pbi, BlockContext& xd, int mi_row, int mi_col,
                        BoolReader& reader);

}  // namespace vek
