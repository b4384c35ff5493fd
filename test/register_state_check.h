// Catches a codec call that leaves the x87 registers in MMX use, which would corrupt its caller's
// floating-point arithmetic.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

namespace libvek_test {

// Place one in a scope of its own around the call. It fails the current test, non-fatally, unless
// the x87 registers are empty both before and after.
class RegisterStateCheckMMX {
 public:
  RegisterStateCheckMMX() { StoreEnvironment(pre_fpu_env_); }
  RegisterStateCheckMMX(const RegisterStateCheckMMX&) = delete;
  RegisterStateCheckMMX& operator=(const RegisterStateCheckMMX&) = delete;
  ~RegisterStateCheckMMX() { EXPECT_TRUE(Check()); }

 private:
  // The 28 bytes that FSTENV writes. Word 4 is the tag word, 0xffff when all registers are empty.
  using FpuEnvironment = uint16_t[14];

  static void StoreEnvironment(FpuEnvironment& env) { asm volatile("fstenv %0" : "=m"(env)); }

  bool Check() const {
    FpuEnvironment post_fpu_env;
    StoreEnvironment(post_fpu_env);
    EXPECT_EQ(0xffff, pre_fpu_env_[4]) << "FPU was in an inconsistent state prior to call";
    EXPECT_EQ(0xffff, post_fpu_env[4]) << "FPU was left in an inconsistent state after call";
    return !testing::Test::HasNonfatalFailure();
  }

  FpuEnvironment pre_fpu_env_;
};

}  // namespace libvek_test
