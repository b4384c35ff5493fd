// The portable inverse DCTs: the 1-D kernels against double precision, the reduced 2-D kernels
// against the full ones.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "test/dct_1d_fixture.h"
#include "test/reduced_txfm_fixtures.h"

namespace libvek_test {
namespace {

// Sums the cosine terms directly, with no scaling by the size. The first coefficient is weighted
// by sqrt(2) / 2 rather than 1, so it is handled outside the loop: 100 there and zeros elsewhere
// give about 70.7 at every point.
void reference_idct_1d(const double* in, double* out, int size) {
  for (int n = 0; n < size; ++n) {
    out[n] = in[0] * std::numbers::sqrt2 / 2;
    for (int k = 1; k < size; ++k)
      out[n] += in[k] * std::cos(k * ((2 * n + 1) * std::numbers::pi) / (2 * size));
  }
}

class ZQ5InvTxfm : public TransTestBase {};

TEST_P(ZQ5InvTxfm, RunInvAccuracyCheck) { CheckAccuracy(); }

constexpr Dct1dParam kInverseDcts[] = {
    {vek_idct4_c, reference_idct_1d, 4, 1},
    {vek_idct8_c, reference_idct_1d, 8, 2},
    {vek_idct16_c, reference_idct_1d, 16, 4},
    {vek_idct32_c, reference_idct_1d, 32, 6},
};

INSTANTIATE_TEST_SUITE_P(C, ZQ5InvTxfm, testing::ValuesIn(kInverseDcts));

// Empty because TEST_P names the suite after the class, while the checks themselves come from the
// shared fixture.
class ZQ5PartialIDctTest : public PartialIDctFixture {};

TEST_P(ZQ5PartialIDctTest, RunQuantCheck) { RunQuantCheck(); }
TEST_P(ZQ5PartialIDctTest, ResultsMatch) { RunResultsMatchCheck(); }

INSTANTIATE_TEST_SUITE_P(C, ZQ5PartialIDctTest, testing::ValuesIn(kPortablePartialIdcts));

}  // namespace
}  // namespace libvek_test
