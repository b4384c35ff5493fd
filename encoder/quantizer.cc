/*
 * Builds quantizer rows for each q index in advance, so that changing a block's q index only
 * redirects pointers. The frame's q deltas are baked into the tables, so they must be set before
 * zq5_init_quantizer runs, and blocks can be pointed at the rows only after that. The same step
 * that selects the rows derives the block's rate weights.
 */
#include "encoder/quantizer.h"

#include <algorithm>
#include <iterator>

#include "common/quant_lookup.h"
#include "encoder/encoder_instance.h"
#include "vek_dsp/arith.h"

namespace vek {

namespace {

// Four q indices to a step, stretched at the top to reach the last.
constexpr auto quantizer_to_qindex = make_table<int, kMaxQuantizer + 1>([](int quantizer) {
  // 61 gives 244, 62 gives 249 and 63 the last index.
  return quantizer == kMaxQuantizer ? kMaxQIndex : quantizer == 62 ? 249 : 4 * quantizer;
});

// The dead zone and the rounding offset of the regular quantizer, in 1/128 of a step.
constexpr int kFactorBits = 7;

struct StepFactors {
  int zero_bin;
  int round;
};

StepFactors step_factors(int qindex) {
  constexpr int kCoarseDcStep = 148;
  if (qindex == 0) return {64, 64};  // Plain rounding to nearest.
  return {zq5_dc_quant(qindex, 0) < kCoarseDcStep ? 84 : 80, 48};
}

void set_entry(QuantizerRows& rows, int i, int step, StepFactors factors) {
  // The reciprocal has 17 bits; the kernels add back the top one, which the row cannot hold.
  const int step_log2 = get_msb(step);
  // For a step of 100 the logarithm is 6 and the reciprocal 2^22 / 100 + 1 = 41944, stored as
  // -23592. The shift factor 1024 supplies the remaining division by 64.
  rows.quant_mult[i] = wrap16(1 + (1 << (16 + step_log2)) / step);
  rows.quant_shift[i] = wrap16(1 << (16 - step_log2));
  // At a step of 100 and factors of 84 and 48, the dead zone is rounded to 66 and the offset cut
  // to 37.
  rows.zero_bin[i] = wrap16(round_shift(factors.zero_bin * step, kFactorBits));
  rows.quant_round[i] = wrap16(factors.round * step >> kFactorBits);
  rows.fp_quant[i] = wrap16((1 << 16) / step);
  rows.fp_round[i] = wrap16(step >> 1);
  rows.dequant[i] = wrap16(step);
}

void build_rows(QuantizerRows& rows, int qindex, int dc_delta, int ac_delta) {
  // Chosen from the q index without its deltas, and shared by DC and AC.
  const StepFactors factors = step_factors(qindex);
  set_entry(rows, 0, zq5_dc_quant(qindex, dc_delta), factors);
  for (int i = 1; i < std::ssize(rows.dequant); ++i) {
    set_entry(rows, i, zq5_ac_quant(qindex, ac_delta), factors);
  }
}

void use_rows(EncoderBlock& block, int plane, const QuantizerRows& rows) {
  EncoderBlockPlane& p = block.planes[plane];
  // The block keeps pointers, not copies, so the tables must outlive its use of them.
  p.quant_mult = rows.quant_mult;
  p.quant_shift = rows.quant_shift;
  p.zero_bin = rows.zero_bin;
  p.quant_round = rows.quant_round;
  p.fp_quant = rows.fp_quant;
  p.fp_round = rows.fp_round;
  block.block_ctx.planes[plane].dequant = rows.dequant;
}

}  // namespace

void zq5_init_quantizer(EncoderInstance& cpi) {
  const CommonState& cm = cpi.cm;
  for (int qindex = 0; qindex < kQIndexRange; ++qindex) {
    build_rows(cpi.quantizers.luma[qindex], qindex, cm.y_dc_delta_q, 0);
    build_rows(cpi.quantizers.chroma[qindex], qindex, cm.uv_dc_delta_q, cm.uv_ac_delta_q);
  }
}

void zq5_init_plane_quantizers(const EncoderInstance& cpi, EncoderBlock& block, int segment) {
  const CommonState& cm = cpi.cm;
  const int delta = cm.delta_q_present ? block.block_ctx.delta_qindex : 0;
  // The delta is clamped into range before the segment's own adjustment is applied.
  const int qindex = zq5_get_qindex(cm.seg, segment, clamp_qindex(cm.base_qindex + delta));

  use_rows(block, 0, cpi.quantizers.luma[qindex]);
  for (int plane = 1; plane < kPlanes; ++plane) {
    use_rows(block, plane, cpi.quantizers.chroma[qindex]);
  }

  block.segment_skip = segfeature_active(cm.seg, segment, SEGF_SKIP);
  block.qindex = qindex;
  // At least 1, so that rate keeps some weight: a multiplier of 40 would otherwise shift down to
  // 0.
  block.error_per_bit = std::max(zq5_compute_rd_mult(cpi, qindex + cm.y_dc_delta_q) >> 6, 1);
  zq5_initialize_me_consts(block, qindex);
}

void zq5_frame_init_quantizer(EncoderInstance& cpi) {
  EncoderBlock& block = cpi.td.block;
  // The block's mode info must already be in place, as its segment selects the rows.
  zq5_init_plane_quantizers(cpi, block, mode_info_of(block).segment);
}

void zq5_set_quantizer(CommonState& cm, int qindex) {
  // The tables are not rebuilt here, though they depend on the deltas being cleared.
  cm.base_qindex = qindex;
  cm.y_dc_delta_q = 0;
  cm.uv_dc_delta_q = 0;
  cm.uv_ac_delta_q = 0;
}

int zq5_quantizer_to_qindex(int quantizer) { return quantizer_to_qindex[quantizer]; }

int zq5_qindex_to_quantizer(int qindex) {
  // Finds the lowest quantizer whose index is not below `qindex`: 245 gives 62. Anything past the
  // last index ends at kMaxQuantizer.
  int quantizer = 0;
  while (quantizer < kMaxQuantizer && quantizer_to_qindex[quantizer] < qindex) ++quantizer;
  return quantizer;
}

}  // namespace vek
