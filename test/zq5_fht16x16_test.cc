// The SIMD 16x16 hybrid transforms against the portable ones.
#include <gtest/gtest.h>

#include "test/transform_test_base.h"

namespace libvek_test {
namespace {

constexpr HybridFwdTxfmFn fht16x16_ref = zq5_fht16x16_c;
constexpr HybridInvTxfmAddFn iht16x16_ref = zq5_iht16x16_256_add_c;

class ZQ5Trans16x16HT : public TransformFixture<HybridTxfmParam, 16, fht16x16_ref, iht16x16_ref> {};

TEST_P(ZQ5Trans16x16HT, MemCheck) { RunMemCheck(); }
TEST_P(ZQ5Trans16x16HT, AccuracyCheck) { RunAccuracyCheck(1); }
TEST_P(ZQ5Trans16x16HT, InvAccuracyCheck) { RunInvAccuracyCheck(1); }
TEST_P(ZQ5Trans16x16HT, CoeffCheck) { RunCoeffCheck(); }
TEST_P(ZQ5Trans16x16HT, InvCoeffCheck) { RunInvCoeffCheck(); }

constexpr auto kArrayHt16x16Param_sse2 =
    for_every_tx_type(zq5_fht16x16_sse2, zq5_iht16x16_256_add_sse2);
INSTANTIATE_TEST_SUITE_P(SSE2, ZQ5Trans16x16HT, testing::ValuesIn(kArrayHt16x16Param_sse2));

constexpr auto kArrayHt16x16Param_avx2 =
    for_every_tx_type(zq5_fht16x16_avx2, zq5_iht16x16_256_add_avx2);
INSTANTIATE_TEST_SUITE_P(AVX2, ZQ5Trans16x16HT, testing::ValuesIn(kArrayHt16x16Param_avx2));

}  // namespace
}  // namespace libvek_test
