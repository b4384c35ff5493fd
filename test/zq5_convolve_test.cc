// Single pixels of the described-filter convolution, at every pair of phases.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "common/interp_filter.h"
#include "test/test_random.h"
#include "vek_dsp/arith.h"
#include "vek_dsp/convolve.h"

using namespace vek;

namespace {

using libvek_test::TestRandom;

constexpr int kMaxFilterSize = 12;
using Source = std::array<uint8_t, kMaxFilterSize * kMaxFilterSize>;

// Holds the two dispatch pointers on the portable kernels for the time of a test.
class ZQ5ConvolveTest : public ::testing::Test {
 protected:
  // The saved pointers were read when the fixture was constructed, before this runs, so TearDown
  // can put back what was there. Later tests in the same program would otherwise stay on the
  // portable kernels.
  void SetUp() override {
    zq5_convolve_horiz = zq5_convolve_horiz_c;
    zq5_convolve_vert = zq5_convolve_vert_c;
  }

  void TearDown() override {
    zq5_convolve_horiz = saved_horiz_;
    zq5_convolve_vert = saved_vert_;
  }

  uint8_t DrawByte() { return static_cast<uint8_t>(random_.Draw16()); }

  // The pixel whose filter window is the start of `source`, taken as rows of `filter_size_`.
  const uint8_t* Centre(const Source& source) const {
    // A filter of n taps reaches n / 2 - 1 pixels back and n / 2 ahead. With 8 taps the centre is
    // row 3, column 3, at index 27, and the window covers rows and columns 0 to 7.
    const int centre = filter_size_ / 2 - 1;
    return &source[centre * filter_size_ + centre];
  }

  void Convolve(const Source& source, uint8_t& dst, int phase_x, int phase_y, bool average) const {
    ::zq5_convolve(Centre(source), filter_size_, &dst, 1, 1, 1, FILT_REGULAR, phase_x, kUnitStep,
                   phase_y, kUnitStep, average);
  }

  // The kernels lie one after another, with `filter_size_` coefficients for each phase.
  const int16_t* Kernel(int phase) const { return filter_.kernels + phase * filter_size_; }

  // Filters each row horizontally, then the column of results vertically. Both passes add 64
  // before the shift by 7 to round. The row results are clipped to pixels before the second pass;
  // without that, an overshoot would carry into the sum and change the result.
  uint8_t TwoPassReference(const Source& source, int phase_x, int phase_y) const {
    int sum = 0;
    for (int row = 0; row < filter_size_; ++row) {
      int row_sum = 0;
      for (int col = 0; col < filter_size_; ++col) {
        row_sum += Kernel(phase_x)[col] * source[row * filter_size_ + col];
      }
      sum += Kernel(phase_y)[row] * clip_pixel((row_sum + 64) >> 7);
    }
    return clip_pixel((sum + 64) >> 7);
  }

  // Declared before `filter_size_`, whose initialiser reads it, since members are initialised in
  // declaration order.
  const InterpFilterParams filter_ = zq5_get_interp_filter_params(FILT_REGULAR);
  const int filter_size_ = filter_.taps;

 private:
  TestRandom random_;
  const InterpConvolveFn saved_horiz_ = zq5_convolve_horiz;
  const InterpConvolveFn saved_vert_ = zq5_convolve_vert;
};

TEST_F(ZQ5ConvolveTest, zq5_convolve8) {
  constexpr int kPhaseX = 3;
  constexpr int kPhaseY = 2;
  Source source{};
  for (int i = 0; i < filter_size_ * filter_size_; ++i) source[i] = DrawByte();

  uint8_t actual = 0;
  uint8_t expected = 0;
  Convolve(source, actual, kPhaseX, kPhaseY, false);
  vek_convolve8_c(Centre(source), filter_size_, &expected, 1, Kernel(kPhaseX), kUnitStep,
                  Kernel(kPhaseY), kUnitStep, 1, 1);
  EXPECT_EQ(actual, expected);
}

TEST_F(ZQ5ConvolveTest, zq5_convolve) {
  // Source holds 12 by 12 pixels, so the window of a longer filter would run past its end.
  ASSERT_LE(filter_size_, kMaxFilterSize);
  Source source;
  for (uint8_t& pixel : source) pixel = DrawByte();

  for (int phase_x = 0; phase_x < kSubpelPhases; ++phase_x) {
    for (int phase_y = 0; phase_y < kSubpelPhases; ++phase_y) {
      uint8_t actual = 0;
      Convolve(source, actual, phase_x, phase_y, false);
      EXPECT_EQ(actual, TwoPassReference(source, phase_x, phase_y))
          << "phases " << phase_x << ", " << phase_y;
    }
  }
}

TEST_F(ZQ5ConvolveTest, zq5_convolve_avg) {
  Source first_source{};
  Source second_source{};
  for (int i = 0; i < filter_size_ * filter_size_; ++i) {
    first_source[i] = DrawByte();
    second_source[i] = DrawByte();
  }

  for (int phase_x = 0; phase_x < kSubpelPhases; ++phase_x) {
    for (int phase_y = 0; phase_y < kSubpelPhases; ++phase_y) {
      uint8_t first = 0;
      uint8_t second = 0;
      uint8_t both = 0;
      Convolve(first_source, first, phase_x, phase_y, false);
      Convolve(second_source, second, phase_x, phase_y, false);
      Convolve(first_source, both, phase_x, phase_y, false);
      // This call averages into the pixel that the previous one left in `both`, and halves round
      // up: 10 and 13 give (10 + 13 + 1) >> 1 = 12.
      Convolve(second_source, both, phase_x, phase_y, true);
      EXPECT_EQ(both, (first + second + 1) >> 1) << "phases " << phase_x << ", " << phase_y;
    }
  }
}

}  // namespace
