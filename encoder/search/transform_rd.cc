/*
 * Measures what it costs to code the residual of a block, and chooses the luma transform size and
 * type that cost least. A search sets the type in the mode info and has one plane measured at one
 * size; the plane is walked in raster order, one transform block at a time, and given up once it
 * can no longer fit the budget or beat the best cost so far. The walk's nonzero flags pass from
 * each transform block to the next, and intra blocks also leave their reconstruction in the plane.
 * Results are looked up in the block's memo where it has one. Luma must be settled before chroma,
 * whose transform size derives from it.
 */
#include "encoder/search/transform_rd.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <optional>

#include "common/inverse_transform.h"
#include "common/neighbor_contexts.h"
#include "encoder/bitstream/token_costs.h"
#include "encoder/encoder_instance.h"
#include "vek_dsp/block_stats.h"
#include "vek_dsp/convolve.h"
#include "vek_dsp/quantize.h"

namespace vek {

namespace {

// ---- Distortion ----

struct BlockDistortion {
  int64_t distortion;
  // The distortion that is left if the coefficients are dropped and the prediction stands alone.
  int64_t residual_energy;
};

int64_t pixel_distortion(const EncoderInstance& cpi, TX_SIZE tx_size, const uint8_t* source,
                         int source_stride, const uint8_t* pixels, int stride) {
  // The variance function is called for the squared error that it stores on the side; the variance
  // it returns is not used.
  unsigned sse;
  cpi.metric_fns[txsize_to_bsize[tx_size]].variance(source, source_stride, pixels, stride, &sse);
  return kDistortionScale * sse;
}

// A rectangle is summed as its two square halves.
int64_t residual_energy(const int16_t* residual, int stride, TX_SIZE tx_size) {
  const int width = tx_size_wide[tx_size];
  const int height = tx_size_high[tx_size];
  const int side = std::min(width, height);
  uint64_t sum = vek_sum_squares_2d_i16_sse2(residual, stride, side);
  if (width != height) {
    // The second square lies beside the first in a wide block and below it in a tall one. A 32x16
    // block steps 16 samples to the right, a 16x32 block with a stride of 64 steps 16 * 64 = 1024
    // samples ahead.
    const int second_half = width > height ? side : side * stride;
    sum += vek_sum_squares_2d_i16_sse2(residual + second_half, stride, side);
  }
  return kDistortionScale * static_cast<int64_t>(sum);
}

BlockDistortion coefficient_distortion(const EncoderBlock& block, int plane, int block_index,
                                       TX_SIZE tx_size) {
  // Coefficients are 8 times the pixels' scale, or 4 times at half scale.
  const int shift = get_tx_scale(tx_size) ? 0 : 2;
  // Errors are squared, so 8 times the scale makes them 64 times as large, and the shift by 2
  // brings that to 16. At 4 times the scale they are 16 times as large already.
  int64_t energy;
  // Block indices count 4x4 units of 16 coefficients each, whatever the transform size. The second
  // 8x8 transform block has index 4 and starts at coefficient 64.
  const int64_t error = zq5_block_error(block.planes[plane].coeff + 16 * block_index,
                                        block.block_ctx.planes[plane].dqcoeff + 16 * block_index,
                                        tx_size_2d[tx_size], &energy);
  return {error >> shift, energy >> shift};
}

// Reconstructs in scratch space, so that the prediction can be measured again.
int64_t trial_distortion(const EncoderInstance& cpi, const EncoderBlock& block, int plane,
                         int block_index, int row, int col, TX_SIZE tx_size) {
  constexpr int kStride = tx_size_wide[TXS_32X32];
  const BlockContext& xd = block.block_ctx;
  const EncoderBlockPlane& p = block.planes[plane];
  const PlaneBlockContext& pd = xd.planes[plane];

  alignas(32) uint8_t scratch[kMaxTxCoefficients];
  // The inverse transform adds to what its target holds, so the prediction has to be copied there
  // first.
  vek_convolve_copy_sse2(pixels_at(pd.recon, row, col), pd.recon.stride, scratch, kStride, nullptr,
                         0, nullptr, 0, tx_size_wide[tx_size], tx_size_high[tx_size]);
  inv_txfm_add(pd.dqcoeff + 16 * block_index, scratch, kStride,
               {get_tx_type(xd, plane, tx_size), tx_size, p.eobs[block_index],
                xd.segment_lossless[mode_info_of(block).segment]});
  return pixel_distortion(cpi, tx_size, pixels_at(p.source, row, col), p.source.stride, scratch,
                          kStride);
}

int64_t reconstruction_distortion(const EncoderInstance& cpi, const EncoderBlock& block, int plane,
                                  int row, int col, TX_SIZE tx_size) {
  const PlaneView& source = block.planes[plane].source;
  const PlaneView& recon = block.block_ctx.planes[plane].recon;
  return pixel_distortion(cpi, tx_size, pixels_at(source, row, col), source.stride,
                          pixels_at(recon, row, col), recon.stride);
}

// Of an inter transform block that has been quantized.
BlockDistortion dist_block(const TransformMeter& meter, int block_index, int row, int col) {
  const EncoderBlock& block = meter.walk.block;
  const int plane = meter.walk.plane;
  const TX_SIZE tx_size = meter.walk.transform.transform_size;
  if (meter.transform_domain) return coefficient_distortion(block, plane, block_index, tx_size);

  // The reconstruction plane still holds the prediction.
  const int64_t energy = reconstruction_distortion(meter.cpi, block, plane, row, col, tx_size);
  // Without levels the reconstruction equals the prediction, so one measurement serves for both
  // figures and the inverse transform is saved.
  if (block.planes[plane].eobs[block_index] == 0) return {energy, energy};
  return {trial_distortion(meter.cpi, block, plane, block_index, row, col, tx_size), energy};
}

// ---- One transform block ----

// Later transform blocks are predicted from this one, so it is reconstructed in place.
BlockDistortion code_intra_block(TransformMeter& meter, int block_index, int row, int col) {
  ResidualWalk& walk = meter.walk;
  const TX_SIZE tx_size = walk.transform.transform_size;
  const int eob = encode_predicted_intra_block(walk, block_index, row, col);
  if (meter.transform_domain) {
    return coefficient_distortion(walk.block, walk.plane, block_index, tx_size);
  }
  // The plane now holds the reconstruction in place of the prediction, so the energy has to come
  // from the residual and not from a comparison with the source.
  const int64_t energy = residual_energy(walk.residual_at(row, col), walk.residual_stride, tx_size);
  if (eob == 0) return {energy, energy};
  return {reconstruction_distortion(meter.cpi, walk.block, walk.plane, row, col, tx_size), energy};
}

BlockDistortion code_inter_block(TransformMeter& meter, int block_index, int row, int col) {
  ResidualWalk& walk = meter.walk;
  // The levels come first, because dist_block() reads the coefficients and the end-of-block
  // position. The reconstruction plane is left alone, so other sizes and types can start from the
  // same prediction.
  choose_levels(walk, block_index, row, col);
  return dist_block(meter, block_index, row, col);
}

// An intra block must have been predicted.
TransformRd measure_afresh(TransformMeter& meter, int block_index, int row, int col, int context) {
  // The caller reads `context` before this call, since coding the block changes the nonzero flags
  // that it derives from. The levels must exist before they can be priced, hence distortion before
  // rate.
  const ResidualWalk& walk = meter.walk;
  const auto [distortion, energy] = meter.inter ? code_inter_block(meter, block_index, row, col)
                                                : code_intra_block(meter, block_index, row, col);
  const int rate =
      zq5_cost_coeffs(walk.block, walk.plane, block_index, context, walk.transform.transform_size,
                      walk.scan_order, meter.fast_coef_costing);
  // The last field is a place for the reconstruction, which recall_or_measure() fills in when
  // there is one to keep.
  return {distortion, energy, rate, walk.block.planes[walk.plane].eobs[block_index] > 0, 0};
}

// An N x N transform block is known by its place, the pixels of its prediction and its context;
// this is all but the context.
template <int N>
Fingerprint block_key(const TransformMeter& meter, int row, int col) {
  const ResidualWalk& walk = meter.walk;
  const PlaneView& recon = walk.block.block_ctx.planes[walk.plane].recon;
  // The residual needs no part in the key, as it follows from the source and the prediction. The
  // source address also tells the planes apart.
  Fingerprint key = meter.settings;
  key.add(address_bits(pixels_at(walk.block.planes[walk.plane].source, row, col)), N);
  key.add_pixels<N>(pixels_at(recon, row, col), recon.stride);
  return key;
}

// Of a transform block whose prediction is in place and whose block_key() is `key`.
template <int N>
TransformRd recall_or_measure(TransformMeter& meter, int block_index, int row, int col,
                              Fingerprint key) {
  ResidualWalk& walk = meter.walk;
  const int context = walk.contexts.first_token_context(row, col);
  const PlaneView& recon = walk.block.block_ctx.planes[walk.plane].recon;
  uint8_t* const pixels = pixels_at(recon, row, col);

  SearchMemo& memo = *walk.block.memo;
  // An intra block with levels alters the plane that later blocks are predicted from. Its figures
  // alone are not enough, so a recalled result counts just when the reconstruction can be put back
  // too; otherwise the block is measured afresh.
  const auto changes_pixels = [&](const TransformRd& rd) { return !meter.inter && rd.has_levels; };
  const TransformRd* const known = memo.transform_blocks.find(key, context);
  if (known && (!changes_pixels(*known) ||
                memo.reconstructions.recall<N>(known->reconstruction, pixels, recon.stride))) {
    // A recalled block must leave the flags that coding it would have left, or the contexts of the
    // blocks to the right and below would be wrong. Its coefficients and end-of-block position are
    // not restored.
    walk.contexts.above[col] = walk.contexts.left[row] = known->has_levels;
    return *known;
  }

  TransformRd rd = measure_afresh(meter, block_index, row, col, context);
  if (changes_pixels(rd)) rd.reconstruction = memo.reconstructions.keep<N>(pixels, recon.stride);
  memo.transform_blocks.claim(key, context) = rd;
  return rd;
}

// Of an N x N transform block.
template <int N>
TransformRd measure_block(TransformMeter& meter, int block_index, int row, int col) {
  ResidualWalk& walk = meter.walk;
  // The prediction has to be in place before the key is made, because the key takes in its pixels.
  if (!meter.inter) predict_intra_block(walk, block_index, row, col);
  if (!meter.remembers_blocks) {
    return measure_afresh(meter, block_index, row, col,
                          walk.contexts.first_token_context(row, col));
  }
  return recall_or_measure<N>(meter, block_index, row, col, block_key<N>(meter, row, col));
}

// The memo places of the coming inter transform blocks, asked for a few blocks ahead: most of them
// are not in the cache.
template <int N>
class KeysAhead {
 public:
  static constexpr int kSide = N / 4;  // In 4x4 units.

