// The blends with one weight per column or per row, against the 2-D blend of the expanded mask.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "test/blend_fixture.h"
#include "vek_dsp/blend.h"

namespace {

constexpr int kMaxWeights = 128;

template <typename Kernel, typename Pixel>
using BlendA64Mask1DTest = libvek_test::BlendFixture<Kernel, Pixel, kMaxWeights>;

class BlendA64Mask1DTest8B : public BlendA64Mask1DTest<BlendLineMaskFn, uint8_t> {
 protected:
  void Execute(const uint8_t* src0, const uint8_t* src1) override {
    DrawWeights(0, std::max(width_, height_), 1);
    const auto blend = [&](BlendLineMaskFn kernel, uint8_t* dst) {
      kernel(dst + dst_offset_, dst_stride_, src0 + src0_offset_, src0_stride_, src1 + src1_offset_,
             src1_stride_, mask_, height_, width_);
    };
    blend(params.ref_kernel, dst_ref_);
    blend(params.test_kernel, dst_tst_);
  }
};

TEST_P(BlendA64Mask1DTest8B, RandomValues) { CheckRandomValues(); }
TEST_P(BlendA64Mask1DTest8B, ExtremeValues) { CheckExtremeValues(); }

void blend_a64_hmask_ref(uint8_t* dst, uint32_t dst_stride, const uint8_t* src0,
                         uint32_t src0_stride, const uint8_t* src1, uint32_t src1_stride,
                         const uint8_t* mask, int height, int width) {
  uint8_t expanded[kMaxWeights * kMaxWeights] = {};
  for (int r = 0; r < height; ++r) std::memcpy(expanded + r * kMaxWeights, mask, width);
  vek_blend_a64_mask_c(dst, dst_stride, src0, src0_stride, src1, src1_stride, expanded, kMaxWeights,
                       height, width, 0, 0);
}

void blend_a64_vmask_ref(uint8_t* dst, uint32_t dst_stride, const uint8_t* src0,
                         uint32_t src0_stride, const uint8_t* src1, uint32_t src1_stride,
                         const uint8_t* mask, int height, int width) {
  uint8_t expanded[kMaxWeights * kMaxWeights] = {};
  for (int r = 0; r < height; ++r) std::memset(expanded + r * kMaxWeights, mask[r], width);
  vek_blend_a64_mask_c(dst, dst_stride, src0, src0_stride, src1, src1_stride, expanded, kMaxWeights,
                       height, width, 0, 0);
}

using Row = libvek_test::FuncParam<BlendLineMaskFn>;

INSTANTIATE_TEST_SUITE_P(C, BlendA64Mask1DTest8B,
                         testing::Values(Row(blend_a64_hmask_ref, vek_blend_a64_hmask_c),
                                         Row(blend_a64_vmask_ref, vek_blend_a64_vmask_c)));

INSTANTIATE_TEST_SUITE_P(SSE4_1, BlendA64Mask1DTest8B,
                         testing::Values(Row(blend_a64_hmask_ref, vek_blend_a64_hmask_sse4_1),
                                         Row(blend_a64_vmask_ref, vek_blend_a64_vmask_sse4_1)));

}  // namespace
