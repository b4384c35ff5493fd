// The 4x4 DCT, hybrid and Walsh-Hadamard transforms, forward and inverse.

#include <gtest/gtest.h>

#include "test/transform_test_base.h"

namespace libvek_test {
namespace {

// Applies the same four checks to three pairs of 4x4 transforms. Each class hands TransformFixture
// a parameter type, the size and a C forward and inverse function; the checks themselves are
// inherited. The instantiations at the end supply the kernels to run, grouped by instruction set.
class Trans4x4DCT
    : public TransformFixture<FwdInvTxfmParam, 4, vek_fdct4x4_c, vek_idct4x4_16_add_c> {};

TEST_P(Trans4x4DCT, AccuracyCheck) { RunAccuracyCheck(1); }
TEST_P(Trans4x4DCT, CoeffCheck) { RunCoeffCheck(); }
TEST_P(Trans4x4DCT, MemCheck) { RunMemCheck(); }
TEST_P(Trans4x4DCT, InvAccuracyCheck) { RunInvAccuracyCheck(1); }

class Trans4x4HT : public TransformFixture<HybridTxfmParam, 4, zq5_fht4x4_c, zq5_iht4x4_16_add_c> {
};

TEST_P(Trans4x4HT, AccuracyCheck) { RunAccuracyCheck(1); }
TEST_P(Trans4x4HT, CoeffCheck) { RunCoeffCheck(); }
TEST_P(Trans4x4HT, MemCheck) { RunMemCheck(); }
TEST_P(Trans4x4HT, InvAccuracyCheck) { RunInvAccuracyCheck(1); }

class Trans4x4WHT
    : public TransformFixture<FwdInvTxfmParam, 4, zq5_fwht4x4_c, vek_iwht4x4_16_add_c> {
 protected:
  // The base goes first, so that the two assignments after it have the last word on the reference
  // and its tolerance.
  void SetUp() override {
    TransformFixture::SetUp();
    reference_ = ReferenceBlockTxfm::WalshHadamard();
    reference_tolerance_ = 6;  // Lifting is off by up to 1.5 before its scaling by 4.
  }
};

// This pair is the lossless one, hence 0 where the DCT and hybrid classes pass 1.
TEST_P(Trans4x4WHT, AccuracyCheck) { RunAccuracyCheck(0); }
TEST_P(Trans4x4WHT, CoeffCheck) { RunCoeffCheck(); }
TEST_P(Trans4x4WHT, MemCheck) { RunMemCheck(); }
TEST_P(Trans4x4WHT, InvAccuracyCheck) { RunInvAccuracyCheck(0); }

using testing::Values;
using testing::ValuesIn;

INSTANTIATE_TEST_SUITE_P(C, Trans4x4DCT, ValuesIn(dcts_of(4, Isa::kC)));
INSTANTIATE_TEST_SUITE_P(C, Trans4x4HT, ValuesIn(hybrids_of(4, Isa::kC)));
INSTANTIATE_TEST_SUITE_P(C, Trans4x4WHT,
                         Values(FwdInvTxfmParam{zq5_fwht4x4_c, vek_iwht4x4_16_add_c}));
// Both entries keep the C forward transform, so the inverse is all that differs between them.
INSTANTIATE_TEST_SUITE_P(SSE2, Trans4x4WHT,
                         Values(FwdInvTxfmParam{zq5_fwht4x4_c, vek_iwht4x4_16_add_c},
                                FwdInvTxfmParam{zq5_fwht4x4_c, vek_iwht4x4_16_add_sse2}));
INSTANTIATE_TEST_SUITE_P(SSE2, Trans4x4DCT, ValuesIn(dcts_of(4, Isa::kSse2)));
INSTANTIATE_TEST_SUITE_P(SSE2, Trans4x4HT, ValuesIn(hybrids_of(4, Isa::kSse2)));

}  // namespace
}  // namespace libvek_test
