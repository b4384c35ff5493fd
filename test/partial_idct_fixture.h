// Holds a reduced inverse DCT, which assumes that only the first coefficients of the default scan
// are nonzero, to the full inverse DCT of its size.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "common/enums.h"
#include "common/scan.h"
#include "test/square_txfm_suite.h"

namespace libvek_test {

struct PartialInvTxfmParam {
  FwdTxfmFn fwd_kernel;
  InvTxfmAddFn full_inv_kernel;
  InvTxfmAddFn partial_inv_kernel;
  TX_SIZE txfm_size;
  int nonzero_count;
};

inline constexpr PartialInvTxfmParam kPortablePartialIdcts[] = {
    {vek_fdct32x32_c, vek_idct32x32_1024_add_c, vek_idct32x32_34_add_c, TXS_32X32, 34},
    {vek_fdct32x32_c, vek_idct32x32_1024_add_c, vek_idct32x32_1_add_c, TXS_32X32, 1},
    {vek_fdct16x16_c, vek_idct16x16_256_add_c, vek_idct16x16_10_add_c, TXS_16X16, 10},
    {vek_fdct16x16_c, vek_idct16x16_256_add_c, vek_idct16x16_1_add_c, TXS_16X16, 1},
    {vek_fdct8x8_c, vek_idct8x8_64_add_c, vek_idct8x8_12_add_c, TXS_8X8, 12},
    {vek_fdct8x8_c, vek_idct8x8_64_add_c, vek_idct8x8_1_add_c, TXS_8X8, 1},
    {vek_fdct4x4_c, vek_idct4x4_16_add_c, vek_idct4x4_1_add_c, TXS_4X4, 1},
};

class PartialIDctFixture : public testing::TestWithParam<PartialInvTxfmParam> {
 protected:
  void SetUp() override {
    ASSERT_LT(row_.txfm_size, kSquareTxSizes) << "Wrong Size!";
    size_ = get_txfm1d_size(row_.txfm_size);
    scan_ = zq5_default_scan_orders[row_.txfm_size].scan;
  }
  void TearDown() override { vek_reset_mmx_state(); }

  // Extreme blocks at the steps of the coarsest quantizer. Their first coefficients in raster
  // order take the first positions of the scan.
  void RunQuantCheck() {
    TestRandom random;
    alignas(16) int16_t input[kMaxCoeffs];
    alignas(16) tran_low_t output[kMaxCoeffs];
    for (int i = 0; i < kBlocks; ++i) {
      if (i == 2) random.Reset();  // The two flat blocks take nothing from the sequence.
      draw_extreme_residual(random, i, input, size_ * size_);
      row_.fwd_kernel(input, output, size_);
      for (int j = 0; j < row_.nonzero_count; ++j) {
        const int step = j == 0 ? 1336 : 1828;
        coeffs_[scan_[j]] = wrap16(output[j] / step * step);
      }
      ASSERT_TRUE(KernelsAgree()) << kMismatch << i;
    }
  }

  // Each coefficient takes a random share of the energy that those before it have left.
  void RunResultsMatchCheck() {
    TestRandom random;
    for (int i = 0; i < kBlocks; ++i) {
      int energy = 8191 * 8191;
      for (int j = 0; j < row_.nonzero_count; ++j) {
        const int value = static_cast<int>(std::sqrt(energy) * (random.Draw16() - 32768) / 65536);
        energy -= value * value;
        coeffs_[scan_[j]] = wrap16(value);
      }
      ASSERT_TRUE(KernelsAgree()) << kMismatch << i;
    }
  }

 private:
  static constexpr int kBlocks = 1000;
  static constexpr int kMaxCoeffs = 32 * 32;
  static constexpr char kMismatch[] =
      "Error: partial inverse transform produces different results in block ";

  testing::AssertionResult KernelsAgree() const {
    uint8_t full[kMaxCoeffs] = {}, partial[kMaxCoeffs] = {};
    row_.full_inv_kernel(coeffs_, full, size_);
    row_.partial_inv_kernel(coeffs_, partial, size_);
    return same_block(partial, full, size_, size_);
  }

  const PartialInvTxfmParam row_ = GetParam();
  int size_ = 0;
  const int16_t* scan_ = nullptr;
  alignas(16) tran_low_t coeffs_[kMaxCoeffs] = {};
};

}  // namespace libvek_test
