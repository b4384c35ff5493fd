// Intra prediction: one square transform block from the reconstructed pixels above and left of it.
// Which neighbours count as available, and what stands in for the others, is part of the format.
#pragma once

#include <cstdint>

#include "common/block_context.h"
#include "common/enums.h"

namespace vek {

// Binds the predictors, once per process. Call it after the dispatch set-ups.
void zq5_init_intra_predictors();

// The same without the once-guard: binds them afresh from the dispatch pointers.
void zq5_init_intra_predictors_internal();

// Predicts the transform block at (`col`, `row`), in 4x4 units of `plane`, of the current block.
// `block_width` and `block_height` are that block's size in pixels of the plane (the `width` and
// `height` of its PlaneBlockContext). `ref` is the transform block's top-left pixel in the picture
// that supplies the edges, and may equal `dst`.
void zq5_predict_intra_block(const BlockContext& xd, int block_width, int block_height,
                             TX_SIZE tx_size, PredictionMode mode, const uint8_t* ref,
                             int ref_stride, uint8_t* dst, int dst_stride, int col, int row,
                             int plane);

}  // namespace vek
