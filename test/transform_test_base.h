// The checks that the suites of the 2-D transforms share, and the fixture that binds them to a row
// of kernels.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "codec_api/vek_codec.h"
#include "codec_api/vek_mem.h"
#include "test/block_compare.h"
#include "test/kernel_params.h"
#include "test/random_blocks.h"
#include "test/reference_block_txfm.h"
#include "test/test_random.h"
#include "test/uninstrumented.h"
#include "vek_dsp/fwd_txfm.h"
#include "vek_dsp/inv_txfm.h"

using namespace vek;

namespace libvek_test {

// Blocks are vectors of exactly their size, so that the address sanitizer sees an access beyond.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16, "the SIMD kernels need aligned blocks");

// Squared pixel errors over a run of blocks.
struct PixelErrors {
  int max_error = 0;
  int64_t total_error = 0;
};

// A source block, a prediction that the inverse transform turns into its reconstruction, and the
// residual and coefficients between them.
struct RoundTripBlock {
  explicit RoundTripBlock(int samples) : count(samples) {}

  // `draw` gives a pixel of the source, then that of the prediction.
  template <typename DrawPixel>
  VEK_UNINSTRUMENTED void Fill(DrawPixel draw) {
    uint8_t* const source = src.data();
    uint8_t* const prediction = dst.data();
    int16_t* const residual = input.data();
    for (int i = 0; i < count; ++i) {
      source[i] = draw();
      prediction[i] = draw();
      residual[i] = static_cast<int16_t>(source[i] - prediction[i]);
    }
  }

  void Draw(TestRandom& random) {
    Fill([&random]() VEK_UNINSTRUMENTED { return random.Draw8(); });
  }

  VEK_UNINSTRUMENTED void AddErrorsTo(PixelErrors& errors) const {
    const uint8_t* const source = src.data();
    const uint8_t* const reconstruction = dst.data();
    PixelErrors sum = errors;
    for (int i = 0; i < count; ++i) {
      const int error = (reconstruction[i] - source[i]) * (reconstruction[i] - source[i]);
      if (error > sum.max_error) sum.max_error = error;
      sum.total_error += error;
    }
    errors = sum;
  }

  const int count;
  std::vector<uint8_t> src = std::vector<uint8_t>(count);
  std::vector<uint8_t> dst = src;
  std::vector<int16_t> input = std::vector<int16_t>(count);
  std::vector<tran_low_t> coeffs = input;
};

// Each check draws from a fresh generator, and a comparison ends at its first faulty block.
class TransformTestBase {
 public:
  virtual ~TransformTestBase() = default;

 protected:
  static constexpr int count_test_block = 10000;  // Of a round-trip check.

  virtual void RunFwdTxfm(const int16_t* in, tran_low_t* out, int stride) = 0;
  virtual void RunInvTxfm(const tran_low_t* coeffs, uint8_t* dst, int stride) = 0;

  // A round trip through the fixture's kernels. `limit` bounds the squared error of a pixel, and
  // also the mean over all blocks of a block's summed squared error.
  void RunAccuracyCheck(int limit) {
    const PixelErrors errors = MeasureRoundTrip();
    EXPECT_LE(errors.max_error, limit)
        << "Error: FHT/IHT has an individual round trip error > " << limit;
    EXPECT_LE(errors.total_error, count_test_block * limit)
        << "Error: FHT/IHT has average round trip error > " << limit << " per block";
  }

  // The forward kernel against its reference, reading at a stride that is no block's width and
  // writing over random coefficients.
  void RunCoeffCheck() {
    TestRandom random;
    std::vector<int16_t> input(kForeignStride * block_rows_);
    std::vector<tran_low_t> output_block(coeff_count_);
    for (int i = 0; i < 5000; ++i) {
      for (int out_idx = 0; out_idx < coeff_count_; ++out_idx) {
        draw_differences(random, {0, value_mask_}, &input[AtForeignStride(out_idx)], 1);
        output_block[out_idx] = random.Draw8();
      }
      RunFwdTxfm(input.data(), output_block.data(), kForeignStride);
      ASSERT_TRUE(MatchesReference(input.data(), kForeignStride, output_block.data()))
          << "at test block: " << i;
    }
  }

