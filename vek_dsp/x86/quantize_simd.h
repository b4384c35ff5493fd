// The quantizers in 128-bit vectors, for the quantizer kernels and for the DCT fused with one. They
// have internal linkage because files for several instruction sets include them.
#pragma once

#include <cstdint>

#include "vek_dsp/x86/lanes_simd.h"

namespace vek {

namespace {

VEK_SIMD_INLINE Vec128 magnitude16(Vec128 x) {
#ifdef __SSSE3__
  return _mm_abs_epi16(x);
#else
  return _mm_max_epi16(x, sub16(Vec128{}, x));
#endif
}

// Zero counts as positive.
VEK_SIMD_INLINE Vec128 with_sign_of(Vec128 model, Vec128 magnitude) {
#ifdef __SSSE3__
  return _mm_sign_epi16(magnitude, model | splat16<Vec128>(1));
#else
  const Vec128 sign = shift_right16(model, 15);
  return sub16(magnitude ^ sign, sign);
#endif
}

// Coefficients of a 32x32 block are at half scale: they meet steps of half the size.
enum CoeffScale : uint8_t { kFullScale, kHalfScale };

// A table of magnitudes, at the scale of the coefficients.
template <CoeffScale Scale>
VEK_SIMD_INLINE Vec128 load_scaled(const int16_t* table) {
  const Vec128 entries = load_aligned(table);
  return Scale == kHalfScale ? average16(entries, Vec128{}) : entries;
}

// A table of fractions of 2^16 that divide by the step. Doubled, the largest is 2^15, so they are
// unsigned.
template <CoeffScale Scale>
VEK_SIMD_INLINE Vec128 load_reciprocal(const int16_t* table) {
  const Vec128 entries = load_aligned(table);
  return Scale == kHalfScale ? add16(entries, entries) : entries;
}

template <CoeffScale Scale>
VEK_SIMD_INLINE Vec128 multiply_by_reciprocal(Vec128 x, Vec128 reciprocal) {
  return Scale == kHalfScale ? _mm_mulhi_epu16(x, reciprocal) : multiply_high16(x, reciprocal);
}

VEK_SIMD_INLINE void keep_ac_entries(Vec128& entries) {
  entries = interleave_high64(entries, entries);
}

// A step has one of each table entry per lane. As loaded they serve the first eight coefficients,
// with the DC entries in lane 0; after switch_to_ac() they serve all others. quiet_limit() is the
// magnitude that a group must exceed somewhere not to be skipped.

// The fast path: round, then multiply once.
template <CoeffScale Scale>
struct FastQuantizerStep {
  static constexpr CoeffScale kScale = Scale;

  Vec128 rounding;
  Vec128 quant;
  Vec128 dequant;

  VEK_SIMD_INLINE FastQuantizerStep(const int16_t* rounding_table, const int16_t* quant_table,
                                    const int16_t* dequant_table)
      : rounding(load_scaled<Scale>(rounding_table)),
        quant(load_reciprocal<Scale>(quant_table)),
        dequant(load_aligned(dequant_table)) {}

  VEK_SIMD_INLINE void switch_to_ac() {
    keep_ac_entries(rounding);
    keep_ac_entries(quant);
    keep_ac_entries(dequant);
  }

  // Half a step, which itself would round up to 1 when the step is a power of two.
  VEK_SIMD_INLINE Vec128 quiet_limit() const {
    return shift_right16(dequant, Scale == kHalfScale ? 2 : 1);
  }

  VEK_SIMD_INLINE Vec128 divide(Vec128 magnitude) const {
    return multiply_by_reciprocal<Scale>(add16_saturated(magnitude, rounding), quant);
  }
};

// The regular quantizer: a dead zone, and a reciprocal of 17 bits in two multiplications.
template <CoeffScale Scale>
struct ZeroBinStep {
  static constexpr CoeffScale kScale = Scale;

  Vec128 largest_dead;
  Vec128 rounding;
  Vec128 quant;
  Vec128 shift;
  Vec128 dequant;

  VEK_SIMD_INLINE ZeroBinStep(const int16_t* zbin_table, const int16_t* rounding_table,
                              const int16_t* quant_table, const int16_t* shift_table,
                              const int16_t* dequant_table)
      : largest_dead(sub16(load_scaled<Scale>(zbin_table), splat16<Vec128>(1))),
        rounding(load_scaled<Scale>(rounding_table)),
        quant(load_aligned(quant_table)),
        shift(load_reciprocal<Scale>(shift_table)),
        dequant(load_aligned(dequant_table)) {}

  VEK_SIMD_INLINE void switch_to_ac() {
    keep_ac_entries(largest_dead);
    keep_ac_entries(rounding);
    keep_ac_entries(quant);
    keep_ac_entries(shift);
    keep_ac_entries(dequant);
  }

  VEK_SIMD_INLINE Vec128 quiet_limit() const { return largest_dead; }

  VEK_SIMD_INLINE Vec128 divide(Vec128 magnitude) const {
    const Vec128 rounded = add16_saturated(magnitude, rounding);
    const Vec128 normalized = add16(rounded, multiply_high16(rounded, quant));
    return multiply_by_reciprocal<Scale>(normalized, shift) & greater16(magnitude, largest_dead);
  }
};

inline constexpr int kQuantizerGroup = 16;  // Coefficients.

VEK_SIMD_INLINE void clear_group(tran_low_t* group) {
#ifdef __AVX__
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(group), _mm256_setzero_si256());
#else
  store_aligned(group, Vec128{});
  store_aligned(group + 8, Vec128{});
#endif
}

// Writes the outputs of a block and follows its end.
struct QuantizedBlock {
  tran_low_t* qcoeff;
  tran_low_t* dqcoeff;
  const int16_t* iscan;
  Vec128 end = {};  // Per lane, the largest scan position + 1 of a nonzero coefficient.

