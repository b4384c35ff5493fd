// Fixtures for the kernels that do part of a DCT's work: the DC-only forward ones, and the inverse
// ones that assume only the first coefficients of the default scan to be nonzero.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec_api/vek_codec.h"
#include "codec_api/vek_mem.h"
#include "common/enums.h"
#include "common/scan.h"
#include "test/block_compare.h"
#include "test/kernel_params.h"
#include "test/random_blocks.h"
#include "test/test_random.h"
#include "test/transform_reference.h"
#include "vek_dsp/fwd_txfm.h"
#include "vek_dsp/inv_txfm.h"

using namespace vek;

namespace libvek_test {

// The steps of the coarsest quantizer.
inline constexpr int kLargestDcStep = 1336;
inline constexpr int kLargestAcStep = 1828;

struct PartialFdctParam {
  FwdTxfmFn fwd_kernel;
  vek_bit_depth bit_depth = VEK_BITS_8;

  friend void PrintTo(const PartialFdctParam& row, std::ostream* out) {
    *out << row.bit_depth << " bits";
  }
};

// A DC-only forward kernel must return the block's sum shifted right by kShift.
template <int kSize, int kShift>
class PartialFdctFixture : public testing::TestWithParam<PartialFdctParam> {
 protected:
  void TearDown() override { vek_reset_mmx_state(); }

  void RunExtremesCheck() {
    const int maxval = (1 << GetParam().bit_depth) - 1;
    CheckDc([maxval](int) { return maxval; });
    CheckDc([maxval](int) { return -maxval; });
  }

  void RunRandomCheck() {
    TestRandom random;
    CheckDc([&random](int i) { return static_cast<int>(random.Generate(256)) * (i % 2 ? -1 : 1); });
  }

 private:
  template <typename Sample>
  void CheckDc(Sample sample) {
    alignas(16) int16_t input[kSize * kSize];
    alignas(16) tran_low_t output[kSize * kSize] = {};
    int sum = 0;
    for (int i = 0; i < kSize * kSize; ++i) {
      input[i] = wrap16(sample(i));
      sum += input[i];
    }
    GetParam().fwd_kernel(input, output, kSize);
    EXPECT_EQ(sum >> kShift, output[0]);
  }
};

// Whether two kernels make the same of a black size x size block.
inline testing::AssertionResult same_reconstruction(InvTxfmAddFn tested, InvTxfmAddFn reference,
                                                    const tran_low_t* coeffs, int size) {
  std::vector<uint8_t> actual(size * size), expected(size * size);
  reference(coeffs, expected.data(), size);
  tested(coeffs, actual.data(), size);
  return same_block(actual.data(), expected.data(), size, size);
}

struct InvCompareParam {
  InvTxfmAddFn ref_inv_kernel;
  InvTxfmAddFn inv_kernel;
  int coeff_range;
  vek_bit_depth bit_depth = VEK_BITS_8;
};

// Compares two inverse kernels on blocks whose first kEob coefficients have one sign.
template <TX_SIZE kTxSize, int kEob>
class InvCompareFixture : public testing::TestWithParam<InvCompareParam> {
 protected:
  void TearDown() override { vek_reset_mmx_state(); }

  void CompareInvReference() {
    constexpr int kSize = get_txfm1d_size(kTxSize);
    const int16_t* scan = zq5_default_scan_orders[kTxSize].scan;
    TestRandom random;
    alignas(16) tran_low_t coeffs[kSize * kSize] = {};
    for (int i = 0; i < 10000; ++i) {
      const int sign = i % 2 == 0 ? 1 : -1;
      for (int j = 0; j < kEob; ++j) {
        coeffs[scan[j]] = wrap16(sign * static_cast<int>(random.Generate(coeff_range_)));
      }
      ASSERT_TRUE(same_reconstruction(inv_kernel_, ref_inv_kernel_, coeffs, kSize))
          << "at test block: " << i;
    }
  }

