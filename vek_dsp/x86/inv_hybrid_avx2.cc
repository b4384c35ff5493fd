// The AVX2 inverse 16x16 hybrid transform, a whole row to a vector.

#include "vek_dsp/x86/inv_txfm_simd.h"

namespace {

VEK_TXFM_INLINE void idct16_avx2(Vec256* block) { idct_lanes<16>(block, block); }

VEK_TXFM_INLINE void iadst16_avx2(Vec256* block) { iadst16_lanes(block); }

// Transforms the rows and leaves the block transposed.
[[gnu::noinline]] void transform_16x16(Transform1d transform, Vec256* block) {
  if (transform == kNoTransform) return;
  transpose_16x16(block, block);
  transform == kInverseDct ? idct16_avx2(block) : iadst16_avx2(block);
}

VEK_TXFM_INLINE Vec256 add_to_row(Vec256 column_outputs, const __m128i* row) {
  // Rounds without a 16-bit sum that could wrap.
  const Vec256 residual =
      _mm256_mulhrs_epi16(column_outputs, splat16<Vec256>(1 << (15 - inv_txfm_shift(16, 16))));
  return add16(_mm256_cvtepu8_epi16(_mm_loadu_si128(row)), residual);
}

}  // namespace

void zq5_iht16x16_256_add_avx2(const tran_low_t* input, uint8_t* dest, int stride, int tx_type) {
  Vec256 block[16];
  VEK_TXFM_UNROLL
  for (int y = 0; y < 16; ++y) block[y] = load_unaligned<Vec256>(input + 16 * y);
  transform_16x16(row_transform(tx_type), block);
  transform_16x16(column_transform(tx_type), block);

  VEK_TXFM_UNROLL
  for (int y = 0; y < 16; y += 2) {
    __m128i* const upper = reinterpret_cast<__m128i*>(dest + y * ptrdiff_t{stride});
    __m128i* const lower = reinterpret_cast<__m128i*>(dest + (y + 1) * ptrdiff_t{stride});
    const Vec256 mixed =
        _mm256_packus_epi16(add_to_row(block[y], upper), add_to_row(block[y + 1], lower));
    const Vec256 rows = _mm256_permute4x64_epi64(mixed, _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(upper, _mm256_castsi256_si128(rows));
    _mm_storeu_si128(lower, _mm256_extracti128_si256(rows, 1));
  }
}
