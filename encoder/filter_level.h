// Chooses the loop-filter level of a frame that has been reconstructed but not yet filtered.
#pragma once

#include <cstdint>

#include "encoder/encoder_instance.h"

namespace vek {

// Sets cm's sharpness and filter level. The frame to show is left unfiltered.
void zq5_pick_filter_level(const Yv12Buffer& source, EncoderInstance& cpi, FilterLevelPick method);

// The level, near the previous frame's, that brings luma closest to `source`. `best_cost`, unless
// null, receives its error as an RD cost.
int zq5_search_filter_level(const Yv12Buffer& source, EncoderInstance& cpi, bool partial_frame,
                            int64_t* best_cost);

int zq5_get_max_filter_level(const EncoderInstance& cpi);

// Filters the frame to show, on the tile workers if there are any.
void apply_loop_filter(EncoderInstance& cpi, int level, bool luma_only, bool partial_frame);

}  // namespace vek
