/*
 * Finds the cheapest partitioning of a square by trying it whole, in quarters and in halves, with
 * quarters searched recursively. rd_pick_partition places the block and builds a SquareSearch,
 * choose_candidates decides what may be tried, and try_candidates tries it, each attempt having to
 * beat the best cost so far. Every attempt changes the coding contexts around the square, so each
 * ends by restoring the snapshot taken at the start. The vectors in block.pred_mv are shared by
 * all levels and are set again before each quarter or half is searched.
 */
#include "encoder/search/partition_search.h"

#include <algorithm>
#include <array>
#include <climits>

#include "common/neighbor_contexts.h"
#include "encoder/rate/adaptive_quant.h"
#include "encoder/search/active_area.h"
#include "encoder/search/active_map_edges.h"
#include "encoder/search/block_decision.h"
#include "encoder/search/block_setup.h"
#include "encoder/search/context_snapshot.h"
#include "encoder/search/partition_range.h"
#include "vek_dsp/prob_cost.h"

namespace vek {

namespace {

using PartitionRates = std::array<int, kPartitionTypes>;

// Where the frame's edge cuts off a half, one flag chooses between the other half and the quarters.
PartitionRates partition_rates_at(const EncoderInstance& cpi, const BlockContext& xd,
                                  Square square) {
  const int context = get_partition_context(xd, square.mi_row, square.mi_col, square.size);
  const bool has_bottom = square.has_bottom_half(cpi.cm);
  const bool has_right = square.has_right_half(cpi.cm);
  if (has_bottom && has_right) return std::to_array(cpi.rates.partition_rates[context]);

  // INT_MAX marks partitions that cannot occur here. choose_candidates and find_any_partition keep
  // them from being tried, which matters because keep_if_better would overflow when adding such a
  // rate. With both halves cut off, quartering is the only possibility and costs nothing.
  PartitionRates rates = {INT_MAX, INT_MAX, INT_MAX, 0};
  if (has_bottom || has_right) {
    // If only the bottom is cut off, the horizontal cut is the one whose first half lies inside
    // the frame.
    const PartitionType halves = has_right ? PART_HORZ : PART_VERT;
    const uint8_t prob = cpi.cm.fc->partition_probs[context][halves];
    rates[halves] = cost_zero(prob);
    rates[PART_SPLIT] = cost_one(prob);
  }
  return rates;
}

// The search of one square.
struct SquareSearch {
  TileCoder& coder;
  const SpeedFeatures& sf;
  EncoderBlock& block;
  const Square square;
  PartitionSearchNode& node;
  const bool has_bottom_half;
  const bool has_right_half;
  const PartitionRates rates;
  ContextSnapshot contexts;
  RdCost best;  // Until something is found, its cost is the budget.

