// The 8x8 DCT and hybrid transforms, forward and inverse.

#include <gtest/gtest.h>

#include <cstdlib>

#include "test/square_txfm_suite.h"

namespace libvek_test {
namespace {

class FwdTrans8x8TestBase : public SquareTxfmTestBase<8> {
 protected:
  static constexpr int kBlocks = 100000;

  void RunSignBiasCheck() {
    TestRandom random;
    CheckSignBias("[-255, 255]", 1500, [&random] { return random.Draw8(); });
    CheckSignBias("[-15, 15]", 10000, [&random] { return (random.Draw16() & kMaxResidual) >> 4; });
  }

  // The coefficients pass through the finest quantizer, whose step is 4.
  void RunRoundTripErrorCheck() {
    TestRandom random;
    RoundTripBlock<8> block;
    PixelErrors errors;
    for (int i = 0; i < kBlocks; ++i) {
      block.Draw(random);
      RunFwdTxfm(block.input, block.coeffs, 8);
      for (tran_low_t& c : block.coeffs) c = wrap16((c > 0 ? c + 2 : c - 2) / 4 * 4);
      RunInvTxfm(block.coeffs, block.dst, 8);
      block.AddErrorsTo(errors);
    }
    ExpectSmall(errors, "8x8");
  }

  void RunExtremalCheck() {
    TestRandom random;
    RoundTripBlock<8> block;
    PixelErrors errors;
    for (int i = 0; i < kBlocks; ++i) {
      const bool flat = i < 2;
      for (int j = 0; j < kNumCoeffs; ++j) {
        const bool white_source = flat ? i == 0 : random.Coin();
        const bool white_prediction = flat ? i == 1 : random.Coin();
        block.Set(j, 255 * white_source, 255 * white_prediction);
      }
      RunFwdTxfm(block.input, block.coeffs, 8);
      RunInvTxfm(block.coeffs, block.dst, 8);
      block.AddErrorsTo(errors);
      ASSERT_TRUE(MatchesReference(block.input, block.coeffs))
          << "Error: Extremal 8x8 FDCT/FHT has overflow issues in the intermediate steps > 1";
      if (!flat) continue;
      ASSERT_TRUE(DcMatchesReference(block.input, block.coeffs)) << "in block " << i;
    }
    ExpectSmall(errors, "Extremal 8x8");
  }

  void RunInvAccuracyCheck() {
    SquareTxfmTestBase::RunInvAccuracyCheck([](RoundTripBlock<8>& block, TestRandom& random) {
      for (int j = 0; j < kNumCoeffs; ++j) {
        const int source = 255 * random.Coin();
        block.Set(j, source, 255 - source);
      }
    });
  }

  void RunFwdAccuracyCheck() {
    TestRandom random;
    RoundTripBlock<8> block;
    tran_low_t expected[kNumCoeffs];
    for (int i = 0; i < 1000; ++i) {
      for (int16_t& sample : block.input) sample = random.Coin() ? -kMaxResidual : kMaxResidual;
      RunFwdTxfm(block.input, block.coeffs, 8);
      reference_.Forward(block.input, expected);
      ASSERT_TRUE(near_block(block.coeffs, expected, kNumCoeffs, 3))
          << "Error: 8x8 DCT has error in block " << i;
    }
  }

 private:
  // On differences of two draws, every coefficient should be positive as often as negative.
  template <typename Draw>
  void CheckSignBias(const char* range, int max_diff, Draw draw) {
    RoundTripBlock<8> block;
    int negative[kNumCoeffs] = {}, positive[kNumCoeffs] = {};
    for (int i = 0; i < kBlocks; ++i) {
      for (int16_t& sample : block.input) {
        const int first = draw();
        sample = wrap16(first - draw());
      }
      RunFwdTxfm(block.input, block.coeffs, 8);
      for (int j = 0; j < kNumCoeffs; ++j) {
        negative[j] += block.coeffs[j] < 0;
        positive[j] += block.coeffs[j] > 0;
      }
    }
    for (int j = 0; j < kNumCoeffs; ++j) {
      const int diff = std::abs(negative[j] - positive[j]);
      EXPECT_LT(diff, max_diff) << "Error: 8x8 FDCT/FHT has a sign bias > "
                                << 100.0 * max_diff / kBlocks << "% for input range " << range
                                << " at index " << j << " count0: " << negative[j]
                                << " count1: " << positive[j] << " diff: " << diff;
    }
  }

