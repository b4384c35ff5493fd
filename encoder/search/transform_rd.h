// Measures the rate and distortion of a block's residual, and chooses its transform size and type.
// A measurement gives up once its cost exceeds `budget`.
#pragma once

#include <cstdint>

#include "encoder/search/encoder_block.h"
#include "encoder/search/residual.h"
#include "encoder/search/residual_rd.h"
#include "encoder/search/search_memo.h"

namespace vek {

struct EncoderInstance;

inline constexpr int64_t kDistortionScale = 16;  // Per squared pixel error.

// The rates of the current block's skip flag.
struct SkipFlagRates {
  int coded;
  int skipped;
};
SkipFlagRates skip_flag_rates(const EncoderInstance& cpi, const BlockContext& xd);

// The rates of coding `tx_size` and `tx_type` for the current block. A size is coded from 8x8 up,
// and a type with transforms below 32x32.
int transform_size_rate(const EncoderInstance& cpi, const BlockContext& xd, TX_SIZE tx_size);
int transform_type_rate(const EncoderInstance& cpi, const BlockModeInfo& mi, TX_SIZE tx_size,
                        TX_TYPE tx_type);

// Measures the transform blocks of a walk in turn, and keeps its contexts up to date. An intra
// block is predicted and reconstructed in place; the prediction and the residual of an inter block
// must be there already. The coefficient buffers are left undefined.
struct TransformMeter {
  TransformMeter(const EncoderInstance& encoder, ResidualWalk& residual_walk,
                 bool in_transform_domain, bool fast_costing);

  const EncoderInstance& cpi;
  ResidualWalk& walk;
  const bool inter;
  const bool transform_domain;  // Distortion is taken from the coefficients, not from the pixels.
  const bool fast_coef_costing;
  const bool remembers_blocks;
  Fingerprint settings;  // Of all that the walk's outcomes depend on alike.
};

// One luma unit of a block below 8x8.
TransformRd measure_4x4_block(TransformMeter& meter, int row, int col);

// One plane at one size. For luma the size is also stored in the mode info; for chroma it must be
// the one that follows from there.
ResidualRd txfm_rd_in_plane(const EncoderInstance& cpi, EncoderBlock& block, int64_t budget,
                            int plane, BlockSize bsize, TX_SIZE tx_size, bool fast_coef_costing);

// Leaves the chosen transform size and type in the mode info. The luma residual of an inter block
// must be in place.
ResidualRd super_block_yrd(const EncoderInstance& cpi, EncoderBlock& block, BlockSize bsize,
                           int64_t budget);

// Both chroma planes. The chroma prediction of an inter block must be in place.
ResidualRd super_block_uvrd(const EncoderInstance& cpi, EncoderBlock& block, BlockSize bsize,
                            int64_t budget);

}  // namespace vek
