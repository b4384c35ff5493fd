// The deterministic random source of the checks.
#pragma once

#include <cstdint>

namespace libvek_test {

// Gives the sequence of googletest's generator. It is inline, even in a function that the
// sanitizers skip, because some checks draw a billion times. Every draw advances the state once.
class TestRandom {
 public:
  static constexpr uint32_t kDefaultSeed = 47802;
  static constexpr uint32_t kMaxRange = 1u << 31;

  explicit TestRandom(uint32_t seed = kDefaultSeed) : state_(seed) {}

  void Reset(uint32_t seed = kDefaultSeed) { state_ = seed; }

  // A value below `range` (1..kMaxRange). The low bits of the state have short periods, and so has
  // the result for a small power of two: Generate(2) strictly alternates. Use Coin or Below there.
  [[gnu::always_inline]] uint32_t Generate(uint32_t range) {
    state_ = (state_ * 1103515245u + 12345u) % kMaxRange;
    return state_ % range;
  }

  // These draw from the high bits.
  [[gnu::always_inline]] uint8_t Draw8() { return static_cast<uint8_t>(Generate(kMaxRange) >> 23); }
  [[gnu::always_inline]] uint16_t Draw16() {
    return static_cast<uint16_t>(Generate(kMaxRange) >> 15);
  }
  [[gnu::always_inline]] bool Coin() { return Draw8() & 1; }
  [[gnu::always_inline]] uint32_t Below(uint32_t range) {
    return static_cast<uint32_t>(uint64_t{Generate(kMaxRange)} * range / kMaxRange);
  }
  // From -bound to bound.
  [[gnu::always_inline]] int Within(int bound) {
    return static_cast<int>(Below(2 * bound + 1)) - bound;
  }

 private:
  uint32_t state_;
};

}  // namespace libvek_test
