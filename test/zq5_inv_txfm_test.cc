// The portable inverse DCTs: the 1-D kernels against double precision, the reduced 2-D kernels
// against the full ones.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "test/partial_idct_fixture.h"

namespace libvek_test {
namespace {

void reference_idct_1d(const double* in, double* out, int size) {
  for (int n = 0; n < size; ++n) {
    out[n] = in[0] * std::numbers::sqrt2 / 2;
    for (int k = 1; k < size; ++k)
      out[n] += in[k] * std::cos(k * ((2 * n + 1) * std::numbers::pi) / (2 * size));
  }
}

struct InvDctParam {
  InvTxfm1dFn kernel;
  void (*reference)(const double* in, double* out, int size);
  int points;
  int max_error;
};

class ZQ5InvTxfm : public testing::TestWithParam<InvDctParam> {};

TEST_P(ZQ5InvTxfm, RunInvAccuracyCheck) {
  const auto [kernel, reference, points, max_error] = GetParam();
  TestRandom random;
  std::vector<tran_low_t> input(points), output(points), expected(points);
  std::vector<double> ref_input(points), ref_output(points);
  for (int i = 0; i < 5000; ++i) {
    for (int n = 0; n < points; ++n) {
      const int first = random.Draw8();
      ref_input[n] = input[n] = wrap16(first - random.Draw8());
    }
    kernel(input.data(), output.data());
    reference(ref_input.data(), ref_output.data(), points);
    for (int n = 0; n < points; ++n) expected[n] = wrap16(std::lround(ref_output[n]));
    ASSERT_TRUE(near_block(output.data(), expected.data(), points, max_error)) << "in vector " << i;
  }
}

constexpr InvDctParam kInverseDcts[] = {
    {vek_idct4_c, reference_idct_1d, 4, 1},
    {vek_idct8_c, reference_idct_1d, 8, 2},
    {vek_idct16_c, reference_idct_1d, 16, 4},
    {vek_idct32_c, reference_idct_1d, 32, 6},
};

INSTANTIATE_TEST_SUITE_P(C, ZQ5InvTxfm, testing::ValuesIn(kInverseDcts));

class ZQ5PartialIDctTest : public PartialIDctFixture {};

TEST_P(ZQ5PartialIDctTest, RunQuantCheck) { RunQuantCheck(); }
TEST_P(ZQ5PartialIDctTest, ResultsMatch) { RunResultsMatchCheck(); }

INSTANTIATE_TEST_SUITE_P(C, ZQ5PartialIDctTest, testing::ValuesIn(kPortablePartialIdcts));

}  // namespace
}  // namespace libvek_test
