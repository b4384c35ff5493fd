// The checks that the suites of the 2-D transforms share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "codec_api/vek_codec.h"
#include "codec_api/vek_mem.h"
#include "test/test_random.h"
#include "vek_dsp/fwd_txfm.h"
#include "vek_dsp/inv_txfm.h"

namespace libvek_test {

// A zeroed heap block of exactly `count` elements, aligned as the SIMD kernels need.
template <typename T>
auto make_aligned_block(int count) {
  T* elements = static_cast<T*>(vek_memalign(16, count * sizeof(T)));
  std::fill_n(elements, count, T{});
  return std::unique_ptr<T[], decltype(&vek_free)>(elements, vek_free);
}

// Compares two blocks of `rows` whole rows of `stride` elements and names the first difference.
template <typename T>
testing::AssertionResult same_block(const T* actual, const T* expected, int stride, int rows) {
  const auto [found, wanted] = std::mismatch(actual, actual + stride * rows, expected);
  const auto index = found - actual;
  if (index == stride * rows) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "Error: not bit-exact result at index: " << index << " (row " << index / stride
         << ", column " << index % stride << "): " << +*found << " instead of " << +*wanted;
}

// A fixture derives from this and from googletest's parameterised test, and fills every field in
// SetUp. Each check draws from a fresh generator.
class TransformTestBase {
 public:
  virtual ~TransformTestBase() = default;

 protected:
  virtual void RunFwdTxfm(const int16_t* in, tran_low_t* out, int stride) = 0;
  virtual void RunInvTxfm(const tran_low_t* coeffs, uint8_t* dst, int stride) = 0;

  // A round trip through the fixture's kernels. `limit` bounds the squared error of a pixel, and
  // also the mean over all blocks of a block's summed squared error.
  void RunAccuracyCheck(int limit) {
    constexpr int count_test_block = 10000;
    ASSERT_EQ(VEK_BITS_8, bit_depth_);
    const RoundTripErrors errors = MeasureRoundTrip(count_test_block, /*own_forward=*/true);
    EXPECT_LE(errors.max, limit) << "Error: FHT/IHT has an individual round trip error > " << limit;
    EXPECT_LE(errors.total, count_test_block * limit)
        << "Error: FHT/IHT has average round trip error > " << limit << " per block";
  }

  // The forward kernel against its reference, reading at a stride that is no block's width.
  void RunCoeffCheck() {
    TestRandom random;
    const auto input = make_aligned_block<int16_t>(kForeignStride * block_rows_);
    const auto output_ref_block = make_aligned_block<tran_low_t>(coeff_count_);
    const auto output_block = make_aligned_block<tran_low_t>(coeff_count_);
    for (int block = 0; block < 5000; ++block) {
      for (int i = 0; i < coeff_count_; ++i) {
        input[AtForeignStride(i)] = DrawResidual(random);
        output_block[i] = output_ref_block[i] = random.Draw8();
      }
      fwd_ref_(input.get(), output_ref_block.get(), kForeignStride, txfm_type_);
      RunFwdTxfm(input.get(), output_block.get(), kForeignStride);
      ASSERT_TRUE(same_block(output_block.get(), output_ref_block.get(), block_pitch_, block_rows_))
          << "at test block: " << block;
    }
  }

  // The forward kernel against its reference on the largest residuals: two flat blocks, whose DC
  // must not overflow, and then random signs.
  void RunMemCheck() {
    TestRandom random;
    const auto input = make_aligned_block<int16_t>(coeff_count_);
    const auto output_ref_block = make_aligned_block<tran_low_t>(coeff_count_);
    const auto output_block = make_aligned_block<tran_low_t>(coeff_count_);
    for (int block = 0; block < 5000; ++block) {
      const bool flat = block < 2;
      for (int i = 0; i < coeff_count_; ++i) {
        const bool coin = random.Coin();
        input[i] = static_cast<int16_t>((flat ? block == 0 : coin) ? value_mask_ : -value_mask_);
      }
      fwd_ref_(input.get(), output_ref_block.get(), block_pitch_, txfm_type_);
      RunFwdTxfm(input.get(), output_block.get(), block_pitch_);
      ASSERT_TRUE(same_block(output_block.get(), output_ref_block.get(), block_pitch_, block_rows_))
          << "at test block: " << block;
      if (flat && txfm_type_ == TXT_DCT_DCT && block_pitch_ == block_rows_) {
        const int dc_gain = 8 * std::min(block_pitch_, 16);
        EXPECT_NEAR(output_block[0], dc_gain * input[0], block_pitch_ / 2);
      }
    }
  }