  // The same on fewer blocks, whose rows follow each other.
  void RunPackedCoeffCheck() {
    TestRandom random;
    RoundTripBlock block(coeff_count_);
    for (int i = 0; i < 1000; ++i) {
      draw_differences(random, {0, value_mask_}, block.input.data(), coeff_count_);
      Forward(block);
      ASSERT_TRUE(MatchesReference(block)) << "at test block: " << i;
    }
  }

  // The forward kernel against its reference on the largest residuals: two flat blocks, and then
  // random signs.
  void RunMemCheck(int blocks = 5000) {
    TestRandom random;
    RoundTripBlock block(coeff_count_);
    for (int i = 0; i < blocks; ++i) {
      draw_extreme_residual(random, i, block.input.data(), coeff_count_);
      Forward(block);
      ASSERT_TRUE(MatchesReference(block)) << "at test block: " << i;
      if (i >= 2) continue;
      ASSERT_TRUE(DcMatchesReference(block)) << "at test block: " << i;
    }
  }

  // The portable forward transform, then the inverse kernel. `limit` bounds the squared error of a
  // pixel.
  void RunInvAccuracyCheck(int limit) {
    TestRandom random;
    RoundTripBlock block(coeff_count_);
    for (int i = 0; i < 1000; ++i) {
      block.Draw(random);
      fwd_ref_(block.input.data(), block.coeffs.data(), block_pitch_, txfm_type_);
      ASSERT_NO_FATAL_FAILURE(CheckInverse(block, limit, i));
    }
  }

  // The double-precision forward transform of the blocks that `draw` makes, then the inverse
  // kernel.
  void RunInvReferenceCheck(void (*draw)(RoundTripBlock&, TestRandom&) = DrawNoise) {
    TestRandom random;
    RoundTripBlock block(coeff_count_);
    for (int i = 0; i < 1000; ++i) {
      draw(block, random);
      reference_.Forward(block.input.data(), block_pitch_, block.coeffs.data());
      ASSERT_NO_FATAL_FAILURE(CheckInverse(block, 1, i));
    }
  }

  // The inverse kernel against its reference, adding to random pixels at a foreign stride.
  void RunInvCoeffCheck() {
    TestRandom random;
    RoundTripBlock block(coeff_count_);
    std::vector<uint8_t> output_block(kForeignStride * block_rows_);
    for (int i = 0; i < 5000; ++i) {
      for (int j = 0; j < coeff_count_; ++j) {
        draw_differences(random, {0, value_mask_}, &block.input[j], 1);
        output_block[AtForeignStride(j)] = static_cast<uint8_t>(random.Draw16() & value_mask_);
      }
      std::vector<uint8_t> output_ref_block = output_block;
      fwd_ref_(block.input.data(), block.coeffs.data(), block_pitch_, txfm_type_);
      inv_ref_(block.coeffs.data(), output_ref_block.data(), kForeignStride, txfm_type_);
      RunInvTxfm(block.coeffs.data(), output_block.data(), kForeignStride);
      ASSERT_TRUE(
          same_block(output_block.data(), output_ref_block.data(), kForeignStride, block_rows_))
          << "at test block: " << i;
    }
  }

  void Forward(RoundTripBlock& block) {
    RunFwdTxfm(block.input.data(), block.coeffs.data(), block_pitch_);
  }

  void Inverse(RoundTripBlock& block) {
    RunInvTxfm(block.coeffs.data(), block.dst.data(), block_pitch_);
  }

  PixelErrors MeasureRoundTrip() {
    TestRandom random;
    RoundTripBlock block(coeff_count_);
    PixelErrors errors;
    for (int i = 0; i < count_test_block; ++i) {
      block.Draw(random);
      Forward(block);
      Inverse(block);
      block.AddErrorsTo(errors);
    }
    return errors;
  }

