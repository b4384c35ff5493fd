// The 16x16 DCT and hybrid transforms, forward and inverse, and the DC-only forward DCT.

#include <gtest/gtest.h>

#include <cstdint>

#include "test/reduced_txfm_fixtures.h"
#include "test/transform_test_base.h"

namespace libvek_test {
namespace {

constexpr int kNumCoeffs = 16 * 16;

// Towards zero.
VEK_UNINSTRUMENTED void quantize(tran_low_t* coeffs, int dc_step, int ac_step) {
  coeffs[0] -= coeffs[0] % dc_step;
  for (int j = 1; j < kNumCoeffs; ++j) coeffs[j] -= coeffs[j] % ac_step;
}

// What a residual makes of a black pixel. Before its final shift by 6 the portable inverse holds it
// in 16 bits, which wrap.
VEK_UNINSTRUMENTED int added_to_black(int residual) {
  const int wrapped = static_cast<int16_t>(residual * 64) / 64;
  return wrapped < 0 ? 0 : wrapped > 255 ? 255 : wrapped;
}

// The first pixel that no residual within 1 of the exact one explains, or -1.
VEK_UNINSTRUMENTED int first_wrong_pixel(const uint8_t* pixels, const int16_t* exact) {
  for (int j = 0; j < kNumCoeffs; ++j) {
    if (pixels[j] != added_to_black(exact[j]) && pixels[j] != added_to_black(exact[j] - 1) &&
        pixels[j] != added_to_black(exact[j] + 1)) {
      return j;
    }
  }
  return -1;
}

class Trans16x16TestBase : public TransformTestBase {
 protected:
  // The inverse kernel on coarsely quantized extreme blocks: against the portable one exactly, or
  // against the double-precision transform where it is that kernel itself.
  void RunQuantCheck(int dc_step, int ac_step) {
    TestRandom random;
    RoundTripBlock block(kNumCoeffs);
    for (int i = 0; i < 100000; ++i) {
      draw_extreme_residual(random, i, block.input.data(), kNumCoeffs);
      fwd_ref_(block.input.data(), block.coeffs.data(), block_pitch_, txfm_type_);
      quantize(block.coeffs.data(), dc_step, ac_step);
      uint8_t dst[kNumCoeffs] = {};
      RunInvTxfm(block.coeffs.data(), dst, block_pitch_);
      if (portable_row_) {
        int16_t exact[kNumCoeffs];
        reference_.Inverse(block.coeffs.data(), exact);
        const int j = first_wrong_pixel(dst, exact);
        ASSERT_EQ(j, -1) << +dst[j] << " for a residual of " << exact[j] << " at test block: " << i;
      } else {
        uint8_t ref[kNumCoeffs] = {};
        inv_ref_(block.coeffs.data(), ref, block_pitch_, txfm_type_);
        ASSERT_TRUE(same_block(dst, ref, block_pitch_, block_rows_)) << "at test block: " << i;
      }
    }
  }
};

class Trans16x16DCT : public TransformFixture<FwdInvTxfmParam, 16, vek_fdct16x16_c,
                                              vek_idct16x16_256_add_c, Trans16x16TestBase> {};

TEST_P(Trans16x16DCT, AccuracyCheck) { RunAccuracyCheck(1); }
TEST_P(Trans16x16DCT, CoeffCheck) { RunPackedCoeffCheck(); }
TEST_P(Trans16x16DCT, MemCheck) { RunMemCheck(1000); }
TEST_P(Trans16x16DCT, QuantCheck) { RunQuantCheck(kLargestDcStep, kLargestAcStep); }
TEST_P(Trans16x16DCT, InvAccuracyCheck) { RunInvReferenceCheck(); }

class Trans16x16HT : public TransformFixture<HybridTxfmParam, 16, zq5_fht16x16_c,
                                             zq5_iht16x16_256_add_c, Trans16x16TestBase> {};

TEST_P(Trans16x16HT, AccuracyCheck) { RunAccuracyCheck(1); }
TEST_P(Trans16x16HT, CoeffCheck) { RunPackedCoeffCheck(); }
TEST_P(Trans16x16HT, MemCheck) { RunMemCheck(1000); }
// The steps of quantizer index 207.
TEST_P(Trans16x16HT, QuantCheck) { RunQuantCheck(429, 729); }

class InvTrans16x16DCT : public InvCompareFixture<TXS_16X16, 10> {};

TEST_P(InvTrans16x16DCT, CompareReference) { CompareInvReference(); }

class PartialTrans16x16Test : public PartialFdctFixture<16, 1> {};

TEST_P(PartialTrans16x16Test, Extremes) { RunExtremesCheck(); }
TEST_P(PartialTrans16x16Test, Random) { RunRandomCheck(); }

using testing::Values;
using testing::ValuesIn;

INSTANTIATE_TEST_SUITE_P(C, Trans16x16DCT, ValuesIn(dcts_of(16, Isa::kC)));
INSTANTIATE_TEST_SUITE_P(C, Trans16x16HT, ValuesIn(hybrids_of(16, Isa::kC)));
INSTANTIATE_TEST_SUITE_P(C, PartialTrans16x16Test, ValuesIn(dc_fdcts_of(16, Isa::kC)));
INSTANTIATE_TEST_SUITE_P(SSE2, Trans16x16DCT, ValuesIn(dcts_of(16, Isa::kSse2)));
INSTANTIATE_TEST_SUITE_P(SSE2, Trans16x16HT, ValuesIn(hybrids_of(16, Isa::kSse2)));
INSTANTIATE_TEST_SUITE_P(SSE2, PartialTrans16x16Test, ValuesIn(dc_fdcts_of(16, Isa::kSse2)));
INSTANTIATE_TEST_SUITE_P(AVX2, PartialTrans16x16Test, ValuesIn(dc_fdcts_of(16, Isa::kAvx2)));

// Ten coefficients of this range cannot overflow 16 bits.
constexpr int kCoeffRange = 3200;

INSTANTIATE_TEST_SUITE_P(SSE2, InvTrans16x16DCT,
                         Values(InvCompareParam{vek_idct16x16_256_add_c, vek_idct16x16_10_add_sse2,
                                                kCoeffRange}));

}  // namespace
}  // namespace libvek_test
