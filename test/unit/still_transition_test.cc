// Where the last pass ends a group because the motion has stopped: the frame just reached predicts
// almost perfectly (decay 0.999 or more), the frames before it did not (below 0.9), the group is
// past its shortest length, and every frame that would follow is still.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "encoder/encoder_instance.h"
#include "encoder/rate/group_planning.h"

using namespace vek;

namespace {

TEST(StillTransitionTest, NeedsAChangeThatGivesWayToStillFrames) {
  constexpr int kMinInterval = 4;
  constexpr int kStillFrames = 3;
  FirstPassStats still{};
  still.inter_pct = 1;
  FirstPassStats moving = still;
  moving.motion_pct = 0.5;

  const struct {
    const char* what;
    double decay_rate, earlier_decay;
    int position;
    bool moving_frame;  // One of the upcoming frames moves.
    bool clip_ends;     // The still frames would run past the clip's last frame.
    bool expected;
  } kCases[] = {
      {"motion gives way", 0.999, 0.88, kMinInterval + 1, false, false, true},
      {"decay just short", 0.998, 0.88, kMinInterval + 1, false, false, false},
      {"earlier frames steady", 0.999, 0.9, kMinInterval + 1, false, false, false},
      {"group too short", 0.999, 0.5, kMinInterval, false, false, false},
      {"a frame moves", 0.999, 0.5, kMinInterval + 1, true, false, false},
      {"clip ends", 0.999, 0.5, kMinInterval + 1, false, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto instance = std::make_unique<EncoderInstance>();
    EncoderInstance& cpi = *instance;
    cpi.rc.min_golden_interval = kMinInterval;
    std::vector<FirstPassStats> stats(kStillFrames + 1, still);
    if (c.moving_frame) stats[1] = moving;
    // The last record is the clip's total; the still frames run up to it or one beyond.
    cpi.twopass.stats_end = stats.data() + (c.clip_ends ? kStillFrames - 1 : kStillFrames);
    EXPECT_EQ(is_transition_to_still(cpi, stats.data(), c.position, kStillFrames, c.decay_rate,
                                     c.earlier_decay),
              c.expected);
  }
}

}  // namespace
