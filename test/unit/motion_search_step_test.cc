// How far the motion search of a frame first looks, after the vectors of the frames before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "encoder/encoder_instance.h"
#include "encoder/frame_size.h"

using namespace vek;

namespace libvek_test {
namespace {

// The first step of a 352x288 frame is the least n with max(size, 16) << n >= 1023, for the size
// 288 or, after an inter frame was shown, twice the longest vector packed since (at most 288).
TEST(MotionSearchStep, FollowsTheVectorsSinceTheLastShownFrame) {
  struct Case {
    FrameType kind;
    bool shown;
    int packed;  // The longest vector that the frame before packed.
    int step;
    int magnitude_after;
  };
  auto instance = std::make_unique<EncoderInstance>();
  EncoderInstance& cpi = *instance;
  cpi.cm.width = 352;
  cpi.cm.height = 288;
  cpi.sf.auto_first_step = true;
  int row = 0;
  for (const Case& c : {Case{FT_KEY, true, 0, 2, 288},
                        {FT_INTER, true, 0, 2, 0},
                        {FT_INTER, true, 100, 3, 0},  // 200 << 3 = 1600.
                        {FT_INTER, false, 100, 2, 100},
                        {FT_INTER, true, 20, 3, 0},  // The hidden frame's 100 counts.
                        {FT_INTER, true, 5, 6, 0},   // 16 << 6 = 1024.
                        {FT_INTER, false, 0, 2, 0},
                        {FT_INTER, true, 0, 6, 0}}) {
    cpi.cm.frame_kind = c.kind;
    cpi.cm.frame_shown = c.shown;
    cpi.max_mv_magnitude = std::max(cpi.max_mv_magnitude, c.packed);
    set_motion_search_step(cpi);
    EXPECT_EQ(cpi.default_first_step, c.step) << "row " << row;
    EXPECT_EQ(cpi.max_mv_magnitude, c.magnitude_after) << "row " << row;
    ++row;
  }
}

}  // namespace
}  // namespace libvek_test
