// The tiles of a frame and the loop filter behind them, on the calling thread or on tile workers.
#pragma once

#include <cstdint>

#include "decoder/decoder_instance.h"

namespace vek {

inline bool loop_filter_applies(const CommonState& cm) {
  return cm.lf.level != 0 && !cm.skip_loop_filter;
}

// Decodes and filters the tiles in [data, data_end), of which the last takes all that is left, and
// gathers their counts in `cm.counts`. Errors are raised on `cm.error`, possibly while workers are
// still busy.
void zq5_decode_tiles(DecoderInstance& pbi, const uint8_t* data, const uint8_t* data_end);

// Waits until the tile workers and the loop-filter worker are idle.
void zq5_sync_tile_workers(DecoderInstance& pbi);

// Ends those workers and frees all that zq5_decode_tiles has allocated.
void zq5_free_tile_state(DecoderInstance& pbi);

}  // namespace vek