  // The counts round up, as the loops of measure_blocks() do at a frame edge: 5 visible columns of
  // units give (5 + 2 - 1) / 2 = 3 blocks of 8x8 to a row. Both must number the blocks alike, or a
  // block would get another's key.
  KeysAhead(const TransformMeter& meter, int rows, int cols)
      : meter_(meter),
        per_row_((cols + kSide - 1) / kSide),
        count_(per_row_ * ((rows + kSide - 1) / kSide)) {
    for (int i = 0; i < std::min(kDistance, count_); ++i) look_up(i);
  }

  // Of the transform block `i` in raster order.
  Fingerprint key(int i) {
    // Must be called once for each block, in order. The slots form a ring of four, so key(1)
    // copies slot 1 out before look_up(5) writes over it.
    const Fingerprint key = keys_[i % kDistance];
    if (i + kDistance < count_) look_up(i + kDistance);
    return key;
  }

 private:
  static constexpr int kDistance = 4;

  void look_up(int i) {
    // With 8x8 blocks, three to a row, block 7 lies at row 7 / 3 * 2 = 4 and column 7 % 3 * 2 = 2,
    // in 4x4 units.
    const Fingerprint key = block_key<N>(meter_, i / per_row_ * kSide, i % per_row_ * kSide);
    meter_.walk.block.memo->transform_blocks.prefetch(key);
    keys_[i % kDistance] = key;
  }

