// The range coder's table of small reciprocals against the processor's division.
#include <gtest/gtest.h>

#include "test/test_random.h"
#include "vek_dsp/entcode.h"

using namespace vek;

namespace {

using libvek_test::TestRandom;

constexpr uint32_t kNumerators = 1000000;

// A plain comparison goes first, because a billion passing assertions would take most of the time.
template <typename NextNumerator>
testing::AssertionResult divides_exactly(uint32_t d, NextNumerator next_numerator) {
  for (uint32_t i = 0; i < kNumerators; ++i) {
    const uint32_t x = next_numerator();
    if (x / d != zy_divu_small(x, d)) {
      return testing::AssertionFailure()
             << "x=" << x << " d=" << d << " x/d=" << x / d << " != " << zy_divu_small(x, d);
    }
  }
  return testing::AssertionSuccess();
}

TEST(Merth, TestDIVUuptoMAX) {
  for (uint32_t d = 1; d <= kMaxSmallDivisor; ++d) {
    ASSERT_TRUE(divides_exactly(d, [x = 0u]() mutable { return ++x; }));
  }
}

TEST(Merth, TestDIVUrandI31) {
  TestRandom random;
  for (uint32_t d = 1; d < kMaxSmallDivisor; ++d) {
    ASSERT_TRUE(divides_exactly(d, [&] { return random.Generate(TestRandom::kMaxRange); }));
  }
}

}  // namespace
