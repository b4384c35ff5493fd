// The transform-and-quantize step of one transform block: each quantizer choice reaches its own
// kernel at the transform's scale, writes only the block's share of the plane's buffers, and the
// skip feature and the choice that leaves the levels alone behave as their callers expect.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <vector>

#include "encoder/encoder_instance.h"
#include "encoder/quantizer.h"
#include "encoder/search/residual.h"
#include "vek_dsp/fwd_txfm.h"
#include "vek_dsp/quantize.h"

using namespace vek;

namespace {

constexpr int kSide = 32;  // Of the luma plane block.
constexpr int kPixels = kSide * kSide;
constexpr tran_low_t kUntouched = 0x5555;
constexpr uint16_t kUntouchedEob = 777;

struct Case {
  TX_SIZE tx_size;
  int row;  // In 4x4 units.
  int col;
  int block_index;
};

// A block away from the plane's corner wherever the size allows it, so that the offsets show.
constexpr Case kCases[] = {
    {TXS_4X4, 1, 2, 10},
    {TXS_16X16, 4, 4, 48},
    {TXS_32X32, 0, 0, 0},
};

constexpr QuantizerChoice kChoices[] = {QC_FAST_PATH, QC_REGULAR, QC_DC_ONLY, QC_NONE};

// What one transform block's share of the buffers holds.
struct Outcome {
  std::vector<tran_low_t> qcoeff;
  std::vector<tran_low_t> dqcoeff;
  uint16_t eob;

  bool operator==(const Outcome&) const = default;
};

class XformQuantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zq5_initialize_enc();
    cpi_ = std::make_unique<EncoderInstance>();
    zq5_init_quantizer(*cpi_);
    cpi_->cm.base_qindex = 60;
    mi_.block_size = BSZ_32X32;
    mi_.transform_type = TXT_DCT_DCT;
    grid_ = &mi_;

    EncoderBlock& block = cpi_->td.block;
    block.block_ctx.mode_info = &grid_;
    zq5_init_plane_quantizers(*cpi_, block, 0);
    block.planes[0].coeff = coeff_;
    block.planes[0].qcoeff = qcoeff_;
    block.planes[0].eobs = eobs_;
    block.block_ctx.planes[0].dqcoeff = dqcoeff_;

    // Biased, so that every block has a DC level to keep, and chosen so that the DC coefficients
    // fall where the two roundings of the quantizers part.
    std::mt19937 random(16);
    std::ranges::generate(block.planes[0].residual,
                          [&] { return static_cast<int16_t>(int(random() % 121) - 49); });
    std::ranges::fill(coeff_, kUntouched);
    std::ranges::fill(qcoeff_, kUntouched);
    std::ranges::fill(dqcoeff_, kUntouched);
    std::ranges::fill(eobs_, kUntouchedEob);
  }

  EncoderBlock& block() { return cpi_->td.block; }

  // The transform of the block's residual, by the portable kernel.
  std::vector<tran_low_t> reference_coefficients(const Case& c) {
    std::vector<tran_low_t> out(tx_size_2d[c.tx_size]);
    const int16_t* residual = block().planes[0].residual + 4 * (c.row * kSide + c.col);
    const auto transform = c.tx_size == TXS_4X4     ? zq5_fht4x4_c
                           : c.tx_size == TXS_16X16 ? zq5_fht16x16_c
                                                    : zq5_fht32x32_c;
    transform(residual, out.data(), kSide, TXT_DCT_DCT);
    return out;
  }

  // What the choice's own portable kernel makes of `coefficients`. The DC quantizer takes the
  // rounding of the regular one unless `fast_dc_rounding`.
  Outcome reference_levels(const Case& c, QuantizerChoice choice,
                           const std::vector<tran_low_t>& coefficients,
                           bool fast_dc_rounding = false) {
    const EncoderBlockPlane& p = block().planes[0];
    const int16_t* dequant = block().block_ctx.planes[0].dequant;
    const ScanOrder& order = zq5_intra_scan_orders[c.tx_size][TXT_DCT_DCT];
    const int count = tx_size_2d[c.tx_size];
    const bool half_scale = c.tx_size == TXS_32X32;
    Outcome out = {std::vector<tran_low_t>(count), std::vector<tran_low_t>(count), 0};
    switch (choice) {
      case QC_FAST_PATH:
        (half_scale ? zq5_quantize_fp_32x32_c : zq5_quantize_fp_c)(
            coefficients.data(), count, 0, p.zero_bin, p.fp_round, p.fp_quant, p.quant_shift,
            out.qcoeff.data(), out.dqcoeff.data(), dequant, &out.eob, order.scan, order.iscan);
        break;
      case QC_REGULAR:
        (half_scale ? vek_quantize_b_32x32_c : vek_quantize_b_c)(
            coefficients.data(), count, 0, p.zero_bin, p.quant_round, p.quant_mult, p.quant_shift,
            out.qcoeff.data(), out.dqcoeff.data(), dequant, &out.eob, order.scan, order.iscan);
        break;
      case QC_DC_ONLY: {
        const int16_t* round = fast_dc_rounding ? p.fp_round : p.quant_round;
        if (half_scale) {
          vek_quantize_dc_32x32(coefficients.data(), 0, round, p.fp_quant[0], out.qcoeff.data(),
                                out.dqcoeff.data(), dequant[0], &out.eob);
        } else {
          vek_quantize_dc(coefficients.data(), count, 0, round, p.fp_quant[0], out.qcoeff.data(),
                          out.dqcoeff.data(), dequant[0], &out.eob);
        }
        break;
      }
      case QC_NONE:
        out = {std::vector<tran_low_t>(count, kUntouched),
               std::vector<tran_low_t>(count, kUntouched), kUntouchedEob};
        break;
    }
    return out;
  }

  Outcome outcome(const Case& c) const {
    const tran_low_t* q = qcoeff_ + 16 * c.block_index;
    const tran_low_t* dq = dqcoeff_ + 16 * c.block_index;
    const int count = tx_size_2d[c.tx_size];
    return {{q, q + count}, {dq, dq + count}, eobs_[c.block_index]};
  }

  // The first entry outside the block's share that was written, or -1.
  int first_stray_write(const Case& c) const {
    const int begin = 16 * c.block_index;
    const int end = begin + tx_size_2d[c.tx_size];
    for (int i = 0; i < kPixels; ++i) {
      if (i >= begin && i < end) continue;
      if (coeff_[i] != kUntouched || qcoeff_[i] != kUntouched || dqcoeff_[i] != kUntouched) {
        return i;
      }
    }
    for (int i = 0; i < kPixels / 16; ++i) {
      if (i != c.block_index && eobs_[i] != kUntouchedEob) return kPixels + i;
    }
    return -1;
  }

  std::unique_ptr<EncoderInstance> cpi_;
  BlockModeInfo mi_{};
  BlockModeInfo* grid_ = nullptr;
  alignas(32) tran_low_t coeff_[kPixels];
  alignas(32) tran_low_t qcoeff_[kPixels];
  alignas(32) tran_low_t dqcoeff_[kPixels];
  uint16_t eobs_[kPixels / 16];
};

