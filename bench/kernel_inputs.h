// What kernel_bench feeds the kernels: blocks of a made-up picture, their predictions from a second
// one, and the residuals and coefficients that follow. All of it stays in the cache.
#pragma once

#include <array>
#include <cstdint>

#include "common/enums.h"
#include "common/loop_filter_params.h"
#include "encoder/quantizer.h"
#include "vek_dsp/arith.h"

using namespace vek;

// Branches and alignments vary from block to block, so a kernel is timed over this many.
inline constexpr int kBlocks = 16;

struct Picture {
  static constexpr int kStride = 224;
  static constexpr int kRows = 128;

  alignas(64) uint8_t pixels[kRows * kStride];
};

// A block of any size up to 64x64, with 8 pixels or more of picture all around it.
struct BlockPair {
  const uint8_t* source;     // 16-byte aligned.
  const uint8_t* reference;  // A short motion vector away.
  int phase_x, phase_y;      // In 1/16 pel; never 0.
};

// The arrays are packed.
struct TransformBlock {
  static constexpr int kMaxCoeffs = 32 * 32;

  alignas(64) int16_t residual[kMaxCoeffs];
  alignas(64) tran_low_t coeff[kMaxCoeffs];
  alignas(64) tran_low_t dqcoeff[kMaxCoeffs];
};

struct KernelInputs {
  KernelInputs();

  Picture source;
  Picture reference;
  Picture blocky;  // The source as coarse quantization leaves it, for the loop filter.
  std::array<BlockPair, kBlocks> blocks;
  TransformBlock transform_blocks[kSquareTxSizes][kBlocks];
  QuantizerRows quantizer;
  alignas(16) LoopFilterThresholds thresholds;
};
