/*
 * Picks the modes of an intra block by rate-distortion cost: luma first, then chroma, then the
 * skip flag's rate over both. Whole blocks are measured mode by mode, while blocks below 8x8 are
 * coded in place one sub-block at a time, because later sub-blocks build on the earlier ones'
 * pixels and nonzero flags. Candidates are tried by writing them into the block's mode info, so
 * after a search the winner has to be written back over the last candidate.
 */
#include "encoder/search/intra_search.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "encoder/encoder_instance.h"
#include "encoder/search/residual.h"
#include "encoder/search/transform_rd.h"

namespace vek {

namespace {

// Only the cost marks failure. The other fields are fillers, though PM_DC does serve as the best
// mode until a candidate wins.
constexpr IntraChoice kNoIntraChoice = {INT64_MAX, 0, 0, 0, false, PM_DC};

bool mask_allows(int mask, int mode) { return mask >> mode & 1; }

// The rates of a luma mode on intra frames, which depend on the modes above and to the left.
const int* neighbour_mode_rates(const EncoderInstance& cpi, const BlockContext& xd, int subblock) {
  const BlockModeInfo& mi = *xd.mode_info[0];
  const PredictionMode above = zq5_above_block_mode(mi, xd.above_mode_info, subblock);
  const PredictionMode left = zq5_left_block_mode(mi, xd.left_mode_info, subblock);
  return cpi.rates.kf_luma_mode_rates[above][left];
}

// ---- Blocks of 8x8 and larger ----

struct LumaSearch {
  const EncoderInstance& cpi;
  EncoderBlock& block;
  BlockSize bsize;
  const int* mode_rates;
  // Falls to the cost of each new winner, so later modes must beat that and not just the caller's
  // limit.
  int64_t budget;

