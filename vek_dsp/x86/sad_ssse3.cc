// Three positions of a 16-wide block. The 18 pixels of a reference row are cut from the two aligned
// vectors that hold them, so that no load straddles a cache line.
#include <utility>

#include "vek_dsp/sad.h"
#include "vek_dsp/x86/sad_simd.h"

namespace vek {

namespace {

constexpr int kVectorBytes = sizeof(Vec128);

// For a reference that starts N bytes into a vector; the shifts must be constants.
template <int H, int N>
void aligned_by(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride,
                uint32_t* sads) {
  Vec128 sums[3] = {};
  if constexpr (N == kVectorBytes - 1) {  // The pixels lie in three vectors.
    add_candidate_sads<16, H>(src, src_stride, {ref, ref + 1, ref + 2}, ref_stride, sums);
  } else {
#pragma GCC unroll 2
    for (int y = 0; y < H; ++y, src += src_stride, ref += ref_stride) {
      const Vec128 source = load_pixels<16>(src);
      const Vec128 low = load_pixels<16>(ref - N);
      const Vec128 high = load_pixels<16>(ref - N + kVectorBytes);
      sums[0] = add64(sums[0], sad_by_eights(_mm_alignr_epi8(high, low, N), source));
      sums[1] = add64(sums[1], sad_by_eights(_mm_alignr_epi8(high, low, N + 1), source));
      sums[2] = add64(sums[2], sad_by_eights(_mm_alignr_epi8(high, low, N + 2), source));
    }
  }
  store_three_totals(sads, sums);
}

template <int H, int... N>
SadMultiFn path_for(const uint8_t* ref, std::integer_sequence<int, N...>) {
  static constexpr SadMultiFn kPaths[] = {aligned_by<H, N>...};
  return kPaths[reinterpret_cast<uintptr_t>(ref) % kVectorBytes];
}

using Alignments = std::make_integer_sequence<int, kVectorBytes>;

}  // namespace

void vek_sad16x16x3_ssse3(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride,
                          uint32_t* sads) {
  path_for<16>(ref, Alignments())(src, src_stride, ref, ref_stride, sads);
}

void vek_sad16x8x3_ssse3(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride,
                         uint32_t* sads) {
  path_for<8>(ref, Alignments())(src, src_stride, ref, ref_stride, sads);
}

}  // namespace vek