  // The reference forward transform, then the inverse kernel. `limit` bounds the squared error of
  // a pixel.
  void RunInvAccuracyCheck(int limit) {
    const RoundTripErrors errors = MeasureRoundTrip(1000, /*own_forward=*/false);
    EXPECT_LE(errors.max, limit) << "Error: IHT has error " << errors.max << " at index "
                                 << errors.index_of_max;
  }

  // The inverse kernel against its reference, adding to random pixels at a foreign stride.
  void RunInvCoeffCheck() {
    TestRandom random;
    const auto input = make_aligned_block<int16_t>(coeff_count_);
    const auto coeffs = make_aligned_block<tran_low_t>(coeff_count_);
    const auto output_ref_block = make_aligned_block<uint8_t>(kForeignStride * block_rows_);
    const auto output_block = make_aligned_block<uint8_t>(kForeignStride * block_rows_);
    for (int block = 0; block < 5000; ++block) {
      for (int i = 0; i < coeff_count_; ++i) {
        input[i] = DrawResidual(random);
        output_block[AtForeignStride(i)] = output_ref_block[AtForeignStride(i)] =
            static_cast<uint8_t>(random.Draw16() & value_mask_);
      }
      fwd_ref_(input.get(), coeffs.get(), block_pitch_, txfm_type_);
      inv_ref_(coeffs.get(), output_ref_block.get(), kForeignStride, txfm_type_);
      RunInvTxfm(coeffs.get(), output_block.get(), kForeignStride);
      ASSERT_TRUE(
          same_block(output_block.get(), output_ref_block.get(), kForeignStride, block_rows_))
          << "at test block: " << block;
    }
  }

  int block_pitch_ = 0;  // The block's width.
  int block_rows_ = 0;
  int txfm_type_ = TXT_DCT_DCT;
  HybridFwdTxfmFn fwd_ref_ = nullptr;
  HybridInvTxfmAddFn inv_ref_ = nullptr;
  vek_bit_depth bit_depth_ = VEK_BITS_8;
  int value_mask_ = 0;  // The largest magnitude of a residual.
  int coeff_count_ = 0;

 private:
  static constexpr int kForeignStride = 96;

  // Squared pixel errors.
  struct RoundTripErrors {
    int max = 0;
    int index_of_max = 0;
    int64_t total = 0;
  };

  int AtForeignStride(int index) const {
    return index / block_pitch_ * kForeignStride + index % block_pitch_;
  }

  int16_t DrawResidual(TestRandom& random) const {
    const int source = random.Draw16() & value_mask_;
    return static_cast<int16_t>(source - (random.Draw16() & value_mask_));
  }

  RoundTripErrors MeasureRoundTrip(int blocks, bool own_forward) {
    TestRandom random;
    const auto input = make_aligned_block<int16_t>(coeff_count_);
    const auto coeffs = make_aligned_block<tran_low_t>(coeff_count_);
    const auto src = make_aligned_block<uint8_t>(coeff_count_);
    const auto dst = make_aligned_block<uint8_t>(coeff_count_);
    RoundTripErrors errors;
    for (int block = 0; block < blocks; ++block) {
      for (int i = 0; i < coeff_count_; ++i) {
        src[i] = random.Draw8();
        dst[i] = random.Draw8();
        input[i] = static_cast<int16_t>(src[i] - dst[i]);
      }
      if (own_forward) {
        RunFwdTxfm(input.get(), coeffs.get(), block_pitch_);
      } else {
        fwd_ref_(input.get(), coeffs.get(), block_pitch_, txfm_type_);
      }
      RunInvTxfm(coeffs.get(), dst.get(), block_pitch_);
      for (int i = 0; i < coeff_count_; ++i) {
        const int error = (dst[i] - src[i]) * (dst[i] - src[i]);
        if (error > errors.max) errors.index_of_max = i;
        errors.max = std::max(errors.max, error);
        errors.total += error;
      }
    }
    return errors;
  }
};

}  // namespace libvek_test
