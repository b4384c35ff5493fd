// Reconstruction of one transform block: picks the inverse kernel for its size, type and end of
// block, and adds the residual to the prediction in `dest`. The coefficients are left as they are.
#pragma once

#include <cstdint>

#include "common/block_geometry.h"
#include "common/enums.h"
#include "vek_dsp/inv_txfm.h"

namespace vek {

struct InverseTransformParams {
  int tx_type;  // A TX_TYPE.
  TX_SIZE tx_size;
  int eob;        // Scan positions up to and including the last nonzero coefficient.
  bool lossless;  // Selects the Walsh-Hadamard transform; only 4x4 blocks heed it.
};

// The right shift of level x dequantizer: 1 for a transform with a side of 32, otherwise 0.
inline int get_tx_scale(TX_SIZE tx_size) { return txsize_sqr_up_map[tx_size] == TXS_32X32; }

// Has no effect for the 4:1 sizes, nor for a type that a square size lacks.
void inv_txfm_add(const tran_low_t* input, uint8_t* dest, int stride,
                  const InverseTransformParams& params);

// TXT_DCT_DCT, by the cheapest kernel that covers `eob` positions of the default scan.
void zq5_idct4x4_add(const tran_low_t* input, uint8_t* dest, int stride, int eob);
void zq5_idct8x8_add(const tran_low_t* input, uint8_t* dest, int stride, int eob);
void zq5_idct16x16_add(const tran_low_t* input, uint8_t* dest, int stride, int eob);
void zq5_idct32x32_add(const tran_low_t* input, uint8_t* dest, int stride, int eob);

// A lossless block.
void zq5_iwht4x4_add(const tran_low_t* input, uint8_t* dest, int stride, int eob);

// One size each. The rectangular sizes ignore `eob`.
void zq5_inv_txfm_add_4x4(const tran_low_t* input, uint8_t* dest, int stride, int eob, int tx_type,
                          bool lossless);
void zq5_inv_txfm_add_8x8(const tran_low_t* input, uint8_t* dest, int stride, int eob, int tx_type);
void zq5_inv_txfm_add_16x16(const tran_low_t* input, uint8_t* dest, int stride, int eob,
                            int tx_type);
void zq5_inv_txfm_add_32x32(const tran_low_t* input, uint8_t* dest, int stride, int eob,
                            int tx_type);
void zq5_inv_txfm_add_4x8(const tran_low_t* input, uint8_t* dest, int stride, int eob, int tx_type);
void zq5_inv_txfm_add_8x4(const tran_low_t* input, uint8_t* dest, int stride, int eob, int tx_type);
void zq5_inv_txfm_add_8x16(const tran_low_t* input, uint8_t* dest, int stride, int eob,
                           int tx_type);
void zq5_inv_txfm_add_16x8(const tran_low_t* input, uint8_t* dest, int stride, int eob,
                           int tx_type);
void zq5_inv_txfm_add_16x32(const tran_low_t* input, uint8_t* dest, int stride, int eob,
                            int tx_type);
void zq5_inv_txfm_add_32x16(const tran_low_t* input, uint8_t* dest, int stride, int eob,
                            int tx_type);
void zq5_inv_txfm_add_4x16(const tran_low_t* input, uint8_t* dest, int stride, int eob,
                           int tx_type);
void zq5_inv_txfm_add_16x4(const tran_low_t* input, uint8_t* dest, int stride, int eob,
                           int tx_type);
void zq5_inv_txfm_add_8x32(const tran_low_t* input, uint8_t* dest, int stride, int eob,
                           int tx_type);
void zq5_inv_txfm_add_32x8(const tran_low_t* input, uint8_t* dest, int stride, int eob,
                           int tx_type);

}  // namespace vek
