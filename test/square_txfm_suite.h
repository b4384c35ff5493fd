// What the 8x8, 16x16 and 32x32 transform suites share: parameter records, test blocks, and the
// checks that differ only in size.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec_api/vek_codec.h"
#include "codec_api/vek_mem.h"
#include "common/scan.h"
#include "test/reference_block_txfm.h"
#include "test/test_random.h"
#include "test/transform_test_base.h"
#include "vek_dsp/fwd_txfm.h"
#include "vek_dsp/inv_txfm.h"

namespace libvek_test {

struct FwdInvTxfmParam {
  FwdTxfmFn fwd_kernel;
  InvTxfmAddFn inv_kernel;
  int tx_type = TXT_DCT_DCT;
  vek_bit_depth bit_depth = VEK_BITS_8;
};

struct HybridFwdInvParam {
  HybridFwdTxfmFn fwd_kernel;
  HybridInvTxfmAddFn inv_kernel;
  int tx_type;
  vek_bit_depth bit_depth = VEK_BITS_8;
};

struct InvCompareParam {
  InvTxfmAddFn ref_inv_kernel;
  InvTxfmAddFn inv_kernel;
  int coeff_range;
  vek_bit_depth bit_depth = VEK_BITS_8;
};

struct PartialFdctParam {
  FwdTxfmFn fwd_kernel;
  vek_bit_depth bit_depth = VEK_BITS_8;
};

inline std::vector<HybridFwdInvParam> all_tx_types(HybridFwdTxfmFn fwd, HybridInvTxfmAddFn inv) {
  std::vector<HybridFwdInvParam> rows;
  for (int tx_type = 0; tx_type < kTxTypes; ++tx_type) rows.push_back({fwd, inv, tx_type});
  return rows;
}

inline constexpr int kMaxResidual = 255;

// Block 0 is flat at the largest residual and block 1 at the smallest; later ones mix the two.
inline void draw_extreme_residual(TestRandom& random, int block, int16_t* input, int count) {
  for (int i = 0; i < count; ++i) {
    const bool coin = random.Coin();
    input[i] = (block < 2 ? block == 0 : coin) ? kMaxResidual : -kMaxResidual;
  }
}

inline void draw_residual(TestRandom& random, int16_t* input, int count) {
  for (int i = 0; i < count; ++i) {
    const int source = random.Draw16() & kMaxResidual;
    input[i] = wrap16(source - (random.Draw16() & kMaxResidual));
  }
}

// Squared pixel errors over a run of blocks.
struct PixelErrors {
  int max = 0;
  int64_t total = 0;
};

// A source block, a prediction that the inverse transform turns into its reconstruction, and the
// residual and coefficients between them.
template <int N>
struct RoundTripBlock {
  static constexpr int kCount = N * N;

  void Set(int i, int source, int prediction) {
    src[i] = static_cast<uint8_t>(source);
    dst[i] = static_cast<uint8_t>(prediction);
    input[i] = wrap16(source - prediction);
  }

  void Draw(TestRandom& random) {
    for (int i = 0; i < kCount; ++i) {
      const int source = random.Draw8();
      Set(i, source, random.Draw8());
    }
  }

  void AddErrorsTo(PixelErrors& errors) const {
    for (int i = 0; i < kCount; ++i) {
      const int error = (dst[i] - src[i]) * (dst[i] - src[i]);
      errors.max = std::max(errors.max, error);
      errors.total += error;
    }
  }

  alignas(16) int16_t input[kCount];
  alignas(16) tran_low_t coeffs[kCount];
  uint8_t src[kCount];
  uint8_t dst[kCount];
};

// Each check draws from a fresh generator, and ends at its first faulty block.
template <int N>
class SquareTxfmTestBase {
 public:
  virtual ~SquareTxfmTestBase() = default;

 protected:
  static constexpr int kNumCoeffs = N * N;
  // How far fixed-point rounding takes a forward transform from the double-precision one.
  static constexpr int kReferenceTolerance = N == 8 ? 3 : 8;