  static void ExpectSmall(const PixelErrors& errors, const char* subject) {
    EXPECT_LE(errors.max, 1) << "Error: " << subject
                             << " FDCT/IDCT or FHT/IHT has an individual roundtrip error > 1";
    EXPECT_LE(errors.total, kBlocks / 5)
        << "Error: " << subject
        << " FDCT/IDCT or FHT/IHT has average roundtrip error > 1/5 per block";
  }
};

class FwdTrans8x8DCT : public DctFixture<FwdTrans8x8TestBase, vek_fdct8x8_c> {};

TEST_P(FwdTrans8x8DCT, SignBiasCheck) { RunSignBiasCheck(); }
TEST_P(FwdTrans8x8DCT, RoundTripErrorCheck) { RunRoundTripErrorCheck(); }
TEST_P(FwdTrans8x8DCT, ExtremalCheck) { RunExtremalCheck(); }
TEST_P(FwdTrans8x8DCT, FwdAccuracyCheck) { RunFwdAccuracyCheck(); }
TEST_P(FwdTrans8x8DCT, InvAccuracyCheck) { RunInvAccuracyCheck(); }

class FwdTrans8x8HT : public HybridFixture<FwdTrans8x8TestBase, zq5_fht8x8_c> {};

TEST_P(FwdTrans8x8HT, SignBiasCheck) { RunSignBiasCheck(); }
TEST_P(FwdTrans8x8HT, RoundTripErrorCheck) { RunRoundTripErrorCheck(); }
TEST_P(FwdTrans8x8HT, ExtremalCheck) { RunExtremalCheck(); }

class InvTrans8x8DCT : public InvCompareFixture<8, 12> {};

TEST_P(InvTrans8x8DCT, CompareReference) { CompareInvReference(); }

using testing::Values;
using testing::ValuesIn;

INSTANTIATE_TEST_SUITE_P(C, FwdTrans8x8DCT,
                         Values(FwdInvTxfmParam{vek_fdct8x8_c, vek_idct8x8_64_add_c}));
INSTANTIATE_TEST_SUITE_P(C, FwdTrans8x8HT,
                         ValuesIn(all_tx_types(zq5_fht8x8_c, zq5_iht8x8_64_add_c)));
INSTANTIATE_TEST_SUITE_P(SSE2, FwdTrans8x8DCT,
                         Values(FwdInvTxfmParam{vek_fdct8x8_sse2, vek_idct8x8_64_add_sse2}));
INSTANTIATE_TEST_SUITE_P(SSE2, FwdTrans8x8HT,
                         ValuesIn(all_tx_types(zq5_fht8x8_sse2, zq5_iht8x8_64_add_sse2)));
INSTANTIATE_TEST_SUITE_P(SSSE3, FwdTrans8x8DCT,
                         Values(FwdInvTxfmParam{vek_fdct8x8_ssse3, vek_idct8x8_64_add_ssse3}));

// Twelve coefficients of this range cannot overflow 16 bits.
constexpr int kCoeffRange = 2700;

INSTANTIATE_TEST_SUITE_P(SSE2, InvTrans8x8DCT,
                         Values(InvCompareParam{vek_idct8x8_64_add_c, vek_idct8x8_12_add_sse2,
                                                kCoeffRange}));
INSTANTIATE_TEST_SUITE_P(SSSE3, InvTrans8x8DCT,
                         Values(InvCompareParam{vek_idct8x8_64_add_c, vek_idct8x8_12_add_ssse3,
                                                kCoeffRange}));

}  // namespace
}  // namespace libvek_test
