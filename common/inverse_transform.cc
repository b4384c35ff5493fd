/*
 * Adds the inverse transform of a block's coefficients to the pixels at dest. inv_txfm_add
 * switches on the transform size and hands over to a per-size function. The square ones send DCT
 * blocks to a function that uses eob to find a kernel which can skip coefficients known to be
 * zero, and other valid types, where the size has them, to a hybrid kernel. The rectangular ones
 * forward straight to one kernel each. Nothing is kept between calls.
 */
#include "common/inverse_transform.h"

namespace vek {

namespace {

// Both bounds are exclusive: plain DCT has its own path driven by eob, and a value from kTxTypes
// up matches no branch in the callers, which then leave dest untouched.
bool is_hybrid(int tx_type) { return tx_type > TXT_DCT_DCT && tx_type < kTxTypes; }

}  // namespace

// An eob of 0 or 1 means that at most the first coefficient is nonzero, so the one-coefficient
// kernel is enough; from 2 on the full kernel runs.
void zq5_iwht4x4_add(const tran_low_t* input, uint8_t* dest, int stride, int eob) {
  if (eob <= 1) return vek_iwht4x4_1_add_c(input, dest, stride);
  vek_iwht4x4_16_add_sse2(input, dest, stride);
}

void zq5_idct4x4_add(const tran_low_t* input, uint8_t* dest, int stride, int eob) {
  if (eob <= 1) return vek_idct4x4_1_add_sse2(input, dest, stride);
  vek_idct4x4_16_add_sse2(input, dest, stride);
}

// The first test is an exact match, so an eob of 0 goes on to the 12-coefficient kernel. An eob of
// 12 still takes that kernel, 13 the full one. The reduced kernels count on the remaining
// coefficients being zero, so eob must not be understated.
void zq5_idct8x8_add(const tran_low_t* input, uint8_t* dest, int stride, int eob) {
  if (eob == 1) return vek_idct8x8_1_add_sse2(input, dest, stride);
  if (eob <= 12) return vek_idct8x8_12_add(input, dest, stride);
  vek_idct8x8_64_add(input, dest, stride);
}

void zq5_idct16x16_add(const tran_low_t* input, uint8_t* dest, int stride, int eob) {
  if (eob == 1) return vek_idct16x16_1_add_sse2(input, dest, stride);
  if (eob <= 10) return vek_idct16x16_10_add_sse2(input, dest, stride);
  vek_idct16x16_256_add_sse2(input, dest, stride);
}

// The reduced kernel serves an eob of up to 34; 35 already costs the full 1024-coefficient pass.
void zq5_idct32x32_add(const tran_low_t* input, uint8_t* dest, int stride, int eob) {
  if (eob == 1) return vek_idct32x32_1_add_sse2(input, dest, stride);
  if (eob <= 34) return vek_idct32x32_34_add(input, dest, stride);
  vek_idct32x32_1024_add(input, dest, stride);
}

// Lossless is tested first, so tx_type has no say in such a block. The hybrid kernel gets no eob
// and cannot take a shortcut for sparse blocks.
void zq5_inv_txfm_add_4x4(const tran_low_t* input, uint8_t* dest, int stride, int eob, int tx_type,
                          bool lossless) {
  if (lossless) return zq5_iwht4x4_add(input, dest, stride, eob);
  if (tx_type == TXT_DCT_DCT) return zq5_idct4x4_add(input, dest, stride, eob);
  if (is_hybrid(tx_type)) zq5_iht4x4_16_add_sse2(input, dest, stride, tx_type);
}

void zq5_inv_txfm_add_8x8(const tran_low_t* input, uint8_t* dest, int stride, int eob,
                          int tx_type) {
  if (tx_type == TXT_DCT_DCT) return zq5_idct8x8_add(input, dest, stride, eob);
  if (is_hybrid(tx_type)) zq5_iht8x8_64_add_sse2(input, dest, stride, tx_type);
}

void zq5_inv_txfm_add_16x16(const tran_low_t* input, uint8_t* dest, int stride, int eob,
                            int tx_type) {
  if (tx_type == TXT_DCT_DCT) return zq5_idct16x16_add(input, dest, stride, eob);
  if (is_hybrid(tx_type)) zq5_iht16x16_256_add(input, dest, stride, tx_type);
}

void zq5_inv_txfm_add_32x32(const tran_low_t* input, uint8_t* dest, int stride, int eob,
                            int tx_type) {
  if (tx_type == TXT_DCT_DCT) zq5_idct32x32_add(input, dest, stride, eob);
}

// The unused eob stays in the signature so that these match the square sizes. tx_type reaches the
// kernel without a range check, so the caller must pass a valid type.
#define VEK_DEFINE_RECTANGULAR(name, kernel)                                                \
  void name(const tran_low_t* input, uint8_t* dest, int stride, int /*eob*/, int tx_type) { \
    kernel(input, dest, stride, tx_type);                                                   \
  }

VEK_DEFINE_RECTANGULAR(zq5_inv_txfm_add_4x8, zq5_iht4x8_32_add_sse2)
VEK_DEFINE_RECTANGULAR(zq5_inv_txfm_add_8x4, zq5_iht8x4_32_add_sse2)
VEK_DEFINE_RECTANGULAR(zq5_inv_txfm_add_8x16, zq5_iht8x16_128_add_sse2)
VEK_DEFINE_RECTANGULAR(zq5_inv_txfm_add_16x8, zq5_iht16x8_128_add_sse2)
VEK_DEFINE_RECTANGULAR(zq5_inv_txfm_add_16x32, zq5_iht16x32_512_add_sse2)
VEK_DEFINE_RECTANGULAR(zq5_inv_txfm_add_32x16, zq5_iht32x16_512_add_sse2)
VEK_DEFINE_RECTANGULAR(zq5_inv_txfm_add_4x16, zq5_iht4x16_64_add_c)
VEK_DEFINE_RECTANGULAR(zq5_inv_txfm_add_16x4, zq5_iht16x4_64_add_c)
VEK_DEFINE_RECTANGULAR(zq5_inv_txfm_add_8x32, zq5_iht8x32_256_add_c)
VEK_DEFINE_RECTANGULAR(zq5_inv_txfm_add_32x8, zq5_iht32x8_256_add_c)

// Flattened, so that a block costs one switch, a few comparisons and a jump into its kernel.
[[gnu::flatten]] void inv_txfm_add(const tran_low_t* input, uint8_t* dest, int stride,
                                   const InverseTransformParams& params) {
  const int eob = params.eob;
  const int tx_type = params.tx_type;
  switch (params.tx_size) {
    case TXS_4X4:
      return zq5_inv_txfm_add_4x4(input, dest, stride, eob, tx_type, params.lossless);
    case TXS_8X8:
      return zq5_inv_txfm_add_8x8(input, dest, stride, eob, tx_type);
    case TXS_16X16:
      return zq5_inv_txfm_add_16x16(input, dest, stride, eob, tx_type);
    case TXS_32X32:
      return zq5_inv_txfm_add_32x32(input, dest, stride, eob, tx_type);
    case TXS_4X8:
      return zq5_inv_txfm_add_4x8(input, dest, stride, eob, tx_type);
    case TXS_8X4:
      return zq5_inv_txfm_add_8x4(input, dest, stride, eob, tx_type);
    case TXS_8X16:
      return zq5_inv_txfm_add_8x16(input, dest, stride, eob, tx_type);
    case TXS_16X8:
      return zq5_inv_txfm_add_16x8(input, dest, stride, eob, tx_type);
    case TXS_16X32:
      return zq5_inv_txfm_add_16x32(input, dest, stride, eob, tx_type);
    case TXS_32X16:
      return zq5_inv_txfm_add_32x16(input, dest, stride, eob, tx_type);
    default:
      return;
  }
}

}  // namespace vek
