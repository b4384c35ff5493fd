// The numbers with which the encoder weighs rate against distortion. Rates are in 1/512 bit, and
// distortions are sums of squared errors times 16.
#pragma once

#include <climits>
#include <cstdint>

#include "common/probabilities.h"
#include "encoder/search/encoder_block.h"
#include "runtime/yv12_buffer.h"

namespace vek {

struct CommonState;
struct EncoderInstance;

inline constexpr int kModeCandidates = 30;   // Entries of zq5_mode_order.
inline constexpr int kSub8x8Candidates = 6;  // Entries of zq5_ref_order.
inline constexpr int kRdFrameClasses = 4;

// The outcome of a search. A rate of INT_MAX means that nothing was found within the budget.
struct RdCost {
  int rate;
  int64_t distortion;
  int64_t cost;
};

inline constexpr RdCost kNoRdCost{INT_MAX, INT64_MAX, INT64_MAX};

inline void zq5_rd_cost_reset(RdCost& rd) { rd = kNoRdCost; }
inline void zq5_rd_cost_init(RdCost& rd) { rd = {0, 0, 0}; }

constexpr int64_t rd_cost(int rd_mult, int rd_div, int64_t rate, int64_t distortion) {
  return ((rate * rd_mult + 256) >> 9) + distortion * (int64_t{1} << rd_div);
}

inline int64_t rd_cost(const EncoderBlock& block, int64_t rate, int64_t distortion) {
  return rd_cost(block.rd_mult, block.rd_div, rate, distortion);
}

struct RdSearchState {
  int mode_thresh_mults[kModeCandidates];
  int sub8x8_thresh_mults[kSub8x8Candidates];

  // A candidate is not tried once the best cost is below its threshold.
  int block_thresholds[kMaxSegments][kBlockSizes][kModeCandidates];

  // Running averages of what each ReferenceMode would have gained.
  int64_t prediction_type_thresholds[kRdFrameClasses][kReferenceModes];

  int rd_multiplier;
  int rd_divisor_bits;
};

// The rates of the mode symbols under the frame's probabilities, by context and value.
struct SymbolRates {
  int partition_rates[kPartitionContexts][kPartitionTypes];
  int kf_luma_mode_rates[kIntraModes][kIntraModes][kIntraModes];  // Above, left, mode.
  int luma_mode_rates[kBlockSizeGroups][kIntraModes];
  int chroma_mode_rates[kIntraModes][kIntraModes];
  int interp_filter_rates[kSwitchableFilterContexts][kSwitchableFilters];
  int transform_size_rates[kTxSizeCategories][kTxSizeContexts][kSquareTxSizes];
  int intra_transform_type_rates[kExtTxSizes][kTxTypes][kTxTypes];
  int inter_transform_type_rates[kExtTxSizes][kTxTypes];
  int new_mv_flag_rates[kNewMvContexts][2];
  int zero_mv_flag_rates[kZeroMvContexts][2];
  int ref_mv_flag_rates[kRefMvContexts][2];
  int ref_mv_index_rates[kDrlContexts][2];
};

struct ModelRd {
  int rate;
  int64_t distortion;
};

void zq5_init_me_luts();

// Per frame.
void zq5_set_rd_speed_thresholds(EncoderInstance& cpi);
void zq5_set_rd_speed_thresholds_sub8x8(EncoderInstance& cpi);
void zq5_initialize_rd_consts(EncoderInstance& cpi);

void zq5_fill_token_costs(TokenCostTable (&costs)[kSquareTxSizes][kPlaneTypes][kCoefRefClasses],
                          const CoefModelProbs (&probs)[kSquareTxSizes]);

int zq5_compute_rd_mult(const EncoderInstance& cpi, int qindex);
void zq5_initialize_me_consts(EncoderBlock& block, int qindex);

// Selects the vector rates for the first (0) or second (1) reference of the current block.
void zq5_set_mvcost(EncoderBlock& block, int ref, int ref_mv_index);

// Lowers the winner's threshold factor and raises the others', for this and neighbouring sizes.
void zq5_update_rd_thresh_fact(int (&factors)[kBlockSizes][kModeCandidates], int level,
                               BlockSize bsize, int best_mode_index);

// Rate and distortion of a Laplacian source with `variance` summed over its samples.
ModelRd zq5_model_rd_from_var_lapndz(int64_t variance, unsigned log2_samples, unsigned qstep);

// Copies a plane's nonzero flags, merged into one at the start of each transform block.
void zq5_get_entropy_contexts(BlockSize bsize, TX_SIZE tx_size, const PlaneBlockContext& plane,
                              uint8_t above[16], uint8_t left[16]);

// Ranks the candidate vectors of `ref` by their SAD.
void zq5_mv_pred(const EncoderInstance& cpi, EncoderBlock& block, const uint8_t* reference,
                 int reference_stride, RefFrame ref, BlockSize bsize);

void zq5_setup_pred_block(const BlockContext& xd, PlaneView (&views)[kPlanes],
                          const Yv12Buffer& frame, int mi_row, int mi_col,
                          const RefScale* luma_scale, const RefScale* chroma_scale);

// The offset of 4x4 unit `raster_index` from the start of its block.
inline int zq5_raster_block_offset(BlockSize bsize, int raster_index, int stride) {
  const int width_log2 = b_width_log2_lookup[bsize];
  return 4 * (raster_index >> width_log2) * stride + 4 * (raster_index & ((1 << width_log2) - 1));
}

inline int16_t* zq5_raster_block_offset_int16(BlockSize bsize, int raster_index, int16_t* base) {
  return base + zq5_raster_block_offset(bsize, raster_index, block_size_wide[bsize]);
}

// The copy of a reference that was scaled to the frame's size; null when there is none.
const Yv12Buffer* zq5_get_scaled_ref_frame(const EncoderInstance& cpi, RefFrame ref);

int zq5_get_switchable_rate(const EncoderInstance& cpi, const BlockContext& xd);
int zq5_get_intra_cost_penalty(int qindex, int qdelta, int bit_depth);

}  // namespace vek