  // The `allowed` flags are binding, whereas halves_wanted is a hint from earlier attempts that
  // try_candidates overrides along active edges.
  bool whole_allowed = false;
  bool horz_allowed = false;
  bool vert_allowed = false;
  bool split_wanted = false;
  bool halves_wanted = true;
};

// Every other 16x16 square, alternating from frame to frame, takes its range from its neighbours.
BlockSizeRange size_range(const SquareSearch& search) {
  const CommonState& cm = search.coder.cpi.cm;
  const EncoderBlock& block = search.block;
  const BlockSizeRange range = {block.partition_min_size, block.partition_max_size};
  if (search.square.size != BSZ_16X16 || !search.sf.chessboard_partition_range) return range;

  // Quarters 0 and 3 form one colour of the chessboard. With an even frame_counter they are
  // predicted, with an odd one quarters 1 and 2 are.
  const bool on_diagonal = search.node.index == 0 || search.node.index == 3;
  const bool predicted = (on_diagonal + cm.frame_counter) & 1;
  // Prediction is used only when the superblock's range leaves room on both sides of 16X16.
  if (!predicted || range.min >= BSZ_16X16 || range.max <= BSZ_16X16) return range;
  return macroblock_partition_range(cm, block.block_ctx, search.square.mi_row,
                                    search.square.mi_col);
}

void choose_candidates(SquareSearch& search) {
  const CommonState& cm = search.coder.cpi.cm;
  // A square that crosses the frame's edge cannot be coded as one block.
  search.whole_allowed = search.has_bottom_half && search.has_right_half;
  // The chroma of a half must itself be a block size.
  search.horz_allowed = search.has_right_half && cm.subsampling_y <= cm.subsampling_x;
  search.vert_allowed = search.has_bottom_half && cm.subsampling_x <= cm.subsampling_y;
  search.split_wanted = true;

  bool halves_optional = !search.sf.square_partitions_only;
  if (search.sf.neighbour_partition_range != kRangeOff) {
    const BlockSize size = search.square.size;
    const BlockSizeRange range = size_range(search);
    search.whole_allowed &= range.min <= size && size <= range.max;
    // The lower bound is strict, since halves are smaller than the square. With a range of 16X16
    // to 32X32, a 16X16 square is tried whole only, and a 64X64 square is only quartered unless
    // the frame's edge cuts it.
    halves_optional &= range.min < size && size <= range.max;
    search.split_wanted = size > range.min;
  }
  // At the frame's edge the matching half stays allowed whatever the range or the square-only
  // setting says, because the whole square is not available there.
  search.horz_allowed &= halves_optional || !search.has_bottom_half;
  search.vert_allowed &= halves_optional || !search.has_right_half;

  // No block may hold both active and inactive macroblocks, whatever the size range says.
  const EncoderInstance& cpi = search.coder.cpi;
  // This comes last so that it overrides the size range: the whole is ruled out and quartering is
  // switched back on.
  if (crosses_active_map_edge(cpi, search.square)) {
    search.whole_allowed = false;
    search.split_wanted = true;
    search.horz_allowed &= !halves_cross_active_map_edge(cpi, search.square, PART_HORZ);
    search.vert_allowed &= !halves_cross_active_map_edge(cpi, search.square, PART_VERT);
  }
}

// An unlimited budget stays so.
int64_t budget_after(const SquareSearch& search, const RdCost& spent) {
  // Subtracting from INT64_MAX would produce an ordinary number, and rd_pick_partition would no
  // longer see that it has to return a result.
  return search.best.cost == INT64_MAX ? INT64_MAX : search.best.cost - spent.cost;
}

// Adds the rate of the partition symbol, and reports whether the result is the new best.
bool keep_if_better(SquareSearch& search, PartitionType partition, RdCost candidate) {
  // The candidate must be a real result, since adding to a rate of INT_MAX would overflow. The
  // cost is computed afresh from the new rate. On a tie the earlier partition stays.
  candidate.rate += search.rates[partition];
  candidate.cost = rd_cost(search.block, candidate.rate, candidate.distortion);
  if (candidate.cost >= search.best.cost) return false;
  search.best = candidate;
  search.node.partitioning = partition;
  return true;
}

void offer_vectors_of(SquareSearch& search, const BlockChoiceContext& choice) {
  // Without this, a search would start from vectors that the previously tried candidate left in
  // the block.
  if (search.sf.reuse_pred_mv) std::copy_n(choice.pred_mv, kRefFrames, search.block.pred_mv);
}

// A block below 8x8 starts from the filter of the whole square, if that found a mode.
void offer_filter_to(const SquareSearch& search, BlockChoiceContext& choice) {
  // If the whole square was not allowed, node.none holds no result of this search to take a filter
  // from.
  if (search.square.size != BSZ_8X8 || !search.sf.predict_interp_filter || !search.whole_allowed) {
    return;
  }
  const BlockChoiceContext& whole = search.node.none;
  choice.pred_interp_filter =
      whole.rate == INT_MAX ? FILT_SWITCHABLE : whole.chosen_mode_info.filter_kind;
}

// Whether the whole square is so cheap and so well predicted that no cut is worth trying.
bool whole_is_good_enough(const SquareSearch& search) {
  const EncoderBlock& block = search.block;
  if (block.block_ctx.segment_lossless[mode_info_of(block).segment]) return false;

  // The distortion threshold is that of a superblock.
  const int pixels_log2 = num_pels_log2_lookup[search.square.size];
  // A square with a quarter of the superblock's side has 1/16 of its pixels, so the threshold is
  // shifted right by 4. The rate threshold instead grows with the log2 of the pixel count: a 16x16
  // square gets 8 times the base value.
  const int area_shift = num_pels_log2_lookup[kSuperblockSize] - pixels_log2;
  return search.node.none.skippable &&
         search.best.distortion < search.sf.breakout_dist_threshold >> area_shift &&
         search.best.rate < search.sf.breakout_rate_threshold * pixels_log2;
}

void try_whole(SquareSearch& search) {
  const auto [mi_row, mi_col, size] = search.square;
  const RdCost whole =
      rd_pick_sb_modes(search.coder, mi_row, mi_col, size, search.node.none, search.best.cost);
  // The order of the tests matters: whole_is_good_enough reads search.best, which describes the
  // whole square only once keep_if_better has accepted it.
  if (is_valid(whole) && keep_if_better(search, PART_NONE, whole) && whole_is_good_enough(search)) {
    search.split_wanted = false;
    search.halves_wanted = false;
  }
  search.contexts.restore();
}

RdCost search_quarters(SquareSearch& search) {
  const Square square = search.square;
  // The recursion ends here: the 4X4 blocks of an 8X8 square are chosen together in a single leaf.
  if (square.size == BSZ_8X8) {
    offer_filter_to(search, *search.node.leaf);
    return rd_pick_sb_modes(search.coder, square.mi_row, square.mi_col, BSZ_4X4, *search.node.leaf,
                            search.best.cost);
  }

  RdCost sum{};
  // Stops as soon as the quarters searched so far cost as much as the best partition, since the
  // rest could only add to that.
  for (int i = 0; i < 4 && sum.cost < search.best.cost; ++i) {
    const Square quarter = square.quarter(i);
    if (!quarter.in_frame(search.coder.cpi.cm)) continue;
    offer_vectors_of(search, search.node.none);
    PartitionSearchNode& child = *search.node.split[i];
    // The child uses its index to find its colour on the chessboard and to see whether it is the
    // last quarter.
    child.index = i;
    sum = joined(sum, rd_pick_partition(search.coder, quarter, budget_after(search, sum), child));
  }
  return sum;
}

void try_quarters(SquareSearch& search) {
  const RdCost sum = search_quarters(search);
  // The halves are dropped only if the quarters lose even before the rate of their symbol is
  // added. Quarters that lose just because of that rate leave halves_wanted alone.
  if (sum.cost < search.best.cost) {
    keep_if_better(search, PART_SPLIT, sum);
  } else if (search.sf.skip_rect_after_split && search.whole_allowed) {
    search.halves_wanted = false;
  }
  search.contexts.restore();
}

void try_halves(SquareSearch& search, PartitionType partition) {
  const auto [mi_row, mi_col, size] = search.square;
  const bool horizontal = partition == PART_HORZ;
  const BlockSize subsize = subsize_lookup[partition][size];
  BlockChoiceContext* const halves = horizontal ? search.node.horizontal : search.node.vertical;

  offer_vectors_of(search, search.node.none);
  offer_filter_to(search, halves[0]);
  RdCost sum = rd_pick_sb_modes(search.coder, mi_row, mi_col, subsize, halves[0], search.best.cost);

  // At 8X8 the choice made in halves[0] covers both halves, so there is no second search.
  const bool has_second =
      size > BSZ_8X8 && (horizontal ? search.has_bottom_half : search.has_right_half);
  if (has_second && sum.cost < search.best.cost) {
    // The first half is coded now so that the second is searched with it in place as a neighbour.
    // That work is skipped when the first half alone has used up the budget.
    encode_superblock(search.coder, mi_row, mi_col, subsize, halves[0]);
    // No search records vectors in a top half, so the bottom half is offered zero vectors.
    offer_vectors_of(search, horizontal ? halves[0] : search.node.none);
    const Square second = search.square.second_half(partition);
    sum = joined(sum, rd_pick_sb_modes(search.coder, second.mi_row, second.mi_col, second.size,
                                       halves[1], budget_after(search, sum)));
  }

  // The test also keeps a failed search, whose rate may be INT_MAX, away from the addition in
  // keep_if_better.
  if (sum.cost < search.best.cost) keep_if_better(search, partition, sum);
  search.contexts.restore();
}

// The whole square goes first because the other attempts build on it: they take its vectors and
// filter, and a good result can cancel them.
void try_candidates(SquareSearch& search) {
  const EncoderInstance& cpi = search.coder.cpi;
  const Square square = search.square;
  if (search.whole_allowed) try_whole(search);
  // Saves the vectors as they stand after the whole square's search, or those handed down by the
  // parent if it was not tried. The quarters and halves are then offered this copy.
  if (search.sf.reuse_pred_mv) {
    std::copy_n(search.block.pred_mv, kRefFrames, search.node.none.pred_mv);
  }
  if (search.split_wanted) try_quarters(search);
  if (search.horz_allowed &&
      (search.halves_wanted || zq5_active_h_edge(cpi, square.mi_row, square.half()))) {
    try_halves(search, PART_HORZ);
  }
  if (search.vert_allowed &&
      (search.halves_wanted || zq5_active_v_edge(cpi, square.mi_col, square.half()))) {
    try_halves(search, PART_VERT);
  }
}

// The size range and the mode masks have ruled out everything, yet the square has to be coded.
void find_any_partition(SquareSearch& search) {
  // Where the whole square is impossible, quartering is the way out. Nothing has been found yet,
  // so the budget is still unlimited and is passed on as such, which makes each quarter find a
  // partition in turn.
  if (!search.has_bottom_half || !search.has_right_half ||
      crosses_active_map_edge(search.coder.cpi, search.square)) {
    try_quarters(search);
    return;
  }
  const auto [mi_row, mi_col, size] = search.square;
  keep_if_better(search, PART_NONE,
                 pick_modes_without_fail(search.coder, mi_row, mi_col, size, search.node.none));
  search.contexts.restore();
}

}  // namespace

RdCost rd_pick_partition(TileCoder& coder, Square square, int64_t budget,
                         PartitionSearchNode& node) {
  const EncoderInstance& cpi = coder.cpi;
  EncoderBlock& block = coder.td.block;
  // Must precede the construction of SquareSearch, whose rates and context snapshot are read from
  // the block at its new position.
  set_offsets(cpi, coder.tile.geometry, block, square.mi_row, square.mi_col, square.size);
  // Computed once per 16x16 square; smaller squares inside it go on using the same value.
  if (square.size == BSZ_16X16 && cpi.vaq_refresh) {
    block.block_energy = zq5_block_energy(cpi, block, square.size);
  }

  // Until something is found, the rate of INT_MAX marks the result as invalid while the cost
  // already holds the budget, so a single comparison serves both for the budget and for the best
  // so far.
  SquareSearch search = {.coder = coder,
                         .sf = cpi.sf,
                         .block = block,
                         .square = square,
                         .node = node,
                         .has_bottom_half = square.has_bottom_half(cpi.cm),
                         .has_right_half = square.has_right_half(cpi.cm),
                         .rates = partition_rates_at(cpi, block.block_ctx, square),
                         .contexts = ContextSnapshot(block.block_ctx, square),
                         .best = {INT_MAX, INT64_MAX, budget}};
  choose_candidates(search);
  try_candidates(search);
  // With a limited budget, finding nothing is a proper answer: it tells the parent that this cut
  // is too expensive.
  if (!is_valid(search.best) && budget == INT64_MAX) find_any_partition(search);

  // Coding the winner leaves its contexts behind for the next quarter. No sibling follows quarter
  // 3, so that step can be spared. The index of a superblock's node must not be 3, or its output
  // would be skipped.
  if (is_valid(search.best) && node.index != 3) {
    encode_sb(coder, square, square.size == kSuperblockSize ? kOutputRun : kDryRun, node);
  }
  return search.best;
}

}  // namespace vek
