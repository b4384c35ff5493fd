#include "encoder/search/residual.h"

#include <algorithm>

#include "common/intra_pred.h"
#include "common/inverse_transform.h"
#include "encoder/search/rd.h"
#include "encoder/search/trellis.h"
#include "vek_dsp/block_stats.h"
#include "vek_dsp/fwd_txfm.h"
#include "vek_dsp/quantize.h"

namespace vek {

namespace {

// ---- Quantizers ----

// One transform block's share of its plane's buffers.
struct Coefficients {
  tran_low_t* coeff;
  tran_low_t* qcoeff;
  tran_low_t* dqcoeff;
  uint16_t* eob;
  int count;
};

// `scale` is 1 for the transforms that are quantized at half scale, else 0.
using QuantizerFacade = void(const Coefficients& c, const EncoderBlockPlane& p,
                             const int16_t* dequant, const ScanOrder& order, int scale);

void zq5_quantize_fp_facade(const Coefficients& c, const EncoderBlockPlane& p,
                            const int16_t* dequant, const ScanOrder& order, int scale) {
  constexpr int kSmallestVectorCount = 16;
  const QuantizeFn quantize = scale                            ? zq5_quantize_fp_32x32
                              : c.count < kSmallestVectorCount ? zq5_quantize_fp_c
                                                               : zq5_quantize_fp;
  quantize(c.coeff, c.count, /*skip=*/0, p.zero_bin, p.fp_round, p.fp_quant, p.quant_shift,
           c.qcoeff, c.dqcoeff, dequant, c.eob, order.scan, order.iscan);
}

void zq5_quantize_b_facade(const Coefficients& c, const EncoderBlockPlane& p,
                           const int16_t* dequant, const ScanOrder& order, int scale) {
  const QuantizeFn quantize = scale ? vek_quantize_b_32x32 : vek_quantize_b;
  quantize(c.coeff, c.count, /*skip=*/0, p.zero_bin, p.quant_round, p.quant_mult, p.quant_shift,
           c.qcoeff, c.dqcoeff, dequant, c.eob, order.scan, order.iscan);
}

// The fast multiplier with the regular rounding.
void zq5_quantize_dc_facade(const Coefficients& c, const EncoderBlockPlane& p,
                            const int16_t* dequant, const ScanOrder&, int scale) {
  if (scale) {
    vek_quantize_dc_32x32(c.coeff, /*skip=*/0, p.quant_round, p.fp_quant[0], c.qcoeff, c.dqcoeff,
                          dequant[0], c.eob);
  } else {
    vek_quantize_dc(c.coeff, c.count, /*skip=*/0, p.quant_round, p.fp_quant[0], c.qcoeff, c.dqcoeff,
                    dequant[0], c.eob);
  }
}

// By QuantizerChoice.
constexpr QuantizerFacade* quant_func_list[] = {zq5_quantize_fp_facade, zq5_quantize_b_facade,
                                                zq5_quantize_dc_facade, nullptr};

void zq5_quantize_skip(const Coefficients& c) {
  std::fill_n(c.qcoeff, c.count, 0);
  std::fill_n(c.dqcoeff, c.count, 0);
  *c.eob = 0;
}

// ---- The stages of one transform block ----

// Adds the coded residual to the prediction.
void reconstruct(const ResidualWalk& walk, int block_index, int row, int col, int eob) {
  const PlaneBlockContext& pd = walk.block.block_ctx.planes[walk.plane];
  const ForwardTransformParams& transform = walk.transform;
  inv_txfm_add(pd.dqcoeff + 16 * block_index, pixels_at(pd.recon, row, col), pd.recon.stride,
               {transform.transform_type, transform.transform_size, eob, transform.lossless});
}

int encode_block(ResidualWalk& walk, int block_index, int row, int col) {
  const int eob = choose_levels(walk, block_index, row, col);
  if (eob > 0) {
    reconstruct(walk, block_index, row, col, eob);
    mode_info_of(walk.block).skip_flag = 0;
  }
  return eob;
}

// The first pass codes 4x4 transforms only.
void encode_block_pass1(ResidualWalk& walk, int block_index, int row, int col) {
  const int eob = choose_levels(walk, block_index, row, col);
  if (eob == 0) return;
  const PlaneBlockContext& pd = walk.block.block_ctx.planes[walk.plane];
  const auto inverse = walk.transform.lossless ? zq5_iwht4x4_add : zq5_idct4x4_add;
  inverse(pd.dqcoeff + 16 * block_index, pixels_at(pd.recon, row, col), pd.recon.stride, eob);
}

template <auto Encode>
void encode_plane(ResidualWalk walk, BlockSize bsize) {
  zq5_foreach_transformed_block_in_plane(walk.block.block_ctx, bsize, walk.plane,
                                         [&walk](int, int block_index, int row, int col, BlockSize,
                                                 TX_SIZE) { Encode(walk, block_index, row, col); });
}

ResidualWalk make_walk(EncoderBlock& block, BlockSize plane_bsize, int plane, TX_SIZE tx_size,
                       bool optimize) {
  const BlockContext& xd = block.block_ctx;
  const TX_TYPE tx_type = get_tx_type(xd, plane, tx_size);
  return {block,
          plane,
          block_size_wide[plane_bsize],
          {tx_type, tx_size, xd.segment_lossless[mode_info_of(block).segment]},
          zq5_intra_scan_orders[txsize_sqr_map[tx_size]][tx_type],
          optimize,
          {}};
}

}  // namespace

void fwd_txfm(const int16_t* residual, tran_low_t* coeff, int stride,
              const ForwardTransformParams& params) {
  const TX_TYPE type = params.transform_type;
  switch (params.transform_size) {
    case TXS_4X4:
      if (params.lossless) return zq5_fwht4x4_c(residual, coeff, stride);
      return zq5_fht4x4_sse2(residual, coeff, stride, type);
    case TXS_8X8:
      return zq5_fht8x8_sse2(residual, coeff, stride, type);
    case TXS_16X16:
      return zq5_fht16x16(residual, coeff, stride, type);
    case TXS_32X32:
      return zq5_fht32x32(residual, coeff, stride, type);
    case TXS_4X8:
      return zq5_fht4x8_sse2(residual, coeff, stride, type);
    case TXS_8X4:
      return zq5_fht8x4_sse2(residual, coeff, stride, type);
    case TXS_8X16:
      return zq5_fht8x16_sse2(residual, coeff, stride, type);
    case TXS_16X8:
      return zq5_fht16x8_sse2(residual, coeff, stride, type);
    case TXS_16X32:
      return zq5_fht16x32_sse2(residual, coeff, stride, type);
    case TXS_32X16:
      return zq5_fht32x16_sse2(residual, coeff, stride, type);
    default:
      return;
  }
}

void zq5_xform_quant(const ResidualWalk& walk, int block_index, int row, int col,
                     QuantizerChoice quantizer) {
  const EncoderBlockPlane& p = walk.block.planes[walk.plane];
  const PlaneBlockContext& pd = walk.block.block_ctx.planes[walk.plane];
  const TX_SIZE tx_size = walk.transform.transform_size;
  const int offset = 16 * block_index;
  const Coefficients c = {p.coeff + offset, p.qcoeff + offset, pd.dqcoeff + offset,
                          p.eobs + block_index, tx_size_2d[tx_size]};

  fwd_txfm(walk.residual_at(row, col), c.coeff, walk.residual_stride, walk.transform);
  if (quantizer == QC_NONE) return;
  if (walk.block.segment_skip) return zq5_quantize_skip(c);
  quant_func_list[quantizer](c, p, pd.dequant, walk.scan_order, get_tx_scale(tx_size));
}

ResidualWalk start_residual_walk(EncoderBlock& block, BlockSize bsize, int plane, TX_SIZE tx_size,
                                 bool optimize) {
  return make_walk(block, get_plane_block_size(bsize, block.block_ctx.planes[plane]), plane,
                   tx_size, optimize);
}

ResidualWalk start_walk_in_context(EncoderBlock& block, BlockSize bsize, int plane,
                                   TX_SIZE tx_size) {
  ResidualWalk walk = start_residual_walk(block, bsize, plane, tx_size, /*optimize=*/true);
  zq5_get_entropy_contexts(bsize, tx_size, block.block_ctx.planes[plane], walk.contexts.above,
                           walk.contexts.left);
  return walk;
}

// Flattened, so that each constant quantizer choice becomes a direct call of its kernel.
[[gnu::flatten]] int choose_levels(ResidualWalk& walk, int block_index, int row, int col) {
  const uint16_t& eob = walk.block.planes[walk.plane].eobs[block_index];
  if (walk.optimize) {
    zq5_xform_quant(walk, block_index, row, col, QC_FAST_PATH);
    // Lossless levels are exact, which leaves the trellis nothing to lower.
    if (eob > 0 && !walk.transform.lossless) {
      zq5_optimize_b(walk.block, walk.plane, block_index, walk.transform.transform_size,
                     walk.contexts.first_token_context(row, col));
    }
  } else {
    zq5_xform_quant(walk, block_index, row, col, QC_REGULAR);
  }
  walk.contexts.above[col] = walk.contexts.left[row] = eob > 0;
  return eob;
}

void predict_intra_block(const ResidualWalk& walk, int block_index, int row, int col) {
  const BlockContext& xd = walk.block.block_ctx;
  const BlockModeInfo& mi = mode_info_of(walk.block);
  const PlaneBlockContext& pd = xd.planes[walk.plane];
  const PredictionMode mode = walk.plane == 0 ? subblock_mode(mi, block_index) : mi.chroma_mode;
  uint8_t* const recon = pixels_at(pd.recon, row, col);
  zq5_predict_intra_block(xd, pd.width, pd.height, walk.transform.transform_size, mode, recon,
                          pd.recon.stride, recon, pd.recon.stride, col, row, walk.plane);
}

int encode_predicted_intra_block(ResidualWalk& walk, int block_index, int row, int col) {
  const PlaneView& source = walk.block.planes[walk.plane].source;
  const PlaneView& recon = walk.block.block_ctx.planes[walk.plane].recon;
  const TX_SIZE tx_size = walk.transform.transform_size;
  vek_subtract_block_sse2(tx_size_high[tx_size], tx_size_wide[tx_size], walk.residual_at(row, col),
                          walk.residual_stride, pixels_at(source, row, col), source.stride,
                          pixels_at(recon, row, col), recon.stride);
  return encode_block(walk, block_index, row, col);
}

int zq5_encode_block_intra(ResidualWalk& walk, int block_index, int row, int col) {
  predict_intra_block(walk, block_index, row, col);
  return encode_predicted_intra_block(walk, block_index, row, col);
}

void zq5_subtract_plane(EncoderBlock& block, BlockSize bsize, int plane) {
  EncoderBlockPlane& p = block.planes[plane];
  const PlaneBlockContext& pd = block.block_ctx.planes[plane];
  const BlockSize plane_bsize = get_plane_block_size(bsize, pd);
  const int width = block_size_wide[plane_bsize];
  vek_subtract_block_sse2(block_size_high[plane_bsize], width, p.residual, width, p.source.buf,
                          p.source.stride, pd.recon.buf, pd.recon.stride);
}

void zq5_encode_sb(EncoderBlock& block, BlockSize bsize) {
  mode_info_of(block).skip_flag = 1;
  if (block.skip_residual) return;
  for (int plane = 0; plane < kPlanes; ++plane) {
    const TX_SIZE tx_size = get_plane_tx_size(block.block_ctx, plane);
    zq5_subtract_plane(block, bsize, plane);
    encode_plane<encode_block>(start_walk_in_context(block, bsize, plane, tx_size), bsize);
  }
}

void zq5_encode_intra_block_plane(EncoderBlock& block, BlockSize bsize, int plane, bool optimize) {
  const TX_SIZE tx_size = get_plane_tx_size(block.block_ctx, plane);
  encode_plane<zq5_encode_block_intra>(
      optimize ? start_walk_in_context(block, bsize, plane, tx_size)
               : start_residual_walk(block, bsize, plane, tx_size, /*optimize=*/false),
      bsize);
}

void zq5_encode_sby_pass1(EncoderBlock& block, BlockSize bsize) {
  const TX_SIZE tx_size = mode_info_of(block).transform_size;
  zq5_subtract_plane(block, bsize, 0);
  encode_plane<encode_block_pass1>(
      start_residual_walk(block, bsize, 0, tx_size, /*optimize=*/false), bsize);
}

}  // namespace vek
