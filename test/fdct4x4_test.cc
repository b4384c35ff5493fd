// The 4x4 DCT, hybrid and Walsh-Hadamard transforms, forward and inverse.

#include <gtest/gtest.h>

#include <vector>

#include "test/square_txfm_suite.h"
#include "test/transform_test_base.h"

namespace libvek_test {
namespace {

template <typename FwdFn, typename InvFn>
struct Txfm4x4Param {
  FwdFn fwd_kernel;
  InvFn inv_kernel;
  int tx_type = TXT_DCT_DCT;
  vek_bit_depth bit_depth = VEK_BITS_8;
  int coeff_count = 16;
};

using TxfmTestParam = Txfm4x4Param<FwdTxfmFn, InvTxfmAddFn>;
using HybridTxfmParam = Txfm4x4Param<HybridFwdTxfmFn, HybridInvTxfmAddFn>;

template <typename Param>
class Trans4x4Fixture : public TransformTestBase, public testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    block_pitch_ = block_rows_ = 4;
    txfm_type_ = row_.tx_type;
    bit_depth_ = row_.bit_depth;
    value_mask_ = (1 << bit_depth_) - 1;
    coeff_count_ = row_.coeff_count;
  }
  void TearDown() override { vek_reset_mmx_state(); }

  // The base's checks would compare a portable kernel with itself, so that is held to the
  // double-precision transform instead.
  void CheckCoefficients() { portable_row_ ? RunReferenceCheck(false) : RunCoeffCheck(); }
  void CheckExtremes() { portable_row_ ? RunReferenceCheck(true) : RunMemCheck(); }

  const Param row_ = this->GetParam();
  bool portable_row_ = false;
  ReferenceBlockTxfm reference_{4, 4, row_.tx_type};
  int reference_tolerance_ = 2;

 private:
  void RunReferenceCheck(bool extreme) {
    TestRandom random;
    RoundTripBlock<4> block;
    tran_low_t expected[block.kCount];
    for (int i = 0; i < 5000; ++i) {
      extreme ? draw_extreme_residual(random, i, block.input, block.kCount) : block.Draw(random);
      RunFwdTxfm(block.input, block.coeffs, 4);
      reference_.Forward(block.input, expected);
      ASSERT_TRUE(near_block(block.coeffs, expected, block.kCount, reference_tolerance_))
          << "in block " << i;
    }
  }
};

// For the kernels that take no type.
template <FwdTxfmFn kPortable>
class Plain4x4Fixture : public Trans4x4Fixture<TxfmTestParam> {
 protected:
  void SetUp() override {
    Trans4x4Fixture::SetUp();
    fwd_ref_ = [](const int16_t* in, tran_low_t* out, int stride, int) {
      kPortable(in, out, stride);
    };
    portable_row_ = row_.fwd_kernel == kPortable;
  }
  void RunFwdTxfm(const int16_t* in, tran_low_t* out, int stride) override {
    row_.fwd_kernel(in, out, stride);
  }
  void RunInvTxfm(const tran_low_t* coeffs, uint8_t* dst, int stride) override {
    row_.inv_kernel(coeffs, dst, stride);
  }
};

class Trans4x4DCT : public Plain4x4Fixture<vek_fdct4x4_c> {};

TEST_P(Trans4x4DCT, AccuracyCheck) { RunAccuracyCheck(1); }
TEST_P(Trans4x4DCT, CoeffCheck) { CheckCoefficients(); }
TEST_P(Trans4x4DCT, MemCheck) { CheckExtremes(); }
TEST_P(Trans4x4DCT, InvAccuracyCheck) { RunInvAccuracyCheck(1); }

class Trans4x4HT : public Trans4x4Fixture<HybridTxfmParam> {
 protected:
  void SetUp() override {
    Trans4x4Fixture::SetUp();
    fwd_ref_ = zq5_fht4x4_c;
    portable_row_ = row_.fwd_kernel == fwd_ref_;
  }
  void RunFwdTxfm(const int16_t* in, tran_low_t* out, int stride) override {
    row_.fwd_kernel(in, out, stride, txfm_type_);
  }
  void RunInvTxfm(const tran_low_t* coeffs, uint8_t* dst, int stride) override {
    row_.inv_kernel(coeffs, dst, stride, txfm_type_);
  }
};

TEST_P(Trans4x4HT, AccuracyCheck) { RunAccuracyCheck(1); }
TEST_P(Trans4x4HT, CoeffCheck) { CheckCoefficients(); }
TEST_P(Trans4x4HT, MemCheck) { CheckExtremes(); }
TEST_P(Trans4x4HT, InvAccuracyCheck) { RunInvAccuracyCheck(1); }

class Trans4x4WHT : public Plain4x4Fixture<zq5_fwht4x4_c> {
 protected:
  void SetUp() override {
    Plain4x4Fixture::SetUp();
    reference_ = ReferenceBlockTxfm::WalshHadamard();
    reference_tolerance_ = 6;  // Lifting is off by up to 1.5 before its scaling by 4.
  }
};

TEST_P(Trans4x4WHT, AccuracyCheck) { RunAccuracyCheck(0); }
TEST_P(Trans4x4WHT, CoeffCheck) { CheckCoefficients(); }
TEST_P(Trans4x4WHT, MemCheck) { CheckExtremes(); }
TEST_P(Trans4x4WHT, InvAccuracyCheck) { RunInvAccuracyCheck(0); }

std::vector<HybridTxfmParam> hybrid_rows(HybridFwdTxfmFn fwd, HybridInvTxfmAddFn inv) {
  std::vector<HybridTxfmParam> rows;
  for (int tx_type = 0; tx_type < kTxTypes; ++tx_type) rows.push_back({fwd, inv, tx_type});
  return rows;
}

using testing::Values;
using testing::ValuesIn;

INSTANTIATE_TEST_SUITE_P(C, Trans4x4DCT,
                         Values(TxfmTestParam{vek_fdct4x4_c, vek_idct4x4_16_add_c}));
INSTANTIATE_TEST_SUITE_P(C, Trans4x4HT, ValuesIn(hybrid_rows(zq5_fht4x4_c, zq5_iht4x4_16_add_c)));
INSTANTIATE_TEST_SUITE_P(C, Trans4x4WHT,
                         Values(TxfmTestParam{zq5_fwht4x4_c, vek_iwht4x4_16_add_c}));
INSTANTIATE_TEST_SUITE_P(SSE2, Trans4x4WHT,
                         Values(TxfmTestParam{zq5_fwht4x4_c, vek_iwht4x4_16_add_c},
                                TxfmTestParam{zq5_fwht4x4_c, vek_iwht4x4_16_add_sse2}));
INSTANTIATE_TEST_SUITE_P(SSE2, Trans4x4DCT,
                         Values(TxfmTestParam{vek_fdct4x4_sse2, vek_idct4x4_16_add_sse2}));
INSTANTIATE_TEST_SUITE_P(SSE2, Trans4x4HT,
                         ValuesIn(hybrid_rows(zq5_fht4x4_sse2, zq5_iht4x4_16_add_sse2)));

}  // namespace
}  // namespace libvek_test
