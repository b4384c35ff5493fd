// The SSE2 convolutions, with 16-bit taps, and the full-pel copy and average.

#include "vek_dsp/x86/convolve_simd.h"

namespace vek {

namespace {

// The sum saturates, which is harmless only where nothing negative follows. So the small outer taps
// come first and the two centre taps, never negative, last. A shorter filter is a tail of this
// list.
constexpr int kSumOrder[kSubpelTaps] = {0, 7, 1, 6, 2, 5, 3, 4};

// Sums one strip of Width pixels straight from 16-bit products. The template parameters stand in
// the order of the last four arguments of VEK_DEFINE_FILTER_BLOCK1D below.
template <int Width, Direction Dir, int Taps, Output Out>
struct Strip {
  // Here `src` lies under the first output pixel, so tap kSubpelCentreTap reads `src` itself and
  // lower taps read earlier columns or rows. A height of zero writes nothing.
  VEK_SIMD_INLINE static void filter(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst,
                                     ptrdiff_t dst_pitch, uint32_t height, const int16_t* kernel) {
    // For two taps the list starts at entry 8 - 2 = 6, which leaves taps 3 and 4; for eight it
    // starts at entry 0.
    const int* const order = kSumOrder + kSubpelTaps - Taps;
    // Held in summation order, not kernel order: with eight taps, taps[1] is kernel[7]. The pixel
    // loads below must go through `order` as well, or taps and pixels would no longer match.
    Vec128 taps[Taps];
    VEK_SIMD_UNROLL
    for (int i = 0; i < Taps; ++i) taps[i] = _mm_set1_epi16(kernel[order[i]]);

    const ptrdiff_t tap_pitch = Dir == kHorizontal ? 1 : src_pitch;
    for (; height > 0; --height, src += src_pitch, dst += dst_pitch) {
      // The sum starts from half of 1 << kFilterBits, so that the final shift rounds to nearest
      // instead of down.
      Vec128 low = splat16<Vec128>(1 << (kFilterBits - 1));
      Vec128 high = low;
      VEK_SIMD_UNROLL
      for (int i = 0; i < Taps; ++i) {
        const Vec128 pixels = load_pixels<Width>(src + (order[i] - kSubpelCentreTap) * tap_pitch);
        // Only the low 16 bits of a product are kept, so it must fit a signed lane: 255 * 128 =
        // 32640 does, while 255 * 129 = 32895 would turn negative.
        low = add16_saturated(low, multiply_low16(widen_low8(pixels), taps[i]));
        // Strips of 8 and 4 need only the low half. Their `high` keeps the bare rounding term,
        // which the shift turns into 0.
        if (Width > 8) high = add16_saturated(high, multiply_low16(widen_high8(pixels), taps[i]));
      }
      // The result is narrowed to pixels before it meets the destination, so kAverage rounds a
      // second time, on 8-bit values.
      put_pixels<Width, Out>(
          dst, pack_pixels(shift_right16(low, kFilterBits), shift_right16(high, kFilterBits)));
    }
  }
};

// `height` is a multiple of the rows of one step, which are 4, 4, 4, 2 and 1 for widths 4 to 64.
template <int Width, Output Out>
VEK_SIMD_INLINE void transfer_rows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                                   ptrdiff_t dst_stride, int height) {
  constexpr int kChunk = Width < 16 ? Width : 16;
  // A step makes four put_pixels() calls at every width: four rows of one chunk at 16, two rows of
  // two at 32, one row of four at 64.
  constexpr int kRowsPerStep = 4 * kChunk / Width;
  // A step is not cut short: a height of 6 at width 4 would run two steps and write eight rows.
  for (; height > 0; height -= kRowsPerStep) {
    VEK_SIMD_UNROLL
    for (int row = 0; row < kRowsPerStep; ++row, src += src_stride, dst += dst_stride) {
      VEK_SIMD_UNROLL
      for (int x = 0; x < Width; x += kChunk) {
        put_pixels<kChunk, Out>(dst + x, load_pixels<kChunk>(src + x));
      }
    }
  }
}

// Turns the run-time width into a template argument, which gives the loops of transfer_rows()
// constant counts to unroll.
template <Output Out>
VEK_SIMD_INLINE void transfer_block(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                                    ptrdiff_t dst_stride, int width, int height) {
  if (width == 4) return transfer_rows<4, Out>(src, src_stride, dst, dst_stride, height);
  if (width == 8) return transfer_rows<8, Out>(src, src_stride, dst, dst_stride, height);
  if (width == 16) return transfer_rows<16, Out>(src, src_stride, dst, dst_stride, height);
  if (width == 32) return transfer_rows<32, Out>(src, src_stride, dst, dst_stride, height);
  // Whatever is not 4, 8, 16 or 32 is handled as 64, so callers must pass one of these five
  // widths.
  transfer_rows<64, Out>(src, src_stride, dst, dst_stride, height);
}

}  // namespace

// The unnamed kernels and ints are ignored: pixels are copied unfiltered whatever these hold.
void vek_convolve_copy_sse2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                            ptrdiff_t dst_stride, const int16_t*, int, const int16_t*, int,
                            int width, int height) {
  transfer_block<kStore>(src, src_stride, dst, dst_stride, width, height);
}

