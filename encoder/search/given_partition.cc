/*
 * Costs a superblock along a partition laid down beforehand, recursing from a square into its
 * quarters, and records the chosen modes and partitions in a tree of nodes. rd_use_partition reads
 * the given partition from the mode-info grid, and choose_partition may weigh it against one block
 * for the whole square or four uncut quarters. Trials disturb the neighbour contexts, so
 * choose_partition restores them after each one. Blocks that later ones are measured against are
 * coded on trial first, and output waits until the superblock's tree is settled.
 */
#include "encoder/search/given_partition.h"

#include <algorithm>

#include "common/neighbor_contexts.h"
#include "encoder/rate/adaptive_quant.h"
#include "encoder/search/active_map_edges.h"
#include "encoder/search/block_decision.h"
#include "encoder/search/block_setup.h"
#include "encoder/search/context_snapshot.h"

namespace vek {

namespace {

const BlockModeInfo* given_block(const CommonState& cm, Square square) {
  return cm.mi_grid_visible[square.mi_row * cm.mi_stride + square.mi_col];
}

bool refines_given_partitions(const SpeedFeatures& sf) {
  return sf.partition_search == PST_RD_SEARCH && sf.refine_given_partition;
}

// The cost is worked out anew from the total rate and the distortion. A failed result stays
// failed, so no rate is ever added to it.
RdCost with_partition_rate(const EncoderBlock& block, RdCost result, int partition_rate) {
  if (!is_valid(result)) return kNoRdCost;
  result.rate += partition_rate;
  result.cost = rd_cost(block, result.rate, result.distortion);
  return result;
}

// ---- The partition as given ----

RdCost measure_halves(TileCoder& coder, Square square, PartitionType partition,
                      BlockChoiceContext (&halves)[2]) {
  const Square second = square.second_half(partition);
  const RdCost first =
      pick_modes_without_fail(coder, square.mi_row, square.mi_col, second.size, halves[0]);
  // An 8x8 square is done after one call, and so is a square whose second half begins outside the
  // frame.
  if (square.size == BSZ_8X8 || !second.in_frame(coder.cpi.cm)) return first;

  // The second half has the first as a neighbour, so the first must be coded before the second is
  // measured.
  encode_superblock(coder, square.mi_row, square.mi_col, second.size, halves[0]);
  return joined(
      first, pick_modes_without_fail(coder, second.mi_row, second.mi_col, second.size, halves[1]));
}

// Each quarter but the last is coded on trial for those after it; the last one if `code_last`.
RdCost measure_quarters(TileCoder& coder, Square square, bool code_last,
                        PartitionSearchNode& node) {
  RdCost sum{};
  for (int i = 0; i < 4; ++i) {
    const Square quarter = square.quarter(i);
    if (!quarter.in_frame(coder.cpi.cm)) continue;
    sum = joined(sum, rd_use_partition(coder, quarter, i < 3 || code_last, *node.split[i]));
  }
  return sum;
}

RdCost measure_given(TileCoder& coder, Square square, PartitionType partition,
                     PartitionSearchNode& node) {
  const auto [mi_row, mi_col, size] = square;
  switch (partition) {
    case PART_NONE:
      return pick_modes_without_fail(coder, mi_row, mi_col, size, node.none);
    case PART_HORZ:
      return measure_halves(coder, square, partition, node.horizontal);
    case PART_VERT:
      return measure_halves(coder, square, partition, node.vertical);
    default:
      return size == BSZ_8X8 ? pick_modes_without_fail(coder, mi_row, mi_col, BSZ_4X4, *node.leaf)
                             : measure_quarters(coder, square, false, node);
  }
}

// Whether coding all quarters once, as they are decided, leaves the square as coding it again
// would. Not so if the partition may yet change, or if each commit reconsiders the segment.
bool quarters_stay_as_coded(const EncoderInstance& cpi) {
  // Refinement may drop the given partition after its quarters were coded, so they could not stand
  // as the final trial.
  return !refines_given_partitions(cpi.sf) &&
         !(cpi.cm.seg.enabled && cpi.config.aq_mode == AQ_CYCLIC_REFRESH);
}

// ---- One level coarser and finer ----

bool whole_is_worth_trying(const EncoderInstance& cpi, Square square, PartitionType given) {
  const CommonState& cm = cpi.cm;
  if (given == PART_NONE || !square.has_bottom_half(cm) || !square.has_right_half(cm)) return false;
  if (crosses_active_map_edge(cpi, square)) return false;
  if (given != PART_SPLIT || square.size <= BSZ_16X16) return true;

  // Not if every quarter begins with a block that is finer than a quarter of it.
  const BlockSize sixteenth = square.quarter(0).quarter(0).size;
  // For a 64x64 square, `sixteenth` is 16x16. Four quarters that each begin with an 8x8 block rule
  // the trial out; a single one that begins with 16x16 or larger lets it go ahead.
  for (int i = 0; i < 4; ++i) {
    const BlockModeInfo* mi = given_block(cm, square.quarter(i));
    if (mi && mi->block_size >= sixteenth) return true;
  }
  return false;
}

RdCost measure_whole(TileCoder& coder, Square square, PartitionSearchNode& node) {
  const auto [mi_row, mi_col, size] = square;
  const BlockSize given_size = given_block(coder.cpi.cm, square)->block_size;
  const RdCost whole = rd_pick_sb_modes(coder, mi_row, mi_col, size, node.none, INT64_MAX);
  // The first quarter begins at the same unit as the square, and its own rd_use_partition call
  // reads its partition from this size. The given size therefore has to stand here again before
  // the given partition is measured.
  mode_info_of(coder.td.block).block_size = given_size;
  return whole;
}

// Each quarter has to lie wholly inside the frame or wholly outside it.
bool quarters_are_worth_trying(const CommonState& cm, Square square, PartitionType given) {
  const int half = square.half();
  // Take a square of 8 units at row 16, so `half` is 4. With 20 rows, 16 + 4 meets the edge and
  // the lower quarters lie outside; with 30 rows, 24 is short of the edge. With 18 rows both tests
  // fail, as the edge would cut the upper quarters.
  const auto fits = [half](int start, int end) {
    return start + 2 * half < end || start + half == end;
  };
  return given != PART_SPLIT && square.size > BSZ_8X8 && fits(square.mi_row, cm.mi_rows) &&
         fits(square.mi_col, cm.mi_cols);
}

// The square as four blocks, each of which pays `whole_rate` for not being cut.
RdCost measure_whole_quarters(TileCoder& coder, Square square, int whole_rate,
                              PartitionSearchNode& node) {
  RdCost sum{};
  for (int i = 0; i < 4; ++i) {
    const Square quarter = square.quarter(i);
    if (!quarter.in_frame(coder.cpi.cm)) continue;

    PartitionSearchNode& child = *node.split[i];
    child.partitioning = PART_NONE;
    ContextSnapshot contexts(coder.td.block.block_ctx, quarter);
    sum = joined(sum, rd_pick_sb_modes(coder, quarter.mi_row, quarter.mi_col, quarter.size,
                                       child.none, INT64_MAX));
    contexts.restore();
    // One failed quarter fails the whole alternative, so the others need not be searched.
    if (!is_valid(sum)) break;

    // Later quarters need this one's coded state around them. Nothing follows the last one, and
    // the caller restores the contexts anyway.
    if (i < 3) encode_sb(coder, quarter, kDryRun, child);
    // This is the PART_NONE rate from the context of the enclosing square, used for each quarter
    // inside the frame. The caller adds the one PART_SPLIT rate of the square itself.
    sum.rate += whole_rate;
  }
  return sum;
}

// Leaves the best of the given partition and its alternatives in `node`, and the contexts as found.
RdCost choose_partition(TileCoder& coder, Square square, PartitionType given, const int* rates,
                        PartitionSearchNode& node) {
  const CommonState& cm = coder.cpi.cm;
  EncoderBlock& block = coder.td.block;
  const bool refine = refines_given_partitions(coder.cpi.sf);
  ContextSnapshot contexts(block.block_ctx, square);

  RdCost whole = kNoRdCost;
  // The trials do not overwrite the given partition's choices in `node`. The whole square is kept
  // in `none` and is not tried if PART_NONE was given; the quarters are kept in `split` and are
  // not tried if PART_SPLIT was given.
  if (refine && whole_is_worth_trying(coder.cpi, square, given)) {
    whole = with_partition_rate(block, measure_whole(coder, square, node), rates[PART_NONE]);
    contexts.restore();
  }

  RdCost best = with_partition_rate(block, measure_given(coder, square, given, node), rates[given]);
  node.partitioning = given;
  contexts.restore();

  if (refine && quarters_are_worth_trying(cm, square, given)) {
    const RdCost quarters = with_partition_rate(
        block, measure_whole_quarters(coder, square, rates[PART_NONE], node), rates[PART_SPLIT]);
    contexts.restore();
    // The quarters win a tie, whereas the whole square has to be strictly cheaper than the best of
    // the rest.
    if (quarters.cost <= best.cost) {
      best = quarters;
      node.partitioning = PART_SPLIT;
    }
  }

  if (whole.cost < best.cost) {
    best = whole;
    node.partitioning = PART_NONE;
  }
  return best;
}

}  // namespace

void set_fixed_partitioning(const CommonState& cm, Square square, BlockSize bsize) {
  if (!square.in_frame(cm)) return;
  const int side = mi_size_wide[square.size];
  const bool fits = square.mi_row + side <= cm.mi_rows && square.mi_col + side <= cm.mi_cols;
  // Take `bsize` as 64x64 and a square of 8 units at row 16 of 22. It would end at 24, so it is
  // cut: its upper quarters end at 20 and are laid down as 32x32, and the lower ones are cut again
  // into 16x16 blocks that end at 22. An 8x8 square is never cut further, and takes `bsize` itself
  // if that is smaller.
  if (square.size == BSZ_8X8 || (fits && square.size <= bsize)) {
    attach_mode_info(cm, square.mi_row, square.mi_col).block_size = std::min(square.size, bsize);
    return;
  }
  for (int i = 0; i < 4; ++i) set_fixed_partitioning(cm, square.quarter(i), bsize);
}

RdCost rd_use_partition(TileCoder& coder, Square square, bool code, PartitionSearchNode& node) {
  const EncoderInstance& cpi = coder.cpi;
  EncoderBlock& block = coder.td.block;
  const auto [mi_row, mi_col, size] = square;
  // The block at the square's first unit decides: in a 64x64 square, a 16x16 block there means
  // PART_SPLIT.
  const PartitionType given =
      partition_lookup[b_width_log2_lookup[size]][given_block(cpi.cm, square)->block_size];
  const int* rates =
      cpi.rates.partition_rates[get_partition_context(block.block_ctx, mi_row, mi_col, size)];
  if (size == BSZ_16X16 && cpi.vaq_refresh) {
    // zq5_block_energy is given no position, so the block has to be placed on this square first.
    set_offsets(cpi, coder.tile.geometry, block, mi_row, mi_col, size);
    block.block_energy = zq5_block_energy(cpi, block, size);
  }

  const TokenRun run = size == kSuperblockSize ? kOutputRun : kDryRun;
  // A superblock is left out because its coding has to produce output, which must wait for all its
  // decisions.
  const bool trial_of_quarters = code && run == kDryRun && given == PART_SPLIT && size > BSZ_8X8;
  if (trial_of_quarters && quarters_stay_as_coded(cpi)) {
    // The quarters, the last included, are coded as they are decided, and their contexts are left
    // in place. Going on to encode_sb would code them a second time, and again at each enclosing
    // level that is split.
    node.partitioning = PART_SPLIT;
    return with_partition_rate(block, measure_quarters(coder, square, true, node), rates[given]);
  }

  const RdCost best = choose_partition(coder, square, given, rates, node);
  if (code) encode_sb(coder, square, run, node);
  return best;
}

}  // namespace vek
