// The polyphase resizer.
#include "encoder/resize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "test/test_random.h"

using namespace vek;

namespace {

using Samples = std::vector<uint8_t>;

// Resizes a line as a row and as a column, which must agree.
Samples resized(const Samples& line, int out_length) {
  const int length = static_cast<int>(line.size());
  Samples row(out_length), column(out_length);
  EXPECT_TRUE(zq5_resize_plane(line.data(), 1, length, length, row.data(), 1, out_length, 0));
  EXPECT_TRUE(zq5_resize_plane(line.data(), length, 1, 1, column.data(), out_length, 1, 1));
  EXPECT_EQ(row, column);
  return row;
}

Samples noise(int count) {
  libvek_test::TestRandom random;
  Samples samples(count);
  for (uint8_t& sample : samples) sample = random.Draw8();
  return samples;
}

// A lone sample 128 above the rest leaves the taps that it met, added to 64.
TEST(Resize, ImpulseShowsTheTaps) {
  const struct {
    int length, impulse_at;
    Samples expected;
  } cases[] = {
      {12, 6, {64, 64 - 1, 64 + 12, 64 + 56, 64 - 3, 64}},  // Even halving.
      {11, 5, {64, 64 - 3, 64 + 35, 64 + 35, 64 - 3, 64}},  // Odd halving.
      // Doubling alternates between phases 24 and 8 of the full band.
      {8, 4, {64, 63, 63, 67, 70, 54, 46, 99, 178, 178, 99, 46, 54, 70, 67, 63}},
  };
  for (const auto& [length, impulse_at, expected] : cases) {
    Samples line(length, 64);
    line[impulse_at] += 128;
    EXPECT_EQ(resized(line, expected.size()), expected) << length;
  }
}

TEST(Resize, RatioChoosesTheBand) {
  // At these ratios the middle sample has phase 0, so it takes the centre tap of its band.
  const struct {
    int length, out_length, centre_tap;
  } cases[] = {{15, 17, 128}, {15, 13, 112}, {17, 13, 96},
               {17, 11, 80},  {29, 17, 80},  {31, 17, 64}};
  for (const auto& [length, out_length, centre_tap] : cases) {
    Samples line(length, 0);
    line[length / 2] = 128;
    EXPECT_NEAR(resized(line, out_length)[out_length / 2], centre_tap, 1) << length;
  }
}

TEST(Resize, FlatLinesStayFlatAtEveryShortLength) {
  for (int length = 1; length <= 40; ++length) {
    for (int out_length = 1; out_length <= 40; ++out_length) {
      ASSERT_EQ(resized(Samples(length, 201), out_length), Samples(out_length, 201)) << length;
    }
  }
}

// Between them these ratios pass through every phase of every band.
TEST(Resize, SlowWaveIsSampledAtTheRightPlaces) {
  const auto wave = [](double x) { return 128 + 100 * std::sin(2 * std::numbers::pi * x / 40); };
  constexpr int kLength = 400;
  Samples line(kLength);
  for (int x = 0; x < kLength; ++x) line[x] = std::lround(wave(x));

  for (const int out_length : {701, 399, 301, 241, 211, 200, 171}) {
    const Samples out = resized(line, out_length);
    for (int x = 4; x < out_length - 4; ++x) {
      ASSERT_NEAR(out[x], wave((x + 0.5) * kLength / out_length - 0.5), 5)
          << x << " of " << out_length;
    }
  }
}

TEST(Resize, LargeRatiosHalveFirst) {
  const struct {
    int length, via, out_length;
  } cases[] = {{641, 321, 320}, {640, 320, 160}, {333, 84, 30}, {9, 2, 1}, {50, 50, 50}};
  for (const auto& [length, via, out_length] : cases) {
    const Samples line = noise(length);
    EXPECT_EQ(resized(line, out_length), resized(resized(line, via), out_length)) << length;
  }
}

TEST(Resize, FrameResizersWriteEachPlaneAtItsOwnSize) {
  constexpr int kStride = 48, kWidth = 41, kHeight = 30, kOutWidth = 25, kOutHeight = 37;
  constexpr int kPlane = kStride * kStride;
  const struct {
    FrameResizer* resize;
    int shift_x, shift_y;
  } cases[] = {
      {zq5_resize_frame420, 1, 1}, {zq5_resize_frame422, 1, 0}, {zq5_resize_frame444, 0, 0}};

  const Samples in = noise(3 * kPlane);
  for (const auto& [resize, shift_x, shift_y] : cases) {
    Samples out(3 * kPlane), expected(3 * kPlane);
    ASSERT_TRUE(resize(&in[0], kStride, &in[kPlane], &in[2 * kPlane], kStride - 1, kHeight, kWidth,
                       &out[0], kStride - 2, &out[kPlane], &out[2 * kPlane], kStride - 3,
                       kOutHeight, kOutWidth));
    zq5_resize_plane(&in[0], kHeight, kWidth, kStride, &expected[0], kOutHeight, kOutWidth,
                     kStride - 2);
    for (const int chroma : {kPlane, 2 * kPlane}) {
      zq5_resize_plane(&in[chroma], kHeight >> shift_y, kWidth >> shift_x, kStride - 1,
                       &expected[chroma], kOutHeight >> shift_y, kOutWidth >> shift_x, kStride - 3);
    }
    EXPECT_EQ(out, expected) << shift_x << shift_y;
  }
}

}  // namespace
