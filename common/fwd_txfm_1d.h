// The portable 1-D forward transforms on 16-bit values, from which the hybrid transforms are built.
// Only those and their checks include this. Input and output must not overlap, and results wrap.
#pragma once

#include "vek_dsp/arith.h"

namespace vek {

using FwdTxfm1dFn = void (*)(const tran_low_t* input, tran_low_t* output);

void fdct4(const tran_low_t* input, tran_low_t* output);
void fdct8(const tran_low_t* input, tran_low_t* output);
void fdct16(const tran_low_t* input, tran_low_t* output);
void fdct32(const tran_low_t* input, tran_low_t* output);

void fadst4(const tran_low_t* input, tran_low_t* output);
void fadst8(const tran_low_t* input, tran_low_t* output);
void fadst16(const tran_low_t* input, tran_low_t* output);

// Stands in for a 32-point ADST. The first 16 outputs are the DCT of the last 16 inputs; the other
// outputs are the first 16 inputs, only scaled.
void fhalfright32(const tran_low_t* input, tran_low_t* output);

}  // namespace vek
