// The fast-path quantizer in 128-bit vectors, for the quantizer kernels and for the DCT fused with
// it. It has internal linkage because files for several instruction sets include it.
#pragma once

#include <cstdint>

#include "vek_dsp/x86/txfm_simd.h"

namespace {

struct QuantizedLanes {
  Vec128 level;
  Vec128 dequantized;
};

// One of each table entry per lane. As loaded they serve the first eight coefficients, with the DC
// entries in lane 0.
struct FastQuantizerStep {
  Vec128 rounding;
  Vec128 quant;
  Vec128 dequant;

  VEK_TXFM_INLINE FastQuantizerStep(const int16_t* rounding_table, const int16_t* quant_table,
                                    const int16_t* dequant_table)
      : rounding(load_aligned(rounding_table)),
        quant(load_aligned(quant_table)),
        dequant(load_aligned(dequant_table)) {}

  // Every later coefficient takes entries 4 to 7.
  VEK_TXFM_INLINE void switch_to_ac() {
    rounding = interleave_high64(rounding, rounding);
    quant = interleave_high64(quant, quant);
    dequant = interleave_high64(dequant, dequant);
  }

  // A group in which no magnitude exceeds this may be skipped.
  VEK_TXFM_INLINE Vec128 quiet_limit() const { return shift_right16(dequant, 1); }

  // `sign` is all ones in the lanes of negative coefficients.
  VEK_TXFM_INLINE QuantizedLanes quantize(Vec128 magnitude, Vec128 sign) const {
    const Vec128 quotient = multiply_high16(add16_saturated(magnitude, rounding), quant);
    const Vec128 level = sub16(quotient ^ sign, sign);
    return {level, multiply_low16(level, dequant)};
  }
};

VEK_TXFM_INLINE Vec128 magnitude16(Vec128 x) {
#ifdef __SSSE3__
  return _mm_abs_epi16(x);
#else
  return _mm_max_epi16(x, sub16(Vec128{}, x));
#endif
}

enum QuietGroups : uint8_t { kQuantizeQuietGroups, kSkipQuietGroups };

// Quantizes `n_coeffs` coefficients, a positive multiple of 16, in raster order and returns the end
// of block. The first group of 16 is never skipped. All arrays are 16-byte aligned.
template <QuietGroups Quiet, typename Step>
VEK_TXFM_INLINE uint16_t quantize_fp_groups(Step step, const tran_low_t* coeff, intptr_t n_coeffs,
                                            bool skip_block, tran_low_t* qcoeff,
                                            tran_low_t* dqcoeff, const int16_t* iscan) {
  const auto clear_group = [&](intptr_t at) {
    store_aligned(qcoeff + at, Vec128{});
    store_aligned(qcoeff + at + 8, Vec128{});
    store_aligned(dqcoeff + at, Vec128{});
    store_aligned(dqcoeff + at + 8, Vec128{});
  };
  if (skip_block) {
    for (intptr_t at = 0; at < n_coeffs; at += 16) clear_group(at);
    return 0;
  }

  Vec128 end = {};  // Per lane, the largest scan position + 1 of a nonzero coefficient.
  const auto quantize_eight = [&](intptr_t at, Vec128 value) {
    const auto [level, dequantized] = step.quantize(magnitude16(value), shift_right16(value, 15));
    store_aligned(qcoeff + at, level);
    store_aligned(dqcoeff + at, dequantized);
    const Vec128 count = add16(load_aligned(iscan + at), splat16<Vec128>(1));
    end = _mm_max_epi16(end, _mm_andnot_si128(_mm_cmpeq_epi16(dequantized, Vec128{}), count));
  };

  quantize_eight(0, load_aligned(coeff));
  step.switch_to_ac();
  quantize_eight(8, load_aligned(coeff + 8));
  for (intptr_t at = 16; at < n_coeffs; at += 16) {
    const Vec128 first = load_aligned(coeff + at);
    const Vec128 second = load_aligned(coeff + at + 8);
    const Vec128 largest = _mm_max_epi16(magnitude16(first), magnitude16(second));
    if (Quiet == kSkipQuietGroups && !_mm_movemask_epi8(greater16(largest, step.quiet_limit()))) {
      clear_group(at);
    } else {
      quantize_eight(at, first);
      quantize_eight(at + 8, second);
    }
  }

  end = _mm_max_epi16(end, _mm_srli_si128(end, 8));
  end = _mm_max_epi16(end, _mm_srli_si128(end, 4));
  end = _mm_max_epi16(end, _mm_srli_si128(end, 2));
  return static_cast<uint16_t>(_mm_cvtsi128_si32(end));
}

}  // namespace
