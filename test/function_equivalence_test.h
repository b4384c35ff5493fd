// The fixture of the checks that hold one kernel against another of the same signature.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "codec_api/vek_mem.h"
#include "test/test_random.h"

using namespace vek;

namespace libvek_test {

// `Kernel` is a function pointer type.
template <typename Kernel>
struct FuncParam {
  FuncParam(Kernel ref = nullptr, Kernel test = nullptr, int depth = 0)
      : ref_kernel(ref), test_kernel(test), bit_depth(depth) {}

  Kernel ref_kernel;
  Kernel test_kernel;
  int bit_depth;
};

// Without this googletest lists a parameter as raw bytes, addresses and padding included.
template <typename Kernel>
void PrintTo(const FuncParam<Kernel>& param, std::ostream* out) {
  *out << "kernel pair, bit_depth " << param.bit_depth;
}

template <typename Kernel>
class FunctionEquivalenceTest : public testing::TestWithParam<FuncParam<Kernel>> {
 protected:
  void SetUp() override { params = this->GetParam(); }
  void TearDown() override { vek_reset_mmx_state(); }

  TestRandom random;
  FuncParam<Kernel> params;
};

}  // namespace libvek_test
