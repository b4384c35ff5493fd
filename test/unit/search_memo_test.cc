// The memo of the searches must not show in what they measure. If it overlooked something that a
// measurement depends on, streams would only grow.
#include "encoder/search/search_memo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <tuple>

#include "encoder/encoder_instance.h"
#include "encoder/search/transform_rd.h"

using namespace vek;

namespace {

// Each trial draws its inputs first and then measures them twice, with the memo and without. The
// two results must agree in rates, distortion and every reconstructed pixel.
TEST(SearchMemoTest, RememberedResidualsEqualFreshOnes) {
  constexpr int kSide = 16;
  constexpr int kPixels = kSide * kSide;
  zq5_initialize_enc();
  std::mt19937 random(1);
  const auto cpi = std::make_unique<EncoderInstance>();
  fill_block_metrics(cpi->metric_fns);
  zq5_init_quantizer(*cpi);

  BlockModeInfo mi = {};
  BlockModeInfo* grid = &mi;
  mi.block_size = BSZ_16X16;
  alignas(32) tran_low_t coefficients[3][kPixels];
  alignas(32) uint8_t source[kPixels], predictions[2][kPixels], recon[kPixels];
  uint16_t eobs[kPixels];
  uint8_t flags[2][kSide] = {};
  for (uint8_t* pixels : {source, predictions[0], predictions[1]}) {
    // Values from 120 to 135 keep each residual within 15 of zero.
    std::generate_n(pixels, kPixels, [&] { return 120 + random() % 16; });
  }

  EncoderBlock& block = cpi->td.block;
  EncoderBlockPlane& luma = block.planes[0];
  PlaneBlockContext& plane = block.block_ctx.planes[0];
  block.block_ctx.mode_info = &grid;
  block.rd_div = 7;
  luma.source = {source, source, kSide, kSide, kSide};
  luma.coeff = coefficients[0];
  luma.qcoeff = coefficients[1];
  luma.eobs = eobs;
  plane.dqcoeff = coefficients[2];
  plane.recon = {recon, recon, kSide, kSide, kSide};
  plane.above_nonzero = flags[0];
  plane.left_nonzero = flags[1];
  plane.width = plane.height = kSide;
  for (auto& by_size : block.token_costs) {
    for (TokenCostTable& table : by_size[PLT_LUMA]) {
      for (auto& band : table) {
        for (auto& variant : band) {
          // Random rates make a wrong token context or table likely to show as a different rate.
          for (auto& rates : variant) std::ranges::generate(rates, [&] { return random() % 2000; });
        }
      }
    }
  }

  // So few different cases that most come up many times.
  for (int trial = 0; trial < 20000; ++trial) {
    // One draw picks both the vector and the prediction pixels, so the pixels cannot change while
    // the vector stays the same. Leaving budgets aside, the draws allow 2^9 * 3 * 2 = 3072 cases,
    // about 6.5 trials for each.
    const int motion = random() % 2;
    mi.ref_frames[0] = random() % 2 ? RF_LAST : RF_INTRA;
    mi.luma_mode = random() % 2 ? PM_DC : PM_TM;
    mi.motion_vectors[0] = make_mv(0, motion);
    mi.transform_type = random() % 2 ? TXT_DCT_DCT : TXT_ADST_DCT;
    flags[0][0] = random() % 2;
    flags[1][2] = random() % 2;
    block.rd_mult = random() % 2 ? 3000 : 30000;
    cpi->sf.transform_domain_distortion = random() % 2;
    cpi->cm.base_qindex = random() % 2 ? 40 : 90;
    // Has to follow the draw of base_qindex, or the block would keep the quantizers of the trial
    // before.
    zq5_init_plane_quantizers(*cpi, block, 0);
    // Sizes 0 to 2 are 4x4, 8x8 and 16x16, the last filling the whole block.
    const auto size = TX_SIZE(random() % 3);
    const bool fast_costing = random() % 2;
    const int64_t budget = random() % 2 ? INT64_MAX : random() % 20000000;

    const auto measure = [&](SearchMemo* memo) {
      block.memo = memo;
      // The earlier run may have left its reconstruction here, so the prediction is put back
      // before the residual is formed from it.
      std::ranges::copy(predictions[motion], recon);
      zq5_subtract_plane(block, BSZ_16X16, 0);
      const ResidualRd rd = txfm_rd_in_plane(*cpi, block, budget, 0, BSZ_16X16, size, fast_costing);
      return std::tuple(rd.rate, rd.distortion, rd.residual_energy, rd.all_zero,
                        std::to_array(recon));
    };
    // The order in which the two arguments are evaluated is unspecified. Either works, as measure
    // sets the memo pointer and restores the prediction itself.
    ASSERT_EQ(measure(&cpi->td.memo), measure(nullptr)) << "trial " << trial;
  }
}

}  // namespace