  const TransformMeter& meter_;
  const int per_row_;
  const int count_;
  Fingerprint keys_[kDistance];
};

// ---- One plane at one size and type ----

// What makes a measurement give up.
struct Limits {
  // Held against PlaneRd::budget_needed, which does not contain the side rates.
  int64_t budget;

  // Another size or type has cost this much, and this one has these rates to add to its own.
  int64_t cost_to_beat = INT64_MAX;
  SkipFlagRates side_rates{};
};

// Also asked of a plane that is measured in part. Rates and distortions just add up, so once a
// partial sum reaches a limit the full one will too.
bool is_ruled_out(const TransformMeter& meter, const PlaneRd& plane, const Limits& limits) {
  const EncoderBlock& block = meter.walk.block;
  const ResidualRd& sums = plane.sums;
  if (plane.budget_needed > limits.budget) return true;
  if (rd_cost(block, limits.side_rates.coded + sums.rate, sums.distortion) < limits.cost_to_beat) {
    return false;
  }
  // A plane is dropped when neither way of coding it can win. With 900 to beat, 950 coded and 700
  // skipped, an inter block goes on; an intra block that has levels cannot be skipped and stops.
  // Reaching the cost to beat is enough, since a winner has to be strictly lower.
  const bool may_be_skipped = meter.inter || sums.all_zero;
  return !may_be_skipped ||
         rd_cost(block, limits.side_rates.skipped, sums.residual_energy) >= limits.cost_to_beat;
}

// Adds up the visible transform blocks of a plane. One that gives up returns its partial sums with
// `complete` false, which is still enough for a later search with limits as tight.
template <int N>
[[gnu::flatten]] PlaneRd measure_blocks(TransformMeter& meter, BlockSize bsize,
                                        const Limits& limits) {
  constexpr int kSide = N / 4;  // In 4x4 units.
  const EncoderBlock& block = meter.walk.block;
  const BlockContext& xd = block.block_ctx;
  const BlockSize plane_size = get_plane_block_size(bsize, xd.planes[meter.walk.plane]);
  const int rows = visible_4x4_rows(xd, plane_size, meter.walk.plane);
  const int cols = visible_4x4_cols(xd, plane_size, meter.walk.plane);

  PlaneRd plane = {kClearedResidualRd, 0, false};
  int64_t spent = 0;
  int block_index = 0;
  // The prediction of an inter block is in place for the whole plane, so keys can be made before
  // their turn. An intra block's prediction waits for the reconstruction of the blocks before it.
  const bool looks_ahead = meter.inter && meter.remembers_blocks;
  std::optional<KeysAhead<N>> ahead;
  if (looks_ahead) ahead.emplace(meter, rows, cols);
  for (int row = 0, i = 0; row < rows; row += kSide) {
    for (int col = 0; col < cols; col += kSide, block_index += kSide * kSide, ++i) {
      // The check comes before each block and not after the last, so a complete plane can still be
      // over the limits; measure_plane() checks once more.
      if (is_ruled_out(meter, plane, limits)) return plane;
      const TransformRd rd = looks_ahead
                                 ? recall_or_measure<N>(meter, block_index, row, col, ahead->key(i))
                                 : measure_block<N>(meter, block_index, row, col);
      accumulate(plane.sums, {rd.rate, rd.distortion, rd.residual_energy, !rd.has_levels});

      // The block may yet be skipped, so it is charged no more than dropping its coefficients.
      const int64_t with_distortion = spent + rd_cost(block, 0, rd.distortion);
      // If coding a block costs 120 and dropping its coefficients costs 90, `spent` grows by 90.
      spent +=
          std::min(rd_cost(block, rd.rate, rd.distortion), rd_cost(block, 0, rd.residual_energy));
      // This keeps the highest demand so far instead of a verdict, so that a remembered plane can
      // be judged by another budget: a demand of 500 fails a budget of 499 and passes one of 500.
      plane.budget_needed = std::max({plane.budget_needed, with_distortion, spent});
    }
  }
  plane.complete = true;
  return plane;
}

// An inter block of 8x8 or more is known by its place and its motion.
Fingerprint inter_plane_key(const TransformMeter& meter) {
  // The key must be made before the walk starts, while the contexts are still those at the block's
  // edges.
  const ResidualWalk& walk = meter.walk;
  const BlockModeInfo& mi = mode_info_of(walk.block);
  Fingerprint key = meter.settings;
  key.add(address_bits(walk.block.planes[walk.plane].source.buf),
          mi.block_size << 8 | mi.filter_kind);
  key.add(std::bit_cast<uint16_t>(mi.ref_frames), std::bit_cast<uint64_t>(mi.motion_vectors));
  const auto flags = std::bit_cast<std::array<uint64_t, 4>>(walk.contexts);
  // Each flag fills a byte with 0 or 1, so two groups of eight fit into one word without loss: the
  // shift moves the first group to bit 1 of each byte and leaves bit 0 to the second. A flag with
  // any other value would break this.
  key.add(flags[0] << 1 | flags[1], flags[2] << 1 | flags[3]);
  return key;
}

// The plane's nonzero flags as a walk at `tx_size` starts from them.
WalkContexts entry_contexts(const EncoderBlock& block, int plane, BlockSize bsize,
                            TX_SIZE tx_size) {
  // Cleared first because inter_plane_key() takes in the whole arrays, including entries beyond
  // the block's size.
  WalkContexts contexts{};
  zq5_get_entropy_contexts(bsize, tx_size, block.block_ctx.planes[plane], contexts.above,
                           contexts.left);
  return contexts;
}

// `contexts` are those of entry_contexts().
ResidualRd measure_plane(const EncoderInstance& cpi, EncoderBlock& block, int plane,
                         BlockSize bsize, TX_SIZE tx_size, bool fast_coef_costing,
                         const Limits& limits, const WalkContexts& contexts) {
  // Indexed by TX_SIZE, so `tx_size` has to be one of the four square sizes.
  static constexpr std::array by_size = {measure_blocks<4>, measure_blocks<8>, measure_blocks<16>,
                                         measure_blocks<32>};
  BlockModeInfo& mi = mode_info_of(block);
  // Chroma leaves this field alone, as its own size is derived from the luma size held there.
  if (plane == 0) mi.transform_size = tx_size;
  ResidualWalk walk = start_residual_walk(block, bsize, plane, tx_size, /*optimize=*/true);
  // The walk changes its own copy, so the caller can start other types from the same contexts.
  walk.contexts = contexts;
  TransformMeter meter(cpi, walk, cpi.sf.transform_domain_distortion, fast_coef_costing);
  const auto outcome = [&](const PlaneRd& rd) {
    return is_ruled_out(meter, rd, limits) ? kInvalidResidualRd : rd.sums;
  };
  // The key covers neither the neighbouring pixels that an intra block is predicted from nor the
  // separate vectors of sub-blocks below 8x8, so those are measured each time.
  if (!meter.inter || mi.block_size < BSZ_8X8 || !block.memo ||
      (block.memo->bypassed & kInterPlanesMemo)) {
    return outcome(by_size[tx_size](meter, bsize, limits));
  }

  const Fingerprint key = inter_plane_key(meter);
  const PlaneRd* const known = block.memo->inter_planes.find(key);
  // Partial sums serve only if the present limits rule them out as well; otherwise the plane is
  // measured from its start. A recalled plane gives its figures alone and leaves the coefficients
  // of whatever was measured last.
  if (known && (known->complete || is_ruled_out(meter, *known, limits))) return outcome(*known);
  // The right side of the assignment is evaluated first, so the entry is claimed after the walk
  // has finished its own work with the memo.
  return outcome(block.memo->inter_planes.claim(key) = by_size[tx_size](meter, bsize, limits));
}

// ---- The luma size and type ----

constexpr TX_TYPE kTxTypeOrder[] = {TXT_DCT_DCT, TXT_ADST_DCT, TXT_DCT_ADST, TXT_ADST_ADST};

struct TransformChoice {
  ResidualRd rd;
  // INT64_MAX where nothing was found within the limits.
  int64_t cost;
  TX_SIZE size;
  TX_TYPE type;
};

// What every type measured at a size starts from, taken when a size is first needed.
class ContextsBySize {
 public:
  // Because this constructor is written out, the empty braces in super_block_yrd() do not clear
  // the arrays either.
  ContextsBySize() {}  // Leaves the contexts unwritten.

