// The 32x32 DCT: the full-precision, rate-distortion and DC-only forward kernels, and the inverse.

#include <gtest/gtest.h>

#include "test/reduced_txfm_fixtures.h"
#include "test/transform_test_base.h"

namespace libvek_test {
namespace {

enum Version : int { kFullPrecision, kRateDistortion };

// The kernels sit in the base and the version says how strictly to judge them. GoogleTest finds
// PrintTo by argument-dependent lookup when it prints a parameter.
struct Trans32x32Param : FwdInvTxfmParam {
  Version version;

  friend void PrintTo(const Trans32x32Param& row, std::ostream* out) {
    *out << (row.version == kFullPrecision ? "full precision" : "rate-distortion");
  }
};

class Trans32x32Test
    : public TransformFixture<Trans32x32Param, 32, vek_fdct32x32_c, vek_idct32x32_1024_add_c> {
 protected:
  // The rate-distortion kernel is less precise, so it gets a wider tolerance against
  // vek_fdct32x32_c. Setting it after the base SetUp makes this value stand whatever the base
  // does.
  void SetUp() override {
    TransformFixture::SetUp();
    if (GetParam().version == kRateDistortion) fwd_ref_tolerance_ = 6;
  }
};

TEST_P(Trans32x32Test, AccuracyCheck) {
  PixelErrors errors = MeasureRoundTrip();
  // Scaling the errors down lets both versions share the limits below: the rate-distortion kernel
  // may thus average about 45 per block of 1024 pixels, where the full-precision one may average
  // 1.
  if (GetParam().version == kRateDistortion) {
    errors.max_error /= 2;
    errors.total_error /= 45;
  }
  EXPECT_LE(errors.max_error, 1) << "Error: 32x32 FDCT/IDCT has an individual round-trip error > 1";
  EXPECT_LE(errors.total_error, count_test_block)
      << "Error: 32x32 FDCT/IDCT has average round-trip error > 1 per block";
}

TEST_P(Trans32x32Test, CoeffCheck) { RunPackedCoeffCheck(); }
TEST_P(Trans32x32Test, MemCheck) { RunMemCheck(2000); }
TEST_P(Trans32x32Test, InverseAccuracy) { RunInvReferenceCheck(); }

class PartialTrans32x32Test : public PartialFdctFixture<32, 3> {};

TEST_P(PartialTrans32x32Test, Extremes) { RunExtremesCheck(); }
TEST_P(PartialTrans32x32Test, Random) { RunRandomCheck(); }

// Both forward DCTs for `isa`, each with the full inverse for `isa`, or else with the SSE2 inverse.
std::vector<Trans32x32Param> both_versions(Isa isa) {
  const auto& inverse_row = row_named(kInvTxfmKernels, "vek_idct32x32_1024_add");
  const InvTxfmAddFn inverse =
      inverse_row.forms.of(isa) ? inverse_row.forms.of(isa) : inverse_row.forms.sse2;
  std::vector<Trans32x32Param> params;
  // Each name is paired with its version, because SetUp and AccuracyCheck choose their tolerances
  // by the version and not by the kernel.
  for (const auto& [name, version] : {std::pair("vek_fdct32x32", kFullPrecision),
                                      std::pair("vek_fdct32x32_rd", kRateDistortion)}) {
    // A version without a forward kernel for this instruction set is left out, so the list can be
    // shorter than two.
    if (const FwdTxfmFn forward = row_named(kFwdTxfmKernels, name).forms.of(isa)) {
      // The inner braces fill the FwdInvTxfmParam base of the aggregate.
      params.push_back({{forward, inverse}, version});
    }
  }
  return params;
}

using testing::Values;
using testing::ValuesIn;

// The prefixes keep the instantiations of one suite apart and let a test filter pick an
// instruction set.
INSTANTIATE_TEST_SUITE_P(C, Trans32x32Test, ValuesIn(both_versions(Isa::kC)));
INSTANTIATE_TEST_SUITE_P(C, PartialTrans32x32Test, ValuesIn(dc_fdcts_of(32, Isa::kC)));
INSTANTIATE_TEST_SUITE_P(SSE2, Trans32x32Test, ValuesIn(both_versions(Isa::kSse2)));
INSTANTIATE_TEST_SUITE_P(SSE2, PartialTrans32x32Test, ValuesIn(dc_fdcts_of(32, Isa::kSse2)));
INSTANTIATE_TEST_SUITE_P(AVX2, PartialTrans32x32Test, ValuesIn(dc_fdcts_of(32, Isa::kAvx2)));
INSTANTIATE_TEST_SUITE_P(AVX2, Trans32x32Test, ValuesIn(both_versions(Isa::kAvx2)));

}  // namespace
}  // namespace libvek_test
