#include "encoder/search/transform_rd.h"

#include <algorithm>

#include "common/inverse_transform.h"
#include "common/neighbor_contexts.h"
#include "encoder/bitstream/token_costs.h"
#include "encoder/encoder_instance.h"
#include "encoder/search/residual.h"
#include "vek_dsp/block_stats.h"
#include "vek_dsp/convolve.h"
#include "vek_dsp/quantize.h"

namespace {

// ---- Distortion ----

int64_t pixel_distortion(const EncoderInstance& cpi, TX_SIZE tx_size, const uint8_t* source,
                         int source_stride, const uint8_t* pixels, int stride) {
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
    const int second_half = width > height ? side : side * stride;
    sum += vek_sum_squares_2d_i16_sse2(residual + second_half, stride, side);
  }
  return kDistortionScale * static_cast<int64_t>(sum);
}

BlockDistortion coefficient_distortion(const EncoderBlock& block, int plane, int block_index,
                                       TX_SIZE tx_size) {
  // Coefficients are 8 times the pixels' scale, or 4 times at half scale.
  const int shift = get_tx_scale(tx_size) ? 0 : 2;
  int64_t energy;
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
  vek_convolve_copy_sse2(pixels_at(pd.recon, row, col), pd.recon.stride, scratch, kStride, nullptr,
                         0, nullptr, 0, tx_size_wide[tx_size], tx_size_high[tx_size]);
  inv_txfm_add(pd.dqcoeff + 16 * block_index, scratch, kStride,
               {get_tx_type(xd, plane, tx_size), tx_size, p.eobs[block_index],
                xd.segment_lossless[mode_info_of(block).segment]});
  return pixel_distortion(cpi, tx_size, pixels_at(p.source, row, col), p.source.stride, scratch,
                          kStride);
}

// ---- One plane at one size and type ----

struct TransformRdWalk {
  const EncoderInstance& cpi;
  ResidualWalk residual;
  bool inter;
  bool fast_coef_costing;
  int64_t budget;

  ResidualRd sums = kClearedResidualRd;
  int64_t accumulated_rd = 0;
  bool stopped = false;
};

// Later transform blocks are predicted from this one, so it is reconstructed in place.
BlockDistortion code_intra_block(TransformRdWalk& walk, int block_index, int row, int col) {
  ResidualWalk& residual = walk.residual;
  const TX_SIZE tx_size = residual.transform.transform_size;
  const int eob = zq5_encode_block_intra(residual, block_index, row, col);
  if (walk.cpi.sf.transform_domain_distortion) {
    return coefficient_distortion(residual.block, residual.plane, block_index, tx_size);
  }
  const int64_t energy =
      residual_energy(residual.residual_at(row, col), residual.residual_stride, tx_size);
  if (eob == 0) return {energy, energy};
  return {reconstruction_distortion(walk.cpi, residual.block, residual.plane, row, col, tx_size),
          energy};
}

BlockDistortion code_inter_block(TransformRdWalk& walk, int block_index, int row, int col) {
  ResidualWalk& residual = walk.residual;
  choose_levels(residual, block_index, row, col);
  return dist_block(walk.cpi, residual.block, residual.plane, block_index, row, col,
                    residual.transform.transform_size);
}

void block_rd_txfm(TransformRdWalk& walk, int block_index, int row, int col) {
  const ResidualWalk& residual = walk.residual;
  const EncoderBlock& block = residual.block;
  const int context = residual.contexts.first_token_context(row, col);
  const auto [distortion, energy] = walk.inter ? code_inter_block(walk, block_index, row, col)
                                               : code_intra_block(walk, block_index, row, col);
  if (walk.accumulated_rd + rd_cost(block, 0, distortion) > walk.budget) {
    walk.stopped = true;
    return;
  }

  const int rate = zq5_cost_coeffs(block, residual.plane, block_index, context,
                                   residual.transform.transform_size, residual.scan_order,
                                   walk.fast_coef_costing);
  walk.sums.rate += rate;
  walk.sums.distortion += distortion;
  walk.sums.residual_energy += energy;
  walk.sums.all_zero &= block.planes[residual.plane].eobs[block_index] == 0;

  // The block may yet be skipped, so it is charged no more than dropping its coefficients.
  walk.accumulated_rd += std::min(rd_cost(block, rate, distortion), rd_cost(block, 0, energy));
  walk.stopped = walk.accumulated_rd > walk.budget;
}

