// Refinement of a full-pel motion vector to half, quarter and eighth pels.
#pragma once

#include "encoder/search/block_metrics.h"
#include "encoder/search/encoder_block.h"
#include "encoder/search/search_memo.h"

namespace vek {

struct SubpelSearchParams {
  MotionVector reference_mv{};  // What the result will be coded against.
  bool allow_high_precision = false;
  int error_per_bit = 0;
  const BlockMetricFns* metric = nullptr;
  int stop_level = 0;  // Finest step: 0 eighth, 1 quarter, 2 half pel.
  int iterations_per_step = 0;
  const int* cost_list = nullptr;  // Of the full-pel search; the pruned variants read it.
  const int* mv_joint_cost = nullptr;
  MvComponentCosts mv_comp_cost{};             // Without tables, vectors cost nothing.
  const uint8_t* second_prediction = nullptr;  // Packed; for one vector of a compound pair.
  int block_width = 0;                         // Needed with that, or with the last field.
  int block_height = 0;
  bool upsampled_reference = false;  // The reference view addresses an 8x upsampled copy.
  SearchMemo* memo = nullptr;
  Fingerprint second_identity{};  // For the memo: tells one second prediction from another.
};

struct SubpelSearchResult {
  int cost;  // Error plus rate; INT_MAX when the vector is too far from reference_mv.
  unsigned distortion;
  unsigned sse;
};

// The block's window in eighth pels, cut to the vectors that can be coded against `reference_mv`.
MvWindow subpel_window(const EncoderBlock& block, MotionVector reference_mv);

// block.best_mv is in full pels on entry and in eighth pels on return.
using SubpelSearchKernel = SubpelSearchResult(EncoderBlock& block,
                                              const SubpelSearchParams& params);
using SubpelSearchFn = SubpelSearchKernel*;

SubpelSearchKernel zq5_find_best_sub_pixel_tree, zq5_find_best_sub_pixel_tree_pruned,
    zq5_find_best_sub_pixel_tree_pruned_more, zq5_find_best_sub_pixel_tree_pruned_evenmore;

}  // namespace vek
