#include "encoder/rate/adaptive_quant.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec_api/vek_mem.h"
#include "common/quant_lookup.h"
#include "encoder/bitstream/segment_map.h"
#include "encoder/encoder_instance.h"
#include "encoder/rate/rate_model.h"
#include "encoder/rate/saturating.h"
#include "encoder/search/block_setup.h"

namespace vek {

namespace {

// The log variance of a typical block, where no first pass has measured it.
constexpr double kDefaultEnergyMidpoint = 10.0;

// Read with a stride of 0, it is a black block of any size.
alignas(32) constexpr uint8_t zq5_all_zeros[64] = {};

// Variance AQ.
constexpr int kMinEnergy = -4;
constexpr int kMaxEnergy = 1;
constexpr int segment_id[kMaxEnergy - kMinEnergy + 1] = {0, 1, 1, 2, 3, 4};
constexpr double rate_ratio[kMaxSegments] = {2.5, 2.0, 1.5, 1.0, 0.75, 1.0, 1.0, 1.0};

// Complexity AQ. The tables are by strength and segment.
constexpr int kStrengths = 3;
constexpr int kComplexitySegments = 5;
constexpr int kNeutralSegment = 3;
constexpr double kMinComplexityMidpoint = 8.0;
constexpr int kMinSuperblockBits = 256;  // Below this, the map would cost more than it gains.

// A segment's rate ratio.
constexpr double aq_c_q_adj_factor[kStrengths][kComplexitySegments] = {
    {1.75, 1.25, 1.05, 1.0, 0.9}, {2.0, 1.5, 1.15, 1.0, 0.85}, {2.5, 1.75, 1.25, 1.0, 0.8}};

// A block's rate must stay below this part of its target,
constexpr double aq_c_transitions[kStrengths][kComplexitySegments] = {
    {0.15, 0.30, 0.55, 2.0, 100.0}, {0.20, 0.40, 0.65, 2.0, 100.0}, {0.25, 0.50, 0.75, 2.0, 100.0}};

// and its log variance below the midpoint plus this.
constexpr double aq_c_var_thresholds[kStrengths][kComplexitySegments] = {
    {-4.0, -3.0, -2.0, 100.0, 100.0},
    {-3.5, -2.5, -1.5, 100.0, 100.0},
    {-3.0, -2.0, -1.0, 100.0, 100.0}};

// Other frames keep the segments of the frame before.
bool assigns_segments(const EncoderInstance& cpi) {
  return frame_is_past_independent(cpi.cm) || is_boosted_refresh(cpi);
}

// Above these real quantizers, a quarter of the AC step, the medium and the high strength apply.
constexpr int kMediumStrengthQ = 10;
constexpr int kHighStrengthQ = 25;

int complexity_strength(int qindex) {
  const int q = zq5_ac_quant(qindex, 0) / 4;
  return (q > kMediumStrengthQ) + (q > kHighStrengthQ);
}

// Never takes a segment of a lossy frame to q index 0, which would make it lossless.
int segment_qdelta(const EncoderInstance& cpi, double ratio) {
  const int base = cpi.cm.base_qindex;
  const int delta = zq5_compute_qdelta_by_rate(cpi.rc, cpi.cm.frame_kind, base, ratio);
  return base != 0 && base + delta == 0 ? 1 - base : delta;
}

// Summed over the pixels, as the kernels give it.
int64_t variance_of_area(const PlaneView& view, int width, int height) {
  int64_t sum = 0;
  int64_t squares = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = view.buf + y * view.stride;
    for (int x = 0; x < width; ++x) {
      sum += row[x];
      squares += row[x] * row[x];
    }
  }
  return squares - sum * sum / (width * height);
}

// Variances per pixel are scaled by this.
constexpr int kVarianceScale = 256;

// Per pixel, times kVarianceScale, over the part of the block that lies inside the frame.
unsigned block_variance(const EncoderInstance& cpi, const EncoderBlock& block, BlockSize bsize) {
  const BlockContext& xd = block.block_ctx;
  const PlaneView& source = block.planes[0].source;
  if (xd.to_right_edge < 0 || xd.to_bottom_edge < 0) {
    const int width = kMiSize * mi_size_wide[bsize] + std::min(xd.to_right_edge, 0) / 8;
    const int height = kMiSize * mi_size_high[bsize] + std::min(xd.to_bottom_edge, 0) / 8;
    return static_cast<unsigned>(variance_of_area(source, width, height) * kVarianceScale /
                                 (width * height));
  }
  unsigned sse;
  const uint64_t variance =
      cpi.metric_fns[bsize].variance(source.buf, source.stride, zq5_all_zeros, 0, &sse);
  return static_cast<unsigned>(variance * kVarianceScale >> num_pels_log2_lookup[bsize]);
}

}  // namespace

