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

// The forms of one kernel. `base` runs everywhere: it is the SSE2 form, or else the portable one.
template <typename Fn>
struct Forms {
  Fn base;
  Fn sse3 = nullptr;
  Fn ssse3 = nullptr;
  Fn sse4_1 = nullptr;
  Fn avx = nullptr;
  Fn avx2 = nullptr;
};

// The latest instruction set that has a form wins, whether or not `caps` has the earlier ones.
template <typename Fn>
void bind(Fn& pointer, SimdCaps caps, const Forms<Fn>& forms) {
  pointer = forms.base;
  if (forms.sse3 && (caps & kCapSse3)) pointer = forms.sse3;
  if (forms.ssse3 && (caps & kCapSsse3)) pointer = forms.ssse3;
  if (forms.sse4_1 && (caps & kCapSse4_1)) pointer = forms.sse4_1;
  if (forms.avx && (caps & kCapAvx)) pointer = forms.avx;
  if (forms.avx2 && (caps & kCapAvx2)) pointer = forms.avx2;
}

// Binds the pointer of every row of every table whose name starts with `prefix`: each set-up owns
// the pointers named with its own.
void bind_tables(SimdCaps caps, std::string_view prefix) {
  const auto bind_named = [&](const auto& rows) {
    for (const auto& row : rows) {
      if (std::string_view(row.name).starts_with(prefix)) bind_row(row, caps);
    }
  };
  bind_named(kConvolutions);
  bind_named(kInterpConvolutions);
  bind_named(kBlendMasks);
  bind_named(kBlendLineMasks);
  bind_named(kIntraPredictors);
  bind_named(kFwdTxfmKernels);
  bind_named(kInvTxfmKernels);
  bind_named(kHadamards);
  bind_named(kHybridFwdTxfmKernels);
  bind_named(kHybridInvTxfmKernels);
  bind_named(kQuantizers);
  bind_named(kBlockErrorKernels);
  bind_named(kLoopFilters);
  bind_named(kSadKernels);
  bind_named(kSadAvgKernels);
  bind_named(kSadMultiKernels);
  bind_named(kSadMultiRefKernels);
  bind_named(kVarianceKernels);
  bind_named(kMseKernels);
  bind_named(kGetVarianceKernels);
  bind_named(kSubpelVarianceKernels);
  bind_named(kSubpelAvgVarianceKernels);
}

}  // namespace

void vek_dsp_bind_kernels(SimdCaps caps) { bind_tables(caps, "vek_"); }

void zq5_bind_kernels(SimdCaps caps) {
  bind_tables(caps, "zq5_");
  bind(zq5_convolve_init, caps, {.base = zq5_convolve_init_c, .ssse3 = zq5_convolve_init_ssse3});
  bind(zq5_fdct8x8_quant, caps, {.base = zq5_fdct8x8_quant_sse2, .ssse3 = zq5_fdct8x8_quant_ssse3});
  bind(zq5_full_search_sad, caps,
       {.base = zq5_full_search_sad_c,
        .sse3 = zq5_full_search_sadx3,
        .sse4_1 = zq5_full_search_sadx8});
}

void zq5_rtcd() {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] {
    zq5_bind_kernels(vek_simd_caps());
    zq5_convolve_init();  // So that no bound kernel can meet its tables empty.
  });
}

void vek_dsp_rtcd() {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] { vek_dsp_bind_kernels(vek_simd_caps()); });
}

void vek_scale_rtcd() {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] { vek_simd_caps(); });
}
