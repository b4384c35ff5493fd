// The 16x16 DCT and hybrid transforms, forward and inverse, and the DC-only forward DCT.

#include <gtest/gtest.h>

#include <cstdlib>

#include "test/square_txfm_suite.h"

namespace libvek_test {
namespace {

// From here on a residual may not fit 16 bits before the final shift. The format lets it wrap, so
// the double-precision transform says nothing about such a pixel.
constexpr int kWrappingResidual = 511;

class Trans16x16TestBase : public SquareTxfmTestBase<16> {
 protected:
  void RunAccuracyCheck() {
    constexpr int kBlocks = 10000;
    const PixelErrors errors = MeasureRoundTrip(kBlocks);
    EXPECT_LE(errors.max, 1) << "Error: 16x16 FHT/IHT has an individual round trip error > 1";
    EXPECT_LE(errors.total, kBlocks)
        << "Error: 16x16 FHT/IHT has average round trip error > 1 per block";
  }

  // The inverse kernel on coarsely quantized extreme blocks: against `inv_ref` exactly, or against
  // the double-precision transform where it is that kernel itself.
  void RunQuantCheck(int dc_step, int ac_step, HybridInvTxfmAddFn inv_ref) {
    TestRandom random;
    RoundTripBlock<16> block;
    for (int i = 0; i < 100000; ++i) {
      draw_extreme_residual(random, i, block.input, kNumCoeffs);
      fwd_ref_(block.input, block.coeffs, 16, txfm_type_);
      for (int j = 0; j < kNumCoeffs; ++j) {
        const int step = j == 0 ? dc_step : ac_step;
        block.coeffs[j] = wrap16(block.coeffs[j] / step * step);
      }
      uint8_t ref[kNumCoeffs] = {}, dst[kNumCoeffs] = {};
      RunInvTxfm(block.coeffs, dst, 16);
      if (portable_row_) {
        reference_.Inverse(block.coeffs, block.input);
        for (int j = 0; j < kNumCoeffs; ++j) {
          ref[j] =
              std::abs(block.input[j]) < kWrappingResidual ? clip_pixel(block.input[j]) : dst[j];
        }
      } else {
        inv_ref(block.coeffs, ref, 16, txfm_type_);
      }
      ASSERT_TRUE(near_block(dst, ref, kNumCoeffs, portable_row_ ? 1 : 0)) << "in block " << i;
    }
  }
};

void idct16x16_ref(const tran_low_t* input, uint8_t* dest, int stride, int /*tx_type*/) {
  vek_idct16x16_256_add_c(input, dest, stride);
}

class Trans16x16DCT : public DctFixture<Trans16x16TestBase, vek_fdct16x16_c> {};

TEST_P(Trans16x16DCT, AccuracyCheck) { RunAccuracyCheck(); }
TEST_P(Trans16x16DCT, CoeffCheck) { RunCoeffCheck(); }
TEST_P(Trans16x16DCT, MemCheck) { RunMemCheck(1000); }
// The steps of the coarsest quantizer.
TEST_P(Trans16x16DCT, QuantCheck) { RunQuantCheck(1336, 1828, idct16x16_ref); }
TEST_P(Trans16x16DCT, InvAccuracyCheck) { RunInvAccuracyCheck(); }

class Trans16x16HT : public HybridFixture<Trans16x16TestBase, zq5_fht16x16_c> {};

TEST_P(Trans16x16HT, AccuracyCheck) { RunAccuracyCheck(); }
TEST_P(Trans16x16HT, CoeffCheck) { RunCoeffCheck(); }
TEST_P(Trans16x16HT, MemCheck) { RunMemCheck(1000); }
// The steps of quantizer index 207.
TEST_P(Trans16x16HT, QuantCheck) { RunQuantCheck(429, 729, zq5_iht16x16_256_add_c); }

class InvTrans16x16DCT : public InvCompareFixture<16, 10> {};

TEST_P(InvTrans16x16DCT, CompareReference) { CompareInvReference(); }

class PartialTrans16x16Test : public PartialFdctFixture<16, 1> {};

TEST_P(PartialTrans16x16Test, Extremes) { RunExtremesCheck(); }
TEST_P(PartialTrans16x16Test, Random) { RunRandomCheck(); }

using testing::Values;
using testing::ValuesIn;

INSTANTIATE_TEST_SUITE_P(C, Trans16x16DCT,
                         Values(FwdInvTxfmParam{vek_fdct16x16_c, vek_idct16x16_256_add_c}));
INSTANTIATE_TEST_SUITE_P(C, Trans16x16HT,
                         ValuesIn(all_tx_types(zq5_fht16x16_c, zq5_iht16x16_256_add_c)));
INSTANTIATE_TEST_SUITE_P(C, PartialTrans16x16Test, Values(PartialFdctParam{vek_fdct16x16_1_c}));
INSTANTIATE_TEST_SUITE_P(SSE2, Trans16x16DCT,
                         Values(FwdInvTxfmParam{vek_fdct16x16_sse2, vek_idct16x16_256_add_sse2}));
INSTANTIATE_TEST_SUITE_P(SSE2, Trans16x16HT,
                         ValuesIn(all_tx_types(zq5_fht16x16_sse2, zq5_iht16x16_256_add_sse2)));
INSTANTIATE_TEST_SUITE_P(SSE2, PartialTrans16x16Test,
                         Values(PartialFdctParam{vek_fdct16x16_1_sse2}));
INSTANTIATE_TEST_SUITE_P(AVX2, PartialTrans16x16Test,
                         Values(PartialFdctParam{vek_fdct16x16_1_avx2}));

// Ten coefficients of this range cannot overflow 16 bits.
constexpr int kCoeffRange = 3200;

INSTANTIATE_TEST_SUITE_P(SSE2, InvTrans16x16DCT,
                         Values(InvCompareParam{vek_idct16x16_256_add_c, vek_idct16x16_10_add_sse2,
                                                kCoeffRange}));

}  // namespace
}  // namespace libvek_test
