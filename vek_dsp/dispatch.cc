/*
 * Defines the process-wide kernel pointers and fills them from the kernel tables. A set-up obtains
 * the capability word and hands it, with a name prefix, to one shared walk over the tables, which
 * passes each matching row to bind_row. The two prefixes split the work, so the zq5_ and vek_
 * pointers are bound separately, each group under its own once guard. The pointers are plain
 * variables without a lock, so binding must be finished before another thread calls through them.
 */
#include "vek_dsp/dispatch.h"

#include <pthread.h>

#include <string_view>

#include "encoder/search/full_search.h"
#include "vek_dsp/blend.h"
#include "vek_dsp/block_stats.h"
#include "vek_dsp/convolve.h"
#include "vek_dsp/fwd_txfm.h"
#include "vek_dsp/intra_pred.h"
#include "vek_dsp/inv_txfm.h"
#include "vek_dsp/loop_filter.h"
#include "vek_dsp/quantize.h"
#include "vek_dsp/sad.h"
#include "vek_dsp/variance.h"

namespace vek {

// With static storage and no initializer, this pointer and those below start out null, so a call
// through one ahead of its set-up would go to a null address.
ConvolveFn vek_convolve8, vek_convolve8_horiz, vek_convolve8_vert, vek_convolve8_avg,
    vek_convolve8_avg_horiz, vek_convolve8_avg_vert, vek_scaled_2d;
BlendMaskFn vek_blend_a64_mask;
BlendLineMaskFn vek_blend_a64_hmask, vek_blend_a64_vmask;
IntraPredFn vek_d45_predictor_16x16, vek_d45_predictor_32x32, vek_d63_predictor_4x4,
    vek_d63_predictor_8x8, vek_d63_predictor_16x16, vek_d63_predictor_32x32, vek_d153_predictor_4x4,
    vek_d153_predictor_8x8, vek_d153_predictor_16x16, vek_d153_predictor_32x32,
    vek_d207_predictor_8x8, vek_d207_predictor_16x16, vek_d207_predictor_32x32;
FwdTxfmFn vek_fdct8x8, vek_fdct16x16_1, vek_fdct32x32, vek_fdct32x32_1, vek_fdct32x32_rd;
InvTxfmAddFn vek_idct8x8_64_add, vek_idct8x8_12_add, vek_idct32x32_1024_add, vek_idct32x32_34_add,
    vek_idct32x32_135_add;
HadamardFn vek_hadamard_8x8;
QuantizeFn vek_quantize_b, vek_quantize_b_32x32;
LoopFilterFn vek_lpf_horizontal_edge_8, vek_lpf_horizontal_edge_16;
SadFn vek_sad64x64, vek_sad64x32, vek_sad32x64, vek_sad32x32, vek_sad32x16;
SadAvgFn vek_sad64x64_avg, vek_sad64x32_avg, vek_sad32x64_avg, vek_sad32x32_avg, vek_sad32x16_avg;
SadMultiFn vek_sad16x16x3, vek_sad16x8x3, vek_sad8x16x3, vek_sad8x8x3, vek_sad4x4x3, vek_sad16x16x8,
    vek_sad16x8x8, vek_sad8x16x8, vek_sad8x8x8, vek_sad4x4x8;
SadMultiRefFn vek_sad64x64x4d, vek_sad64x32x4d, vek_sad32x64x4d, vek_sad32x32x4d;
VarianceFn vek_variance64x64, vek_variance64x32, vek_variance32x32, vek_variance32x16,
    vek_variance16x16, vek_mse16x16;
GetVarianceFn vek_get16x16var;
SubpelVarianceFn vek_sub_pixel_variance64x64, vek_sub_pixel_variance64x32,
    vek_sub_pixel_variance32x64, vek_sub_pixel_variance32x32, vek_sub_pixel_variance32x16,
    vek_sub_pixel_variance16x32, vek_sub_pixel_variance16x16, vek_sub_pixel_variance16x8,
    vek_sub_pixel_variance8x16, vek_sub_pixel_variance8x8, vek_sub_pixel_variance8x4,
    vek_sub_pixel_variance4x8, vek_sub_pixel_variance4x4;
SubpelAvgVarianceFn vek_sub_pixel_avg_variance64x64, vek_sub_pixel_avg_variance64x32,
    vek_sub_pixel_avg_variance32x64, vek_sub_pixel_avg_variance32x32,
    vek_sub_pixel_avg_variance32x16, vek_sub_pixel_avg_variance16x32,
    vek_sub_pixel_avg_variance16x16, vek_sub_pixel_avg_variance16x8, vek_sub_pixel_avg_variance8x16,
    vek_sub_pixel_avg_variance8x8, vek_sub_pixel_avg_variance8x4, vek_sub_pixel_avg_variance4x8,
    vek_sub_pixel_avg_variance4x4;

InterpConvolveFn zq5_convolve_horiz, zq5_convolve_vert;
ConvolveInitFn zq5_convolve_init;
FwdTxfmQuantFn zq5_fdct8x8_quant;
HybridFwdTxfmFn zq5_fht16x16, zq5_fht32x32;
HybridInvTxfmAddFn zq5_iht16x16_256_add;
QuantizeFn zq5_quantize_fp, zq5_quantize_fp_32x32;
BlockErrorFn zq5_block_error;
FullSearchFn zq5_full_search_sad;

namespace {

// Binds the pointer of every row of every table whose name starts with `prefix`: each set-up owns
// the pointers named with its own. Every table is listed, those with no pointer yet too, so that a
// pointer given to any row is bound.
void bind_tables(SimdCaps caps, std::string_view prefix) {
  // The auto parameter lets one body serve tables whose row types and lengths differ; a row only
  // needs a name and a bind_row that accepts it.
  const auto bind_named = [&](const auto& rows) {
    for (const auto& row : rows) {
      // With the prefix "vek_", a row named vek_sad64x64 is bound and one named zq5_block_error is
      // skipped; with "zq5_" it is the other way round.
      if (std::string_view(row.name).starts_with(prefix)) bind_row(row, caps);
    }
  };
  // A new table needs its own line in this list. Without one, neither set-up reaches its rows, and
  // their pointers stay null.
  bind_named(kConvolutions);
  bind_named(kInterpConvolutions);
  bind_named(kConvolveInits);
  bind_named(kBlendMasks);
  bind_named(kBlendLineMasks);
  bind_named(kIntraPredictors);
  bind_named(kFwdTxfmKernels);
  bind_named(kFwdTxfmQuantKernels);
  bind_named(kInvTxfmKernels);
  bind_named(kHadamards);
  bind_named(kBlockAverages);
  bind_named(kMinMaxKernels);
  bind_named(kSatdKernels);
  bind_named(kRowProjections);
  bind_named(kColumnProjections);
  bind_named(kVectorVariances);
  bind_named(kSumSquares2d);
  bind_named(kSumSquares);
  bind_named(kSubtractKernels);
  bind_named(kHybridFwdTxfmKernels);
  bind_named(kHybridInvTxfmKernels);
  bind_named(kQuantizers);
  bind_named(kBlockErrorKernels);
  bind_named(kBlockErrorFpKernels);
  bind_named(kLoopFilters);
  bind_named(kDualLoopFilters);
  bind_named(kSadKernels);
  bind_named(kSadAvgKernels);
  bind_named(kSadMultiKernels);
  bind_named(kSadMultiRefKernels);
  bind_named(kVarianceKernels);
  bind_named(kMseKernels);
  bind_named(kGetVarianceKernels);
  bind_named(kSubpelVarianceKernels);
  bind_named(kSubpelAvgVarianceKernels);
  bind_named(kMacroblockSquares);
  bind_named(kCompoundPredictors);
  bind_named(kUpsampledPredictors);
  bind_named(kUpsampledAvgPredictors);
  bind_named(kFullSearches);
}

}  // namespace

// There is no once guard at this level: each call walks the tables again with the word it is
// given, which need not describe this processor.
void vek_dsp_bind_kernels(SimdCaps caps) { bind_tables(caps, "vek_"); }

void zq5_bind_kernels(SimdCaps caps) { bind_tables(caps, "zq5_"); }

void zq5_rtcd() {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  // A thread that arrives while another is inside waits for the lambda to end, so returning from
  // here means that binding and table set-up are both done. The lambda must capture nothing,
  // because pthread_once takes a plain function pointer.
  pthread_once(&once, [] {
    // Binding has to come first: zq5_convolve_init is itself one of the zq5_ pointers, and the
    // next line calls through it.
    zq5_bind_kernels(vek_simd_caps());
    zq5_convolve_init();  // So that no bound kernel can meet its tables empty.
  });
}

void vek_dsp_rtcd() {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  // This once flag is separate from the one in zq5_rtcd, and the capability word is computed
  // again. If VEK_SIMD_CAPS changed between the two first calls, the two groups of pointers would
  // be bound for different capabilities.
  pthread_once(&once, [] { vek_dsp_bind_kernels(vek_simd_caps()); });
}

void vek_scale_rtcd() {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] { vek_simd_caps(); });
}

}  // namespace vek