  // `coeffs` against the portable kernel's. That kernel itself, which could only equal its own, is
  // held to the double-precision transform.
  testing::AssertionResult MatchesReference(const int16_t* input, int stride,
                                            const tran_low_t* coeffs) const {
    alignas(16) tran_low_t expected[ReferenceBlockTxfm::kMaxCoeffs];
    if (portable_row_) {
      reference_.Forward(input, stride, expected);
      return near_block(coeffs, expected, coeff_count_, reference_tolerance_);
    }
    fwd_ref_(input, expected, stride, txfm_type_);
    return fwd_ref_tolerance_ == 0 ? same_block(coeffs, expected, block_pitch_, block_rows_)
                                   : near_block(coeffs, expected, coeff_count_, fwd_ref_tolerance_);
  }

  testing::AssertionResult MatchesReference(const RoundTripBlock& block) const {
    return MatchesReference(block.input.data(), block_pitch_, block.coeffs.data());
  }

  // A flat block of the largest residuals has the largest DC, the first value that would overflow.
  testing::AssertionResult DcMatchesReference(const RoundTripBlock& block) const {
    std::vector<tran_low_t> expected(coeff_count_);
    reference_.Forward(block.input.data(), block_pitch_, expected.data());
    return near_block(block.coeffs.data(), expected.data(), 1, reference_tolerance_);
  }

  int block_pitch_ = 0;  // The block's width.
  int block_rows_ = 0;
  int txfm_type_ = TXT_DCT_DCT;
  HybridFwdTxfmFn fwd_ref_ = nullptr;  // The portable kernels.
  HybridInvTxfmAddFn inv_ref_ = nullptr;
  vek_bit_depth bit_depth_ = VEK_BITS_8;
  int value_mask_ = 0;  // The largest magnitude of a residual.
  int coeff_count_ = 0;

  bool portable_row_ = false;  // The forward kernel under test is the one behind `fwd_ref_`.
  int fwd_ref_tolerance_ = 0;
  ReferenceBlockTxfm reference_;
  int reference_tolerance_ = 0;  // How far fixed-point rounding takes a coefficient from it.

 private:
  static constexpr int kForeignStride = 96;

  static void DrawNoise(RoundTripBlock& block, TestRandom& random) { block.Draw(random); }

  int AtForeignStride(int index) const {
    return index / block_pitch_ * kForeignStride + index % block_pitch_;
  }

  void CheckInverse(RoundTripBlock& block, int limit, int number) {
    Inverse(block);
    PixelErrors errors;
    block.AddErrorsTo(errors);
    ASSERT_LE(errors.max_error, limit)
        << "Error: " << block_pitch_ << "x" << block_rows_ << " IDCT has error " << errors.max_error
        << " at test block: " << number;
  }
};

// Calls a forward or an inverse kernel, with the transform type if it takes one.
template <typename Kernel, typename Output>
void run_txfm(Kernel kernel, const int16_t* input, Output* output, int stride, int tx_type) {
  if constexpr (std::is_invocable_v<Kernel, const int16_t*, Output*, int>) {
    kernel(input, output, stride);
  } else {
    kernel(input, output, stride, tx_type);
  }
}

// Gives any kernel the signature of the hybrid ones.
template <auto kKernel, typename Output>
void as_hybrid(const int16_t* input, Output* output, int stride, int tx_type) {
  run_txfm(kKernel, input, output, stride, tx_type);
}

template <typename FwdFn, typename InvFn>
struct TxfmRow {
  FwdFn fwd_kernel;
  InvFn inv_kernel;
  int tx_type = TXT_DCT_DCT;
  vek_bit_depth bit_depth = VEK_BITS_8;