// Unlike the copy, this reads `dst` too, so the block there must hold valid pixels beforehand.
void vek_convolve_avg_sse2(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                           ptrdiff_t dst_stride, const int16_t*, int, const int16_t*, int,
                           int width, int height) {
  transfer_block<kAverage>(src, src_stride, dst, dst_stride, width, height);
}

// After the name come width, direction, taps and output. The name has to agree with them, because
// the Pass tables below choose kernels by name alone.
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d16_h8_sse2, 16, kHorizontal, 8, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d8_h8_sse2, 8, kHorizontal, 8, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d4_h8_sse2, 4, kHorizontal, 8, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d16_h8_avg_sse2, 16, kHorizontal, 8, kAverage)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d8_h8_avg_sse2, 8, kHorizontal, 8, kAverage)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d4_h8_avg_sse2, 4, kHorizontal, 8, kAverage)

VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d16_v8_sse2, 16, kVertical, 8, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d8_v8_sse2, 8, kVertical, 8, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d4_v8_sse2, 4, kVertical, 8, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d16_v8_avg_sse2, 16, kVertical, 8, kAverage)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d8_v8_avg_sse2, 8, kVertical, 8, kAverage)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d4_v8_avg_sse2, 4, kVertical, 8, kAverage)

VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d16_h2_sse2, 16, kHorizontal, 2, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d8_h2_sse2, 8, kHorizontal, 2, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d4_h2_sse2, 4, kHorizontal, 2, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d16_h2_avg_sse2, 16, kHorizontal, 2, kAverage)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d8_h2_avg_sse2, 8, kHorizontal, 2, kAverage)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d4_h2_avg_sse2, 4, kHorizontal, 2, kAverage)

VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d16_v2_sse2, 16, kVertical, 2, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d8_v2_sse2, 8, kVertical, 2, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d4_v2_sse2, 4, kVertical, 2, kStore)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d16_v2_avg_sse2, 16, kVertical, 2, kAverage)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d8_v2_avg_sse2, 8, kVertical, 2, kAverage)
VEK_DEFINE_FILTER_BLOCK1D(vek_filter_block1d4_v2_avg_sse2, 4, kVertical, 2, kAverage)

namespace {

// Lists the eight-tap kernels, then the two-tap ones, each from width 16 down to 4, and last the C
// function for the same pass. All the kernels share one function type, so the compiler would
// accept entries in the wrong order.
constexpr Pass kHoriz = {
    kHorizontal,
    {vek_filter_block1d16_h8_sse2, vek_filter_block1d8_h8_sse2, vek_filter_block1d4_h8_sse2},
    {vek_filter_block1d16_h2_sse2, vek_filter_block1d8_h2_sse2, vek_filter_block1d4_h2_sse2},
    vek_convolve8_horiz_c};

// The direction must match the kernels, since `v8` kernels take a `src` three rows above the first
// output and the others do not.
constexpr Pass kVert = {
    kVertical,
    {vek_filter_block1d16_v8_sse2, vek_filter_block1d8_v8_sse2, vek_filter_block1d4_v8_sse2},
    {vek_filter_block1d16_v2_sse2, vek_filter_block1d8_v2_sse2, vek_filter_block1d4_v2_sse2},
    vek_convolve8_vert_c};

// Used by the horizontal-only average alone; the 2-D average takes its first pass from kHoriz.
constexpr Pass kAvgHoriz = {kHorizontal,
                            {vek_filter_block1d16_h8_avg_sse2, vek_filter_block1d8_h8_avg_sse2,
                             vek_filter_block1d4_h8_avg_sse2},
                            {vek_filter_block1d16_h2_avg_sse2, vek_filter_block1d8_h2_avg_sse2,
                             vek_filter_block1d4_h2_avg_sse2},
                            vek_convolve8_avg_horiz_c};

// Serves both the vertical-only average and the second pass of the 2-D one.
constexpr Pass kAvgVert = {kVertical,
                           {vek_filter_block1d16_v8_avg_sse2, vek_filter_block1d8_v8_avg_sse2,
                            vek_filter_block1d4_v8_avg_sse2},
                           {vek_filter_block1d16_v2_avg_sse2, vek_filter_block1d8_v2_avg_sse2,
                            vek_filter_block1d4_v2_avg_sse2},
                           vek_convolve8_avg_vert_c};

}  // namespace

// The 2-D average pairs the storing kHoriz with kAvgVert. Only the last pass may average, because
// the result of the first is an intermediate that has no earlier prediction to be mixed with.
VEK_DEFINE_CONVOLVE(vek_convolve8_horiz_sse2, convolve_1d, kHoriz)
VEK_DEFINE_CONVOLVE(vek_convolve8_vert_sse2, convolve_1d, kVert)
VEK_DEFINE_CONVOLVE(vek_convolve8_avg_horiz_sse2, convolve_1d, kAvgHoriz)
VEK_DEFINE_CONVOLVE(vek_convolve8_avg_vert_sse2, convolve_1d, kAvgVert)
VEK_DEFINE_CONVOLVE(vek_convolve8_sse2, convolve_2d, kHoriz, kVert, vek_convolve8_c)
VEK_DEFINE_CONVOLVE(vek_convolve8_avg_sse2, convolve_2d, kHoriz, kAvgVert, vek_convolve8_avg_c)

}  // namespace vek
