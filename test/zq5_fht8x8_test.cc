// The SIMD 8x8 hybrid transforms against the portable ones.
#include <gtest/gtest.h>

#include "test/transform_test_base.h"

namespace libvek_test {
namespace {

constexpr HybridFwdTxfmFn fht8x8_ref = zq5_fht8x8_c;
constexpr HybridInvTxfmAddFn iht8x8_ref = zq5_iht8x8_64_add_c;

class ZQ5Trans8x8HT : public TransformFixture<HybridTxfmParam, 8, fht8x8_ref, iht8x8_ref> {};

TEST_P(ZQ5Trans8x8HT, MemCheck) { RunMemCheck(); }
TEST_P(ZQ5Trans8x8HT, CoeffCheck) { RunCoeffCheck(); }

INSTANTIATE_TEST_SUITE_P(SSE2, ZQ5Trans8x8HT, testing::ValuesIn(hybrids_of(8, Isa::kSse2)));

}  // namespace
}  // namespace libvek_test
