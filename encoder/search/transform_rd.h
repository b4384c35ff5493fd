// Measures the rate and distortion of a block's residual, and chooses its transform size and type.
// A measurement gives up once its cost exceeds `budget`.
#pragma once

#include <climits>
#include <cstdint>

#include "encoder/search/encoder_block.h"

struct EncoderInstance;

inline constexpr int64_t kDistortionScale = 16;  // Per squared pixel error.

struct ResidualRd {
  int rate;  // INT_MAX: invalid.
  int64_t distortion;
  int64_t residual_energy;  // The distortion if every coefficient were dropped.
  bool all_zero;
};

inline constexpr ResidualRd kClearedResidualRd{0, 0, 0, true};
inline constexpr ResidualRd kInvalidResidualRd{INT_MAX, INT64_MAX, INT64_MAX, false};

inline void accumulate(ResidualRd& total, const ResidualRd& part) {
  total.rate += part.rate;
  total.distortion += part.distortion;
  total.residual_energy += part.residual_energy;
  total.all_zero &= part.all_zero;
}

struct BlockDistortion {
  int64_t distortion;
  int64_t residual_energy;
};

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

// The distortion of a transform block's reconstruction, measured on the pixels.
int64_t reconstruction_distortion(const EncoderInstance& cpi, const EncoderBlock& block, int plane,
                                  int row, int col, TX_SIZE tx_size);

// Of one transform block that has been quantized.
BlockDistortion dist_block(const EncoderInstance& cpi, EncoderBlock& block, int plane,
                           int block_index, int row, int col, TX_SIZE tx_size);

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
