// The shortcuts that search and coding may take, chosen per frame from the encoding mode, the
// speed setting, the content and the frame size.
#pragma once

#include <cstdint>

#include "common/enums.h"

namespace vek {

struct EncoderInstance;

enum MotionSearchMethod : uint8_t {
  MSM_DIAMOND,
  MSM_NSTEP,
  MSM_HEX,
  MSM_BIG_DIAMOND,
  MSM_SQUARE,
  MSM_FAST_HEX,
  MSM_FAST_DIAMOND,
};

enum SubpelSearchMethod : uint8_t {
  SPM_TREE,
  SPM_TREE_PRUNED,
  SPM_TREE_PRUNED_MORE,
  SPM_TREE_PRUNED_EVENMORE,
};

enum PartitionSearchType : uint8_t {
  PST_RD_SEARCH,
  PST_FIXED,
  PST_REFERENCE,  // The RD search, without refinement of given partitions.
  PST_VARIANCE_BASED,
};

enum RecodeLevel : uint8_t {
  kRecodeNever,
  kRecodeAtMaxFrameSize,
  kRecodeBoostedFrames,  // Key, golden and alt-ref frames.
  kRecodeAllFrames,
};

enum TxSizeSearch : uint8_t { kTxSearchFullRd, kTxSearchLargestOnly, kTxSearchUpTo8x8 };

enum NeighbourPartitionRange : uint8_t { kRangeOff, kRangeRelaxed, kRangeStrict };

enum FilterLevelPick : uint8_t { kPickFromFullImage, kPickFromSubImage, kPickFromQ, kPickMinimal };

enum CoefUpdateMethod : uint8_t { kCoefUpdateTwoLoops, kCoefUpdateOneLoop };

// Bits of SpeedFeatures::mode_skip_flags.
enum ModeSkipFlag : uint8_t {
  kSkipEarlyTermination = 0x01,
  kSkipCompoundWhenIntraBest = 0x02,
  kSkipObliqueIntraWhenInterBest = 0x08,
  kSkipIntraOffBestDirection = 0x10,
  kSkipIntraAtLowVariance = 0x20,
};

// One round of the mesh search, in full pels.
struct MeshStep {
  int range;
  int interval;
};

inline constexpr int kMeshSteps = 4;

struct SpeedFeatures {
  // Motion search.
  MotionSearchMethod motion_search_method;
  int reduce_first_step;  // First step of the temporal filter's and the macroblock graph's search.
  bool auto_first_step;   // Start from the largest vector of the last frame.
  bool reuse_pred_mv;     // Offer a block's vectors to the searches of its halves and quarters.
  int fullpel_step_param;
  SubpelSearchMethod subpel_method;
  int subpel_iterations_per_step;
  int subpel_stop_level;  // Finest step: 0 eighth, 1 quarter, 2 half pel.
  bool upsampled_reference_search;
  BlockSize joint_search_min_size;  // BSZ_INVALID: never.
  bool exhaustive_search_enabled;
  int exhaustive_search_threshold;
  int exhaustive_search_max_percent;
  MeshStep mesh_steps[kMeshSteps];

  // Frame level.
  bool per_frame_mode_update;
  RecodeLevel recode_level;
  int recode_tolerance_pct;
  bool static_segmentation;
  FilterLevelPick filter_level_pick;
  CoefUpdateMethod coef_update_method;
  int coef_prob_update_step;

  // Partitioning.
  PartitionSearchType partition_search;
  BlockSize fixed_partition_size;
  bool skip_rect_after_split;
  bool square_partitions_only;
  NeighbourPartitionRange neighbour_partition_range;
  BlockSize partition_range_min_limit;
  BlockSize default_min_partition_size;
  BlockSize default_max_partition_size;
  bool chessboard_partition_range;
  bool refine_given_partition;
  int partition_redo_frequency;
  int64_t breakout_dist_threshold;
  int breakout_rate_threshold;
  bool allow_partition_search_skip;

  // Mode decision.
  int rd_thresh_adapt_level;  // 0: thresholds do not adapt.
  int ref_narrowing_start;    // Past this candidate only the best reference is searched.
  int split_disable_mask;     // Bit i forbids sub-8x8 blocks for entry i of zq5_ref_order.
  int mode_skip_flags;        // ModeSkipFlag bits.
  bool sort_modes_by_threshold;
  bool adaptive_mode_pruning;
  bool altref_focused_search;
  bool rd_breakout;
  bool simple_rd_model;
  bool reuse_luma_prediction;
  BlockSize max_intra_block_size;
  int luma_intra_mode_mask[kSquareTxSizes];  // A bit per PredictionMode that may be tried.
  int chroma_intra_mode_mask[kSquareTxSizes];
  int inter_modes_allowed[kBlockSizes];

  // Interpolation filters.
  InterpFilterKind default_interp_filter;
  int predict_interp_filter;  // 0 off; 1 and 2 take a sub-8x8 block's filter from its parent.
  bool chessboard_filter_prediction;
  unsigned filter_search_var_thresh;
  bool adaptive_interp_filter_search;
  int interp_filter_search_mask;

  // Residual coding.
  bool optimize_coefficients;
  TxSizeSearch tx_size_search;
  bool size_search_breakout;
  int tx_type_pruning_mode;
  bool intra_default_type_first;
  bool inter_default_type_first;
  bool fast_coef_costing;
  bool transform_domain_distortion;
};

// Both rewrite their fields from scratch; the second runs after the first.
void zq5_set_speed_features_framesize_independent(EncoderInstance& cpi);
void zq5_set_speed_features_framesize_dependent(EncoderInstance& cpi);

}  // namespace vek
