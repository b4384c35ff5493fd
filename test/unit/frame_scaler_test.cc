// The fixed-ratio scalers, against values worked out by hand.
#include "runtime/frame_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "test/unit/owned_frame.h"

using namespace vek;

namespace {

using libvek_test::OwnedFrame;
using Samples = std::vector<int>;

// One plane to scale and the line expected from it in each direction. The name gives output to
// input and the fields the reverse: "4:5" is scale 5 and ratio 4, so 10 samples become 10 * 4 / 5
// = 8.
struct Case {
  const char* name;
  unsigned scale, ratio;
  bool interlaced;
  uint8_t temp_height;
  Samples along_rows;
  Samples down_columns;
};

// The source in one direction, followed by the border that the filters may read.
const Samples kSource = {0, 30, 60, 90, 120, 200, 100, 40, 250, 10, 10, 10};
// Only these ten entries of kSource are scaled; the two after them are border. Doubling puts its
// last output at 9.5, halfway between the last sample and the border.
constexpr unsigned kLength = 10;
constexpr unsigned kPitch = 32;

// Scales a square plane that varies in one direction only, and returns a line in that direction.
// `other` is the ratio across it, which decides whether the dedicated filters can be used.
Samples scale_profile(const Case& c, bool vertical, unsigned other_scale, unsigned other_ratio) {
  std::vector<uint8_t> src(kPitch * kSource.size());
  for (size_t i = 0; i < src.size(); ++i) {
    src[i] = kSource[std::min(vertical ? i / kPitch : i % kPitch, kSource.size() - 1)];
  }
  std::vector<uint8_t> dst(kPitch * kPitch), temp(kPitch * c.temp_height);
  // The expected line also sets the size asked for: 3:4 asks for 8 samples, where 10 * 3 / 4 would
  // round down to 7.
  const unsigned length = (vertical ? c.down_columns : c.along_rows).size();
  const unsigned across = kLength * other_ratio / other_scale;
  if (vertical) {
    Scale2D(src.data(), kPitch, kLength, kLength, dst.data(), kPitch, across, length, temp.data(),
            c.temp_height, other_scale, other_ratio, c.scale, c.ratio, c.interlaced);
  } else {
    Scale2D(src.data(), kPitch, kLength, kLength, dst.data(), kPitch, length, across, temp.data(),
            c.temp_height, c.scale, c.ratio, other_scale, other_ratio, c.interlaced);
  }
  Samples line;
  for (unsigned i = 0; i < length; ++i) {
    // Read at the far edge of the output, so that a scaler that stops short across the line is
    // noticed.
    line.push_back(vertical ? dst[i * kPitch + across - 1] : dst[(across - 1) * kPitch + i]);
  }
  return line;
}

const Samples kEveryOther = {0, 60, 120, 100, 250};

TEST(FrameScaler, DedicatedFilters) {
  // Linear interpolation in steps of 5/4: the second output lies at 1.25, and 0.75 * 30 + 0.25 *
  // 60 = 37.5 becomes 38.
  const Samples four_fifths = {0, 38, 75, 113, 200, 85, 145, 70};
  const Samples three_fifths = {0, 50, 100, 200, 60, 170};
  // Halving takes every second sample along rows. Down columns, unless interlaced, the values are
  // three lines weighed 3, 10 and 3: (3 * 90 + 10 * 120 + 3 * 200 + 8) / 16 gives 129.
  const Case cases[] = {
      {"4:5", 5, 4, false, 6, four_fifths, four_fifths},
      {"3:5", 5, 3, false, 6, three_fifths, three_fifths},
      {"2:3 is taken for 3:5", 3, 2, false, 6, three_fifths, three_fifths},
      {"1:2", 2, 1, false, 3, kEveryOther, {6, 60, 129, 108, 166}},
      {"1:2 interlaced", 2, 1, true, 3, kEveryOther, kEveryOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scale_profile(c, false, c.scale, c.ratio), c.along_rows) << c.name;
    EXPECT_EQ(scale_profile(c, true, c.scale, c.ratio), c.down_columns) << c.name;
  }
}

TEST(FrameScaler, GenericScalers) {
  const Samples doubled = {0,   15,  30,  45, 60, 75,  90,  105, 120, 160,
                           200, 150, 100, 70, 40, 145, 250, 130, 10,  10};
  const Samples three_quarters = {0, 40, 80, 120, 167, 60, 250, 10};
  const Case cases[] = {
      {"2:1", 1, 2, false, 9, doubled, doubled},
      {"3:4", 4, 3, false, 5, three_quarters, three_quarters},
      // The first line of each band is copied, not filtered.
      {"1:2", 2, 1, false, 5, kEveryOther, {0, 60, 120, 132, 250}},
      {"1:2 interlaced", 2, 1, true, 5, kEveryOther, kEveryOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scale_profile(c, false, 1, 1), c.along_rows) << c.name;
    EXPECT_EQ(scale_profile(c, true, 1, 1), c.down_columns) << c.name;
  }
}

TEST(FrameScaler, BottomUpPlaneIsNotReadBeforeItsFirstByte) {
  std::vector<uint8_t> src = {60, 60, 40, 40, 20, 20}, dst(6), temp(12);
  // With a pitch of -2 the lines are 20, 40 and 60, and whatever follows the last would lie before
  // src[0]. Steps of 5/3 give 20 and 40 / 3 + 60 * 2 / 3 = 53. A third line is written beyond the
  // height of 2, hence the six bytes of dst, and its 60 repeats the last source line.
  Scale2D(&src[4], -2, 2, 3, dst.data(), 2, 1, 2, temp.data(), 6, 2, 1, 5, 3, false);
  EXPECT_EQ(dst, (std::vector<uint8_t>{20, 0, 53, 0, 60, 0}));
}

TEST(FrameScaler, MarginsRepeatTheSecondToLastColumnAndRow) {
  const auto ramp = [](int plane, int x, int y) { return plane + x + 2 * y; };
  OwnedFrame src(64, 64), dst(40, 40);
  src.paint(ramp);
  std::vector<uint8_t> temp(3 * dst.luma_stride);
  vek_scale_frame(src, dst, temp.data(), 3, 2, 1, 2, 1, true);
  for (int plane = 0; plane < 3; ++plane) {
    // Luma shrinks from 64 to 32 in a frame of 40, so `last` is 30 and columns 31 to 39 must all
    // show source column 60. The planes are square, so one limit serves rows too.
    const int last = src.width(plane) / 2 - 2;
    for (int y = 0; y < dst.height(plane); ++y) {
      for (int x = 0; x < dst.width(plane); ++x) {
        ASSERT_EQ(*dst.pixel(plane, x, y),
                  ramp(plane, 2 * std::min(x, last), 2 * std::min(y, last)))
            << "plane " << plane << " at " << x << ", " << y;
      }
    }
  }
}

}  // namespace
