// The 8x8 DCT and hybrid transforms, forward and inverse.

#include <gtest/gtest.h>

#include <cstdlib>

#include "test/reduced_txfm_fixtures.h"
#include "test/transform_test_base.h"

namespace libvek_test {
namespace {

// Checks 8x8 transforms for sign bias, round-trip error, behaviour at extreme samples and
// closeness to a reference. FwdTrans8x8TestBase holds the loops, and the DCT and hybrid fixtures
// both place it under TransformFixture, so one body serves both. A block is filled, sent through
// Forward and Inverse, and its errors are gathered in a PixelErrors that is judged after the last
// block. InvTrans8x8DCT stands apart and compares two inverse kernels directly.
constexpr int kNumCoeffs = 8 * 8;

// To the nearest multiple of 4, the step of the finest quantizer.
VEK_UNINSTRUMENTED void quantize_finely(tran_low_t* coeffs) {
  for (int j = 0; j < kNumCoeffs; ++j) {
    // Division truncates toward zero, so half a step is added away from zero first: 5 gives 7 / 4
    // * 4 = 4, 6 gives 8 and -6 gives -8. Zero takes the -2 branch and still ends at 0.
    coeffs[j] = static_cast<tran_low_t>((coeffs[j] + (coeffs[j] > 0 ? 2 : -2)) / 4 * 4);
  }
}

// Adds to the counts it is given, so the caller must zero them before the first block. A zero
// coefficient counts for neither side.
VEK_UNINSTRUMENTED void count_signs(const tran_low_t* coeffs, int* negative, int* positive) {
  for (int j = 0; j < kNumCoeffs; ++j) {
    negative[j] += coeffs[j] < 0;
    positive[j] += coeffs[j] > 0;
  }
}

// Black or white pixels, each predicted by the opposite.
template <typename WhiteSource>
void fill_with_opposites(RoundTripBlock& block, WhiteSource white_source) {
  // Relies on Fill drawing the two values of a pixel one after the other. Even draws ask
  // white_source and odd draws return the opposite, so a pixel gets 255 and 0 in some order and
  // its residual has magnitude 255.
  block.Fill([&white_source, draws = 0, white = false]() mutable {
    white = draws++ % 2 == 0 ? white_source() : !white;
    return 255 * white;
  });
}

class FwdTrans8x8TestBase : public TransformTestBase {
 protected:
  static constexpr int kBlocks = 100000;

  void RunSignBiasCheck() {
    TestRandom random;
    // The limits are counts out of kBlocks: 1500 is 1.5% and 10000 is 10%. The second call, with
    // differences of -15 to 15 only, has the looser one.
    CheckSignBias(random, kHighByte, 1500);
    CheckSignBias(random, {.shift = 4, .mask = 15}, 10000);
  }

  void RunRoundTripErrorCheck() {
    TestRandom random;
    RoundTripBlock block(kNumCoeffs);
    PixelErrors errors;
    for (int i = 0; i < kBlocks; ++i) {
      block.Draw(random);
      Forward(block);
      // Rounding sits between the two transforms, so the error measured here includes that of the
      // quantizer.
      quantize_finely(block.coeffs.data());
      Inverse(block);
      block.AddErrorsTo(errors);
    }
    ExpectSmall(errors, "8x8");
  }

  void RunExtremalCheck() {
    TestRandom random;
    RoundTripBlock block(kNumCoeffs);
    PixelErrors errors;
    for (int i = 0; i < kBlocks; ++i) {
      // Block 0 has the same full residual at every pixel, and block 1 has its negative. Later
      // blocks draw source and prediction independently from black and white.
      const bool flat = i < 2;
      if (flat) {
        fill_with_opposites(block, [i] { return i == 0; });
      } else {
        block.Fill([&random]() VEK_UNINSTRUMENTED { return 255 * random.Coin(); });
      }
      Forward(block);
      Inverse(block);
      block.AddErrorsTo(errors);
      ASSERT_TRUE(MatchesReference(block))
          << "Error: Extremal 8x8 FDCT/FHT has overflow issues in the intermediate steps > 1";
      // The DC coefficient gets its own comparison on the two flat blocks alone.
      if (!flat) continue;
      ASSERT_TRUE(DcMatchesReference(block)) << "at test block: " << i;
    }
    ExpectSmall(errors, "Extremal 8x8");
  }

  void RunInvAccuracyCheck() {
    RunInvReferenceCheck([](RoundTripBlock& block, TestRandom& random) {
      fill_with_opposites(block, [&random] { return random.Coin(); });
    });
  }

  void RunFwdAccuracyCheck() {
    TestRandom random;
    RoundTripBlock block(kNumCoeffs);
    tran_low_t expected[kNumCoeffs];
    for (int i = 0; i < 1000; ++i) {
      // Every residual sits at one end of its range, with a random sign. Each coefficient may then
      // differ from the reference by 3.
      for (int16_t& sample : block.input) sample = random.Coin() ? -kMaxResidual : kMaxResidual;
      Forward(block);
      reference_.Forward(block.input.data(), block_pitch_, expected);
      ASSERT_TRUE(near_block(block.coeffs.data(), expected, kNumCoeffs, 3))
          << "Error: 8x8 DCT has error at test block: " << i;
    }
  }

