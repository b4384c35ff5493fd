// The SIMD block-error kernels against the portable ones.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "test/function_equivalence_test.h"
#include "test/kernel_params.h"
#include "vek_dsp/quantize.h"

using namespace vek;

namespace {

using ErrorBlockParam = libvek_test::FuncParam<BlockErrorFn>;

// Gives a kernel that measures no energy the signature of those that do.
template <BlockErrorFpKernel* kKernel>
int64_t without_energy(const tran_low_t* coeff, const tran_low_t* dqcoeff, intptr_t count,
                       int64_t* energy) {
  *energy = 0;
  return kKernel(coeff, dqcoeff, static_cast<int>(count));
}

class ErrorBlockTest : public libvek_test::FunctionEquivalenceTest<BlockErrorFn> {
 protected:
  static constexpr int kMaxCoeffs = 32 * 32;

  // The blocks end where the arrays do, so that the sanitizer sees a read beyond them.
  void CompareEverySize() const {
    for (int count = 16; count <= kMaxCoeffs; count *= 4) {
      const int start = kMaxCoeffs - count;
      int64_t expected_energy = -1;
      int64_t energy = -1;
      ASSERT_EQ(params.ref_kernel(&coeff[start], &dqcoeff[start], count, &expected_energy),
                params.test_kernel(&coeff[start], &dqcoeff[start], count, &energy))
          << "count " << count;
      ASSERT_EQ(expected_energy, energy) << "count " << count;
    }
  }

  std::vector<tran_low_t> coeff = std::vector<tran_low_t>(kMaxCoeffs);
  std::vector<tran_low_t> dqcoeff = coeff;
};

TEST_P(ErrorBlockTest, OperationCheck) {
  for (int repeat = 0; repeat < 200 && !HasFatalFailure(); ++repeat) {
    for (int i = 0; i < kMaxCoeffs; ++i) {
      // Quantization keeps the sign, and with it the difference within 16 bits.
      const int sign = random.Coin() ? 1 : -1;
      coeff[i] = wrap16(sign * (random.Draw16() >> 1));
      dqcoeff[i] = wrap16(sign * (random.Draw16() >> 1));
    }
    CompareEverySize();
  }
}

TEST_P(ErrorBlockTest, ExtremeValues) {
  constexpr tran_low_t kPairs[][2] = {
      {INT16_MAX, 0}, {0, -INT16_MAX}, {INT16_MIN, -1}, {INT16_MIN, INT16_MIN}};
  for (const auto& [value, dequantized] : kPairs) {
    coeff.assign(kMaxCoeffs, value);
    dqcoeff.assign(kMaxCoeffs, dequantized);
    CompareEverySize();
  }
}

// Each form for `kIsa` of both tables, against the portable one.
template <Isa kIsa>
std::vector<ErrorBlockParam> params_for() {
  std::vector<ErrorBlockParam> params = paired_params_of<ErrorBlockParam>(
      kBlockErrorKernels, kIsa,
      [](NoShape, BlockErrorFn c, BlockErrorFn form) { return ErrorBlockParam(c, form); });
  [&]<size_t... kRows>(std::index_sequence<kRows...>) {
    ((kBlockErrorFpKernels[kRows].forms.of(kIsa) &&
      (params.emplace_back(without_energy<kBlockErrorFpKernels[kRows].forms.c>,
                           without_energy<kBlockErrorFpKernels[kRows].forms.of(kIsa)>),
       true)),
     ...);
  }
  (std::make_index_sequence<std::size(kBlockErrorFpKernels)>());
  return params;
}

INSTANTIATE_TEST_SUITE_P(SSE2, ErrorBlockTest, testing::ValuesIn(params_for<Isa::kSse2>()));
INSTANTIATE_TEST_SUITE_P(AVX2, ErrorBlockTest, testing::ValuesIn(params_for<Isa::kAvx2>()));

}  // namespace