// ---- The luma size and type ----

constexpr TX_TYPE kTxTypeOrder[] = {TXT_DCT_DCT, TXT_ADST_DCT, TXT_DCT_ADST, TXT_ADST_ADST};

struct TransformChoice {
  ResidualRd rd;
  int64_t cost;
  TX_SIZE size;
  TX_TYPE type;
};

struct TransformSearch {
  const EncoderInstance& cpi;
  EncoderBlock& block;
  BlockModeInfo& mi;
  BlockSize bsize;
  int64_t budget;
  SkipFlagRates skip_rates;
  TransformChoice best;
};

bool type_is_allowed(const TransformSearch& search, TX_SIZE size, TX_TYPE type) {
  // Where no type is coded, the decoder takes the DCT.
  if (size >= TXS_32X32 || search.cpi.cm.base_qindex == 0) return type == TXT_DCT_DCT;
  if (is_inter_block(search.mi)) return !search.block.default_inter_tx_type || type == TXT_DCT_DCT;
  return !search.block.default_intra_tx_type ||
         type == intra_mode_to_tx_type_context[subblock_mode(search.mi, 0)];
}

// `size_rate` is 0 where the size is not charged for. The cost includes the skip flag; the rate
// does not.
TransformChoice measure(const TransformSearch& search, TX_SIZE size, TX_TYPE type, int size_rate) {
  const EncoderInstance& cpi = search.cpi;
  EncoderBlock& block = search.block;
  search.mi.transform_type = type;
  ResidualRd rd =
      txfm_rd_in_plane(cpi, block, search.budget, 0, search.bsize, size, cpi.sf.fast_coef_costing);
  if (rd.rate == INT_MAX) return {rd, INT64_MAX, size, type};

  rd.rate += size_rate;
  if (size < TXS_32X32) rd.rate += transform_type_rate(cpi, search.mi, size, type);

  // A skipped intra block still codes its size, and is skipped only if it has no levels.
  const bool inter = is_inter_block(search.mi);
  const int64_t skipped =
      rd_cost(block, search.skip_rates.skipped + (inter ? 0 : size_rate), rd.residual_energy);
  const int64_t coded = rd_cost(block, search.skip_rates.coded + rd.rate, rd.distortion);
  return {rd, rd.all_zero ? skipped : inter ? std::min(coded, skipped) : coded, size, type};
}

void keep_if_better(TransformSearch& search, const TransformChoice& choice) {
  if (choice.cost < search.best.cost) search.best = choice;
}

// From the largest size down.
void search_sizes(TransformSearch& search, TX_TYPE type) {
  const EncoderInstance& cpi = search.cpi;
  const bool select = cpi.cm.transform_mode == TXM_SELECT;
  const bool size_is_coded = select && search.mi.block_size >= BSZ_8X8;
  const TX_SIZE first = largest_tx_size(search.bsize, cpi.cm.transform_mode);
  const TX_SIZE last = !select ? first : first == TXS_32X32 ? TXS_8X8 : TXS_4X4;

  int64_t previous_cost = INT64_MAX;
  for (int n = first; n >= last; --n) {
    const TX_SIZE size = TX_SIZE(n);
    if (!type_is_allowed(search, size, type)) continue;
    const int size_rate =
        size_is_coded ? transform_size_rate(cpi, search.block.block_ctx, size) : 0;
    const TransformChoice choice = measure(search, size, type, size_rate);

    const bool type_is_moot = choice.rd.all_zero && type != TXT_DCT_DCT && size < first;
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
    if (type == TXT_DCT_DCT || search.mi.ref_mv_index == 0) search_sizes(search, type);
  }
}