  IntraChoice best = kNoIntraChoice;
  TX_SIZE best_size = TXS_4X4;
  TX_TYPE best_type = TXT_DCT_DCT;
};

void try_luma_mode(LumaSearch& search, PredictionMode mode) {
  EncoderBlock& block = search.block;
  BlockModeInfo& mi = mode_info_of(block);
  mi.luma_mode = mode;
  const ResidualRd rd = super_block_yrd(search.cpi, block, search.bsize, search.budget);
  // INT_MAX means no result within the budget, and adding the mode's rate to it would overflow.
  if (rd.rate == INT_MAX) return;
  const int rate = rd.rate + search.mode_rates[mode];
  const int64_t cost = rd_cost(block, rate, rd.distortion);
  if (cost >= search.budget) return;

  // An intra block codes its transform size even when it has no tokens.
  const int size_rate = block.block_ctx.segment_lossless[mi.segment]
                            ? 0
                            : transform_size_rate(search.cpi, block.block_ctx, mi.transform_size);
  // The token rate is what a skipped block saves, so the size rate is taken out of it. With 900
  // measured, 100 of it for the size, and a mode rate of 300, the rate is 1200 and the token rate
  // 800; skipping leaves 400 for mode and size.
  search.best = {cost, rate, rd.rate - size_rate, rd.distortion, rd.all_zero, mode};
  search.best_size = mi.transform_size;
  search.best_type = mi.transform_type;
  search.budget = cost;
}

IntraChoice pick_luma_mode(const EncoderInstance& cpi, EncoderBlock& block, BlockSize bsize,
                           int64_t budget) {
  LumaSearch search = {cpi, block, bsize, neighbour_mode_rates(cpi, block.block_ctx, 0), budget};
  block.default_intra_tx_type = cpi.sf.intra_default_type_first;
  for (int mode = 0; mode < kIntraModes; ++mode) try_luma_mode(search, PredictionMode(mode));

  // The winner gets the search over transform types that the candidates were spared.
  if (block.default_intra_tx_type) {
    block.default_intra_tx_type = false;
    // The budget is now the winner's own cost, so this pass replaces the stored size and type only
    // if it is strictly cheaper. If no mode has won, it tries PM_DC against the caller's budget.
    try_luma_mode(search, search.best.mode);
  }

  BlockModeInfo& mi = mode_info_of(block);
  mi.luma_mode = search.best.mode;
  mi.transform_size = search.best_size;
  mi.transform_type = search.best_type;
  return search.best;
}

// ---- Blocks below 8x8 ----

// The 4x4 units that share a mode.
struct SubBlock {
  // In 4x4 units within the 8x8 block: the right half of a 4x8 split is row 0, col 1, rows 2, cols
  // 1.
  int row;
  int col;
  int rows;
  int cols;
};

// What coding a sub-block changes for those that follow it.
struct AreaSnapshot {
  uint8_t pixels[kMiSize][kMiSize];
  WalkContexts contexts;
};

void save_area(const ResidualWalk& walk, AreaSnapshot& snapshot) {
  const PlaneView& recon = walk.block.block_ctx.planes[0].recon;
  for (int y = 0; y < kMiSize; ++y) {
    std::memcpy(snapshot.pixels[y], recon.buf + y * recon.stride, kMiSize);
  }
  snapshot.contexts = walk.contexts;
}

// The flags go back to two places: the walk, from which the next sub-block takes its starting
// contexts, and the plane's own arrays.
void restore_area(ResidualWalk& walk, const AreaSnapshot& snapshot) {
  const PlaneBlockContext& pd = walk.block.block_ctx.planes[0];
  for (int y = 0; y < kMiSize; ++y) {
    std::memcpy(pd.recon.buf + y * pd.recon.stride, snapshot.pixels[y], kMiSize);
  }
  walk.contexts = snapshot.contexts;
  std::copy_n(walk.contexts.above, kMiSize / 4, pd.above_nonzero);
  std::copy_n(walk.contexts.left, kMiSize / 4, pd.left_nonzero);
}

// Writing the first and last unit is enough, as a sub-block covers at most two. The lower half of
// an 8x4 split sets entries 2 and 3; a 4x4 sub-block sets one entry twice.
void set_subblock_mode(BlockModeInfo& mi, const SubBlock& sub, PredictionMode mode) {
  mi.subblocks[2 * sub.row + sub.col].mode = mode;
  mi.subblocks[2 * (sub.row + sub.rows - 1) + sub.col + sub.cols - 1].mode = mode;
}

// Codes the sub-block in place, unit by unit, and gives up once its cost reaches `budget`.
IntraChoice code_subblock(TransformMeter& meter, const SubBlock& sub, PredictionMode mode,
                          int mode_rate, int64_t budget) {
  EncoderBlock& block = meter.walk.block;
  // Starts at the cost of the mode's rate alone, so a mode that is too dear is dropped before any
  // unit is coded.
  IntraChoice choice = {rd_cost(block, mode_rate, 0), mode_rate, 0, 0, true, mode};
  set_subblock_mode(mode_info_of(block), sub, mode);
  for (int row = sub.row; row < sub.row + sub.rows; ++row) {
    for (int col = sub.col; col < sub.col + sub.cols; ++col) {
      // Tested before each unit, so the cost after the last one is left for the caller to check.
      if (choice.cost >= budget) return kNoIntraChoice;
      const TransformRd rd = measure_4x4_block(meter, row, col);
      choice.all_zero &= !rd.has_levels;
      choice.token_rate += rd.rate;
      // In lossless blocks the distortion stays 0 and the rate alone decides.
      if (!meter.walk.transform.lossless) choice.distortion += rd.distortion;
      choice.rate = mode_rate + choice.token_rate;
      choice.cost = rd_cost(block, choice.rate, choice.distortion);
    }
  }
  return choice;
}

// Leaves the best mode's reconstruction and nonzero flags in place.
IntraChoice pick_subblock_mode(TransformMeter& meter, const SubBlock& sub, int64_t budget) {
  const EncoderInstance& cpi = meter.cpi;
  ResidualWalk& walk = meter.walk;
  // On key frames the rates depend on the modes around this very sub-block, which can include one
  // chosen earlier in the same block.
  const int* const mode_rates =
      cpi.cm.frame_kind == FT_KEY
          ? neighbour_mode_rates(cpi, walk.block.block_ctx, 2 * sub.row + sub.col)
          : cpi.rates.luma_mode_rates[0];
  const bool follow_direction = cpi.sf.mode_skip_flags & kSkipIntraOffBestDirection;
  const WalkContexts initial_contexts = walk.contexts;

  IntraChoice best = kNoIntraChoice;
  AreaSnapshot best_area{};
  for (int i = 0; i < kIntraModes; ++i) {
    const PredictionMode mode = PredictionMode(i);
    if (!mask_allows(cpi.sf.luma_intra_mode_mask[TXS_4X4], mode)) continue;
    // Compares with the best mode so far, so the result depends on the order of the modes. While
    // PM_DC leads, all four modes that the test can reject are skipped.
    if (follow_direction && is_off_best_direction(mode, best.mode)) continue;
    // The previous candidate changed the contexts; without this reset its flags would distort the
    // token rates of the next.
    walk.contexts = initial_contexts;
    const IntraChoice choice = code_subblock(meter, sub, mode, mode_rates[mode], budget);
    if (choice.cost >= budget) continue;
    best = choice;
    budget = choice.cost;
    save_area(walk, best_area);
  }

  // The area holds the last candidate coded, which need not be the best, and the next sub-block
  // must build on the winner. If nothing won, the caller gives up the whole block, so nothing is
  // restored.
  if (best.cost != INT64_MAX) {
    restore_area(walk, best_area);
    set_subblock_mode(mode_info_of(walk.block), sub, best.mode);
  }
  return best;
}

}  // namespace

// PM_D45 and PM_D135 are never rejected, since they serve as neighbours for the other four. A best
// mode of PM_V keeps PM_D117 and PM_D63 but rejects PM_D207 and PM_D153.
bool is_off_best_direction(PredictionMode mode, PredictionMode best_mode) {
  switch (mode) {
    case PM_D117:
      return best_mode != PM_V && best_mode != PM_D135;
    case PM_D63:
      return best_mode != PM_V && best_mode != PM_D45;
    case PM_D207:
      return best_mode != PM_H && best_mode != PM_D45;
    case PM_D153:
      return best_mode != PM_H && best_mode != PM_D135;
    default:
      return false;
  }
}

IntraChoice rd_pick_intra_sub_8x8_y_mode(const EncoderInstance& cpi, EncoderBlock& block,
                                         int64_t budget) {
  BlockModeInfo& mi = mode_info_of(block);
  mi.transform_type = TXT_DCT_DCT;
  mi.transform_size = TXS_4X4;
  ResidualWalk walk = start_walk_in_context(block, BSZ_8X8, 0, TXS_4X4);
  walk.optimize = !walk.transform.lossless;
  TransformMeter meter(cpi, walk, /*in_transform_domain=*/false, cpi.sf.fast_coef_costing);

  const int rows = num_4x4_blocks_high_lookup[mi.block_size];
  const int cols = num_4x4_blocks_wide_lookup[mi.block_size];
  IntraChoice total = {0, 0, 0, 0, true, PM_DC};
  // The steps follow the sub-block's size: 4x8 gives one row of two, 8x4 two rows of one, and 4x4
  // four sub-blocks.
  for (int row = 0; row < 2; row += rows) {
    for (int col = 0; col < 2; col += cols) {
      const IntraChoice choice =
          pick_subblock_mode(meter, {row, col, rows, cols}, budget - total.cost);
      // One sub-block without a mode fails the whole block and leaves the mode info partly filled
      // in.
      if (choice.cost == INT64_MAX) return kNoIntraChoice;
      total.cost += choice.cost;
      total.rate += choice.rate;
      total.token_rate += choice.token_rate;
      total.distortion += choice.distortion;
      total.all_zero &= choice.all_zero;
    }
  }

  // The bottom-right mode stands for the whole block; the chroma search uses it to select its
  // rates.
  total.mode = mi.luma_mode = mi.subblocks[3].mode;
  if (!walk.transform.lossless) {
    // Also part of the token rate, so that it is taken off again if the block is skipped.
    const int type_rate = transform_type_rate(cpi, mi, TXS_4X4, TXT_DCT_DCT);
    total.rate += type_rate;
    total.token_rate += type_rate;
  }
  // The type's rate came after the last budget check, so this cost can reach the budget and the
  // caller has to compare again.
  total.cost = rd_cost(block, total.rate, total.distortion);
  return total;
}

IntraChoice rd_pick_intra_chroma_mode(const EncoderInstance& cpi, EncoderBlock& block,
                                      BlockSize bsize, TX_SIZE max_tx_size) {
  BlockModeInfo& mi = mode_info_of(block);
  const int* const mode_rates = cpi.rates.chroma_mode_rates[mi.luma_mode];
  IntraChoice best = kNoIntraChoice;
  for (int mode = 0; mode < kIntraModes; ++mode) {
    if (!mask_allows(cpi.sf.chroma_intra_mode_mask[max_tx_size], mode)) continue;
    mi.chroma_mode = PredictionMode(mode);
    // The limit is only the best chroma cost so far; the block's own budget plays no part here.
    const ResidualRd rd = super_block_uvrd(cpi, block, bsize, best.cost);
    if (rd.rate == INT_MAX) continue;
    const int rate = rd.rate + mode_rates[mode];
    const int64_t cost = rd_cost(block, rate, rd.distortion);
    if (cost < best.cost) best = {cost, rate, rd.rate, rd.distortion, rd.all_zero, mi.chroma_mode};
  }
  mi.chroma_mode = best.mode;
  return best;
}

RdCost zq5_rd_pick_intra_mode_sb(const EncoderInstance& cpi, EncoderBlock& block, BlockSize bsize,
                                 BlockChoiceContext& choice, int64_t budget) {
  BlockModeInfo& mi = mode_info_of(block);
  choice.skip = false;
  mi.ref_frames[0] = RF_INTRA;
  mi.ref_frames[1] = RF_NONE;
  mi.ref_mv_index = 0;  // An index left in the record would narrow the transform search.

  const IntraChoice luma = bsize < BSZ_8X8 ? rd_pick_intra_sub_8x8_y_mode(cpi, block, budget)
                                           : pick_luma_mode(cpi, block, bsize, budget);
  // Chroma can only add to the cost, so its search is spared once luma alone uses up the budget.
  if (luma.cost >= budget) return kNoRdCost;
  // Must follow the luma search, whose mode and transform size it depends on. Blocks below 8x8
  // have their chroma searched once, as 8x8.
  const IntraChoice chroma = rd_pick_intra_chroma_mode(cpi, block, std::max(bsize, BSZ_8X8),
                                                       get_plane_tx_size(block.block_ctx, 1));

  const SkipFlagRates skip_rates = skip_flag_rates(cpi, block.block_ctx);
  // One flag covers all planes, so both must be zero to drop the tokens. With rates 1200 and 500,
  // token rates 800 and 300 and a skip rate of 50, the total is 1700 + 50 - 1100 = 650.
  const int rate =
      luma.rate + chroma.rate +
      (luma.all_zero && chroma.all_zero ? skip_rates.skipped - luma.token_rate - chroma.token_rate
                                        : skip_rates.coded);
  const int64_t distortion = luma.distortion + chroma.distortion;

  // Copied last, when the mode info holds both winners.
  choice.chosen_mode_info = mi;
  choice.chosen_mode_info_ext = *block.mode_info_ext;
  return {rate, distortion, rd_cost(block, rate, distortion)};
}

}  // namespace vek
