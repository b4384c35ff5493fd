// Alpha-mask blending of two predictions. A weight m of 0..64 takes m/64 of the first source and
// the rest of the second. The destination may be one of the sources.
#pragma once

#include <cstdint>

#include "vek_dsp/kernel_table.h"

namespace vek {

inline constexpr int kBlendAlphaBits = 6;
inline constexpr int kBlendMaxAlpha = 1 << kBlendAlphaBits;

// `sub_y` and `sub_x` are 1 where the mask has twice the block's resolution, else 0.
using BlendMaskKernel = void(uint8_t* dst, uint32_t dst_stride, const uint8_t* src0,
                             uint32_t src0_stride, const uint8_t* src1, uint32_t src1_stride,
                             const uint8_t* mask, uint32_t mask_stride, int height, int width,
                             int sub_y, int sub_x);
using BlendMaskFn = BlendMaskKernel*;

// `mask` holds one weight per column (hmask) or per row (vmask).
using BlendLineMaskKernel = void(uint8_t* dst, uint32_t dst_stride, const uint8_t* src0,
                                 uint32_t src0_stride, const uint8_t* src1, uint32_t src1_stride,
                                 const uint8_t* mask, int height, int width);
using BlendLineMaskFn = BlendLineMaskKernel*;

BlendMaskKernel vek_blend_a64_mask_c, vek_blend_a64_mask_sse4_1;
BlendLineMaskKernel vek_blend_a64_hmask_c, vek_blend_a64_hmask_sse4_1;
BlendLineMaskKernel vek_blend_a64_vmask_c, vek_blend_a64_vmask_sse4_1;

extern BlendMaskFn vek_blend_a64_mask;
extern BlendLineMaskFn vek_blend_a64_hmask, vek_blend_a64_vmask;

// The family's tables, which dispatch, the conformance suites and kernel_bench read.
inline constexpr KernelRow<BlendMaskKernel, NoShape> kBlendMasks[] = {
    {"vek_blend_a64_mask",
     {},
     {.c = vek_blend_a64_mask_c, .sse4_1 = vek_blend_a64_mask_sse4_1},
     &vek_blend_a64_mask},
};

inline constexpr KernelRow<BlendLineMaskKernel, NoShape> kBlendLineMasks[] = {
    {"vek_blend_a64_hmask",
     {},
     {.c = vek_blend_a64_hmask_c, .sse4_1 = vek_blend_a64_hmask_sse4_1},
     &vek_blend_a64_hmask},
    {"vek_blend_a64_vmask",
     {},
     {.c = vek_blend_a64_vmask_c, .sse4_1 = vek_blend_a64_vmask_sse4_1},
     &vek_blend_a64_vmask},
};

}  // namespace vek
