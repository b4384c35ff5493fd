// The numbers that steer the encoder's decisions. A wrong one still gives a decodable stream.
#include "encoder/search/rd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vek;

namespace {

// The share of a unit-variance Laplacian's energy that is left after rounding to multiples of
// `step`.
double laplacian_distortion(double step) {
  constexpr double kSlice = 1e-4;
  // The density is decay / 2 * exp(-decay * |x|). Summing over positive x alone doubles it, which
  // cancels the half.
  const double decay = std::sqrt(2.0);
  double sum = 0;
  for (double x = kSlice / 2; x < 20; x += kSlice) {
    const double error = x - step * std::round(x / step);
    sum += error * error * decay * std::exp(-decay * x) * kSlice;
  }
  return sum;
}

TEST(RdTest, LaplacianModelFollowsTheDistribution) {
  constexpr unsigned kLog2Samples = 8;
  constexpr int kDeviation = 16;
  // The product binds before the shift: 256 per sample times 256 samples gives 65536.
  constexpr int64_t kEnergy = kDeviation * kDeviation << kLog2Samples;

  int finer_rate = INT_MAX;
  // Steps must ascend, as each rate has to fall strictly below the one before; only the last may
  // reach 0.
  for (const unsigned step : {1, 3, 8, 16, 27, 45, 80, 150, 1000}) {
    SCOPED_TRACE(step);
    const ModelRd model = zq5_model_rd_from_var_lapndz(kEnergy, kLog2Samples, step);
    // The helper assumes unit variance, so the step is given in deviations: 16 becomes 1.0.
    EXPECT_NEAR(1.0 * model.distortion / kEnergy, laplacian_distortion(1.0 * step / kDeviation),
                0.005);
    EXPECT_LT(model.rate, finer_rate);
    finer_rate = model.rate;
  }
  EXPECT_EQ(finer_rate, 0);
  EXPECT_EQ(zq5_model_rd_from_var_lapndz(0, kLog2Samples, 1).rate, 0);
}

TEST(RdTest, ThresholdFactorsAdaptAroundTheBlockSize) {
  constexpr int kWinner = 2;
  const struct {
    int level;
    // With 16x16 decided, 16x8 and 32x16 move while 8x16 and 32x32 stay. A losing entry gains 1,
    // but one at 128 under level 2 stays.
    BlockSize decided, observed;
    int entry, before, after;
  } cases[] = {
      {1, BSZ_16X16, BSZ_16X16, kWinner, 32, 30},
      {0, BSZ_16X16, BSZ_16X16, kWinner, 32, 32},
      {1, BSZ_16X16, BSZ_16X8, 29, 32, 33},
      {1, BSZ_16X16, BSZ_8X16, 29, 32, 32},
      {1, BSZ_16X16, BSZ_32X16, 29, 32, 33},
      {1, BSZ_16X16, BSZ_32X32, 29, 32, 32},
      {2, BSZ_64X64, BSZ_64X64, 0, 128, 128},
      {1, BSZ_4X4, BSZ_4X4, kSub8x8Candidates - 1, 32, 33},
      {1, BSZ_4X4, BSZ_4X4, kSub8x8Candidates, 32, 32},
  };
  for (const auto& c : cases) {
    int factors[kBlockSizes][kModeCandidates];
    // Refilled for each row, so no adaptation carries over from the row before.
    for (auto& row : factors) std::fill_n(row, kModeCandidates, c.before);
    zq5_update_rd_thresh_fact(factors, c.level, c.decided, kWinner);
    EXPECT_EQ(factors[c.observed][c.entry], c.after) << "case " << &c - cases;
  }
}

}  // namespace