  virtual void RunFwdTxfm(const int16_t* in, tran_low_t* out, int stride) = 0;
  virtual void RunInvTxfm(const tran_low_t* coeffs, uint8_t* dst, int stride) = 0;

  void SetType(int tx_type, vek_bit_depth bit_depth) {
    ASSERT_EQ(VEK_BITS_8, bit_depth);
    txfm_type_ = tx_type;
    reference_ = ReferenceBlockTxfm(N, N, tx_type);
  }

  // `coeffs` against the portable kernel's, or against the double-precision transform where the
  // kernel under test is the portable one.
  testing::AssertionResult MatchesReference(const int16_t* input, const tran_low_t* coeffs) const {
    alignas(16) tran_low_t expected[kNumCoeffs];
    if (portable_row_) {
      reference_.Forward(input, expected);
      return near_block(coeffs, expected, kNumCoeffs, kReferenceTolerance);
    }
    fwd_ref_(input, expected, N, txfm_type_);
    return near_block(coeffs, expected, kNumCoeffs, fwd_ref_tolerance_);
  }

  // A flat block of the largest residuals has the largest DC, the first value that would overflow.
  testing::AssertionResult DcMatchesReference(const int16_t* input,
                                              const tran_low_t* coeffs) const {
    tran_low_t expected[kNumCoeffs];
    reference_.Forward(input, expected);
    return near_block(coeffs, expected, 1, kReferenceTolerance);
  }

  PixelErrors MeasureRoundTrip(int blocks) {
    TestRandom random;
    RoundTripBlock<N> block;
    PixelErrors errors;
    for (int i = 0; i < blocks; ++i) {
      block.Draw(random);
      RunFwdTxfm(block.input, block.coeffs, N);
      RunInvTxfm(block.coeffs, block.dst, N);
      block.AddErrorsTo(errors);
    }
    return errors;
  }

  void RunCoeffCheck() {
    TestRandom random;
    RoundTripBlock<N> block;
    for (int i = 0; i < 1000; ++i) {
      draw_residual(random, block.input, kNumCoeffs);
      RunFwdTxfm(block.input, block.coeffs, N);
      ASSERT_TRUE(MatchesReference(block.input, block.coeffs)) << "in block " << i;
    }
  }

  void RunMemCheck(int blocks) {
    TestRandom random;
    RoundTripBlock<N> block;
    for (int i = 0; i < blocks; ++i) {
      draw_extreme_residual(random, i, block.input, kNumCoeffs);
      RunFwdTxfm(block.input, block.coeffs, N);
      ASSERT_TRUE(MatchesReference(block.input, block.coeffs)) << "in block " << i;
      if (i >= 2) continue;
      ASSERT_TRUE(DcMatchesReference(block.input, block.coeffs)) << "in block " << i;
    }
  }

  // The inverse kernel must undo the double-precision transform of the blocks that `draw` makes.
  template <typename Draw>
  void RunInvAccuracyCheck(Draw draw) {
    TestRandom random;
    RoundTripBlock<N> block;
    for (int i = 0; i < 1000; ++i) {
      draw(block, random);
      reference_.Forward(block.input, block.coeffs);
      RunInvTxfm(block.coeffs, block.dst, N);
      ASSERT_TRUE(near_block(block.dst, block.src, kNumCoeffs, 1))
          << "Error: " << N << "x" << N << " IDCT has error in block " << i;
    }
  }

  void RunInvAccuracyCheck() {
    RunInvAccuracyCheck([](RoundTripBlock<N>& block, TestRandom& random) { block.Draw(random); });
  }

