// Rate control without a coder: frame sizes and first-pass statistics are made up.
#include "encoder/rate/rate_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "encoder/encoder_instance.h"
#include "encoder/rate/frame_stats.h"
#include "encoder/rate/group_planning.h"
#include "encoder/rate/rate_model.h"
#include "encoder/rate/two_pass.h"
#include "encoder/recode_loop.h"

using namespace vek;

namespace {

using Clip = std::vector<FirstPassStats>;

// 352x288 (396 macroblocks) at 30 frames per second and 10000 bits per frame.
class RateControlTest : public testing::Test {
 protected:
  RateControlTest() {
    zq5_rc_init_minq_luts();
    config.width = 352;
    config.height = 288;
    config.frame_rate = 30;
    config.target_bits_per_second = 300'000;
    config.auto_key_frames = true;
    config.kf_max_interval = 9999;
    config.undershoot_pct = config.overshoot_pct = 25;
    config.worst_qindex = 255;
    config.vbr_bias_pct = 50;
    config.vbr_max_section_pct = 2000;
  }

  void Start() {
    cpi = {};
    cpi.config = config;
    cm.width = cpi.initial_width = config.width;
    cm.height = cpi.initial_height = config.height;
    zq5_set_mb_mi(cm, cm.width, cm.height);
    cpi.multi_altref_allowed = config.enable_auto_alt_ref > 1;
    rc.worst_qindex = config.worst_qindex;
    rc.start_buffer_bits = rc.optimal_buffer_bits = config.target_bits_per_second;
    rc.max_buffer_bits = 2 * config.target_bits_per_second;
    zq5_new_framerate(cpi, config.frame_rate);
    zq5_rc_init(config, config.pass, rc);
  }

  void StartLastPass(const Clip& clip) {
    stats = clip;
    FirstPassStats total{};
    for (const FirstPassStats& frame : clip) total += frame;
    stats.push_back(total);
    config.pass = VEK_RC_LAST_PASS;
    config.stats_in_buffer = {stats.data(), stats.size() * sizeof(FirstPassStats)};
    Start();
    zq5_init_second_pass(cpi);
  }

  // Plans one frame and pretends that it came out at `size` times its target. Returns a letter for
  // its kind: Key, Golden, Alt-ref, Overlay, or a dot.
  char CodeFrame(bool force_key = false, double size = 1) {
    if (force_key) zq5_twopass_cancel_altrefs(cpi);
    cm.frame_shown = plan.update_type[plan.index] != FUT_ALTREF;
    cpi.refresh = {true, false, false};
    rc.source_is_altref = false;
    cpi.frame_flags = force_key ? kFrameIsKey : 0;
    zq5_rc_get_second_pass_params(cpi);
    zq5_set_target_rate(cpi);
    cm.base_qindex = zq5_rc_pick_q_and_bounds(cpi).q;
    zq5_rc_postencode_update(cpi, static_cast<int64_t>(rc.frame_target_bits * size) / 8);
    zq5_twopass_postencode_update(cpi);
    cm.frame_counter += cm.frame_shown;
    if (cm.frame_kind == FT_KEY) return 'K';
    return cpi.refresh.altref ? 'A' : rc.source_is_altref ? 'O' : cpi.refresh.golden ? 'G' : '.';
  }

  std::string CodeUpTo(unsigned shown_frames) {
    std::string kinds;
    while (cm.frame_counter < shown_frames) kinds += CodeFrame();
    return kinds;
  }

