/*
 * Fills a table of SAD and variance kernels, one row of eight pointers for each block size
 * assigned here. Names ending in _sse2 or _c bind a fixed function, while the rest are dispatch
 * pointers whose value at the time of the call is copied. A later change of dispatch does not
 * reach the table until it is filled again. Rows are indexed by size, so their order is free, but
 * the order inside a row is that of the struct's members.
 */
#include "encoder/search/block_metrics.h"

namespace vek {

// Where a kernel has no form beyond SSE2 it has no dispatch pointer, and is named directly.
void fill_block_metrics(BlockMetricFns (&metric_fns)[kBlockSizes]) {
  // The braces fill sad, sad_avg, variance, the two sub-pixel variances, then sad_x3, sad_x8 and
  // sad_x4d. The x3 and x8 members share a type, so swapping them would still compile.
  metric_fns[BSZ_4X4] = {vek_sad4x4_sse2,
                         vek_sad4x4_avg_sse2,
                         vek_variance4x4_sse2,
                         vek_sub_pixel_variance4x4,
                         vek_sub_pixel_avg_variance4x4,
                         vek_sad4x4x3,
                         vek_sad4x4x8,
                         vek_sad4x4x4d_sse2};
  // There is no x3 kernel here but there is an x8 one, in plain C, so a caller has to test the two
  // pointers separately. The same holds for 8x4.
  metric_fns[BSZ_4X8] = {vek_sad4x8_sse2,
                         vek_sad4x8_avg_sse2,
                         vek_variance4x8_sse2,
                         vek_sub_pixel_variance4x8,
                         vek_sub_pixel_avg_variance4x8,
                         nullptr,
                         vek_sad4x8x8_c,
                         vek_sad4x8x4d_sse2};
  metric_fns[BSZ_8X4] = {vek_sad8x4_sse2,
                         vek_sad8x4_avg_sse2,
                         vek_variance8x4_sse2,
                         vek_sub_pixel_variance8x4,
                         vek_sub_pixel_avg_variance8x4,
                         nullptr,
                         vek_sad8x4x8_c,
                         vek_sad8x4x4d_sse2};
  // From 8x8 to 16x16 the x3 and x8 kernels both exist and both go through dispatch.
  metric_fns[BSZ_8X8] = {vek_sad8x8_sse2,
                         vek_sad8x8_avg_sse2,
                         vek_variance8x8_sse2,
                         vek_sub_pixel_variance8x8,
                         vek_sub_pixel_avg_variance8x8,
                         vek_sad8x8x3,
                         vek_sad8x8x8,
                         vek_sad8x8x4d_sse2};
  metric_fns[BSZ_8X16] = {vek_sad8x16_sse2,
                          vek_sad8x16_avg_sse2,
                          vek_variance8x16_sse2,
                          vek_sub_pixel_variance8x16,
                          vek_sub_pixel_avg_variance8x16,
                          vek_sad8x16x3,
                          vek_sad8x16x8,
                          vek_sad8x16x4d_sse2};
  metric_fns[BSZ_16X8] = {vek_sad16x8_sse2,
                          vek_sad16x8_avg_sse2,
                          vek_variance16x8_sse2,
                          vek_sub_pixel_variance16x8,
                          vek_sub_pixel_avg_variance16x8,
                          vek_sad16x8x3,
                          vek_sad16x8x8,
                          vek_sad16x8x4d_sse2};
  // The smallest size whose plain variance is dispatched; its SAD is still bound to SSE2.
  metric_fns[BSZ_16X16] = {vek_sad16x16_sse2,
                           vek_sad16x16_avg_sse2,
                           vek_variance16x16,
                           vek_sub_pixel_variance16x16,
                           vek_sub_pixel_avg_variance16x16,
                           vek_sad16x16x3,
                           vek_sad16x16x8,
                           vek_sad16x16x4d_sse2};
  // Both x3 and x8 are null for this shape, and the plain variance is bound to SSE2 again, unlike
  // at 16x16.
  metric_fns[BSZ_16X32] = {vek_sad16x32_sse2,
                           vek_sad16x32_avg_sse2,
                           vek_variance16x32_sse2,
                           vek_sub_pixel_variance16x32,
                           vek_sub_pixel_avg_variance16x32,
                           nullptr,
                           nullptr,
                           vek_sad16x32x4d_sse2};
  // Not a mirror of 16x32: a row of 32 pixels fills an AVX2 register, and here SAD, its averaging
  // form and the variance are dispatched. The x4d kernel stays at SSE2.
  metric_fns[BSZ_32X16] = {vek_sad32x16,
                           vek_sad32x16_avg,
                           vek_variance32x16,
                           vek_sub_pixel_variance32x16,
                           vek_sub_pixel_avg_variance32x16,
                           nullptr,
                           nullptr,
                           vek_sad32x16x4d_sse2};
  // The x3 and x8 kernels exist but in C, so a pointer that is not null is no sign of a fast
  // kernel. From this size up x4d is dispatched.
  metric_fns[BSZ_32X32] = {vek_sad32x32,
                           vek_sad32x32_avg,
                           vek_variance32x32,
                           vek_sub_pixel_variance32x32,
                           vek_sub_pixel_avg_variance32x32,
                           vek_sad32x32x3_c,
                           vek_sad32x32x8_c,
                           vek_sad32x32x4d};
  // The plain variance is bound to SSE2 while 64x32 dispatches it, so neither row can be made from
  // the other by swapping the digits.
  metric_fns[BSZ_32X64] = {vek_sad32x64,
                           vek_sad32x64_avg,
                           vek_variance32x64_sse2,
                           vek_sub_pixel_variance32x64,
                           vek_sub_pixel_avg_variance32x64,
                           nullptr,
                           nullptr,
                           vek_sad32x64x4d};
  metric_fns[BSZ_64X32] = {vek_sad64x32,
                           vek_sad64x32_avg,
                           vek_variance64x32,
                           vek_sub_pixel_variance64x32,
                           vek_sub_pixel_avg_variance64x32,
                           nullptr,
                           nullptr,
                           vek_sad64x32x4d};
  metric_fns[BSZ_64X64] = {vek_sad64x64,
                           vek_sad64x64_avg,
                           vek_variance64x64,
                           vek_sub_pixel_variance64x64,
                           vek_sub_pixel_avg_variance64x64,
                           vek_sad64x64x3_c,
                           vek_sad64x64x8_c,
                           vek_sad64x64x4d};
}

}  // namespace vek
