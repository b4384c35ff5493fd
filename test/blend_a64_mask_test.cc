// The SIMD blend under a 2-D mask, subsampled or not, against the portable one.

#include <gtest/gtest.h>

#include <cstdint>

#include "test/blend_fixture.h"
#include "test/kernel_params.h"
#include "vek_dsp/blend.h"

using namespace vek;

namespace {

// Blends random blocks under a random 2-D mask with the portable kernel and the SSE4.1 one, and
// lets the fixture compare the destinations. Each round draws a new mask and new subsampling flags
// before either kernel runs, so both see the same input. The pitch leaves room for a block 64 wide
// whose mask is subsampled, which takes 128 weights per row.
constexpr int kMaskPitch = 128;

template <typename Kernel, typename Pixel>
class BlendA64MaskTest : public libvek_test::BlendFixture<Kernel, Pixel, kMaskPitch * kMaskPitch> {
 protected:
  void DrawMask() {
    subx_ = this->random.Coin();
    suby_ = this->random.Coin();
    // A subsampled direction needs two weights per pixel: a 16x8 block with only subx_ set draws
    // 32 columns and 8 rows.
    this->DrawWeights(kMaskPitch, this->width_ << subx_, this->height_ << suby_);
  }

  int suby_ = 0;
  int subx_ = 0;
};

class BlendA64MaskTest8B : public BlendA64MaskTest<BlendMaskFn, uint8_t> {
 protected:
  void Execute(const uint8_t* src0, const uint8_t* src1) override {
    DrawMask();
    const auto blend = [&](BlendMaskFn kernel, uint8_t* dst) {
      kernel(dst + dst_offset_, dst_stride_, src0 + src0_offset_, src0_stride_, src1 + src1_offset_,
             src1_stride_, mask_, kMaskPitch, height_, width_, suby_, subx_);
    };
    // Reference first, as dst_tst_ may also be one of the sources and the second call overwrites
    // it.
    blend(params.ref_kernel, dst_ref_);
    blend(params.test_kernel, dst_tst_);
  }
};

TEST_P(BlendA64MaskTest8B, RandomValues) { CheckRandomValues(); }
TEST_P(BlendA64MaskTest8B, ExtremeValues) { CheckExtremeValues(); }

using Row = libvek_test::FuncParam<BlendMaskFn>;

// Each parameter holds the portable form as reference and the SSE4.1 form as the kernel to test.
INSTANTIATE_TEST_SUITE_P(SSE4_1, BlendA64MaskTest8B,
                         testing::ValuesIn(paired_params_of<Row>(kBlendMasks, Isa::kSse4_1,
                                                                 [](NoShape, BlendMaskFn c,
                                                                    BlendMaskFn form) {
                                                                   return Row(c, form);
                                                                 })));

}  // namespace