double zq5_log_block_var(const EncoderInstance& cpi, const EncoderBlock& block, BlockSize bsize) {
  const unsigned variance = block_variance(cpi, block, bsize);
  vek_reset_mmx_state();
  return std::log(variance + 1.0);
}

int zq5_block_energy(const EncoderInstance& cpi, const EncoderBlock& block, BlockSize bsize) {
  const double log_variance = zq5_log_block_var(cpi, block, bsize);
  const double midpoint =
      cpi.config.pass == VEK_RC_LAST_PASS ? cpi.twopass.block_energy_mean : kDefaultEnergyMidpoint;
  return std::clamp(truncate_to<int>(std::round(log_variance - midpoint)), kMinEnergy, kMaxEnergy);
}

int zq5_vaq_segment_id(int energy) { return segment_id[energy - kMinEnergy]; }

void zq5_vaq_frame_setup(EncoderInstance& cpi) {
  if (!assigns_segments(cpi)) return;
  SegmentationParams& seg = cpi.cm.seg;
  cpi.vaq_refresh = true;
  zq5_enable_segmentation(seg);
  zq5_clearall_segfeatures(seg);
  seg.absolute_delta = false;

  vek_reset_mmx_state();
  for (int segment = 0; segment < kMaxSegments; ++segment) {
    if (rate_ratio[segment] != 1.0) {
      set_segment_feature(seg, segment, SEGF_ALT_Q, segment_qdelta(cpi, rate_ratio[segment]));
    }
  }
}

void zq5_setup_in_frame_q_adj(EncoderInstance& cpi) {
  if (!assigns_segments(cpi)) return;
  CommonState& cm = cpi.cm;
  std::memset(cpi.segmentation_map, kNeutralSegment, cm.mi_rows * cm.mi_cols);
  zq5_clearall_segfeatures(cm.seg);
  if (cpi.rc.sb_target_bits < kMinSuperblockBits) {
    zq5_disable_segmentation(cm.seg);
    return;
  }
  zq5_enable_segmentation(cm.seg);
  cm.seg.absolute_delta = false;

  vek_reset_mmx_state();
  const int strength = complexity_strength(cm.base_qindex);
  for (int segment = 0; segment < kComplexitySegments; ++segment) {
    if (segment == kNeutralSegment) continue;
    const int delta = segment_qdelta(cpi, aq_c_q_adj_factor[strength][segment]);
    if (cm.base_qindex + delta > 0) set_segment_feature(cm.seg, segment, SEGF_ALT_Q, delta);
  }
}

void zq5_caq_select_segment(EncoderInstance& cpi, EncoderBlock& block, BlockSize bsize, int mi_row,
                            int mi_col, int projected_rate) {
  const CommonState& cm = cpi.cm;
  const int units = visible_mi_cols(cm, bsize, mi_col) * visible_mi_rows(cm, bsize, mi_row);
  const int64_t target_rate =
      int64_t{cpi.rc.sb_target_bits} * units * 256 / (kSuperblockMi * kSuperblockMi);

  zq5_setup_src_planes(block, *cpi.source, mi_row, mi_col);
  const double log_variance = zq5_log_block_var(cpi, block, bsize);
  const double midpoint = cpi.config.pass == VEK_RC_LAST_PASS
                              ? std::max(cpi.twopass.block_energy_mean, kMinComplexityMidpoint)
                              : kDefaultEnergyMidpoint;

  const int strength = complexity_strength(cm.base_qindex);
  const auto fits = [&](int segment) {
    return projected_rate < target_rate * aq_c_transitions[strength][segment] &&
           log_variance < midpoint + aq_c_var_thresholds[strength][segment];
  };
  int segment = 0;
  while (segment < kComplexitySegments - 1 && !fits(segment)) ++segment;
  zq5_set_segment_id(cm, cpi.segmentation_map, bsize, mi_row, mi_col, segment);
}

}  // namespace vek
