// The SIMD 4x4 hybrid transforms against the portable ones.
#include <gtest/gtest.h>

#include "test/transform_test_base.h"

namespace libvek_test {
namespace {

constexpr HybridFwdTxfmFn fht4x4_ref = zq5_fht4x4_c;
constexpr HybridInvTxfmAddFn iht4x4_ref = zq5_iht4x4_16_add_c;

class ZQ5Trans4x4HT : public TransformFixture<HybridTxfmParam, 4, fht4x4_ref, iht4x4_ref> {};

TEST_P(ZQ5Trans4x4HT, MemCheck) { RunMemCheck(); }
TEST_P(ZQ5Trans4x4HT, CoeffCheck) { RunCoeffCheck(); }

INSTANTIATE_TEST_SUITE_P(SSE2, ZQ5Trans4x4HT, testing::ValuesIn(hybrids_of(4, Isa::kSse2)));

}  // namespace
}  // namespace libvek_test
