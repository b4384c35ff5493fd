// What the range encoder and the range decoder share: their invariant checks, the partition of an
// interval among frequencies, the uniform distributions and the fractional bit count.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "vek_dsp/arith.h"
#include "vek_dsp/prob.h"

namespace vek {

// Bits in the coder's working windows.
inline constexpr int ZY_EC_WINDOW_SIZE = 32;

// A uniform integer is range coded in this many top bits; the others are raw.
inline constexpr int ZY_EC_UINT_BITS = 4;

// Fractional positions count 1/8 bit.
inline constexpr int kTellFracBits = 3;

// Reports a broken invariant on standard error and aborts. Only a programming error gets here:
// no input stream can.
[[noreturn, gnu::cold]] void zy_fatal_impl(const char* message, const char* file, int line);

// Checked in every build.
#define ZY_ASSERT(file, condition) \
  ((condition) ? void() : zy_fatal_impl("assertion failed: " #condition, file, __LINE__))

// Refines a position in whole bits, rounded up, by the part of a bit that `rng` has not yet used.
uint32_t zy_ec_tell_frac(uint32_t total_bits, uint32_t rng);

// The left shift that brings an interval width of 1..65535 into 32768..65535.
constexpr int zy_ec_normalizing_shift(uint32_t rng) { return get_msb(rng) ^ 15; }

// The left shift that brings a total of 2..32768 into 16385..32768.
constexpr int zy_ec_total_shift(uint32_t ft) { return 14 - get_msb(ft - 1); }

// Spreads frequencies over an interval without multiplying or dividing: the lowest count twice, the
// next one and a half times and the rest once, so that the total lands exactly on the width.
struct RangePartition {
  // For a total `ft` of 16384..rng.
  constexpr RangePartition(uint32_t rng, uint32_t ft)
      : shift(rng - ft >= ft),
        total(ft << shift),
        excess(rng - total),
        doubled(2 * excess - std::min(total, 2 * excess)) {}

  // The offset in the interval of a cumulative frequency.
  constexpr uint32_t map(uint32_t frequency) const {
    const uint32_t x = frequency << shift;
    const uint32_t low = std::min(x, doubled);
    return x + low + std::min((x - low) >> 1, excess);
  }

  int shift;         // Scales the frequencies so that their total exceeds half the width.
  uint32_t total;    // After scaling.
  uint32_t excess;   // Width to hand out beyond the total.
  uint32_t doubled;  // Scaled frequencies below this count twice.
};

// The uniform distributions of 2..16 symbols, back to back.
inline constexpr auto ZY_UNIFORM_CDFS_Q15 = [] {
  std::array<uint16_t, kMaxCdfSymbols*(kMaxCdfSymbols + 1) / 2 - 1> cdfs{};
  int next = 0;
  for (int n = 2; n <= kMaxCdfSymbols; ++n) {
    for (int k = 1; k <= n; ++k) cdfs[next++] = static_cast<uint16_t>((kCdfTotal * k + n / 2) / n);
  }
  return cdfs;
}();

constexpr const uint16_t* zy_uniform_cdf_q15(int nsyms) {
  return &ZY_UNIFORM_CDFS_Q15[nsyms * (nsyms - 1) / 2 - 1];
}

static_assert(zy_uniform_cdf_q15(3)[0] == 10923 && zy_uniform_cdf_q15(3)[1] == 21845 &&
              zy_uniform_cdf_q15(7)[3] == 18725 && zy_uniform_cdf_q15(16)[15] == kCdfTotal);

// How many low bits of a uniform integer below `ft` are raw.
constexpr int zy_ec_uint_raw_bits(uint32_t ft) {
  return std::max(get_msb(ft - 1) + 1 - ZY_EC_UINT_BITS, 0);
}

// Row d - 1 holds the multiplier and the addend that divide any 32-bit number by d.
inline constexpr int kMaxSmallDivisor = 1024;
extern const std::array<std::array<uint32_t, 2>, kMaxSmallDivisor> ZY_DIVU_SMALL_CONSTS;

// x / d for d in 1..kMaxSmallDivisor.
inline uint32_t zy_divu_small(uint32_t x, uint32_t d) {
  const auto& [multiplier, addend] = ZY_DIVU_SMALL_CONSTS[d - 1];
  return static_cast<uint32_t>((uint64_t{multiplier} * x + addend) >> 32) >> get_msb(d);
}

}  // namespace vek