TEST_F(XformQuantTest, EachChoiceQuantizesWithItsOwnKernel) {
  for (const Case& c : kCases) {
    for (const QuantizerChoice choice : kChoices) {
      SetUp();
      SCOPED_TRACE(testing::Message()
                   << "transform size " << int(c.tx_size) << ", choice " << int(choice));
      const ResidualWalk walk =
          start_residual_walk(block(), BSZ_32X32, 0, c.tx_size, /*optimize=*/false);
      zq5_xform_quant(walk, c.block_index, c.row, c.col, choice);

      const std::vector<tran_low_t> coefficients = reference_coefficients(c);
      ASSERT_TRUE(
          std::equal(coefficients.begin(), coefficients.end(), coeff_ + 16 * c.block_index));
      EXPECT_EQ(outcome(c), reference_levels(c, choice, coefficients));
      EXPECT_EQ(first_stray_write(c), -1);
    }
  }
}

// The cases above could not tell two quantizers apart if they agreed on this residual.
TEST_F(XformQuantTest, TheChoicesDisagreeOnTheFixture) {
  for (const Case& c : kCases) {
    const std::vector<tran_low_t> coefficients = reference_coefficients(c);
    const Outcome fast = reference_levels(c, QC_FAST_PATH, coefficients);
    const Outcome regular = reference_levels(c, QC_REGULAR, coefficients);
    const Outcome dc = reference_levels(c, QC_DC_ONLY, coefficients);
    EXPECT_NE(fast, regular) << "transform size " << int(c.tx_size);
    EXPECT_NE(fast, dc) << "transform size " << int(c.tx_size);
    EXPECT_NE(regular, dc) << "transform size " << int(c.tx_size);
    EXPECT_GT(dc.eob, 0) << "transform size " << int(c.tx_size);
    EXPECT_NE(dc, reference_levels(c, QC_DC_ONLY, coefficients, /*fast_dc_rounding=*/true))
        << "transform size " << int(c.tx_size);
  }
}

// A segment with the skip feature has no levels, but the coefficients are still measured.
TEST_F(XformQuantTest, TheSkipFeatureLeavesNoLevels) {
  for (const Case& c : kCases) {
    for (const QuantizerChoice choice : kChoices) {
      SetUp();
      block().segment_skip = true;
      SCOPED_TRACE(testing::Message()
                   << "transform size " << int(c.tx_size) << ", choice " << int(choice));
      const ResidualWalk walk =
          start_residual_walk(block(), BSZ_32X32, 0, c.tx_size, /*optimize=*/false);
      zq5_xform_quant(walk, c.block_index, c.row, c.col, choice);

      const std::vector<tran_low_t> coefficients = reference_coefficients(c);
      ASSERT_TRUE(
          std::equal(coefficients.begin(), coefficients.end(), coeff_ + 16 * c.block_index));
      const int count = tx_size_2d[c.tx_size];
      const Outcome cleared = {std::vector<tran_low_t>(count), std::vector<tran_low_t>(count), 0};
      EXPECT_EQ(outcome(c),
                choice == QC_NONE ? reference_levels(c, QC_NONE, coefficients) : cleared);
      EXPECT_EQ(first_stray_write(c), -1);
    }
  }
}

}  // namespace