  int txfm_type_ = TXT_DCT_DCT;
  HybridFwdTxfmFn fwd_ref_ = nullptr;
  int fwd_ref_tolerance_ = 0;
  bool portable_row_ = false;  // The kernel under test is the one behind `fwd_ref_`.
  ReferenceBlockTxfm reference_;
};

// Binds a suite's checks to a row of plain DCT kernels.
template <typename Base, FwdTxfmFn kPortable, typename Param = FwdInvTxfmParam>
class DctFixture : public Base, public testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    fwd_kernel_ = this->GetParam().fwd_kernel;
    inv_kernel_ = this->GetParam().inv_kernel;
    this->SetType(TXT_DCT_DCT, this->GetParam().bit_depth);
    this->fwd_ref_ = [](const int16_t* in, tran_low_t* out, int stride, int) {
      kPortable(in, out, stride);
    };
    this->portable_row_ = fwd_kernel_ == kPortable;
  }
  void TearDown() override { vek_reset_mmx_state(); }

  void RunFwdTxfm(const int16_t* in, tran_low_t* out, int stride) override {
    fwd_kernel_(in, out, stride);
  }
  void RunInvTxfm(const tran_low_t* coeffs, uint8_t* dst, int stride) override {
    inv_kernel_(coeffs, dst, stride);
  }

  FwdTxfmFn fwd_kernel_ = nullptr;
  InvTxfmAddFn inv_kernel_ = nullptr;
};

// Binds them to a row of hybrid kernels.
template <typename Base, HybridFwdTxfmFn kPortable>
class HybridFixture : public Base, public testing::TestWithParam<HybridFwdInvParam> {
 protected:
  void SetUp() override {
    fwd_kernel_ = GetParam().fwd_kernel;
    inv_kernel_ = GetParam().inv_kernel;
    this->SetType(GetParam().tx_type, GetParam().bit_depth);
    this->fwd_ref_ = kPortable;
    this->portable_row_ = fwd_kernel_ == kPortable;
  }
  void TearDown() override { vek_reset_mmx_state(); }

  void RunFwdTxfm(const int16_t* in, tran_low_t* out, int stride) override {
    fwd_kernel_(in, out, stride, this->txfm_type_);
  }
  void RunInvTxfm(const tran_low_t* coeffs, uint8_t* dst, int stride) override {
    inv_kernel_(coeffs, dst, stride, this->txfm_type_);
  }

  HybridFwdTxfmFn fwd_kernel_ = nullptr;
  HybridInvTxfmAddFn inv_kernel_ = nullptr;
};

// Compares two inverse kernels on blocks that end after kEob positions of the default scan.
template <int N, int kEob>
class InvCompareFixture : public testing::TestWithParam<InvCompareParam> {
 protected:
  void TearDown() override { vek_reset_mmx_state(); }

  void CompareInvReference() {
    const InvCompareParam& row = GetParam();
    const int16_t* scan = zq5_default_scan_orders[get_msb(N / 4)].scan;
    TestRandom random;
    alignas(16) tran_low_t coeffs[N * N] = {};
    for (int i = 0; i < 10000; ++i) {
      const int sign = i % 2 == 0 ? 1 : -1;
      for (int j = 0; j < kEob; ++j)
        coeffs[scan[j]] = wrap16(sign * static_cast<int>(random.Generate(row.coeff_range)));
      uint8_t ref[N * N] = {}, dst[N * N] = {};
      row.ref_inv_kernel(coeffs, ref, N);
      row.inv_kernel(coeffs, dst, N);
      ASSERT_TRUE(same_block(dst, ref, N, N)) << "in block " << i;
    }
  }
};

// A DC-only forward kernel must return the block's sum shifted right by kShift.
template <int N, int kShift>
class PartialFdctFixture : public testing::TestWithParam<PartialFdctParam> {
 protected:
  void TearDown() override { vek_reset_mmx_state(); }

  void RunExtremesCheck() {
    for (const int value : {kMaxResidual, -kMaxResidual}) CheckDc([value](int) { return value; });
  }

  void RunRandomCheck() {
    TestRandom random;
    CheckDc([&random](int i) { return static_cast<int>(random.Generate(256)) * (i % 2 ? -1 : 1); });
  }

 private:
  template <typename Sample>
  void CheckDc(Sample sample) {
    alignas(16) int16_t input[N * N];
    alignas(16) tran_low_t output[N * N] = {};
    int sum = 0;
    for (int i = 0; i < N * N; ++i) {
      input[i] = wrap16(sample(i));
      sum += input[i];
    }
    GetParam().fwd_kernel(input, output, N);
    EXPECT_EQ(sum >> kShift, output[0]);
  }
};

}  // namespace libvek_test