 private:
  const InvTxfmAddFn ref_inv_kernel_ = GetParam().ref_inv_kernel;
  const InvTxfmAddFn inv_kernel_ = GetParam().inv_kernel;
  const int coeff_range_ = GetParam().coeff_range;
};

struct PartialInvTxfmParam {
  FwdTxfmFn fwd_kernel;
  InvTxfmAddFn full_inv_kernel;
  InvTxfmAddFn partial_inv_kernel;
  TX_SIZE txfm_size;
  int nonzero_count;
};

// The DC-only forward DCT of a side for `isa`.
inline std::vector<PartialFdctParam> dc_fdcts_of(int side, Isa isa) {
  const std::string name = "vek_fdct" + std::to_string(side) + "x" + std::to_string(side) + "_1";
  const FwdTxfmFn form = row_named(kFwdTxfmKernels, name).forms.of(isa);
  if (form == nullptr) return {};
  return {PartialFdctParam{form}};
}

// The reduced inverse DCTs that lead the rows of the partial checks, in this order.
inline constexpr std::string_view kLeadingReducedIdcts[] = {
    "vek_idct32x32_34_add", "vek_idct32x32_1_add", "vek_idct16x16_10_add", "vek_idct16x16_1_add",
    "vek_idct8x8_12_add",   "vek_idct8x8_1_add",   "vek_idct4x4_1_add",
};

// Each reduced inverse DCT of the table that has a form for `isa`, with the portable forward and
// full inverse DCTs of its size: first those of `leading` in their order, then the others, largest
// first and of one size the most coefficients first, so that a kernel added to the table adds a row
// behind the leading ones and leaves their numbers alone.
inline std::vector<PartialInvTxfmParam> partial_idcts_of(
    Isa isa, std::span<const std::string_view> leading = kLeadingReducedIdcts) {
  const auto param_of = [&](const auto& row, InvTxfmAddFn form) {
    const auto [side, eob] = row.shape;
    const std::string square = std::to_string(side) + "x" + std::to_string(side);
    const std::string full = "vek_idct" + square + "_" + std::to_string(side * side) + "_add";
    return PartialInvTxfmParam{row_named(kFwdTxfmKernels, "vek_fdct" + square).forms.c,
                               row_named(kInvTxfmKernels, full).forms.c, form,
                               static_cast<TX_SIZE>(log2_of(side) - 2), eob};
  };
  std::vector<PartialInvTxfmParam> params;
  for (const std::string_view name : leading) {
    const auto& row = row_named(kInvTxfmKernels, name);
    if (const InvTxfmAddFn form = row.forms.of(isa)) params.push_back(param_of(row, form));
  }
  std::vector<PartialInvTxfmParam> others;
  for (const auto& row : kInvTxfmKernels) {
    const auto [side, eob] = row.shape;
    if (!std::string_view(row.name).starts_with("vek_idct") || eob == side * side) continue;
    if (std::ranges::find(leading, std::string_view(row.name)) != leading.end()) continue;
    if (const InvTxfmAddFn form = row.forms.of(isa)) others.push_back(param_of(row, form));
  }
  std::ranges::stable_sort(others, [](const PartialInvTxfmParam& a, const PartialInvTxfmParam& b) {
    return a.txfm_size != b.txfm_size ? a.txfm_size > b.txfm_size
                                      : a.nonzero_count > b.nonzero_count;
  });
  params.insert(params.end(), others.begin(), others.end());
  return params;
}

inline const std::vector<PartialInvTxfmParam> kPortablePartialIdcts = partial_idcts_of(Isa::kC);

// Holds a reduced inverse DCT to the full one of its size.
class PartialIDctFixture : public testing::TestWithParam<PartialInvTxfmParam> {
 protected:
  void SetUp() override {
    ASSERT_LT(txfm_size_, kSquareTxSizes) << "Wrong Size!";
    size_ = get_txfm1d_size(txfm_size_);
    scan_ = zq5_default_scan_orders[txfm_size_].scan;
    coeffs_.resize(size_ * size_);
  }

  void TearDown() override { vek_reset_mmx_state(); }

  // Coarsely quantized extreme blocks. Their first coefficients in raster order take the first
  // positions of the scan.
  void RunQuantCheck() {
    TestRandom random;
    std::vector<int16_t> input(coeffs_.size());
    std::vector<tran_low_t> output(coeffs_.size());
    for (int i = 0; i < kBlocks; ++i) {
      if (i == 2) random.Reset();  // The two flat blocks take nothing from the sequence.
      draw_extreme_residual(random, i, input.data(), size_ * size_);
      fwd_kernel_(input.data(), output.data(), size_);
      for (int j = 0; j < nonzero_count_; ++j) {
        const int step = j == 0 ? kLargestDcStep : kLargestAcStep;
        coeffs_[scan_[j]] = wrap16(output[j] / step * step);
      }
      ASSERT_TRUE(KernelsAgree()) << kMismatch << i;
    }
  }

  // Each coefficient takes a random share, at most a quarter, of the energy that is left.
  void RunResultsMatchCheck() {
    TestRandom random;
    for (int i = 0; i < kBlocks; ++i) {
      int energy = 8191 * 8191;
      for (int j = 0; j < nonzero_count_; ++j) {
        const int value = static_cast<int>(std::sqrt(energy) * (random.Draw16() - 32768) / 65536);
        energy -= value * value;
        coeffs_[scan_[j]] = wrap16(value);
      }
      ASSERT_TRUE(KernelsAgree()) << kMismatch << i;
    }
  }

 private:
  static constexpr int kBlocks = 1000;
  static constexpr char kMismatch[] =
      "Error: partial inverse transform produces different results in block ";

  testing::AssertionResult KernelsAgree() const {
    return same_reconstruction(partial_inv_kernel_, full_inv_kernel_, coeffs_.data(), size_);
  }

  const int nonzero_count_ = GetParam().nonzero_count;
  const TX_SIZE txfm_size_ = GetParam().txfm_size;
  const FwdTxfmFn fwd_kernel_ = GetParam().fwd_kernel;
  const InvTxfmAddFn full_inv_kernel_ = GetParam().full_inv_kernel;
  const InvTxfmAddFn partial_inv_kernel_ = GetParam().partial_inv_kernel;
  int size_ = 0;
  const int16_t* scan_ = nullptr;
  std::vector<tran_low_t> coeffs_;
};

}  // namespace libvek_test
