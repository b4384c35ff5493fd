#include "vek_dsp/entcode.h"

#include <bit>
#include <cstdio>
#include <cstdlib>

namespace vek {

namespace {

// A 32-bit reciprocal of `divisor`. It is rounded up where that error is small enough; otherwise
// it is rounded down, and the addend makes up for it by incrementing the numerator.
constexpr std::array<uint32_t, 2> reciprocal(uint32_t divisor) {
  if (std::has_single_bit(divisor)) return {UINT32_MAX, UINT32_MAX};
  const int shift = get_msb(divisor);
  const uint64_t one = uint64_t{1} << (32 + shift);
  const auto quotient = static_cast<uint32_t>(one / divisor);
  if (divisor - one % divisor <= uint64_t{1} << shift) return {quotient + 1, 0};
  return {quotient, quotient};
}

}  // namespace

constexpr std::array<std::array<uint32_t, 2>, kMaxSmallDivisor> ZY_DIVU_SMALL_CONSTS = [] {
  std::array<std::array<uint32_t, 2>, kMaxSmallDivisor> rows{};
  for (uint32_t d = 1; d <= kMaxSmallDivisor; ++d) rows[d - 1] = reciprocal(d);
  return rows;
}();

void zy_fatal_impl(const char* message, const char* file, int line) {
  std::fprintf(stderr, "Fatal (internal) error in %s, line %d: %s\n", file, line, message);
  std::abort();
}

uint32_t zy_ec_tell_frac(uint32_t total_bits, uint32_t rng) {
  // Each squaring reveals one more binary digit of log2(rng / 32768).
  uint32_t unused = 0;
  for (int i = 0; i < kTellFracBits; ++i) {
    rng = (rng * rng) >> 15;
    const uint32_t digit = rng >> 16;
    unused = 2 * unused + digit;
    rng >>= digit;
  }
  return (total_bits << kTellFracBits) - unused;
}

}  // namespace vek
