// The working state of one encoding thread for the block that it is searching or coding.
#pragma once

#include <climits>
#include <cstdint>

#include "common/block_context.h"
#include "common/enums.h"
#include "common/mode_info.h"
#include "common/mv.h"
#include "encoder/bitstream/mv_costs.h"
#include "vek_dsp/arith.h"

namespace vek {

// What the candidate search found for a block, by RefTypeIndex. The mode search fills it and the
// block writer reads it.
struct BlockModeInfoExt {
  MotionVector reference_mvs[kRefTypes][2];
  int16_t mode_context_words[kRefTypes];
  uint8_t ref_mv_count[kRefTypes];
  RefMvCandidate ref_mv_stack[kRefTypes][kMaxRefMvStackSize];
};

struct EncoderBlockPlane {
  // Source minus prediction; the stride is the width of the plane block.
  alignas(32) int16_t residual[64 * 64];

  // Lent by the current BlockChoiceContext: 16 coefficients and one end of block per 4x4 unit.
  tran_low_t* qcoeff;
  tran_low_t* coeff;
  uint16_t* eobs;

  PlaneView source;

  // Rows of the quantizer tables for the block's q index: entry 0 for DC, entries 1 to 7 for AC.
  const int16_t* fp_quant;
  const int16_t* fp_round;
  const int16_t* quant_mult;
  const int16_t* quant_shift;
  const int16_t* zero_bin;
  const int16_t* quant_round;
};

// Token rates of one transform size, plane type and reference class. The second index is 1 where
// no end-of-block decision precedes the token.
using TokenCostTable = int[kCoefBands][2][kCoefContexts][kTokenKinds];

inline constexpr unsigned kVarianceUnknown = UINT_MAX;

// A vector that no search has found.
inline constexpr MotionVector kInvalidMv = {INT16_MIN, INT16_MIN};

struct SearchMemo;

struct EncoderBlock {
  EncoderBlockPlane planes[kPlanes];
  BlockContext block_ctx;
  BlockModeInfoExt* mode_info_ext;
  SearchMemo* memo;  // The thread's own; null to measure everything afresh.

  bool segment_skip;  // The block's segment has SEGF_SKIP.
  int qindex;
  bool trellis_enabled;  // As the speed features have it; the residual coder does not ask.

  // Weights of rate against error.
  int error_per_bit;
  int sad_per_bit16;
  int sad_per_bit4;
  int rd_div;
  int rd_mult;

  int block_energy;  // Under variance AQ.

  // The current tile's counters.
  int* full_pel_search_count;
  int* exhaustive_search_count;

  BlockSize partition_min_size;
  BlockSize partition_max_size;

  // By RefFrame: how the candidate vectors fared, and the error of the last motion search.
  int best_mv_candidate[kRefFrames];
  unsigned max_candidate_mv[kRefFrames];
  int pred_mv_sad[kRefFrames];
  unsigned last_pred_sse[kRefFrames];

  unsigned source_variance;  // Per pixel, or kVarianceUnknown.

  // Vector rates by MV context, in both precisions and in the one that the frame uses.
  int mv_joint_cost_ctx[kMvContexts][kMvJoints];
  MvComponentCosts mv_comp_cost_ctx[kMvContexts];
  MvComponentCosts mv_comp_cost_hp_ctx[kMvContexts];
  MvComponentCosts mv_cost_stack[kMvContexts];
  MvComponentCosts mv_sad_comp_cost;
  MvComponentCosts mv_sad_comp_cost_hp;

  // The tables in force, for error-domain and for SAD-domain rates.
  const int* mv_joint_cost;
  MvComponentCosts mv_comp_cost;
  const int* mv_joint_sad_cost;
  MvComponentCosts mv_sad_cost;

  // The search window in full pels, bounds included.
  int mv_min_col;
  int mv_max_col;
  int mv_min_row;
  int mv_max_row;

  bool skip_residual;  // The block is coded as its prediction alone.

  TokenCostTable token_costs[kSquareTxSizes][kPlaneTypes][kCoefRefClasses];

  MotionVector pred_mv[kRefFrames];  // Found for an enclosing block, offered to the next search.
  MotionVector best_mv;
  MotionVector second_best_mv;

  // Take the default transform type without searching the others.
  bool default_intra_tx_type;
  bool default_inter_tx_type;
};

inline BlockModeInfo& mode_info_of(const EncoderBlock& block) {
  return *block.block_ctx.mode_info[0];
}

// A copy of the search window, for callers that narrow it and put it back.
struct MvWindow {
  int min_col;
  int max_col;
  int min_row;
  int max_row;
};

inline MvWindow get_mv_window(const EncoderBlock& block) {
  return {block.mv_min_col, block.mv_max_col, block.mv_min_row, block.mv_max_row};
}

inline void set_mv_window(EncoderBlock& block, const MvWindow& window) {
  block.mv_min_col = window.min_col;
  block.mv_max_col = window.max_col;
  block.mv_min_row = window.min_row;
  block.mv_max_row = window.max_row;
}

}  // namespace vek
