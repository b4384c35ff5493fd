// The SIMD 16x16 hybrid transforms against the portable ones.
#include <gtest/gtest.h>

#include "test/transform_test_base.h"

namespace libvek_test {
namespace {

// The fixture takes the portable transforms as template arguments, so they have to be compile-time
// constants; the SIMD ones come in as test parameters.
constexpr HybridFwdTxfmFn fht16x16_ref = zq5_fht16x16_c;
constexpr HybridInvTxfmAddFn iht16x16_ref = zq5_iht16x16_256_add_c;

class ZQ5Trans16x16HT : public TransformFixture<HybridTxfmParam, 16, fht16x16_ref, iht16x16_ref> {};

TEST_P(ZQ5Trans16x16HT, MemCheck) { RunMemCheck(); }
TEST_P(ZQ5Trans16x16HT, AccuracyCheck) { RunAccuracyCheck(1); }
TEST_P(ZQ5Trans16x16HT, InvAccuracyCheck) { RunInvAccuracyCheck(1); }
TEST_P(ZQ5Trans16x16HT, CoeffCheck) { RunCoeffCheck(); }
TEST_P(ZQ5Trans16x16HT, InvCoeffCheck) { RunInvCoeffCheck(); }

// Each instruction set gets its own prefix in the test names, and all five checks run for each
// entry in its list.
INSTANTIATE_TEST_SUITE_P(SSE2, ZQ5Trans16x16HT, testing::ValuesIn(hybrids_of(16, Isa::kSse2)));
INSTANTIATE_TEST_SUITE_P(AVX2, ZQ5Trans16x16HT, testing::ValuesIn(hybrids_of(16, Isa::kAvx2)));

}  // namespace
}  // namespace libvek_test
