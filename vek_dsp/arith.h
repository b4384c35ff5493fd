// Small integer helpers shared by the kernels and the codec. They have internal linkage because
// files compiled for different instruction sets include them.
#pragma once

#include <cstdint>

namespace vek {

// A transform coefficient. Storing into one truncates to 16 bits; it never saturates.
using tran_low_t = int16_t;

// value / 2^bits rounded to nearest, ties towards positive infinity. `bits` may be 0.
template <typename T>
static constexpr T round_shift(T value, int bits) {
  return (value + ((T{1} << bits) >> 1)) >> bits;
}

// The smallest multiple of 2^bits that is not below `value`.
template <typename T>
static constexpr T align_power_of_two(T value, int bits) {
  return (value + ((T{1} << bits) - 1)) & ~((T{1} << bits) - 1);
}

static constexpr uint8_t clip_pixel(int value) {
  return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// Two's-complement truncation, for arithmetic that wraps by design.
static constexpr int16_t wrap16(int64_t value) { return static_cast<int16_t>(value); }
static constexpr int32_t wrap32(int64_t value) { return static_cast<int32_t>(value); }

static constexpr int16_t saturate16(int64_t value) {
  return static_cast<int16_t>(value < INT16_MIN   ? INT16_MIN
                              : value > INT16_MAX ? INT16_MAX
                                                  : value);
}

static constexpr int32_t saturate32(int64_t value) {
  return static_cast<int32_t>(value < INT32_MIN   ? INT32_MIN
                              : value > INT32_MAX ? INT32_MAX
                                                  : value);
}

// Index of the highest set bit. `value` must not be 0.
static constexpr int get_msb(uint32_t value) { return 31 - __builtin_clz(value); }

}  // namespace vek
