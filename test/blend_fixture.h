// What the checks of the alpha blends share: random blocks at random places, most of them blended
// in place, by a reference and by the kernel under test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "test/function_equivalence_test.h"
#include "test/test_random.h"
#include "vek_dsp/blend.h"

namespace libvek_test {

template <typename Kernel, typename Pixel, int kMaskSize>
class BlendFixture : public FunctionEquivalenceTest<Kernel> {
 protected:
  static constexpr int kIterations = 10000;
  static constexpr int kMaxStride = 320;
  static constexpr int kMaxOffset = 32;
  static constexpr int kBufferSize = 64 * kMaxStride;

  // Calls both kernels, each with its own destination.
  virtual void Execute(const Pixel* src0, const Pixel* src1) = 0;

  void CheckRandomValues() {
    Check([](TestRandom& r) { return r.Draw8(); },
          [](TestRandom& r) { return r.Generate(kBlendMaxAlpha + 1); });
  }

  void CheckExtremeValues() {
    Check([](TestRandom& r) { return 254 + r.Coin(); },
          [](TestRandom& r) { return kBlendMaxAlpha - 1 + r.Coin(); });
  }

  Pixel dst_ref_[kBufferSize];
  Pixel dst_tst_[kBufferSize];
  uint32_t dst_stride_ = 0;
  uint32_t dst_offset_ = 0;
  Pixel src0_[kBufferSize];
  uint32_t src0_stride_ = 0;
  uint32_t src0_offset_ = 0;
  Pixel src1_[kBufferSize];
  uint32_t src1_stride_ = 0;
  uint32_t src1_offset_ = 0;
  uint8_t mask_[kMaskSize];
  int width_ = 0;
  int height_ = 0;

 private:
  template <typename DrawPixel, typename DrawWeight>
  void Check(DrawPixel draw_pixel, DrawWeight draw_weight) {
    for (int i = 0; i < kIterations && !this->HasFatalFailure(); ++i) {
      Fill(draw_pixel, draw_weight);
      BlendOneBlock();
    }
  }

  template <typename DrawPixel, typename DrawWeight>
  void Fill(DrawPixel draw_pixel, DrawWeight draw_weight) {
    TestRandom source = this->random;  // A local, which byte stores cannot alias.
    for (int i = 0; i < kBufferSize; ++i) {
      dst_ref_[i] = static_cast<Pixel>(draw_pixel(source));
      dst_tst_[i] = static_cast<Pixel>(draw_pixel(source));
      src0_[i] = static_cast<Pixel>(draw_pixel(source));
      src1_[i] = static_cast<Pixel>(draw_pixel(source));
    }
    for (uint8_t& weight : mask_) weight = static_cast<uint8_t>(draw_weight(source));
    this->random = source;
  }

  void DrawPlacement(uint32_t& offset, uint32_t& stride) {
    offset = this->random.Generate(kMaxOffset + 1);
    stride = this->random.Generate(kMaxStride + 1 - width_) + width_;
  }

  const Pixel* UseDestination(uint32_t& offset, uint32_t& stride) const {
    offset = dst_offset_;
    stride = dst_stride_;
    return dst_tst_;
  }

  void BlendOneBlock() {
    width_ = 1 << this->random.Generate(7);
    height_ = 1 << this->random.Generate(7);
    DrawPlacement(dst_offset_, dst_stride_);
    DrawPlacement(src0_offset_, src0_stride_);
    DrawPlacement(src1_offset_, src1_stride_);

    const uint32_t in_place = this->random.Generate(3);
    Execute(in_place == 1 ? UseDestination(src0_offset_, src0_stride_) : src0_,
            in_place == 2 ? UseDestination(src1_offset_, src1_stride_) : src1_);

    for (int r = 0; r < height_; ++r) {
      for (int c = 0; c < width_; ++c) {
        const uint32_t at = dst_offset_ + r * dst_stride_ + c;
        if (dst_ref_[at] == dst_tst_[at]) continue;
        ASSERT_EQ(dst_ref_[at], dst_tst_[at])
            << "(" << c << "," << r << ") of " << width_ << "x" << height_;
      }
    }
  }
};

}  // namespace libvek_test
