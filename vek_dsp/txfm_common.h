// The fixed-point constants and the rounding that all transforms share, forward and inverse,
// portable and SIMD. Functions have internal linkage because SIMD files include them.
#pragma once

#include <cstdint>
#include <numbers>

#include "vek_dsp/arith.h"

namespace vek {

// A flow graph is fast only when it is flattened, so that its indices and multipliers are constants
// and its arrays registers.
#define VEK_TXFM_INLINE [[gnu::always_inline]] inline
#define VEK_TXFM_UNROLL _Pragma("GCC unroll 32")

// Multipliers carry this many fractional bits.
inline constexpr int kTxfmConstBits = 14;
inline constexpr int kTxfmConstOne = 1 << kTxfmConstBits;
inline constexpr int kTxfmConstHalf = kTxfmConstOne / 2;

namespace {

// The sine of an angle in 0..pi/2 by its power series, which a constant expression can evaluate.
constexpr double series_sine(double angle) {
  double term = angle;
  double sum = angle;
  for (int n = 2; n < 24; n += 2) {
    term *= -angle * angle / (n * (n + 1));
    sum += term;
  }
  return sum;
}

constexpr int to_txfm_const(double value) { return static_cast<int>(value * kTxfmConstOne + 0.5); }

struct TxfmConstants {
  int cosine[33] = {};
  int adst4_sine[5] = {};

  constexpr TxfmConstants() {
    using std::numbers::pi;
    for (int k = 0; k <= 32; ++k) cosine[k] = to_txfm_const(series_sine((32 - k) * pi / 64));
    for (int k = 0; k <= 4; ++k) {
      adst4_sine[k] = to_txfm_const(2 * std::numbers::sqrt2 / 3 * series_sine(k * pi / 9));
    }
  }
};

constexpr TxfmConstants kTxfmConstants;

}  // namespace

// cos(k pi / 64) for k in 0..32. The sine of the same angle is cos64(32 - k).
static constexpr int cos64(int k) { return kTxfmConstants.cosine[k]; }

// 2 sqrt(2) / 3 x sin(k pi / 9) for k in 1..4: the basis of the 4-point ADST.
static constexpr int sin9(int k) { return kTxfmConstants.adst4_sine[k]; }

// Evens out the gain of the 2:1 block shapes.
inline constexpr int kTxfmSqrt2 = to_txfm_const(std::numbers::sqrt2);

static_assert(cos64(1) == 16364 && cos64(8) == 15137 && cos64(16) == 11585 && cos64(24) == 6270 &&
              cos64(31) == 804);
static_assert(sin9(1) == 5283 && sin9(2) == 9929 && sin9(3) == 13377 && sin9(4) == 15212);
static_assert(kTxfmSqrt2 == 23170);

// Drops the fractional bits from a sum of products. The transforms are defined in wrapping 32-bit
// arithmetic; a caller whose sum can overflow forms it in 64 bits and leaves the wrap to this.
static constexpr int32_t txfm_round(int64_t sum) {
  return wrap32(sum + kTxfmConstHalf) >> kTxfmConstBits;
}

}  // namespace vek
