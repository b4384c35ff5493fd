// The worst q index that the last pass allows a section, from its first-pass error and its bits.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "encoder/encoder_instance.h"
#include "encoder/rate/rate_control.h"
#include "encoder/rate/rate_model.h"
#include "encoder/rate/two_pass.h"

using namespace vek;

namespace {

constexpr int kWidth = 352, kHeight = 288;
constexpr int kMbs = (kWidth / 16) * (kHeight / 16);

// At 352x288 the uncorrected rate model holds at an error of 100 + 4 / sqrt(352 * 288 / 1920 /
// 1080) per macroblock.
const double kReferenceError = 100 + 4 / std::sqrt(352.0 * 288 / (1920 * 1080));

// The lowest q index at which a macroblock coded with this correction fits into `bits_per_mb`.
int lowest_fitting_q(double correction, int64_t bits_per_mb) {
  int qindex = 0;
  while (qindex < 255 && zq5_rc_bits_per_mb(FT_INTER, qindex, correction) > bits_per_mb) ++qindex;
  return qindex;
}

// The error, relative to the reference, scales the rate model's correction by its power 0.7 to
// 0.9, but never beyond a twentieth or five times.
TEST(SectionQualityTest, ErrorScalesTheCorrectionWithinItsLimits) {
  zq5_rc_init_minq_luts();
  auto instance = std::make_unique<EncoderInstance>();
  EncoderInstance& cpi = *instance;
  cpi.initial_width = cpi.cm.width = kWidth;
  cpi.initial_height = cpi.cm.height = kHeight;
  zq5_set_mb_mi(cpi.cm, kWidth, kHeight);
  cpi.rc.best_qindex = 0;
  cpi.rc.worst_qindex = 255;

  struct Case {
    double relative_error;
    double correction;  // What the error becomes once clamped.
  };
  const Case cases[] = {{1e6, 5.0}, {1e-6, 0.05}, {1.0, 1.0}};
  for (const Case& c : cases) {
    // Bits that fit q index 120 at this correction, so that the answer lies mid-range.
    const int64_t bits_per_mb = zq5_rc_bits_per_mb(FT_INTER, 120, c.correction);
    const int section_bits = static_cast<int>(bits_per_mb * kMbs >> kMbBitsShift);
    const int expected =
        lowest_fitting_q(c.correction, (int64_t{section_bits} << kMbBitsShift) / kMbs);
    EXPECT_EQ(get_twopass_worst_quality(cpi, c.relative_error * kReferenceError * kMbs, 0,
                                        section_bits, 1.0),
              expected)
        << "relative error " << c.relative_error;
  }
}

}  // namespace
