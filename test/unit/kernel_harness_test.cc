// The helpers that other checks rely on to be able to fail.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "codec_api/vek_mem.h"
#include "test/register_state_check.h"
#include "test/test_random.h"

using namespace vek;

namespace {

using libvek_test::TestRandom;

// Checks that TestRandom repeats GoogleTest's own generator draw for draw, and that the MMX state
// guard reports a dirty state but not a clean one.
TEST(KernelHarness, RandomFollowsGoogletestsSequence) {
  TestRandom random;
  testing::internal::Random reference(TestRandom::kDefaultSeed);
  for (const uint32_t range : {TestRandom::kMaxRange, 1u, 2u, 1000u, TestRandom::kMaxRange}) {
    EXPECT_EQ(random.Generate(range), reference.Generate(range));
  }
}

TEST(KernelHarness, RegisterCheckSeesLeftoverMmxState) {
  testing::TestPartResultArray failures;
  {
    // Catches the guard's failure in the array instead of failing this test. Its scope closes
    // before the assertions, which must report for real.
    testing::ScopedFakeTestPartResultReporter reporter(&failures);
    { libvek_test::RegisterStateCheckMMX clean; }
    {
      libvek_test::RegisterStateCheckMMX dirty;
      asm volatile("pxor %%mm0, %%mm0" ::: "mm0");
    }
    // Runs after the dirty guard's destructor has looked, and clears the state for later
    // floating-point code.
    vek_reset_mmx_state();
  }
  ASSERT_EQ(failures.size(), 1);
  EXPECT_PRED_FORMAT2(testing::IsSubstring, "FPU was left in an inconsistent state after call",
                      failures.GetTestPartResult(0).message());
}

}  // namespace
