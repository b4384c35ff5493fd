// Motion search in whole pels. A `centre` is the eighth-pel vector that rates are measured against;
// every other vector is in full pels. A `first_step` of 0 to 10 halves the search radius that many
// times. Searches return their cost, INT_MAX when nothing usable was found.
#pragma once

#include "encoder/search/block_metrics.h"
#include "encoder/search/encoder_block.h"

namespace vek {

struct EncoderInstance;

struct SearchSite {
  MotionVector mv;
  int offset;  // Of `mv`, for the stride given when the table was filled.
};

// Diamond searches step from a radius of 1 << (kDiamondSteps - 1) pels down to one pel.
inline constexpr int kDiamondSteps = 11;

// The zero offset, then the sites of each step, of halving radius: 4 or 8 to a step.
struct SearchSiteTable {
  SearchSite sites[1 + kDiamondSteps * 8];
  int site_count;
  int sites_per_step;
};

// Entries of a cost list: at the best position, then left of, below, right of and above it.
inline constexpr int kCostListSize = 5;

// The weight, in 1/128, that mode decisions give to a vector's rate.
inline constexpr int kMvCostWeight = 108;

void zq5_init_dsmotion_compensation(SearchSiteTable& table, int stride);
void zq5_init3smotion_compensation(SearchSiteTable& table, int stride);

// The first step that suits a frame dimension of `size` pixels.
int zq5_init_search_range(int size);

// Narrows the block's window to the vectors that can be coded against `centre`.
void zq5_set_mv_search_range(EncoderBlock& block, MotionVector centre);

// The weighted rate of an eighth-pel vector.
int zq5_mv_bit_cost(MotionVector mv, MotionVector centre, const int* joint_cost,
                    MvComponentCosts comp_cost, int weight);

// The steps that diamond searches of one block have taken, all against one centre and window. Their
// paths soon meet, and from there on a search only has to follow the one before.
struct DiamondTrail {
  static constexpr int kSteps = kDiamondSteps;

  struct Step {
    bool taken;
    MotionVector origin;
    const SearchSite* winner;  // Null if the search stayed on the origin.
    unsigned cost;
  };

  Step steps[kSteps] = {};  // The latest of each radius.
};

// `start` is clamped into the window; `unmoved_steps` counts the steps that stayed on it. The table
// must have been filled for the reference's stride. Each move updates block.second_best_mv.
using DiamondSearchKernel = int(EncoderBlock& block, const SearchSiteTable& table,
                                MotionVector& start, MotionVector& result, int first_step,
                                int sad_per_bit, int& unmoved_steps, const BlockMetricFns& metric,
                                MotionVector centre, DiamondTrail& trail);
using DiamondSearchFn = DiamondSearchKernel*;
DiamondSearchKernel zq5_diamond_search_sad_c;

// Walks a pattern downhill at ever smaller scales and leaves the result in block.best_mv. With
// `scan_scales`, the walk begins at the scale that fares best around `start`. `fullpel_cost_list`
// may be null.
using PatternSearchKernel = int(EncoderBlock& block, MotionVector& start, int first_step,
                                int sad_per_bit, bool scan_scales, int* fullpel_cost_list,
                                const BlockMetricFns& metric, bool add_rate, MotionVector centre);
PatternSearchKernel zq5_hex_search, big_diamond_search, square_search;

// Moves `mv` to the best of its four neighbours, at most `max_moves` times.
int zq5_refining_search_sad(EncoderBlock& block, MotionVector& mv, int sad_per_bit, int max_moves,
                            const BlockMetricFns& metric, MotionVector centre);

// The same for block.best_mv and eight neighbours, averaged with the packed `second_prediction`.
int zq5_refining_search_8p_c(EncoderBlock& block, int sad_per_bit, int max_moves,
                             const BlockMetricFns& metric, MotionVector centre,
                             const uint8_t* second_prediction);

// Runs the method that the speed features name, leaves the result in block.best_mv and fills
// `fullpel_cost_list` unless it is null. The cost is a variance plus rate, except that a pattern
// search keeps its SAD cost without `rd_measure` or from `variance_limit` upwards.
int zq5_full_pixel_search(const EncoderInstance& cpi, EncoderBlock& block, BlockSize bsize,
                          MotionVector& start, int first_step, int sad_per_bit,
                          int* fullpel_cost_list, MotionVector centre, int variance_limit,
                          bool rd_measure);

// The variance of the block against the reference at `mv`.
int zq5_get_mvpred_var(const EncoderBlock& block, MotionVector mv, MotionVector centre,
                       const BlockMetricFns& metric, bool add_rate);

// The same for the average of that reference block and the packed `second_prediction`.
int zq5_get_mvpred_av_var(const EncoderBlock& block, MotionVector mv, MotionVector centre,
                          const uint8_t* second_prediction, const BlockMetricFns& metric,
                          bool add_rate);

}  // namespace vek
