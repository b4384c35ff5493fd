// What the checks of the alpha blends share: random blocks at random places, most of them blended
// in place, by a reference and by the kernel under test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "test/block_compare.h"
#include "test/function_equivalence_test.h"
#include "vek_dsp/blend.h"

using namespace vek;

namespace libvek_test {

// A block redraws only the pixels and weights that it uses; the rest keep those of earlier blocks.
template <typename Kernel, typename Pixel, int kMaskSize>
class BlendFixture : public FunctionEquivalenceTest<Kernel> {
 protected:
  static constexpr int kMaxStride = 320;
  static constexpr int kMaxOffset = 32;
  static constexpr int kMaxRows = 64;
  static constexpr int kBufferSize = kMaxRows * kMaxStride;

  // Draws the weights and calls both kernels, each with its own destination.
  virtual void Execute(const Pixel* src0, const Pixel* src1) = 0;

  void CheckRandomValues() { Check(0, 0); }
  void CheckExtremeValues() { Check(254, kBlendMaxAlpha - 1); }

  void DrawWeights(int stride, int columns, int rows) {
    DrawBlock(mask_, stride, columns, rows, min_weight_, kBlendMaxAlpha);
  }

  Pixel dst_ref_[kBufferSize] = {};
  Pixel dst_tst_[kBufferSize] = {};
  uint32_t dst_stride_ = 0;
  uint32_t dst_offset_ = 0;
  Pixel src0_[kBufferSize] = {};
  uint32_t src0_stride_ = 0;
  uint32_t src0_offset_ = 0;
  Pixel src1_[kBufferSize] = {};
  uint32_t src1_stride_ = 0;
  uint32_t src1_offset_ = 0;
  uint8_t mask_[kMaskSize] = {};
  int width_ = 0;
  int height_ = 0;

 private:
  void Check(int min_pixel, int min_weight) {
    min_pixel_ = min_pixel;
    min_weight_ = min_weight;
    for (int i = 0; i < 10000; ++i) {
      BlendOneBlock();
      // The whole buffers, so that a write outside the block shows too.
      ASSERT_TRUE(same_block(dst_tst_, dst_ref_, kMaxStride, kMaxRows))
          << width_ << "x" << height_ << " at offset " << dst_offset_ << ", stride " << dst_stride_;
    }
  }

  template <typename T>
  void DrawBlock(T* block, int stride, int columns, int rows, int low, int high) {
    for (int y = 0; y < rows; ++y, block += stride) {
      for (int x = 0; x < columns; ++x) {
        block[x] = static_cast<T>(low + this->random.Below(high - low + 1));
      }
    }
  }

  void PlaceBlock(Pixel* buffer, uint32_t& offset, uint32_t& stride) {
    offset = this->random.Generate(kMaxOffset + 1);
    stride = this->random.Generate(kMaxStride + 1 - width_) + width_;
    DrawBlock(buffer + offset, stride, width_, height_, min_pixel_, 255);
  }

  const Pixel* UseDestination(uint32_t& offset, uint32_t& stride) const {
    offset = dst_offset_;
    stride = dst_stride_;
    return dst_tst_;
  }

  void BlendOneBlock() {
    width_ = 1 << this->random.Generate(7);
    height_ = 1 << this->random.Generate(7);
    PlaceBlock(dst_tst_, dst_offset_, dst_stride_);
    PlaceBlock(src0_, src0_offset_, src0_stride_);
    PlaceBlock(src1_, src1_offset_, src1_stride_);

    const uint32_t in_place = this->random.Generate(3);
    Execute(in_place == 1 ? UseDestination(src0_offset_, src0_stride_) : src0_,
            in_place == 2 ? UseDestination(src1_offset_, src1_stride_) : src1_);
  }

  int min_pixel_ = 0;
  int min_weight_ = 0;
};

}  // namespace libvek_test
