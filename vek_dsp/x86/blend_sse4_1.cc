// The SSE4.1 alpha-mask blends, for widths of 4, 8 and multiples of 16.

#include "vek_dsp/blend.h"
#include "vek_dsp/x86/pixel_simd.h"

namespace vek {

namespace {

// A row is blended in units of `Unit` pixels, each read before it is written. Only units of 16
// repeat across the width. `weights_at(y, x)` gives a unit's weights as bytes.
template <int Unit, typename WeightsAt>
VEK_SIMD_INLINE void blend_rows(uint8_t* dst, uint32_t dst_stride, const uint8_t* src0,
                                uint32_t src0_stride, const uint8_t* src1, uint32_t src1_stride,
                                int height, int width, WeightsAt weights_at) {
  for (int y = 0; y < height; ++y, dst += dst_stride, src0 += src0_stride, src1 += src1_stride) {
    // Units of 4 and 8 run once per row and ignore `width`. Units of 16 need a width that is a
    // multiple of 16, since a partial last unit would still store 16 pixels.
    for (int x = 0; x < (Unit == 16 ? width : Unit); x += Unit) {
      const Vec128 weights = weights_at(y, x);
      // Each weight and its complement add up to kBlendMaxAlpha, so pixels that are equal in both
      // sources come out unchanged. A weight above that maximum would wrap here.
      const Vec128 rest = _mm_sub_epi8(splat8(kBlendMaxAlpha), weights);
      const Vec128 a = load_pixels<Unit>(src0 + x);
      const Vec128 b = load_pixels<Unit>(src1 + x);
      // Interleaving puts each pixel of `a` beside its pixel of `b`, and its weight beside the
      // complement, so one multiply-add gives a * weight + b * rest in a 16-bit lane. With weights
      // out of 64 the largest sum is 255 * 64 = 16320, which fits. Pixels 10 and 20 at weight 16
      // give 160 + 960 = 1120, and 1120 / 64 = 17.5 rounds to 18.
      const Vec128 low = round_shift_exact16(
          multiply_add8(interleave_low8(a, b), interleave_low8(weights, rest)), kBlendAlphaBits);
      const Vec128 high = round_shift_exact16(
          multiply_add8(interleave_high8(a, b), interleave_high8(weights, rest)), kBlendAlphaBits);
      // Units of 4 and 8 have all their results in `low`, so packing it twice merely fills the
      // register.
      store_pixels<Unit>(dst + x, pack_pixels(low, Unit == 16 ? high : low));
    }
  }
}

// The means of N / 2 groups of mask samples, two wide and 1 + SubY high, in 16-bit lanes.
template <int N, int SubY>
VEK_SIMD_INLINE Vec128 mean_of_neighbours(const uint8_t* mask, size_t stride) {
  Vec128 samples = load_pixels<N>(mask);
  if (SubY) samples = add8_saturated(samples, load_pixels<N>(mask + stride));  // At most 128.
  // Multiplying by one adds neighbouring bytes into 16-bit lanes, and the shift divides by the 2
  // or 4 samples of a group. The rows were added unrounded, so a group is rounded just once: 64
  // and 63 above 62 and 64 give 126 + 127 = 253, and (253 + 2) >> 2 = 63.
  return round_shift_exact16(multiply_add8(samples, splat8(1)), 1 + SubY);
}

template <int Unit, int SubX, int SubY>
VEK_SIMD_INLINE Vec128 mask_weights(const uint8_t* mask, size_t stride) {
  if constexpr (!SubX) {
    const Vec128 upper = load_pixels<Unit>(mask);
    return SubY ? average8(upper, load_pixels<Unit>(mask + stride)) : upper;
  } else if constexpr (Unit < 16) {
    // Halving takes two samples per pixel along the row: 8 for a unit of 4 and 16 for a unit of 8,
    // which still fit one load.
    const Vec128 means = mean_of_neighbours<2 * Unit, SubY>(mask, stride);
    return pack_pixels(means, means);
  } else {
    return pack_pixels(mean_of_neighbours<16, SubY>(mask, stride),
                       mean_of_neighbours<16, SubY>(mask + 16, stride));
  }
}

// With both subsamplings set, the unit at row 3, column 16 starts at mask row 6, column 32. `y` is
// a size_t so that its product with the 32-bit stride is taken in pointer width. The last two
// parameters are unnamed because the template arguments already fix the subsampling; they keep the
// signature of BlendMaskFn.
#define VEK_DEFINE_MASK_BLEND(name, unit, sub_x, sub_y)                                           \
  void name(uint8_t* dst, uint32_t dst_stride, const uint8_t* src0, uint32_t src0_stride,         \
            const uint8_t* src1, uint32_t src1_stride, const uint8_t* mask, uint32_t mask_stride, \
            int height, int width, int, int) {                                                    \
    const auto weights_at = [=](size_t y, int x) {                                                \
      return mask_weights<unit, sub_x, sub_y>(mask + (y << sub_y) * mask_stride + (x << sub_x),   \
                                              mask_stride);                                       \
    };                                                                                            \
    blend_rows<unit>(dst, dst_stride, src0, src0_stride, src1, src1_stride, height, width,        \
                     weights_at);                                                                 \
  }

VEK_DEFINE_MASK_BLEND(blend_a64_mask_w16n_sse4_1, 16, 0, 0)
VEK_DEFINE_MASK_BLEND(blend_a64_mask_sy_w16n_sse4_1, 16, 0, 1)
VEK_DEFINE_MASK_BLEND(blend_a64_mask_sx_w16n_sse4_1, 16, 1, 0)
VEK_DEFINE_MASK_BLEND(blend_a64_mask_sx_sy_w16n_sse4_1, 16, 1, 1)
VEK_DEFINE_MASK_BLEND(blend_a64_mask_w4_sse4_1, 4, 0, 0)
VEK_DEFINE_MASK_BLEND(blend_a64_mask_sy_w4_sse4_1, 4, 0, 1)
VEK_DEFINE_MASK_BLEND(blend_a64_mask_sx_w4_sse4_1, 4, 1, 0)
VEK_DEFINE_MASK_BLEND(blend_a64_mask_sx_sy_w4_sse4_1, 4, 1, 1)
VEK_DEFINE_MASK_BLEND(blend_a64_mask_w8_sse4_1, 8, 0, 0)
VEK_DEFINE_MASK_BLEND(blend_a64_mask_sy_w8_sse4_1, 8, 0, 1)
VEK_DEFINE_MASK_BLEND(blend_a64_mask_sx_w8_sse4_1, 8, 1, 0)
VEK_DEFINE_MASK_BLEND(blend_a64_mask_sx_sy_w8_sse4_1, 8, 1, 1)

#define VEK_DEFINE_VMASK_BLEND(name, unit)                                                 \
  void name(uint8_t* dst, uint32_t dst_stride, const uint8_t* src0, uint32_t src0_stride,  \
            const uint8_t* src1, uint32_t src1_stride, const uint8_t* mask, int height,    \
            int width) {                                                                   \
    blend_rows<unit>(dst, dst_stride, src0, src0_stride, src1, src1_stride, height, width, \
                     [=](int y, int) { return splat8(mask[y]); });                         \
  }

VEK_DEFINE_VMASK_BLEND(blend_a64_vmask_w16n_sse4_1, 16)
VEK_DEFINE_VMASK_BLEND(blend_a64_vmask_w4_sse4_1, 4)
VEK_DEFINE_VMASK_BLEND(blend_a64_vmask_w8_sse4_1, 8)

}  // namespace

void vek_blend_a64_mask_sse4_1(uint8_t* dst, uint32_t dst_stride, const uint8_t* src0,
                               uint32_t src0_stride, const uint8_t* src1, uint32_t src1_stride,
                               const uint8_t* mask, uint32_t mask_stride, int height, int width,
                               int sub_y, int sub_x) {
  // By width % 16 / 4, sub_x and sub_y.
  static constexpr BlendMaskFn blend[3][2][2] = {
      {{blend_a64_mask_w16n_sse4_1, blend_a64_mask_sy_w16n_sse4_1},
       {blend_a64_mask_sx_w16n_sse4_1, blend_a64_mask_sx_sy_w16n_sse4_1}},
      {{blend_a64_mask_w4_sse4_1, blend_a64_mask_sy_w4_sse4_1},
       {blend_a64_mask_sx_w4_sse4_1, blend_a64_mask_sx_sy_w4_sse4_1}},
      {{blend_a64_mask_w8_sse4_1, blend_a64_mask_sy_w8_sse4_1},
       {blend_a64_mask_sx_w8_sse4_1, blend_a64_mask_sx_sy_w8_sse4_1}},
  };
  // A width or height that is not a multiple of 4 goes to the portable form. Otherwise width 4
  // selects entry 1, width 8 entry 2 and multiples of 16 entry 0. A width of 12 would select entry
  // 3, which the table does not have, so callers must not pass it.
  const BlendMaskFn kernel =
      (height | width) & 3 ? vek_blend_a64_mask_c : blend[(width >> 2) & 3][sub_x != 0][sub_y != 0];
  kernel(dst, dst_stride, src0, src0_stride, src1, src1_stride, mask, mask_stride, height, width,
         sub_y, sub_x);
}

// A mask stride of zero makes every row read the same line of weights, one per column.
void vek_blend_a64_hmask_sse4_1(uint8_t* dst, uint32_t dst_stride, const uint8_t* src0,
                                uint32_t src0_stride, const uint8_t* src1, uint32_t src1_stride,
                                const uint8_t* mask, int height, int width) {
  vek_blend_a64_mask_sse4_1(dst, dst_stride, src0, src0_stride, src1, src1_stride, mask, 0, height,
                            width, 0, 0);
}

void vek_blend_a64_vmask_sse4_1(uint8_t* dst, uint32_t dst_stride, const uint8_t* src0,
                                uint32_t src0_stride, const uint8_t* src1, uint32_t src1_stride,
                                const uint8_t* mask, int height, int width) {
  // By width % 16.
  static constexpr BlendLineMaskFn blend[] = {
      blend_a64_vmask_w16n_sse4_1,
      vek_blend_a64_vmask_c,
      vek_blend_a64_vmask_c,
      nullptr,
      blend_a64_vmask_w4_sse4_1,
      nullptr,
      nullptr,
      nullptr,
      blend_a64_vmask_w8_sse4_1,
  };
  // Valid widths are 1, 2, 4, 8 and multiples of 16; the others meet a null entry or lie past the
  // table's end.
  blend[width & 15](dst, dst_stride, src0, src0_stride, src1, src1_stride, mask, height, width);
}

}  // namespace vek