  VEK_SIMD_INLINE void skip_group(intptr_t at) const {
    clear_group(qcoeff + at);
    clear_group(dqcoeff + at);
  }

  template <typename Step>
  VEK_SIMD_INLINE void quantize_eight(intptr_t at, Vec128 value, const Step& step) {
    const Vec128 quotient = step.divide(magnitude16(value));
    const Vec128 level = with_sign_of(value, quotient);
    const Vec128 dequantized =
        Step::kScale == kHalfScale
            ? with_sign_of(value, shift_right_unsigned16(multiply_low16(quotient, step.dequant), 1))
            : multiply_low16(level, step.dequant);
    store_aligned(qcoeff + at, level);
    store_aligned(dqcoeff + at, dequantized);
    const Vec128 count = add16(load_aligned(iscan + at), splat16<Vec128>(1));
    end = _mm_max_epi16(end, _mm_andnot_si128(_mm_cmpeq_epi16(dequantized, Vec128{}), count));
  }

  VEK_SIMD_INLINE uint16_t end_of_block() const {
    Vec128 largest = _mm_max_epi16(end, _mm_srli_si128(end, 8));
    largest = _mm_max_epi16(largest, _mm_srli_si128(largest, 4));
    largest = _mm_max_epi16(largest, _mm_srli_si128(largest, 2));
    return static_cast<uint16_t>(_mm_cvtsi128_si32(largest));
  }
};

// Which quiet groups are written as zeros without being quantized: none, all but the one with the
// DC coefficient, or all.
enum QuietGroups : uint8_t { kQuantizeQuietGroups, kSkipLaterQuietGroups, kSkipAllQuietGroups };

// Quantizes `n_coeffs` coefficients, a positive multiple of 16, in raster order and returns the end
// of block. All arrays are 16-byte aligned.
template <QuietGroups Quiet, typename Step>
VEK_SIMD_INLINE uint16_t quantize_groups(const Step& dc_step, const tran_low_t* coeff,
                                         intptr_t n_coeffs, bool skip_block, tran_low_t* qcoeff,
                                         tran_low_t* dqcoeff, const int16_t* iscan) {
  QuantizedBlock block = {qcoeff, dqcoeff, iscan};
  if (skip_block) {
    for (intptr_t at = 0; at < n_coeffs; at += kQuantizerGroup) block.skip_group(at);
    return 0;
  }
  Step ac_step = dc_step;
  ac_step.switch_to_ac();

  Vec128 first = load_aligned(coeff);
  Vec128 second = load_aligned(coeff + 8);
  if (Quiet == kSkipAllQuietGroups &&
      !_mm_movemask_epi8(greater16(magnitude16(first), dc_step.quiet_limit()) |
                         greater16(magnitude16(second), ac_step.quiet_limit()))) {
    block.skip_group(0);
    if (n_coeffs == kQuantizerGroup) return 0;
  } else {
    block.quantize_eight(0, first, dc_step);
    block.quantize_eight(8, second, ac_step);
  }

  for (intptr_t at = kQuantizerGroup; at < n_coeffs; at += kQuantizerGroup) {
    first = load_aligned(coeff + at);
    second = load_aligned(coeff + at + 8);
    const Vec128 largest = _mm_max_epi16(magnitude16(first), magnitude16(second));
    if (Quiet != kQuantizeQuietGroups &&
        !_mm_movemask_epi8(greater16(largest, ac_step.quiet_limit()))) {
      block.skip_group(at);
    } else {
      block.quantize_eight(at, first, ac_step);
      block.quantize_eight(at + 8, second, ac_step);
    }
  }
  return block.end_of_block();
}

}  // namespace

#define VEK_DEFINE_QUANTIZE_B(name, scale, quiet_groups)                                    \
  void name(const tran_low_t* coeff, intptr_t count, int skip, const int16_t* zbin,         \
            const int16_t* round, const int16_t* quant, const int16_t* quant_shift,         \
            tran_low_t* qcoeff, tran_low_t* dqcoeff, const int16_t* dequant, uint16_t* eob, \
            const int16_t* /*scan*/, const int16_t* iscan) {                                \
    const ZeroBinStep<scale> step(zbin, round, quant, quant_shift, dequant);                \
    *eob = quantize_groups<quiet_groups>(step, coeff, count, skip, qcoeff, dqcoeff, iscan); \
  }

#define VEK_DEFINE_QUANTIZE_FP(name, scale)                                                       \
  void name(const tran_low_t* coeff, intptr_t count, int skip, const int16_t* /*zbin*/,           \
            const int16_t* round, const int16_t* quant, const int16_t* /*quant_shift*/,           \
            tran_low_t* qcoeff, tran_low_t* dqcoeff, const int16_t* dequant, uint16_t* eob,       \
            const int16_t* /*scan*/, const int16_t* iscan) {                                      \
    const FastQuantizerStep<scale> step(round, quant, dequant);                                   \
    *eob =                                                                                        \
        quantize_groups<kSkipLaterQuietGroups>(step, coeff, count, skip, qcoeff, dqcoeff, iscan); \
  }

}  // namespace vek