  EncoderConfig config{};
  Clip stats;
  std::unique_ptr<EncoderInstance> instance = std::make_unique<EncoderInstance>();
  EncoderInstance& cpi = *instance;
  CommonState& cm = cpi.cm;
  RateControlState& rc = cpi.rc;
  const GoldenGroupPlan& plan = cpi.twopass.golden_group;
};

// Well predicted frames of which `motion_pct` of the blocks move.
Clip SteadyClip(int frames, double motion_pct) {
  FirstPassStats frame{};
  frame.weight = frame.count = frame.inter_pct = 1;
  frame.intra_error = 200'000;
  frame.coded_error = frame.second_ref_error = 20'000;
  frame.motion_pct = motion_pct;
  frame.duration = kTicksPerSecond / 30.0;
  return Clip(frames, frame);
}

std::string Dots(int count) { return std::string(count, '.'); }

// q index 33 has the step 40, so a real quantizer of 10; 13, 32 and 34 have 5, 9.75 and 10.25.
TEST_F(RateControlTest, ModelAndItsInverse) {
  Start();
  cm.frame_kind = FT_INTER;
  EXPECT_EQ(zq5_rc_bits_per_mb(FT_INTER, 33, 1.0), (1'800'000 + 4394) / 10);
  EXPECT_EQ(zq5_rc_bits_per_mb(FT_KEY, 33, 0.5), (2'700'000 + 6591) / 20);
  EXPECT_EQ(zq5_estimate_bits_at_q(FT_INTER, 33, 396, 1.0), 139'558);
  EXPECT_EQ(zq5_estimate_bits_at_q(FT_KEY, 0, 8160, 1.0), 43'041'752);  // 1080p passes 2^32 / 512.

  // Index 32 gives 143128 bits and index 34 gives 136162; the nearest wins.
  EXPECT_EQ(zq5_rc_regulate_q(cpi, 141'000, 0, 255), 33);
  EXPECT_EQ(zq5_rc_regulate_q(cpi, 142'000, 0, 255), 32);
  EXPECT_EQ(zq5_rc_regulate_q(cpi, 1, 0, 200), 200);
  EXPECT_EQ(zq5_rc_regulate_q(cpi, INT_MAX, 5, 200), 5);

  EXPECT_EQ(zq5_compute_qdelta(rc, 10, 5), -20);
  EXPECT_EQ(zq5_compute_qdelta_by_rate(rc, FT_INTER, 33, 1.0), 0);
  EXPECT_EQ(zq5_compute_qdelta_by_rate(rc, FT_INTER, 33, 2.0), -20);
  EXPECT_EQ(zq5_compute_qdelta_by_rate(rc, FT_INTER, 33, 0.0), 255 - 33);
}

TEST_F(RateControlTest, CorrectionFollowsPartOfAMiss) {
  struct Case {
    int size_pct;
    double factor;
    int direction;
  };
  // A miss by a factor of 2 is followed by 0.25 + log10(2) / 2 = 40 %.
  for (const Case& c : {Case{100, 1.0, 0},
                        {102, 1.0, 0},
                        {108, 1.02, 0},
                        {200, 1.4, -1},
                        {50, 0.79, 1},
                        {0, 0.25, 1},
                        {10'000, 50, -1}}) {
    Start();
    cm.frame_kind = FT_INTER;
    cm.base_qindex = 33;
    rc.coded_frame_bits = 139'558 * c.size_pct / 100 + 1;
    zq5_rc_update_rate_correction_factors(cpi);
    EXPECT_DOUBLE_EQ(rc.correction_factors[RFL_INTER_NORMAL], c.factor) << c.size_pct;
    EXPECT_EQ(rc.miss_direction[0], c.direction) << c.size_pct;
  }
}

// Of a base target of 10000 bits, the last pass pays back up to sqrt(frame / frames) x 5000 of what
// it missed, then takes an eighth of the fast bits, or a frame's worth of them at most. Past the
// frames that the first pass measured the target goes no lower than the floor of 10000 / 32 = 312.
TEST_F(RateControlTest, LastPassTargetPaysBackMissedBits) {
  struct Case {
    vek_rc_end_usage mode;
    unsigned frame;
    double frames;  // Measured by the first pass.
    int64_t missed;
    int64_t fast;
    int target;
    int64_t fast_left;
  };
  Start();
  cm.frame_kind = FT_INTER;
  cpi.refresh = {true, false, false};
  rc.base_target_bits = 10'000;
  for (const Case& c : {Case{VEK_VBR, 25, 100, 100'000, 0, 12'500, 0},
                        {VEK_VBR, 25, 100, -1'000, 0, 9'000, 0},
                        {VEK_VBR, 100, 100, -100'000, 0, 5'000, 0},
                        {VEK_VBR, 200, 100, -100'000, 0, 2'929, 0},  // 1.41421 x 5000.
                        {VEK_VBR, 400, 100, -100'000, 0, 312, 0},
                        {VEK_VBR, 900, 100, -100'000, 0, 312, 0},
                        {VEK_VBR, 900, 100, -100'000, 8'000, 1'562, 6'750},
                        {VEK_CQ, 40, 3, -12'000, 0, 312, 0},
                        {VEK_VBR, 900, 100, 100'000, 0, 25'000, 0},
                        {VEK_VBR, 7, 0, -100'000, 0, 5'000, 0},
                        {VEK_CQ, 0, 100, 100'000, 50'000, 16'250, 43'750},
                        {VEK_VBR, 25, 100, 100'000, 80'000, 22'500, 70'000},
                        {VEK_VBR, 25, 100, 0, 5'000, 11'250, 3'750},
                        {VEK_Q, 25, 100, -100'000, 50'000, 10'000, 50'000}}) {
    SCOPED_TRACE(testing::Message() << c.frame << " of " << c.frames << ", " << c.missed);
    cpi.config.rc_mode = c.mode;
    cm.frame_counter = c.frame;
    cpi.twopass.stats_total.count = c.frames;
    rc.vbr_bits_missed = c.missed;
    rc.vbr_fast_bits = c.fast;
    zq5_set_target_rate(cpi);
    EXPECT_EQ(rc.frame_target_bits, c.target);
    EXPECT_EQ(rc.vbr_fast_bits, c.fast_left);
  }

  // Up to the last measured frame the correction may halve any target, to below the floor too.
  cpi.config.rc_mode = VEK_VBR;
  cm.frame_counter = 100;
  cpi.twopass.stats_total.count = 100;
  rc.base_target_bits = 400;
  rc.vbr_bits_missed = -100'000;
  rc.vbr_fast_bits = 0;
  zq5_set_target_rate(cpi);
  EXPECT_EQ(rc.frame_target_bits, 200);
}

// With 10000 bits a frame: an inter frame gets at least 10000 / 32 = 312, an overlay no more, and
// no frame more than 2025000 or the percentage of 10000 that the caller allows.
TEST_F(RateControlTest, TargetsStayWithinTheFloorsAndCeilings) {
  struct Case {
    int64_t target;
    bool overlay;
    int max_pct;
    int inter, key;
  };
  Start();
  for (const Case& c : {Case{100, false, 0, 312, 100},
                        {5'000, false, 0, 5'000, 5'000},
                        {5'000, true, 0, 312, 5'000},
                        {-5, false, 0, 312, -5},
                        {3'000'000, false, 0, 2'025'000, 2'025'000},
                        {int64_t{1} << 40, false, 0, 2'025'000, 2'025'000},
                        {30'000, false, 200, 20'000, 20'000},
                        {30'000, false, INT_MAX, 30'000, 30'000},
                        // The caller's 4294967295 %, which the configuration keeps as -1.
                        {5'000, false, -1, 5'000, 5'000}}) {
    SCOPED_TRACE(testing::Message()
                 << c.target << (c.overlay ? " overlay" : "") << " " << c.max_pct);
    cpi.refresh.golden = rc.source_is_altref = c.overlay;
    cpi.config.max_inter_bitrate_pct = cpi.config.max_intra_bitrate_pct = c.max_pct;
    EXPECT_EQ(zq5_rc_clamp_pframe_target_size(cpi, c.target), c.inter);
    EXPECT_EQ(zq5_rc_clamp_iframe_target_size(cpi, c.target), c.key);
  }
}

// A frame is recoded when it misses its target by more than the tolerance and 200 bits.
TEST_F(RateControlTest, RecodeBoundsAroundTheTarget) {
  struct Case {
    vek_rc_end_usage mode;
    int target;
    FrameSizeBounds bounds;
  };
  Start();
  cpi.sf.recode_tolerance_pct = 25;
  for (const Case& c : {Case{VEK_VBR, 10'000, {7'300, 12'700}},
                        {VEK_VBR, 267, {1, 533}},
                        {VEK_VBR, 266, {0, 532}},
                        {VEK_VBR, 0, {0, 200}},
                        {VEK_VBR, 2'000'000, {1'499'800, 2'025'000}},
                        {VEK_Q, 10'000, {0, INT_MAX}}}) {
    cpi.config.rc_mode = c.mode;
    const FrameSizeBounds bounds = zq5_rc_compute_frame_size_bounds(cpi, c.target);
    EXPECT_EQ(bounds.undershoot_limit, c.bounds.undershoot_limit) << c.target;
    EXPECT_EQ(bounds.overshoot_limit, c.bounds.overshoot_limit) << c.target;
  }
}

TEST_F(RateControlTest, CbrFollowsTheBuffer) {
  struct Case {
    int64_t level;  // 300000 is optimal, 37500 critical and 600000 full.
    int target;
    int worst_qindex;
  };
  config.rc_mode = VEK_CBR;
  Start();
  cm.frame_kind = FT_INTER;
  rc.avg_qindex[FT_INTER] = 96;
  for (const Case& c : {Case{600'000, 11'250, 80},
                        {333'000, 10'500, 116},
                        {300'000, 10'000, 96},
                        {267'000, 9500, 115},
                        {37'500, 8750, 255},
                        {INT64_MIN, 8750, 255}}) {
    rc.buffer_level = c.level;
    EXPECT_EQ(calc_pframe_target_size_one_pass_cbr(cpi), c.target) << c.level;
    EXPECT_EQ(zq5_rc_one_pass_cbr_worst_qindex(cpi), c.worst_qindex) << c.level;
  }

  // A buffer that starts far above its size must not lead out of the tables.
  rc.buffer_level = 1'000'000'000;
  EXPECT_EQ(zq5_rc_pick_q_and_bounds(cpi).q, 0);
}

// A key frame that the interval forces keeps the q index of the last boosted frame, above the range
// it is given if need be, but not above the worst q index allowed now.
TEST_F(RateControlTest, ForcedKeyFrameKeepsTheLastBoostedQIndex) {
  struct Case {
    vek_rc_pass pass;
    vek_rc_end_usage mode;
  };
  for (const Case& c :
       {Case{VEK_RC_ONE_PASS, VEK_VBR}, {VEK_RC_ONE_PASS, VEK_CBR}, {VEK_RC_LAST_PASS, VEK_VBR}}) {
    SCOPED_TRACE(testing::Message() << c.pass << " " << c.mode);
    config.pass = c.pass;
    config.rc_mode = c.mode;
    Start();
    cm.frame_counter = 30;
    cm.frame_kind = FT_KEY;
    cpi.frame_flags = kFrameIsKey;
    rc.key_forced = true;
    rc.last_boost_frame_qindex = 200;
    rc.last_qindex[FT_KEY] = 20;  // One pass at a variable rate: the range ends at 2 x 20.
    rc.buffer_level = rc.optimal_buffer_bits;
    cpi.twopass.active_worst_qindex = 40;
    const QuantizerPick pick = zq5_rc_pick_q_and_bounds(cpi);
    EXPECT_EQ(pick.q, 200);
    // Key frames at a constant rate may use the whole range.
    if (c.mode != VEK_CBR) {
      EXPECT_LT(pick.top, 200);
    }

    rc.worst_qindex = 150;
    EXPECT_EQ(zq5_rc_pick_q_and_bounds(cpi).q, 150);
  }
}

// After an attempt at q 100 of the bracket 50..150, within which the target of 10000 bits may miss
// by 1000: the rate model is asked first and the bracket bisected once it has missed both ways.
TEST_F(RateControlTest, RecodeSearchNarrowsTheBracket) {
  struct Case {
    const char* name;
    int bits;
    std::function<void(EncoderInstance&, QSearch&)> set_up;
    RecodeVerdict verdict;
    int q, low, high;
    FrameSizeBounds bounds = {9'000, 11'000};
  };
  const auto nothing = [](EncoderInstance&, QSearch&) {};
  const auto seen_both = [](EncoderInstance&, QSearch& search) {
    search.overshoot_seen = search.undershoot_seen = true;
  };
  const Case cases[] = {
      {"on target", 10'000, nothing, kKeepFrame, 100, 50, 150},
      {"over", 12'000, seen_both, kRecodeFrame, 126, 101, 150},
      {"under", 8'000, seen_both, kRecodeFrame, 74, 50, 99},
      {"over at the top", 12'000, [](EncoderInstance&, QSearch& s) { s.q = 150; }, kKeepFrame, 150,
       50, 150},
      {"under at the bottom", 8'000, [](EncoderInstance&, QSearch& s) { s.q = 50; }, kKeepFrame, 50,
       50, 150},
      // At the largest frame size the worst q index of all comes back into the bracket.
      {"at the ceiling", 2'025'000, [](EncoderInstance&, QSearch& s) { s.recodes = 2; },
       kRecodeFrame, 178, 101, 255},
      {"overlay", 12'000,
       [](EncoderInstance& cpi, QSearch& s) {
         s.recodes = 2;
         cpi.rc.source_is_altref = true;
       },
       kKeepFrame, 126, 101, 150},
      {"ordinary frame, boosted ones only", 12'000,
       [](EncoderInstance& cpi, QSearch&) { cpi.sf.recode_level = kRecodeBoostedFrames; },
       kKeepFrame, 100, 50, 150},
      // Constrained quality above its level wants 7/8 of the target, whatever the bounds.
      {"constrained quality",
       8'700,
       [](EncoderInstance& cpi, QSearch& s) {
         cpi.config.rc_mode = VEK_CQ;
         cpi.config.cq_qindex = 60;
         s.recodes = 2;
       },
       kRecodeFrame,
       74,
       50,
       99,
       {8'000, 11'000}},
      {"constrained quality at its level",
       8'700,
       [](EncoderInstance& cpi, QSearch&) {
         cpi.config.rc_mode = VEK_CQ;
         cpi.config.cq_qindex = 100;
       },
       kKeepFrame,
       100,
       50,
       150,
       {8'000, 11'000}},
      // A boosted frame of a last pass at twice max(target, 10000) or more at its level's largest
      // q index.
      {"boosted frame too large", 20'001,
       [](EncoderInstance& cpi, QSearch&) {
         cpi.config.pass = VEK_RC_LAST_PASS;
         cpi.config.resize_mode = RESIZE_ADAPTIVE;
         cpi.refresh.golden = true;
         std::ranges::fill(cpi.rc.level_max_qindex, 100);
       },
       kResizeFrame, 100, 50, 150},
      {"boosted frame not too large", 20'000,
       [](EncoderInstance& cpi, QSearch& s) {
         cpi.config.pass = VEK_RC_LAST_PASS;
         cpi.config.resize_mode = RESIZE_ADAPTIVE;
         cpi.refresh.golden = true;
         std::ranges::fill(cpi.rc.level_max_qindex, 100);
         s.recodes = 2;
       },
       kRecodeFrame, 126, 101, 150},
      // Only at a variable rate does the last pass code frames smaller: here the frame is recoded
      // at its size.
      {"boosted frame too large at a constrained quality", 20'001,
       [](EncoderInstance& cpi, QSearch& s) {
         cpi.config.pass = VEK_RC_LAST_PASS;
         cpi.config.rc_mode = VEK_CQ;
         cpi.config.resize_mode = RESIZE_ADAPTIVE;
         cpi.refresh.golden = true;
         std::ranges::fill(cpi.rc.level_max_qindex, 100);
         s.recodes = 2;
       },
       kRecodeFrame, 126, 101, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    cm.frame_counter = 10;
    cm.frame_kind = FT_INTER;
    cm.base_qindex = 100;
    cpi.refresh = {true, false, false};
    cpi.sf.recode_level = kRecodeAllFrames;
    rc.frame_target_bits = 10'000;
    rc.coded_frame_bits = c.bits;
    QSearch search{.q = 100, .bottom = 50, .top = 150, .low = 50, .high = 150};
    c.set_up(cpi, search);
    EXPECT_EQ(judge_attempt(cpi, c.bounds, search), c.verdict);
    EXPECT_EQ(search.q, c.q);
    EXPECT_EQ(search.low, c.low);
    EXPECT_EQ(search.high, c.high);
  }
}

// A forced key frame aims at an error between 500 and 1000. Its q index moves in proportion to the
// error, or at most to the middle of the bracket 50..150, after an attempt at 100.
TEST_F(RateControlTest, ForcedKeyFrameMatchesTheAmbientError) {
  struct Case {
    int64_t error;
    int bits;  // 9000 to 11000 are near enough to the target.
    int q, low, high;
  };
  for (const Case& c : {Case{1'200, 11'000, 74, 50, 99},
                        {800, 9'000, 74, 50, 99},
                        {800, 9'001, 100, 50, 150},
                        {1'200, 11'001, 100, 50, 150},
                        {400, 9'000, 125, 101, 150},
                        {400, 8'999, 100, 50, 150},
                        {250, 10'000, 126, 101, 150},
                        {1, 10'000, 126, 101, 150}}) {
    QSearch search{.q = 100, .bottom = 50, .top = 150, .low = 50, .high = 150};
    match_ambient_error(1'000, c.error, c.bits, {9'000, 11'000}, search);
    EXPECT_EQ(search.q, c.q) << c.error << " " << c.bits;
    EXPECT_EQ(search.low, c.low) << c.error << " " << c.bits;
    EXPECT_EQ(search.high, c.high) << c.error << " " << c.bits;
  }

  // At the low end of the bracket the bracket is empty, and the move goes below it.
  QSearch search{.q = 50, .bottom = 50, .top = 150, .low = 50, .high = 150};
  match_ambient_error(1'000, 1'200, 10'000, {9'000, 11'000}, search);
  EXPECT_EQ(search.q, 41);
  EXPECT_EQ(search.high, 50);
}

TEST_F(RateControlTest, DropsEveryOtherFrameBelowTheMark) {
  const auto decisions = [&](int threshold_pct) {
    config.drop_frames_threshold = threshold_pct;
    Start();
    std::string dropped;
    for (int level : {150'001, 150'000, 150'000, 9, 9, 9, 150'001, 9, -1, -1}) {
      rc.buffer_level = level;
      dropped += zq5_rc_drop_frame(cpi) ? 'x' : '.';
    }
    return dropped;
  };
  EXPECT_EQ(decisions(50), "..x.x...xx");
  EXPECT_EQ(decisions(0), Dots(10));
}

// A group's bits are the bits left times its error over the error left, truncated once: 49 x 1 / 49
// is 1 where 49 x (1 / 49) falls just short of it. A frame may have 10000 x 2000 % bits at most.
TEST_F(RateControlTest, GroupBudgetsShareBitsByError) {
  struct Case {
    int64_t bits;
    double error, error_left;
    int frames;
    int64_t expected;
  };
  Start();
  TwoPassState& twopass = cpi.twopass;
  twopass.budget_bits_per_second = config.target_bits_per_second;
  for (const Case& c : {Case{49, 1, 49, 4, 1},
                        {90, 7, 10, 4, 63},
                        {196, 1, 98, 4, 2},
                        {1'000'000, 3, 4, 4, 750'000},
                        {1'000'000, 1, 1, 4, 800'000},
                        {1'000'000, 1, 1, 2, 400'000},
                        {1'000'000, -1, 4, 4, 0},
                        {0, 1, 1, 4, 0},
                        {-5, 1, 1, 4, 0},
                        {1'000, 1, 0, 4, 0}}) {
    SCOPED_TRACE(testing::Message() << c.bits << " x " << c.error << " / " << c.error_left);
    twopass.bits_left = c.bits;
    twopass.scaled_error_left = c.error_left;
    EXPECT_EQ(key_group_budget(cpi, c.error, c.frames), c.expected);

    // A golden group has no more than its key group.
    twopass.key_group_bits = c.bits;
    twopass.key_group_error_left = static_cast<int64_t>(c.error_left);
    rc.golden_interval = c.frames;
    EXPECT_EQ(golden_group_budget(cpi, c.error), c.expected);
    EXPECT_EQ(golden_group_budget(cpi, 2 * c.error_left),
              c.bits > 0 && c.error_left > 0 ? std::min<int64_t>(c.bits, 200'000 * c.frames) : 0);
  }
}

// Each frame is charged to the clip's and its key group's budgets with its base target, whatever it
// costs; what it misses by is paid back through the targets of the frames that follow.
TEST_F(RateControlTest, LastPassChargesTheBudgetsThePlannedBits) {
  config.lag_in_frames = 25;
  config.enable_auto_alt_ref = 1;
  StartLastPass(SteadyClip(60, 0.5));
  const TwoPassState& twopass = cpi.twopass;
  const double sizes[] = {3, 0.25, 1, 1.5, 0.5};
  int64_t missed = 0;
  std::string kinds;
  for (int frame = 0; cm.frame_counter < 60; ++frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    const int64_t bits_left = twopass.bits_left, key_group_bits = twopass.key_group_bits;
    const double size = sizes[frame % std::size(sizes)];
    kinds += CodeFrame(false, size);
    const int64_t base = rc.base_target_bits;
    missed += base - static_cast<int64_t>(rc.frame_target_bits * size) / 8 * 8;
    EXPECT_EQ(twopass.bits_left, std::max<int64_t>(bits_left - base, 0));
    if (cm.frame_kind != FT_KEY) {
      EXPECT_EQ(twopass.key_group_bits, std::max<int64_t>(key_group_bits - base, 0));
    }
    EXPECT_EQ(rc.vbr_bits_missed, missed);
  }
  // Alt-refs and overlays are charged too.
  EXPECT_NE(kinds.find('A'), std::string::npos) << kinds;
  EXPECT_NE(kinds.find('O'), std::string::npos) << kinds;
}

// A group planned while a rate is given for a frame has, once the rate is taken back, the q limit
// that it has when planned at the rate taken back: the floor that the group before gives it follows
// the rate too, however far off the rate between.
TEST_F(RateControlTest, RateTakenBackRestoresTheQLimitOfAGroupPlannedMeanwhile) {
  config.lag_in_frames = 25;
  config.enable_auto_alt_ref = 1;
  config.target_bits_per_second = 1'200'000;
  const auto set_rate = [&](int64_t rate) {
    const int64_t old = cpi.config.target_bits_per_second;
    cpi.config.target_bits_per_second = rate;
    zq5_new_framerate(cpi, cpi.frame_rate);
    zq5_rebudget_second_pass(cpi, old);
  };
  // Of the second group, planned at the rate between when one is given.
  const auto q_limit = [&](std::optional<int64_t> between) {
    StartLastPass(SteadyClip(60, 0.5));
    CodeFrame();
    while (rc.frames_to_golden_update != 0) CodeFrame();
    if (between) set_rate(*between);
    CodeFrame();
    set_rate(config.target_bits_per_second);
    return cpi.twopass.active_worst_qindex;
  };
  const int expected = q_limit(std::nullopt);
  // Below half the highest, where a floor taken at 0 or 1 kbit/s would hold it.
  ASSERT_LT(expected, config.worst_qindex >> 1);
  // Planned at 1 kbit/s, a frame's bits are a few dozen, which lose their last digits.
  for (const int64_t between : {int64_t{0}, int64_t{1'000}, int64_t{4'294'967'295'000}}) {
    EXPECT_NEAR(q_limit(between), expected, 1) << between << " bit/s between";
  }
}

TEST_F(RateControlTest, SceneCutGetsAKeyFrameAndFlashDoesNot) {
  config.lag_in_frames = 25;
  config.enable_auto_alt_ref = 1;
  config.max_gf_interval = 8;
  Clip clip = SteadyClip(45, 0.5);
  clip[12].inter_pct = clip[12].motion_pct = 0;
  clip[12].coded_error = clip[12].second_ref_error = clip[12].intra_error;
  StartLastPass(clip);
  EXPECT_EQ(CodeUpTo(22), "KA" + Dots(7) + "OA..O" + "KA" + Dots(7) + "OA.");
  EXPECT_FALSE(rc.key_forced);
  CodeUpTo(45);
  EXPECT_EQ(cpi.twopass.stats_cursor, cpi.twopass.stats_end);

  clip[13].inter_pct = clip[13].motion_pct = 0.1;
  clip[13].second_ref_pct = 0.9;
  StartLastPass(clip);
  EXPECT_EQ(CodeUpTo(45).rfind('K'), 0u);
}

// Blocks that move every way, and cancel in their mean vector, end a group once their incoherence
// passes (width + height) / 4 in whole units: 62 at 160x90.
TEST_F(RateControlTest, IncoherentMotionEndsAGroup) {
  config.width = 160;
  config.height = 90;
  for (const auto& [incoherence, golden] : {std::pair{61.9, 12u}, {62.1, 7u}, {62.4, 7u}}) {
    Clip clip = SteadyClip(30, 0.5);
    clip[8].mv_row_abs_mean = incoherence / clip[8].motion_pct;
    StartLastPass(clip);
    EXPECT_EQ(CodeUpTo(30).find('G'), golden) << incoherence;
  }
}

// A key group of 100 frames of 3e7 first-pass error each has more error left than an int holds,
// and its golden groups still get their share of its bits.
TEST_F(RateControlTest, KeyGroupErrorMayPassTheIntRange) {
  Clip clip = SteadyClip(100, 0.5);
  for (FirstPassStats& frame : clip) {
    frame.intra_error = 3e8;
    frame.coded_error = frame.second_ref_error = 3e7;
  }
  StartLastPass(clip);
  EXPECT_EQ(CodeFrame(), 'K');
  EXPECT_GT(cpi.twopass.key_group_error_left, INT32_MAX);
  // Of 10000 bits a frame, the key frame has about three frames' worth and the others share the
  // rest.
  EXPECT_EQ(CodeFrame(), '.');
  EXPECT_NEAR(rc.base_target_bits, 9'800, 100);
}

TEST_F(RateControlTest, StillSceneRunsToFiftyFrameGroupsAndPastItsStatistics) {
  StartLastPass(SteadyClip(120, 0));
  EXPECT_EQ(CodeUpTo(120), "K" + Dots(48) + "G" + Dots(49) + "G" + Dots(19) + "G");
  EXPECT_NEAR(rc.total_actual_bits, 120 * 10'000, 60'000);
  EXPECT_EQ(CodeUpTo(400), Dots(280));
  EXPECT_EQ(CodeFrame(true), 'K');
}

TEST_F(RateControlTest, AltrefsNeedRoomInTheLookahead) {
  config.enable_auto_alt_ref = 2;
  for (int lag : {0, 1, 2, 3}) {
    config.lag_in_frames = lag;
    StartLastPass(SteadyClip(30, 0.5));
    EXPECT_EQ(CodeUpTo(30).find('A'), std::string::npos) << lag;
  }

  config.lag_in_frames = 10;
  StartLastPass(SteadyClip(30, 0.5));
  EXPECT_EQ(CodeUpTo(9), "KAA...O...O");

  // Once the next two are given up, no frame may refer to the inner one.
  zq5_twopass_cancel_altrefs(cpi);
  for (int frame = 0; frame < 7; ++frame) {
    EXPECT_EQ(plan.altref_ref_slot[plan.index], 2);
    EXPECT_EQ(CodeFrame(), '.');
  }
  EXPECT_EQ(CodeFrame(), 'G');
}

TEST_F(RateControlTest, ForcedKeyFrameKeepsTheBitrate) {
  StartLastPass(SteadyClip(120, 0.5));
  CodeUpTo(30);
  ASSERT_EQ(CodeFrame(true), 'K');
  CodeUpTo(120);
  EXPECT_NEAR(rc.total_actual_bits, 120 * 10'000, 60'000);
}

// The sanitizers do most of the checking here.
TEST_F(RateControlTest, SurvivesExtremeSettingsAndStatistics) {
  config.width = config.height = 1;
  config.lag_in_frames = 25;
  config.enable_auto_alt_ref = 2;
  for (int64_t bitrate : {int64_t{0}, int64_t{UINT32_MAX} * 1000}) {
    config.target_bits_per_second = bitrate;
    config.vbr_min_section_pct = config.vbr_max_section_pct = bitrate ? INT_MAX : 0;
    for (double odd : {0.0, -1e9, 1e300, HUGE_VAL, std::nan("")}) {
      for (double FirstPassStats::*field :
           {&FirstPassStats::weight, &FirstPassStats::intra_error, &FirstPassStats::coded_error,
            &FirstPassStats::inter_pct, &FirstPassStats::motion_pct, &FirstPassStats::inactive_rows,
            &FirstPassStats::duration}) {
        Clip clip = SteadyClip(40, 0.5);
        clip[7].*field = odd;
        StartLastPass(clip);
        while (cm.frame_counter < 45) {
          CodeFrame();
          ASSERT_GE(rc.frame_target_bits, 0);
        }
      }
    }
  }
}

}  // namespace