 private:
  // On differences of two draws, every coefficient should be positive as often as negative.
  void CheckSignBias(TestRandom& random, SampleBits bits, int max_diff) {
    RoundTripBlock block(kNumCoeffs);
    int negative[kNumCoeffs] = {}, positive[kNumCoeffs] = {};
    for (int i = 0; i < kBlocks; ++i) {
      draw_differences(random, bits, block.input.data(), kNumCoeffs);
      Forward(block);
      count_signs(block.coeffs.data(), negative, positive);
    }
    for (int j = 0; j < kNumCoeffs; ++j) {
      const int diff = std::abs(negative[j] - positive[j]);
      // EXPECT rather than ASSERT, so that one run reports all the biased positions.
      EXPECT_LT(diff, max_diff) << "Error: 8x8 FDCT/FHT has a sign bias > "
                                << 100.0 * max_diff / kBlocks << "% for input range [" << -bits.mask
                                << ", " << bits.mask << "] at index " << j
                                << " count0: " << negative[j] << " count1: " << positive[j]
                                << " diff: " << diff;
    }
  }

  // The limit on the total is 100000 / 5 = 20000 over the whole run, so callers must have added
  // exactly kBlocks blocks for the message to hold.
  static void ExpectSmall(const PixelErrors& errors, const char* subject) {
    EXPECT_LE(errors.max_error, 1)
        << "Error: " << subject << " FDCT/IDCT or FHT/IHT has an individual roundtrip error > 1";
    EXPECT_LE(errors.total_error, kBlocks / 5)
        << "Error: " << subject
        << " FDCT/IDCT or FHT/IHT has average roundtrip error > 1/5 per block";
  }
};

class FwdTrans8x8DCT : public TransformFixture<FwdInvTxfmParam, 8, vek_fdct8x8_c,
                                               vek_idct8x8_64_add_c, FwdTrans8x8TestBase> {};

TEST_P(FwdTrans8x8DCT, SignBiasCheck) { RunSignBiasCheck(); }
TEST_P(FwdTrans8x8DCT, RoundTripErrorCheck) { RunRoundTripErrorCheck(); }
TEST_P(FwdTrans8x8DCT, ExtremalCheck) { RunExtremalCheck(); }
TEST_P(FwdTrans8x8DCT, FwdAccuracyCheck) { RunFwdAccuracyCheck(); }
TEST_P(FwdTrans8x8DCT, InvAccuracyCheck) { RunInvAccuracyCheck(); }

class FwdTrans8x8HT : public TransformFixture<HybridTxfmParam, 8, zq5_fht8x8_c, zq5_iht8x8_64_add_c,
                                              FwdTrans8x8TestBase> {};

TEST_P(FwdTrans8x8HT, SignBiasCheck) { RunSignBiasCheck(); }
TEST_P(FwdTrans8x8HT, RoundTripErrorCheck) { RunRoundTripErrorCheck(); }
TEST_P(FwdTrans8x8HT, ExtremalCheck) { RunExtremalCheck(); }

class InvTrans8x8DCT : public InvCompareFixture<TXS_8X8, 12> {};

TEST_P(InvTrans8x8DCT, CompareReference) { CompareInvReference(); }

using testing::Values;
using testing::ValuesIn;

INSTANTIATE_TEST_SUITE_P(C, FwdTrans8x8DCT, ValuesIn(dcts_of(8, Isa::kC)));
INSTANTIATE_TEST_SUITE_P(C, FwdTrans8x8HT, ValuesIn(hybrids_of(8, Isa::kC)));
INSTANTIATE_TEST_SUITE_P(SSE2, FwdTrans8x8DCT, ValuesIn(dcts_of(8, Isa::kSse2)));
INSTANTIATE_TEST_SUITE_P(SSE2, FwdTrans8x8HT, ValuesIn(hybrids_of(8, Isa::kSse2)));
INSTANTIATE_TEST_SUITE_P(SSSE3, FwdTrans8x8DCT, ValuesIn(dcts_of(8, Isa::kSsse3)));

// Twelve coefficients of this range cannot overflow 16 bits.
constexpr int kCoeffRange = 2700;

// The full C inverse is the yardstick for a kernel made for blocks with twelve coefficients, the
// count that the fixture is given.
INSTANTIATE_TEST_SUITE_P(SSE2, InvTrans8x8DCT,
                         Values(InvCompareParam{vek_idct8x8_64_add_c, vek_idct8x8_12_add_sse2,
                                                kCoeffRange}));
INSTANTIATE_TEST_SUITE_P(SSSE3, InvTrans8x8DCT,
                         Values(InvCompareParam{vek_idct8x8_64_add_c, vek_idct8x8_12_add_ssse3,
                                                kCoeffRange}));

}  // namespace
}  // namespace libvek_test