void search_types_at_largest_size(TransformSearch& search) {
  const TX_SIZE size = largest_tx_size(search.bsize, search.cpi.cm.transform_mode);
  search.best.size = size;
  for (const TX_TYPE type : kTxTypeOrder) {
    if (type_is_allowed(search, size, type)) keep_if_better(search, measure(search, size, type, 0));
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

int64_t reconstruction_distortion(const EncoderInstance& cpi, const EncoderBlock& block, int plane,
                                  int row, int col, TX_SIZE tx_size) {
  const PlaneView& source = block.planes[plane].source;
  const PlaneView& recon = block.block_ctx.planes[plane].recon;
  return pixel_distortion(cpi, tx_size, pixels_at(source, row, col), source.stride,
                          pixels_at(recon, row, col), recon.stride);
}

BlockDistortion dist_block(const EncoderInstance& cpi, EncoderBlock& block, int plane,
                           int block_index, int row, int col, TX_SIZE tx_size) {
  if (cpi.sf.transform_domain_distortion) {
    return coefficient_distortion(block, plane, block_index, tx_size);
  }
  // The reconstruction plane still holds the prediction.
  const int64_t energy = reconstruction_distortion(cpi, block, plane, row, col, tx_size);
  if (block.planes[plane].eobs[block_index] == 0) return {energy, energy};
  return {trial_distortion(cpi, block, plane, block_index, row, col, tx_size), energy};
}

[[gnu::flatten]] ResidualRd txfm_rd_in_plane(const EncoderInstance& cpi, EncoderBlock& block,
                                             int64_t budget, int plane, BlockSize bsize,
                                             TX_SIZE tx_size, bool fast_coef_costing) {
  BlockModeInfo& mi = mode_info_of(block);
  if (plane == 0) mi.transform_size = tx_size;
  TransformRdWalk walk = {cpi, start_walk_in_context(block, bsize, plane, tx_size),
                          is_inter_block(mi), fast_coef_costing, budget};
  zq5_foreach_transformed_block_in_plane(
      block.block_ctx, bsize, plane,
      [&walk](int, int block_index, int row, int col, BlockSize, TX_SIZE) {
        if (!walk.stopped) block_rd_txfm(walk, block_index, row, col);
      });
  return walk.stopped ? kInvalidResidualRd : walk.sums;
}

ResidualRd super_block_yrd(const EncoderInstance& cpi, EncoderBlock& block, BlockSize bsize,
                           int64_t budget) {
  BlockModeInfo& mi = mode_info_of(block);
  if (block.block_ctx.segment_lossless[mi.segment]) {
    mi.transform_type = TXT_DCT_DCT;
    return txfm_rd_in_plane(cpi, block, budget, 0, bsize, TXS_4X4, cpi.sf.fast_coef_costing);
  }

  const TransformChoice none = {kInvalidResidualRd, INT64_MAX, max_txsize_lookup[bsize],
                                TXT_DCT_DCT};
  TransformSearch search = {cpi, block, mi, bsize, budget, skip_flag_rates(cpi, block.block_ctx),
                            none};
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
    if (is_inter_block(mi)) zq5_subtract_plane(block, bsize, plane);
    const ResidualRd rd =
        txfm_rd_in_plane(cpi, block, budget, plane, bsize, tx_size, cpi.sf.fast_coef_costing);
    if (rd.rate == INT_MAX) return kInvalidResidualRd;
    accumulate(sums, rd);
    if (rd_cost(block, sums.rate, sums.distortion) > budget &&
        rd_cost(block, 0, sums.residual_energy) > budget) {
      return kInvalidResidualRd;
    }
  }
  return sums;
}