  const WalkContexts& at(const EncoderBlock& block, BlockSize bsize, TX_SIZE size) {
    if (!(known_ >> size & 1)) {
      contexts_[size] = entry_contexts(block, 0, bsize, size);
      known_ |= 1u << size;
    }
    return contexts_[size];
  }

 private:
  WalkContexts contexts_[kSquareTxSizes];
  unsigned known_ = 0;  // A bit per TX_SIZE.
};

struct TransformSearch {
  const EncoderInstance& cpi;
  EncoderBlock& block;
  // Holds the size and type on trial while the search runs, so super_block_yrd() has to write the
  // winner back.
  BlockModeInfo& mi;
  BlockSize bsize;
  int64_t budget;
  SkipFlagRates skip_rates;
  TransformChoice best;
  ContextsBySize contexts;
};

bool type_is_allowed(const TransformSearch& search, TX_SIZE size, TX_TYPE type) {
  // Where no type is coded, the decoder takes the DCT.
  if (size >= TXS_32X32 || search.cpi.cm.base_qindex == 0) return type == TXT_DCT_DCT;
  // With a default type set, one type remains. For inter blocks it is the DCT; for intra blocks
  // the table that elsewhere supplies a rate context names the type that belongs to the prediction
  // mode.
  if (is_inter_block(search.mi)) return !search.block.default_inter_tx_type || type == TXT_DCT_DCT;
  return !search.block.default_intra_tx_type ||
         type == intra_mode_to_tx_type_context[subblock_mode(search.mi, 0)];
}

// `size_rate` is 0 where the size is not charged for. The cost includes the skip flag; the rate
// does not. Nothing is found unless it costs less than `cost_to_beat`.
TransformChoice measure(TransformSearch& search, TX_SIZE size, TX_TYPE type, int size_rate,
                        int64_t cost_to_beat) {
  const EncoderInstance& cpi = search.cpi;
  EncoderBlock& block = search.block;
  // measure_plane() is not passed the type and finds it in the mode info, so this has to come
  // first.
  search.mi.transform_type = type;
  const int choice_rate =
      size_rate + (size < TXS_32X32 ? transform_type_rate(cpi, search.mi, size, type) : 0);

  // A skipped intra block still codes its size, and is skipped only if it has no levels.
  const bool inter = is_inter_block(search.mi);
  const SkipFlagRates side_rates = {.coded = search.skip_rates.coded + choice_rate,
                                    .skipped = search.skip_rates.skipped + (inter ? 0 : size_rate)};
  ResidualRd rd = measure_plane(cpi, block, 0, search.bsize, size, cpi.sf.fast_coef_costing,
                                {search.budget, cost_to_beat, side_rates},
                                search.contexts.at(block, search.bsize, size));
  if (rd.rate == INT_MAX) return {rd, INT64_MAX, size, type};

  const int64_t skipped = rd_cost(block, side_rates.skipped, rd.residual_energy);
  const int64_t coded = rd_cost(block, side_rates.coded + rd.rate, rd.distortion);
  rd.rate += choice_rate;
  // Without levels the block counts as skipped. Otherwise an inter block takes the cheaper way:
  // 1000 coded against 940 skipped gives a cost of 940, while the rate and distortion returned
  // remain those of coding it.
  return {rd, rd.all_zero ? skipped : inter ? std::min(coded, skipped) : coded, size, type};
}

void keep_if_better(TransformSearch& search, const TransformChoice& choice) {
  // A tie keeps the earlier choice, so the order of the search matters: the DCT goes before the
  // other types, and a larger size before a smaller one.
  if (choice.cost < search.best.cost) search.best = choice;
}

// From the largest size down.
void search_sizes(TransformSearch& search, TX_TYPE type) {
  const EncoderInstance& cpi = search.cpi;
  const bool select = cpi.cm.transform_mode == TXM_SELECT;
  const bool size_is_coded = select && search.mi.block_size >= BSZ_8X8;
  const TX_SIZE first = largest_tx_size(search.bsize, cpi.cm.transform_mode);
  // Where the size can be selected, a search from 32x32 ends at 8x8, and one from a smaller size
  // goes down to 4x4. Otherwise the largest size is the sole candidate.
  const TX_SIZE last = !select ? first : first == TXS_32X32 ? TXS_8X8 : TXS_4X4;

  // By square size; the neighbours that choose the row stay the same throughout.
  const int* const size_rates =
      size_is_coded ? cpi.rates.transform_size_rates[intra_tx_size_cat_lookup[search.mi.block_size]]
                                                    [get_tx_size_context(search.block.block_ctx)]
                    : nullptr;

  // INT64_MAX until a size has been measured, and adding 1 to that would overflow. After a cost of
  // 1000 the next size has 1001 to beat: it may tie at 1000 and the search goes on, but at 1001
  // its measurement stops and the search ends.
  int64_t previous_cost = INT64_MAX;
  // An int, because the count runs to one below `last`, which may be the lowest size.
  for (int n = first; n >= last; --n) {
    const TX_SIZE size = TX_SIZE(n);
    if (!type_is_allowed(search, size, type)) continue;
    const int size_rate = size_rates ? size_rates[txsize_sqr_up_map[size]] : 0;
    // The breakout goes by the cost even of a size that does not lead, so a size there has only to
    // be measured as far as it takes to exceed the size before.
    const int64_t cost_to_beat = !cpi.sf.size_search_breakout ? search.best.cost
                                 : previous_cost == INT64_MAX ? INT64_MAX
                                                              : previous_cost + 1;
    const TransformChoice choice = measure(search, size, type, size_rate, cost_to_beat);

    // Without levels, a type other than the DCT changes nothing, so smaller sizes of it are not
    // worth a try. The first size is exempt.
    const bool type_is_moot = choice.rd.all_zero && type != TXT_DCT_DCT && size < first;
    // The test for INT64_MAX is needed for the first size: `previous_cost` has that value too, so
    // a failure there would not count as greater.
    if (cpi.sf.size_search_breakout &&
        (choice.cost == INT64_MAX || type_is_moot || choice.cost > previous_cost)) {
      return;
    }
    keep_if_better(search, choice);
    previous_cost = choice.cost;
  }
}

void search_types_and_sizes(TransformSearch& search) {
  for (const TX_TYPE type : kTxTypeOrder) {
    // The DCT comes first and is tried for every ref_mv_index. Its best cost then stands as the
    // mark for the other types, which are tried for index 0.
    if (type == TXT_DCT_DCT || search.mi.ref_mv_index == 0) search_sizes(search, type);
  }
}

void search_types_at_largest_size(TransformSearch& search) {
  const TX_SIZE size = largest_tx_size(search.bsize, search.cpi.cm.transform_mode);
  // Set ahead of the loop, so that the mode info gets this size even if every type fails.
  search.best.size = size;
  for (const TX_TYPE type : kTxTypeOrder) {
    if (!type_is_allowed(search, size, type)) continue;
    // The size rate is 0 because there is no choice of size to charge for. Each type gets the best
    // cost so far as its limit and is given up once it cannot win.
    keep_if_better(search, measure(search, size, type, 0, search.best.cost));
  }
}

}  // namespace

SkipFlagRates skip_flag_rates(const EncoderInstance& cpi, const BlockContext& xd) {
  const uint8_t prob = cpi.cm.fc->skip_probs[get_skip_context(xd)];
  return {cost_zero(prob), cost_one(prob)};
}

int transform_size_rate(const EncoderInstance& cpi, const BlockContext& xd, TX_SIZE tx_size) {
  const int category = intra_tx_size_cat_lookup[xd.mode_info[0]->block_size];
  return cpi.rates
      .transform_size_rates[category][get_tx_size_context(xd)][txsize_sqr_up_map[tx_size]];
}

int transform_type_rate(const EncoderInstance& cpi, const BlockModeInfo& mi, TX_SIZE tx_size,
                        TX_TYPE tx_type) {
  if (is_inter_block(mi)) return cpi.rates.inter_transform_type_rates[tx_size][tx_type];
  const int context = intra_mode_to_tx_type_context[mi.luma_mode];
  return cpi.rates.intra_transform_type_rates[tx_size][context][tx_type];
}

// The later initializers read `cpi` and `walk`, so the class has to declare those two members
// before the others.
TransformMeter::TransformMeter(const EncoderInstance& encoder, ResidualWalk& residual_walk,
                               bool in_transform_domain, bool fast_costing)
    : cpi(encoder),
      walk(residual_walk),
      inter(is_inter_block(mode_info_of(walk.block))),
      transform_domain(in_transform_domain),
      fast_coef_costing(fast_costing),
      // With only one partitioning to measure, too few blocks recur to repay the looking up.
      remembers_blocks(walk.block.memo && !(walk.block.memo->bypassed & kTransformBlocksMemo) &&
                       cpi.sf.partition_search != PST_VARIANCE_BASED) {
  const EncoderBlock& block = walk.block;
  if (!block.memo) return;
  uint64_t choices = block.rd_div;
  for (const bool flag : {inter, transform_domain, fast_coef_costing, walk.optimize,
                          walk.transform.lossless, block.segment_skip}) {
    // The six flags take 6 bits, and the size and type below take 8 each, so `rd_div` ends up from
    // bit 22 upwards.
    choices = choices << 1 | flag;
  }
  choices = (choices << 8 | walk.transform.transform_size) << 8 | walk.transform.transform_type;
  // The quantizer enters by the address of its table, not by its values. A new generation changes
  // every key, so older results no longer match.
  settings.add(block.memo->generation, address_bits(block.planes[walk.plane].fp_quant));
  settings.add(choices, block.rd_mult);
}

[[gnu::flatten]] TransformRd measure_4x4_block(TransformMeter& meter, int row, int col) {
  // `row` and `col` are 0 or 1 within an 8x8 area, two units to a row: row 1, column 0 is block 2.
  return measure_block<4>(meter, 2 * row + col, row, col);
}

ResidualRd txfm_rd_in_plane(const EncoderInstance& cpi, EncoderBlock& block, int64_t budget,
                            int plane, BlockSize bsize, TX_SIZE tx_size, bool fast_coef_costing) {
  // With the budget alone given, the cost to beat stays at INT64_MAX and the side rates at 0.
  return measure_plane(cpi, block, plane, bsize, tx_size, fast_coef_costing, {budget},
                       entry_contexts(block, plane, bsize, tx_size));
}

ResidualRd super_block_yrd(const EncoderInstance& cpi, EncoderBlock& block, BlockSize bsize,
                           int64_t budget) {
  BlockModeInfo& mi = mode_info_of(block);
  // A lossless segment has no choice to make. measure_plane() writes the 4x4 size into the mode
  // info, so just the type is set here.
  if (block.block_ctx.segment_lossless[mi.segment]) {
    mi.transform_type = TXT_DCT_DCT;
    return txfm_rd_in_plane(cpi, block, budget, 0, bsize, TXS_4X4, cpi.sf.fast_coef_costing);
  }

  // If nothing fits the budget, this is what remains: an invalid result, with the block's largest
  // size and the DCT in the mode info.
  const TransformChoice none = {kInvalidResidualRd, INT64_MAX, max_txsize_lookup[bsize],
                                TXT_DCT_DCT};
  TransformSearch search = {cpi,  block, mi, bsize, budget, skip_flag_rates(cpi, block.block_ctx),
                            none, {}};
  if (cpi.sf.tx_size_search == kTxSearchLargestOnly) {
    search_types_at_largest_size(search);
  } else {
    search_types_and_sizes(search);
  }
  mi.transform_size = search.best.size;
  mi.transform_type = search.best.type;
  return search.best.rd;
}

ResidualRd super_block_uvrd(const EncoderInstance& cpi, EncoderBlock& block, BlockSize bsize,
                            int64_t budget) {
  if (budget < 0) return kInvalidResidualRd;
  const BlockModeInfo& mi = mode_info_of(block);
  const TX_SIZE tx_size = get_uv_tx_size(mi, block.block_ctx.planes[1]);

  ResidualRd sums = kClearedResidualRd;
  for (int plane = 1; plane < kPlanes; ++plane) {
    // Luma has no such step in super_block_yrd(), so the residual of an inter block must be ready
    // before that call.
    if (is_inter_block(mi)) zq5_subtract_plane(block, bsize, plane);
    const ResidualRd rd =
        txfm_rd_in_plane(cpi, block, budget, plane, bsize, tx_size, cpi.sf.fast_coef_costing);
    if (rd.rate == INT_MAX) return kInvalidResidualRd;
    accumulate(sums, rd);
    // Each plane was held to the whole budget on its own, so the sum is checked here. It fails if
    // both ways are over: with a budget of 1000, 1100 for coding and 950 for dropping the
    // coefficients goes on.
    if (rd_cost(block, sums.rate, sums.distortion) > budget &&
        rd_cost(block, 0, sums.residual_energy) > budget) {
      return kInvalidResidualRd;
    }
  }
  return sums;
}

}  // namespace vek
