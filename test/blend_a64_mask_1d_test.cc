// The blends with one weight per column or per row, against the 2-D blend of the expanded mask.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "test/blend_fixture.h"
#include "vek_dsp/blend.h"

using namespace vek;

namespace {

// Checks the one-line masks by spreading them into a full 2-D mask and blending with the portable
// 2-D kernel. The fixture picks sizes, places and pixels, then calls Execute, which draws the
// weights and runs the reference and the tested kernel on the same input. rows_of pairs each
// kernel in the table with the reference that spreads its mask the right way. This constant is
// both the capacity of the line mask and the pitch of the expanded one.
constexpr int kMaxWeights = 128;

template <typename Kernel, typename Pixel>
using BlendA64Mask1DTest = libvek_test::BlendFixture<Kernel, Pixel, kMaxWeights>;

class BlendA64Mask1DTest8B : public BlendA64Mask1DTest<BlendLineMaskFn, uint8_t> {
 protected:
  void Execute(const uint8_t* src0, const uint8_t* src1) override {
    // One row of weights, long enough for either direction, since this code does not know which
    // one the kernel uses. A block 4 wide and 32 high draws 32 weights, of which a per-column
    // kernel needs only 4.
    DrawWeights(0, std::max(width_, height_), 1);
    const auto blend = [&](BlendLineMaskFn kernel, uint8_t* dst) {
      kernel(dst + dst_offset_, dst_stride_, src0 + src0_offset_, src0_stride_, src1 + src1_offset_,
             src1_stride_, mask_, height_, width_);
    };
    // The reference has to run first. In an in-place round a source points into dst_tst_, and the
    // tested kernel overwrites it; in the other order the reference would read pixels that are
    // already blended.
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
  // One weight per column, so each row repeats the line: weights 10, 64 over two rows become 10,
  // 64 and 10, 64.
  for (int r = 0; r < height; ++r) std::memcpy(expanded + r * kMaxWeights, mask, width);
  vek_blend_a64_mask_c(dst, dst_stride, src0, src0_stride, src1, src1_stride, expanded, kMaxWeights,
                       height, width, 0, 0);
}

void blend_a64_vmask_ref(uint8_t* dst, uint32_t dst_stride, const uint8_t* src0,
                         uint32_t src0_stride, const uint8_t* src1, uint32_t src1_stride,
                         const uint8_t* mask, int height, int width) {
  uint8_t expanded[kMaxWeights * kMaxWeights] = {};
  // One weight per row, spread across it: weights 10, 64 over two columns become 10, 10 and 64,
  // 64.
  for (int r = 0; r < height; ++r) std::memset(expanded + r * kMaxWeights, mask[r], width);
  vek_blend_a64_mask_c(dst, dst_stride, src0, src0_stride, src1, src1_stride, expanded, kMaxWeights,
                       height, width, 0, 0);
}

using Row = libvek_test::FuncParam<BlendLineMaskFn>;

// Each form for `isa`, against the 2-D blend of the mask that its kernel expands.
std::vector<Row> rows_of(Isa isa) {
  std::vector<Row> rows;
  for (const auto& row : kBlendLineMasks) {
    const std::string_view name = row.name;
    const BlendLineMaskFn reference = name == "vek_blend_a64_hmask"   ? blend_a64_hmask_ref
                                      : name == "vek_blend_a64_vmask" ? blend_a64_vmask_ref
                                                                      : nullptr;
    // A new kernel in the table stops the program while the parameters are built, instead of being
    // left out unnoticed. It needs a reference function and a branch above.
    if (reference == nullptr) std::abort();  // A kernel that this suite cannot yet check.
    if (const auto form = row.forms.of(isa)) rows.emplace_back(reference, form);
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(C, BlendA64Mask1DTest8B, testing::ValuesIn(rows_of(Isa::kC)));
INSTANTIATE_TEST_SUITE_P(SSE4_1, BlendA64Mask1DTest8B, testing::ValuesIn(rows_of(Isa::kSse4_1)));

}  // namespace
