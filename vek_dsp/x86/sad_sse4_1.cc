// Eight positions at once: MPSADBW slides four source pixels along the reference. The sums of even
// a 16x16 block fit unsigned 16-bit lanes.
#include "vek_dsp/sad.h"
#include "vek_dsp/x86/pixel_simd.h"

namespace vek {

namespace {

// Which four source pixels MPSADBW takes, and whether it starts four pixels into the window.
template <int kQuad>
constexpr int kSelector = kQuad | (kQuad & 1) << 2;

// Lane k is the sum of one row against ref + k.
template <int W>
VEK_SIMD_INLINE Vec128 row_sads(const uint8_t* src, const uint8_t* ref) {
  const Vec128 source = load_pixels<W>(src);
  const Vec128 window = load_pixels<16>(ref);
  Vec128 sads = _mm_mpsadbw_epu8(window, source, kSelector<0>);
  if constexpr (W >= 8) sads = add16(sads, _mm_mpsadbw_epu8(window, source, kSelector<1>));
  if constexpr (W == 16) {
    const Vec128 right_window = load_pixels<16>(ref + 8);
    sads = add16(sads, add16(_mm_mpsadbw_epu8(right_window, source, kSelector<2>),
                             _mm_mpsadbw_epu8(right_window, source, kSelector<3>)));
  }
  return sads;
}

template <int W, int H>
VEK_SIMD_INLINE void eight_sads(const uint8_t* src, ptrdiff_t src_stride, const uint8_t* ref,
                                ptrdiff_t ref_stride, uint32_t* sads) {
  Vec128 sums = {};
#pragma GCC unroll 4
  for (int y = 0; y < H; ++y, src += src_stride, ref += ref_stride) {
    sums = add16(sums, row_sads<W>(src, ref));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sads), interleave_low16(sums, Vec128{}));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sads + 4), interleave_high16(sums, Vec128{}));
}

}  // namespace

#define VEK_DEFINE_SAD_X8(name, W, H)                                               \
  void name(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride, \
            uint32_t* sads) {                                                       \
    eight_sads<W, H>(src, src_stride, ref, ref_stride, sads);                       \
  }

VEK_DEFINE_SAD_X8(vek_sad16x16x8_sse4_1, 16, 16)
VEK_DEFINE_SAD_X8(vek_sad16x8x8_sse4_1, 16, 8)
VEK_DEFINE_SAD_X8(vek_sad8x16x8_sse4_1, 8, 16)
VEK_DEFINE_SAD_X8(vek_sad8x8x8_sse4_1, 8, 8)
VEK_DEFINE_SAD_X8(vek_sad4x4x8_sse4_1, 4, 4)

}  // namespace vek
