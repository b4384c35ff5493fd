// The SIMD sums of squares, of a block and of a run, against the portable ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "test/function_equivalence_test.h"
#include "test/kernel_params.h"
#include "vek_dsp/block_stats.h"

using namespace vek;

namespace {

using libvek_test::FuncParam;
using libvek_test::FunctionEquivalenceTest;

using SumSquares2dFn = SumSquares2dKernel*;
using SumSquares1dFn = SumSquaresKernel*;

// The largest 2-D draw, size 128 at stride 256, ends at 127 * 256 + 128 = 32640, well inside the
// array. The 1-D runs can use all of it.
constexpr int kMaxValues = 65536;
// Its square is 16769025, so a flat 128x128 block sums to 274743705600, which needs more than 32
// bits.
constexpr int16_t kMaxMagnitude = 4095;

class SumSquaresTest : public FunctionEquivalenceTest<SumSquares2dFn> {
 protected:
  static constexpr int kIterations = 10000;

  // A form that takes multiples of 8 alone is given those.
  void DrawShape() {
    size = multiples_of_8() ? 8 << random.Generate(5) : 4 << random.Generate(6);
    // Redraws until rows can't overlap. It must end, because strides go up to 256 and sizes stop
    // at 128.
    do {
      stride = 4 << random.Generate(7);
    } while (stride < size);
  }

  void Compare() const {
    ASSERT_EQ(params.ref_kernel(values, stride, size), params.test_kernel(values, stride, size))
        << "Error: Sum Squares Test C output does not match optimized output.";
  }

  // Finds the tested kernel's table row by comparing function pointers over the instruction sets.
  // A kernel in no row counts as unrestricted, so its sizes start at 4 instead of 8.
  bool multiples_of_8() const {
    for (const auto& row : kSumSquares2d) {
      for (const Isa isa : kIsas) {
        if (row.forms.of(isa) == params.test_kernel) return row.shape.multiples_of_8;
      }
    }
    return false;
  }

  // Zeroed once and not cleared between iterations, so samples outside the drawn square keep
  // values from earlier shapes.
  alignas(16) int16_t values[kMaxValues] = {};
  int size = 0;
  int stride = 0;
};

TEST_P(SumSquaresTest, OperationCheck) {
  for (int i = 0; i < kIterations && !HasFatalFailure(); ++i) {
    DrawShape();
    for (int y = 0; y < size; ++y) {
      std::generate_n(values + y * stride, size, [this] {
        // Sign and magnitude are drawn apart, which gives -4095..4095.
        const int sign = random.Coin() ? 1 : -1;
        return static_cast<int16_t>(sign * static_cast<int>(random.Generate(kMaxMagnitude + 1)));
      });
    }
    Compare();
  }
}

TEST_P(SumSquaresTest, ExtremeValues) {
  for (int i = 0; i < kIterations && !HasFatalFailure(); ++i) {
    DrawShape();
    const int16_t value = random.Coin() ? kMaxMagnitude : -kMaxMagnitude;
    for (int y = 0; y < size; ++y) std::fill_n(values + y * stride, size, value);
    Compare();
  }
}

// Each form for `isa` with the portable one.
template <typename Kernel, typename Rows>
std::vector<FuncParam<Kernel*>> pairs_of(const Rows& rows, Isa isa) {
  return paired_params_of<FuncParam<Kernel*>>(
      rows, isa, [](auto, Kernel* portable, Kernel* form) { return FuncParam(portable, form); });
}

INSTANTIATE_TEST_SUITE_P(SSE2, SumSquaresTest,
                         testing::ValuesIn(pairs_of<SumSquares2dKernel>(kSumSquares2d,
                                                                        Isa::kSse2)));

class SumSquares1DTest : public FunctionEquivalenceTest<SumSquares1dFn> {
 protected:
  static constexpr int kIterations = 1000;
  // Half of the counts are drawn from 1..256 and half from 256..65536. A single uniform draw over
  // 1..65536 would give a run of at most 256 only once in 256 times.
  static constexpr int kShortRun = 256;

  void CompareRandomCount() {
    const uint32_t count = random.Coin() ? random.Generate(kMaxValues - kShortRun + 1) + kShortRun
                                         : random.Generate(kShortRun) + 1;
    ASSERT_EQ(params.ref_kernel(values, count), params.test_kernel(values, count))
        << "count " << count;
  }

  // Has no initializer, so a test must fill the whole array before CompareRandomCount, which may
  // read up to its last value.
  alignas(16) int16_t values[kMaxValues];
};

TEST_P(SumSquares1DTest, RandomValues) {
  for (int i = 0; i < kIterations && !HasFatalFailure(); ++i) {
    for (int16_t& value : values) {
      // Generate(8191) gives 0..8190, which the subtraction moves to -4095..4095.
      value = static_cast<int16_t>(random.Generate(2 * kMaxMagnitude + 1) - kMaxMagnitude);
    }
    CompareRandomCount();
  }
}

TEST_P(SumSquares1DTest, ExtremeValues) {
  for (int i = 0; i < kIterations && !HasFatalFailure(); ++i) {
    std::ranges::fill(values, random.Coin() ? kMaxMagnitude : -kMaxMagnitude);
    CompareRandomCount();
  }
}

INSTANTIATE_TEST_SUITE_P(SSE2, SumSquares1DTest,
                         testing::ValuesIn(pairs_of<SumSquaresKernel>(kSumSquares, Isa::kSse2)));

}  // namespace
