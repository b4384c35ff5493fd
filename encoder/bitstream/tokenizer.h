// Turns quantized coefficients into the token lists that the packer replays into the range coder.
#pragma once

#include <cstdint>

#include "common/enums.h"

namespace vek {

struct EncoderBlock;
struct EncoderInstance;
struct EncoderThreadData;

// The token that follows those of each plane of a block.
inline constexpr uint8_t kEndOfPlaneToken = 127;

struct CoefficientToken {
  const uint8_t* model_probs;  // In the frame's probability context, as is token_cdf.
  const uint16_t* token_cdf;
  int16_t extra;  // The magnitude above the token's base, then the sign in bit 0.
  uint8_t token;
  bool skip_eob_check;
};

enum TokenRun : uint8_t {
  kOutputRun,  // Appends tokens at `cursor` and counts them.
  kDryRun,     // Only updates the entropy contexts.
  kCostRun,    // Also adds the coefficients' rate to `rate`.
};

void zq5_tokenize_sb(const EncoderInstance& cpi, EncoderThreadData& td, CoefficientToken*& cursor,
                     TokenRun run, BlockSize bsize, int* rate);

bool zq5_is_skippable_in_plane(const EncoderBlock& block, BlockSize bsize, int plane);
bool zq5_has_high_freq_in_plane(const EncoderBlock& block, BlockSize bsize, int plane);

}  // namespace vek
