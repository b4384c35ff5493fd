// The 8x8 forward DCTs with SSSE3's rounding high multiply.
#include "vek_dsp/fwd_txfm.h"
#include "vek_dsp/x86/fwd_txfm_simd.h"
#include "vek_dsp/x86/quantize_simd.h"

namespace vek {

namespace {

// A rotation by pi/4 is a sum and a difference with one multiply each, provided that they fit 16
// bits. Those that give frequencies 0 and 4 do so only in the column pass.
template <bool IncludingDc>
struct HighMultiplyLanes : Lanes16<Vec128> {
  template <FlowNode Node>
  VEK_TXFM_INLINE static void rotate(Vec128& x, Vec128& y) {
    const Vec128 sum = add16(x, y);
    if constexpr (Node.a == -kDiagonalAngle) {
      x = round_multiply(sub16(y, x), cos64(16));
      y = round_multiply(sum, cos64(16));
    } else if constexpr (Node.a == kDiagonalAngle && IncludingDc) {
      y = round_multiply(sub16(x, y), cos64(16));
      x = round_multiply(sum, cos64(16));
    } else {
      Lanes16::rotate<Node>(x, y);
    }
  }
};

}  // namespace

void vek_fdct8x8_ssse3(const int16_t* input, tran_low_t* output, int stride) {
  fdct8x8<HighMultiplyLanes<true>, HighMultiplyLanes<false>>(input, output, stride);
}

void zq5_fdct8x8_quant_ssse3(const int16_t* input, int stride, tran_low_t* /*coeff*/,
                             intptr_t n_coeffs, int skip_block, const int16_t* /*zbin*/,
                             const int16_t* rounding, const int16_t* quant,
                             const int16_t* /*quant_shift*/, tran_low_t* qcoeff,
                             tran_low_t* dqcoeff, const int16_t* dequant, uint16_t* eob,
                             const int16_t* /*scan*/, const int16_t* iscan) {
  alignas(16) tran_low_t coeff[8 * 8];
  fdct8x8<HighMultiplyLanes<false>>(input, coeff, stride);
  *eob = quantize_groups<kSkipLaterQuietGroups>(
      FastQuantizerStep<kFullScale>(rounding, quant, dequant), coeff, n_coeffs, skip_block, qcoeff,
      dqcoeff, iscan);
}

}  // namespace vek