  friend void PrintTo(const TxfmRow& row, std::ostream* out) { *out << "type " << row.tx_type; }
};

using FwdInvTxfmParam = TxfmRow<FwdTxfmFn, InvTxfmAddFn>;
using HybridTxfmParam = TxfmRow<HybridFwdTxfmFn, HybridInvTxfmAddFn>;

constexpr std::array<HybridTxfmParam, kTxTypes> for_every_tx_type(HybridFwdTxfmFn fwd_kernel,
                                                                  HybridInvTxfmAddFn inv_kernel) {
  std::array<HybridTxfmParam, kTxTypes> rows = {};
  for (int type = 0; type < kTxTypes; ++type) rows[type] = {fwd_kernel, inv_kernel, type};
  return rows;
}

// A forward and an inverse transform for an instance of `isa`, if either has a form for it: each in
// the form that dispatch picks on a processor with `isa`.
template <typename FwdRow, typename InvRow>
auto pair_for(const FwdRow& fwd, const InvRow& inv, Isa isa) {
  using Kernels = std::pair<typename FwdRow::KernelType*, typename InvRow::KernelType*>;
  if (!fwd.forms.of(isa) && !inv.forms.of(isa)) return std::optional<Kernels>();
  return std::optional(Kernels(latest_form(fwd, isa), latest_form(inv, isa)));
}

// The square hybrid transforms of a side for `isa`, at every transform type.
inline std::vector<HybridTxfmParam> hybrids_of(int side, Isa isa) {
  const auto square = [=](const auto& row) {
    return row.shape.width == side && row.shape.height == side;
  };
  const auto kernels = pair_for(*std::ranges::find_if(kHybridFwdTxfmKernels, square),
                                *std::ranges::find_if(kHybridInvTxfmKernels, square), isa);
  if (!kernels) return {};
  const auto rows = for_every_tx_type(kernels->first, kernels->second);
  return {rows.begin(), rows.end()};
}

// The DCTs of a side for `isa`, forward and full inverse.
inline std::vector<FwdInvTxfmParam> dcts_of(int side, Isa isa) {
  const std::string square = std::to_string(side) + "x" + std::to_string(side);
  const std::string inverse = "vek_idct" + square + "_" + std::to_string(side * side) + "_add";
  const auto kernels = pair_for(row_named(kFwdTxfmKernels, "vek_fdct" + square),
                                row_named(kInvTxfmKernels, inverse), isa);
  if (!kernels) return {};
  return {FwdInvTxfmParam{kernels->first, kernels->second}};
}

// Binds `Checks` to a row of kernels for kSize x kSize blocks, whose portable forms are given.
template <typename Param, int kSize, auto kPortableFwd, auto kPortableInv,
          typename Checks = TransformTestBase>
class TransformFixture : public Checks, public testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    const Param& row = this->GetParam();
    ASSERT_EQ(VEK_BITS_8, row.bit_depth);
    this->block_pitch_ = this->block_rows_ = kSize;
    this->txfm_type_ = row.tx_type;
    this->fwd_ref_ = as_hybrid<kPortableFwd>;
    this->inv_ref_ = as_hybrid<kPortableInv>;
    this->bit_depth_ = row.bit_depth;
    this->value_mask_ = (1 << this->bit_depth_) - 1;
    this->coeff_count_ = kSize * kSize;
    this->portable_row_ = fwd_kernel_ == kPortableFwd;
    this->reference_ = ReferenceBlockTxfm(kSize, kSize, row.tx_type);
    this->reference_tolerance_ = kSize == 4 ? 2 : kSize == 8 ? 3 : 8;
  }

  void TearDown() override { vek_reset_mmx_state(); }

  void RunFwdTxfm(const int16_t* in, tran_low_t* out, int stride) override {
    run_txfm(fwd_kernel_, in, out, stride, this->txfm_type_);
  }

  void RunInvTxfm(const tran_low_t* coeffs, uint8_t* dst, int stride) override {
    run_txfm(inv_kernel_, coeffs, dst, stride, this->txfm_type_);
  }

 private:
  const decltype(Param::fwd_kernel) fwd_kernel_ = this->GetParam().fwd_kernel;
  const decltype(Param::inv_kernel) inv_kernel_ = this->GetParam().inv_kernel;
};

}  // namespace libvek_test
