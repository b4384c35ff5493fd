// The AVX2 inverse 16x16 hybrid transform, a whole row to a vector.

#include "vek_dsp/x86/inv_txfm_simd.h"

namespace vek {

namespace {

VEK_TXFM_INLINE void idct16_avx2(Vec256* block) { idct_lanes<16>(block, block); }

VEK_TXFM_INLINE void iadst16_avx2(Vec256* block) { iadst16_lanes(block); }

// Transforms the rows and leaves the block transposed.
[[gnu::noinline]] void transform_16x16(Transform1d transform, Vec256* block) {
  // An unknown type yields kNoTransform in both directions, so both calls skip the transpose too
  // and the coefficients keep their orientation.
  if (transform == kNoTransform) return;
  // The transforms work across vectors, so vector k must first hold element k of each row. In the
  // second call this same transpose turns the block upright for the column pass.
  transpose_16x16(block, block);
  transform == kInverseDct ? idct16_avx2(block) : iadst16_avx2(block);
}

VEK_TXFM_INLINE Vec256 add_to_row(Vec256 column_outputs, const uint8_t* row) {
  return add16(_mm256_cvtepu8_epi16(load_pixels<16>(row)),
               descale(column_outputs, inv_txfm_shift(16, 16)));
}

}  // namespace

void zq5_iht16x16_256_add_avx2(const tran_low_t* input, uint8_t* dest, int stride, int tx_type) {
  Vec256 block[16];
  load_rows<16>(input, 16, block);
  transform_16x16(row_transform(tx_type), block);
  transform_16x16(column_transform(tx_type), block);

  VEK_TXFM_UNROLL
  for (int y = 0; y < 16; y += 2) {
    uint8_t* const upper = dest + y * ptrdiff_t{stride};
    uint8_t* const lower = upper + stride;
    // Both rows are read before either is stored, and the upper row must end up in the low half
    // for the stores below.
    const Vec256 rows =
        pack_pixels_in_order(add_to_row(block[y], upper), add_to_row(block[y + 1], lower));
    store_pixels<16>(upper, low_half(rows));
    store_pixels<16>(lower, high_half(rows));
  }
}

}  // namespace vek
