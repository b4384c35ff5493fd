// The coefficient tokens of a transform block, and their dequantization.
#pragma once

#include <cstdint>

#include "common/block_context.h"
#include "common/quant_lookup.h"
#include "common/scan.h"
#include "vek_dsp/merthboolreader.h"

namespace vek {

// How far the coefficients of a transform block reach.
struct CodedExtent {
  int eob;               // Scan positions read.
  int max_raster_index;  // Of a nonzero coefficient; 0 if there is none.
};

// Reads the transform block at (col, row), in 4x4 units of `plane`, and updates the nonzero flags.
// Only nonzero coefficients are written to the plane's `dqcoeff`, so it must be zero beforehand.
CodedExtent zq5_decode_block_tokens(const BlockContext& xd, int plane, const ScanOrder& scan_order,
                                    int col, int row, TX_SIZE tx_size, BoolReader& reader);

// The DC and AC steps that a q index stands for in the current frame.
inline void zq5_get_dequantizers(const CommonState& cm, int qindex, int16_t luma[2],
                                 int16_t chroma[2]) {
  luma[0] = zq5_dc_quant(qindex, cm.y_dc_delta_q, cm.dequant_bit_depth);
  luma[1] = zq5_ac_quant(qindex, 0, cm.dequant_bit_depth);
  chroma[0] = zq5_dc_quant(qindex, cm.uv_dc_delta_q, cm.dequant_bit_depth);
  chroma[1] = zq5_ac_quant(qindex, cm.uv_ac_delta_q, cm.dequant_bit_depth);
}

}  // namespace vek
