/*
 * Builds the shared input of the kernel benchmarks: two similar pictures, a blocky copy, quantizer
 * rows, filter thresholds, and pairs of blocks with their transforms. The constructor works in
 * order of need, since coding a block takes both the pictures and the quantizer. A single
 * generator with its default seed feeds every random draw, so each run gets the same data, and an
 * added or moved draw changes all that follow.
 */
#include "bench/kernel_inputs.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include "common/scan.h"
#include "encoder/encoder_instance.h"
#include "vek_dsp/block_stats.h"
#include "vek_dsp/convolve.h"
#include "vek_dsp/fwd_txfm.h"
#include "vek_dsp/quantize.h"

using namespace vek;

namespace {

constexpr int kStride = Picture::kStride;
constexpr int kQIndex = 48;

// Gentle shading, under a texture and a grain that fade out towards the left.
void paint(Picture& picture, std::minstd_rand& random) {
  for (int y = 0; y < Picture::kRows; ++y) {
    for (int x = 0; x < kStride; ++x) {
      const double shading = 128 + 12 * std::sin(x * 0.02 + y * 0.015);
      const double texture = std::sin(x * 0.41 + y * 0.13) * std::cos(y * 0.29 - x * 0.07);
      const double grain = static_cast<int>(random() % 7) - 3;
      // Rises from 0 at column 32 to 1 at column 96; column 64 gets half of the texture and grain.
      const double detail = std::clamp((x - 32) / 64.0, 0.0, 1.0);
      picture.pixels[y * kStride + x] =
          clip_pixel(static_cast<int>(shading + detail * (24 * texture + grain)));
    }
  }
}

// Gives every 8x8 block a small error in its mean.
void add_blocking(Picture& picture, std::minstd_rand& random) {
  for (int top = 0; top < Picture::kRows; top += 8) {
    for (int left = 0; left < kStride; left += 8) {
      const int error = static_cast<int>(random() % 5) - 2;
      for (int i = 0; i < 8 * 8; ++i) {
        uint8_t& pixel = picture.pixels[(top + i / 8) * kStride + left + i % 8];
        pixel = clip_pixel(pixel + error);
      }
    }
  }
}

// Calls the C forms directly, so the data does not depend on the processor. The levels and the end
// position are discarded; the residual, the coefficients and their dequantized values are kept.
void code_block(const BlockPair& pair, int tx_size, const QuantizerRows& rows,
                TransformBlock& block) {
  constexpr FwdTxfmFn kTransforms[] = {vek_fdct4x4_c, vek_fdct8x8_c, vek_fdct16x16_c,
                                       vek_fdct32x32_c};
  const int side = 4 << tx_size;
  vek_subtract_block_c(side, side, block.residual, side, pair.source, kStride, pair.reference,
                       kStride);
  kTransforms[tx_size](block.residual, block.coeff, side);

  const QuantizeFn quantize = tx_size == TXS_32X32 ? vek_quantize_b_32x32_c : vek_quantize_b_c;
  const ScanOrder& order = zq5_default_scan_orders[tx_size];
  tran_low_t levels[TransformBlock::kMaxCoeffs];
  uint16_t eob;
  quantize(block.coeff, side * side, 0, rows.zero_bin, rows.quant_round, rows.quant_mult,
           rows.quant_shift, levels, block.dqcoeff, rows.dequant, &eob, order.scan, order.iscan);
}

}  // namespace

KernelInputs::KernelInputs() {
  std::minstd_rand random;
  paint(source, random);
  // The same pattern as the source, with different grain, because the generator has moved on.
  paint(reference, random);
  blocky = source;
  add_blocking(blocky, random);

  const auto encoder = std::make_unique<EncoderInstance>();
  zq5_init_quantizer(*encoder);
  quantizer = encoder->quantizers.luma[kQIndex];

  // Those of filter level 16.
  std::ranges::fill(thresholds.block_limit, 52);
  std::ranges::fill(thresholds.limit, 16);
  std::ranges::fill(thresholds.hev_threshold, 1);

  const auto draw = [&](int first, int last) {
    return first + static_cast<int>(random() % (last - first + 1));
  };
  for (int i = 0; i < kBlocks; ++i) {
    // Block 13 is in row 3 and column 1, thus at y = 40 and x = 48. The start at (32, 16) leaves a
    // margin for the motion added below and for filters that read around the block.
    const int at = (16 + 8 * (i / 4)) * kStride + 32 + 16 * (i % 4);
    const int motion = draw(-2, 2) * kStride + draw(-7, 7);
    // Phases start at 1, so that both directions need interpolation.
    blocks[i] = {source.pixels + at, reference.pixels + at + motion, draw(1, kSubpelMask),
                 draw(1, kSubpelMask)};
    for (int tx_size = 0; tx_size < kSquareTxSizes; ++tx_size) {
      code_block(blocks[i], tx_size, quantizer, transform_blocks[tx_size][i]);
    }
  }
}
