/*
 * Walks coefficients in scan order, chooses a level for each magnitude, puts the sign back and
 * stores the level with its dequantized value. One loop serves every quantizer here; they differ
 * in the lambda that maps a magnitude to a level and in how much of the scan they visit. At half
 * scale the rounding offset is halved and the final shift is one bit shorter, which doubles the
 * levels. The error sums are separate from this path and only compare two finished arrays.
 */
#include "vek_dsp/quantize.h"

#include <algorithm>
#include <cstdlib>

namespace vek {

namespace {

constexpr int kQuantBits = 16;  // Multipliers are fractions of 2^16.
constexpr int kFullScale = 0;   // Log scales: magnitudes count double at half scale.
constexpr int kHalfScale = 1;
constexpr int kCoeffs32x32 = 32 * 32;
constexpr int16_t kDcScan[] = {0};

// A view of the caller's arrays, which it does not own. It is filled by position and both outputs
// have the same type, so swapping them here would still compile and exchange levels with
// dequantized values.
struct Block {
  const tran_low_t* coeff;
  tran_low_t* qcoeff;
  tran_low_t* dqcoeff;
  intptr_t count;
};

// The index into a parameter pair: 0 for the DC coefficient, 1 for all others.
int band_of(int position) { return position != 0; }

// Clears the outputs, gives the first `live` coefficients of the scan the magnitude that
// `level_of(magnitude, band)` chooses, and returns the end of block.
template <typename LevelOf>
uint16_t quantize(const Block& block, const int16_t* scan, intptr_t live, const int16_t* dequant,
                  int log_scale, LevelOf level_of) {
  // The loop stores only nonzero levels, so the rest must be zero beforehand, as must a skipped
  // block, where `live` is 0. Coefficients are read after this, so they must not share memory with
  // the outputs.
  std::fill_n(block.qcoeff, block.count, 0);
  std::fill_n(block.dqcoeff, block.count, 0);
  intptr_t eob = 0;
  for (intptr_t i = 0; i < live; ++i) {
    const int position = scan[i];
    const int band = band_of(position);
    const int coeff = block.coeff[position];
    const int magnitude = level_of(std::abs(coeff), band);
    if (magnitude == 0) continue;

    const tran_low_t level = wrap16(coeff < 0 ? -magnitude : magnitude);
    block.qcoeff[position] = level;
    // Division truncates towards zero, where a right shift would round down: level -3 with a step
    // of 5 at half scale gives -15 / 2 = -7, the mirror of +7, and not -8.
    block.dqcoeff[position] = wrap16(level * dequant[band] / (1 << log_scale));
    eob = i + 1;
  }
  return static_cast<uint16_t>(eob);
}

// How much of the scan is left without its trailing run inside the dead zone.
intptr_t trim_dead_tail(const Block& block, const int16_t* scan, const int (&dead_zone)[2]) {
  // Only the tail goes; dead coefficients before the last live one stay and get level 0 later.
  // When all are dead, or `count` is 0, the result is 0.
  intptr_t live = block.count;
  for (; live > 0; --live) {
    const int position = scan[live - 1];
    if (std::abs(block.coeff[position]) >= dead_zone[band_of(position)]) break;
  }
  return live;
}

enum Rounding : uint8_t { kSaturating, kUnbounded };

// Take `dequant` 16, `round` 8, `quant` 0, `quant_shift` 4096 and a magnitude of 100 outside the
// dead zone. At full scale 108 * 4096 >> 16 gives level 6, rebuilt as 96. At half scale the offset
// is 4 and 104 * 4096 >> 15 gives 13, rebuilt as 13 * 16 / 2 = 104.
template <Rounding kRounding>
uint16_t quantize_regular(const Block& block, int skip, const int16_t* zbin, const int16_t* round,
                          const int16_t* quant, const int16_t* quant_shift, const int16_t* dequant,
                          const int16_t* scan, int log_scale) {
  const int dead_zone[2] = {round_shift<int>(zbin[0], log_scale),
                            round_shift<int>(zbin[1], log_scale)};
  const auto level_of = [&](int magnitude, int band) {
    // Tested before the offset is added and against the same threshold as the trimming, so
    // trimming shortens the loop without changing a level.
    if (magnitude < dead_zone[band]) return 0;
    int64_t value = magnitude + round_shift<int>(round[band], log_scale);
    if (kRounding == kSaturating) value = saturate16(value);
    // The first multiplier has 17 bits, so `quant` holds it less 2^16.
    value += (value * quant[band]) >> kQuantBits;
    // After the clamp the product is at most 49150 * 32767, which fits in 32 bits. Without the
    // clamp a large magnitude can exceed that, and only the low 32 bits count.
    return wrap32(value * quant_shift[band]) >> (kQuantBits - log_scale);
  };
  const intptr_t live = skip ? 0 : trim_dead_tail(block, scan, dead_zone);
  return quantize(block, scan, live, dequant, log_scale, level_of);
}

// Has no dead zone of its own, so a caller that wants a threshold tests it first. The clamp keeps
// the product within 32 bits.
int fast_level(int magnitude, int round, int quant, int log_scale) {
  return (saturate16(magnitude + round_shift(round, log_scale)) * quant) >>
         (kQuantBits - log_scale);
}

// The scan has one entry, so the end of block is 0 or 1, yet all `count` outputs are cleared.
uint16_t quantize_dc(const Block& block, int skip, int round, int quant, int16_t dequant,
                     int log_scale) {
  const int16_t dequant_pair[2] = {dequant, dequant};
  return quantize(block, kDcScan, skip ? 0 : 1, dequant_pair, log_scale, [=](int magnitude, int) {
    return fast_level(magnitude, round, quant, log_scale);
  });
}

// Each square has 32 bits and wraps for a difference beyond 46340.
int64_t squared_error(const tran_low_t* coeff, const tran_low_t* dqcoeff, intptr_t count) {
  int64_t error = 0;
  for (intptr_t i = 0; i < count; ++i) {
    const int64_t diff = coeff[i] - dqcoeff[i];
    error += wrap32(diff * diff);
  }
  return error;
}

}  // namespace

// The unnamed last parameter is `iscan`. The loop follows `scan` and does not need it, but the
// signature must match QuantizeKernel for the function to fit the kernel table.
void vek_quantize_b_c(const tran_low_t* coeff, intptr_t count, int skip, const int16_t* zbin,
                      const int16_t* round, const int16_t* quant, const int16_t* quant_shift,
                      tran_low_t* qcoeff, tran_low_t* dqcoeff, const int16_t* dequant,
                      uint16_t* eob, const int16_t* scan, const int16_t*) {
  *eob = quantize_regular<kSaturating>({coeff, qcoeff, dqcoeff, count}, skip, zbin, round, quant,
                                       quant_shift, dequant, scan, kFullScale);
}

void vek_quantize_b_32x32_c(const tran_low_t* coeff, intptr_t count, int skip, const int16_t* zbin,
                            const int16_t* round, const int16_t* quant, const int16_t* quant_shift,
                            tran_low_t* qcoeff, tran_low_t* dqcoeff, const int16_t* dequant,
                            uint16_t* eob, const int16_t* scan, const int16_t*) {
  *eob = quantize_regular<kSaturating>({coeff, qcoeff, dqcoeff, count}, skip, zbin, round, quant,
                                       quant_shift, dequant, scan, kHalfScale);
}

// A negative `log_scale` is raised to 0, which keeps it from becoming a negative shift count.
void zq5_quantize_b_c(const tran_low_t* coeff, intptr_t count, int skip, const int16_t* zbin,
                      const int16_t* round, const int16_t* quant, const int16_t* quant_shift,
                      tran_low_t* qcoeff, tran_low_t* dqcoeff, const int16_t* dequant,
                      uint16_t* eob, const int16_t* scan, const int16_t*, int log_scale) {
  *eob = quantize_regular<kUnbounded>({coeff, qcoeff, dqcoeff, count}, skip, zbin, round, quant,
                                      quant_shift, dequant, scan, std::max(log_scale, kFullScale));
}

void zq5_quantize_fp_c(const tran_low_t* coeff, intptr_t count, int skip, const int16_t*,
                       const int16_t* round, const int16_t* quant, const int16_t*,
                       tran_low_t* qcoeff, tran_low_t* dqcoeff, const int16_t* dequant,
                       uint16_t* eob, const int16_t* scan, const int16_t*) {
  const auto level_of = [=](int magnitude, int band) {
    return fast_level(magnitude, round[band], quant[band], kFullScale);
  };
  *eob = quantize({coeff, qcoeff, dqcoeff, count}, scan, skip ? 0 : count, dequant, kFullScale,
                  level_of);
}

void zq5_quantize_fp_32x32_c(const tran_low_t* coeff, intptr_t count, int skip, const int16_t*,
                             const int16_t* round, const int16_t* quant, const int16_t*,
                             tran_low_t* qcoeff, tran_low_t* dqcoeff, const int16_t* dequant,
                             uint16_t* eob, const int16_t* scan, const int16_t*) {
  const auto level_of = [=](int magnitude, int band) {
    // With `dequant` 16 the step at half scale is 8, and magnitudes below 4 give 0.
    if (magnitude < dequant[band] >> 2) return 0;  // Under half a step at this scale.
    return fast_level(magnitude, round[band], quant[band], kHalfScale);
  };
  *eob = quantize({coeff, qcoeff, dqcoeff, count}, scan, skip ? 0 : count, dequant, kHalfScale,
                  level_of);
}

void vek_quantize_dc(const tran_low_t* coeff, int count, int skip, const int16_t* round,
                     int16_t quant, tran_low_t* qcoeff, tran_low_t* dqcoeff, int16_t dequant,
                     uint16_t* eob) {
  *eob = quantize_dc({coeff, qcoeff, dqcoeff, count}, skip, round[0], quant, dequant, kFullScale);
}

void vek_quantize_dc_32x32(const tran_low_t* coeff, int skip, const int16_t* round, int16_t quant,
                           tran_low_t* qcoeff, tran_low_t* dqcoeff, int16_t dequant,
                           uint16_t* eob) {
  *eob = quantize_dc({coeff, qcoeff, dqcoeff, kCoeffs32x32}, skip, round[0], quant, dequant,
                     kHalfScale);
}

int64_t zq5_block_error_c(const tran_low_t* coeff, const tran_low_t* dqcoeff, intptr_t count,
                          int64_t* energy) {
  int64_t sum = 0;
  for (intptr_t i = 0; i < count; ++i) sum += coeff[i] * coeff[i];
  *energy = sum;
  return squared_error(coeff, dqcoeff, count);
}

int64_t zq5_block_error_fp_c(const tran_low_t* coeff, const tran_low_t* dqcoeff, int count) {
  return squared_error(coeff, dqcoeff, count);
}

}  // namespace vek
