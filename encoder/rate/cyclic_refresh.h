// Cyclic-refresh adaptive quantization: each frame codes another slice of the static background at
// a lower q index, so that the whole picture is refreshed over time.
#pragma once

#include <cstdint>

#include "common/mode_info.h"
#include "encoder/rate/cyclic_refresh_state.h"

namespace vek {

struct EncoderInstance;

void zq5_cyclic_refresh_update_parameters(EncoderInstance& cpi);

// Sets the golden interval to a few rounds of the refresh, and returns it.
int zq5_cyclic_refresh_set_golden_update(EncoderInstance& cpi);

void zq5_cyclic_refresh_setup(EncoderInstance& cpi);

// Settles the segment of a block whose mode has been chosen, and updates the maps.
void zq5_cyclic_refresh_update_segment(EncoderInstance& cpi, BlockModeInfo& info, int mi_row,
                                       int mi_col, BlockSize bsize, int64_t rate,
                                       int64_t distortion, bool skip);
void zq5_cyclic_refresh_check_golden_update(EncoderInstance& cpi);
void zq5_cyclic_refresh_postencode(EncoderInstance& cpi);
void zq5_cyclic_refresh_reset_resize(EncoderInstance& cpi);

// The rate model, with the boosted share of the frame at its lower q index.
int zq5_cyclic_refresh_estimate_bits_at_q(const EncoderInstance& cpi, double correction_factor);
int zq5_cyclic_refresh_rc_bits_per_mb(const EncoderInstance& cpi, int qindex,
                                      double correction_factor);

}  // namespace vek
