// What the first pass measures of a picture must depend on that picture alone, and the last pass
// takes only statistics that a first pass of its size could have written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "encoder/rate/first_pass.h"
#include "encoder/rate/frame_stats.h"
#include "test/unit/round_trip.h"

using namespace vek;

namespace libvek_test {
namespace {

struct FirstPassRun {
  unsigned width, height;
  int frames;
  PictureContent content = kMovingScene;
  std::function<void(vek_codec_enc_cfg&)> configure = nullptr;
  // Before the picture of this number, the scale mode below is set.
  int scale_from = -1;
  vek_scale_mode_arg scale_mode = {VEK_SCALE_NORMAL, VEK_SCALE_NORMAL};
  bool still = false;  // Every picture is the first.
};

std::vector<FirstPassStats> first_pass(const FirstPassRun& run) {
  vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, run.width, run.height);
  cfg.g_pass = VEK_RC_FIRST_PASS;
  if (run.configure) run.configure(cfg);
  PacketEncoder encoder(cfg);
  EXPECT_EQ(encoder.init_status(), VEK_CODEC_OK) << encoder.error_detail();
  for (int frame = 0; frame < run.frames; ++frame) {
    if (frame == run.scale_from) {
      vek_scale_mode_arg mode = run.scale_mode;
      EXPECT_EQ(encoder.control(ZQ5_ENC_SET_SCALE_MODE, &mode), VEK_CODEC_OK);
    }
    const SyntheticPicture picture(VEK_IMG_FMT_I420, run.width, run.height, run.still ? 0 : frame,
                                   run.content);
    EXPECT_EQ(encoder.encode(picture.image(), frame), VEK_CODEC_OK) << encoder.error_detail();
  }
  EXPECT_EQ(encoder.flush(), VEK_CODEC_OK) << encoder.error_detail();
  std::vector<FirstPassStats> stats(encoder.statistics.size() / sizeof(FirstPassStats));
  std::memcpy(stats.data(), encoder.statistics.data(), stats.size() * sizeof(FirstPassStats));
  return stats;
}

// The detail of a last pass's init with `stats`; empty when it is accepted.
std::string last_pass_refusal(const std::vector<FirstPassStats>& stats, unsigned width,
                              unsigned height) {
  vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, width, height);
  cfg.g_pass = VEK_RC_LAST_PASS;
  cfg.rc_twopass_stats_in = {const_cast<FirstPassStats*>(stats.data()),
                             stats.size() * sizeof(FirstPassStats)};
  PacketEncoder encoder(cfg);
  if (encoder.init_status() == VEK_CODEC_OK) return "";
  EXPECT_EQ(encoder.init_status(), VEK_CODEC_INVALID_PARAM);
  return encoder.error_detail();
}

// The intra error has no reference, so a picture that stands still has the same one in every
// frame. In the first frame each macroblock follows another's intra residual, in the next ones
// mostly an inter residual; a partial block at the right or bottom edge must not sum what the block
// before it left beyond its own samples. In larger pictures the intra predictions of later frames
// start from edges that inter blocks reconstructed, and the errors part.
TEST(FirstPassStatsTest, IntraErrorOfAStillPictureIsTheSameInEveryFrame) {
  const struct { unsigned width, height; } sizes[] = {{24, 16}, {16, 24}, {24, 24}};
  for (const auto [width, height] : sizes) {
    const std::vector<FirstPassStats> stats =
        first_pass({.width = width, .height = height, .frames = 3, .still = true});
    ASSERT_EQ(stats.size(), 4u);  // And the sums.
    for (int frame = 1; frame < 3; ++frame) {
      EXPECT_EQ(stats[frame].intra_error, stats[0].intra_error)
          << width << "x" << height << ", frame " << frame;
    }
  }
}

// Every size, with the settings that change what a first pass measures at: a fixed scaled size, a
// scale mode from the middle of the clip, pictures that cannot be predicted, and durations that
// are under a tick.
TEST(FirstPassStatsTest, LastPassTakesWhatAFirstPassWrites) {
  const struct {
    unsigned width, height;
  } sizes[] = {{1, 1}, {1, 17}, {17, 1}, {33, 18}, {100, 37}, {130, 66}};
  const auto scaled = [](vek_codec_enc_cfg& cfg) {
    cfg.rc_resize_allowed = 1;
    cfg.rc_scaled_width = (cfg.g_w + 1) / 2;
    cfg.rc_scaled_height = (cfg.g_h + 1) / 2;
  };
  const auto nanoseconds = [](vek_codec_enc_cfg& cfg) { cfg.g_timebase = {1, 1'000'000'000}; };
  for (const auto [width, height] : sizes) {
    const FirstPassRun runs[] = {
        {width, height, 8},
        {width, height, 6, kRandomNoise, scaled},
        {width, height, 8, kMovingScene, nanoseconds, 4, {VEK_SCALE_1_2, VEK_SCALE_3_5}},
    };
    for (const FirstPassRun& run : runs) {
      EXPECT_EQ(last_pass_refusal(first_pass(run), width, height), "")
          << width << "x" << height << ", content " << int(run.content) << ", scaled from "
          << run.scale_from;
    }
  }
}

TEST(FirstPassStatsTest, LastPassRefusesWhatNoFirstPassOfItsSizeWrites) {
  constexpr unsigned kWidth = 64, kHeight = 48;
  constexpr double kBlocks = 4 * 3;
  constexpr int kFrames = 5;
  constexpr int kFrame = 3;  // A frame in the middle, with motion.
  constexpr int kTotals = kFrames;
  const double floor = 200 * std::sqrt(kBlocks);
  const std::vector<FirstPassStats> real = first_pass({kWidth, kHeight, kFrames});
  ASSERT_EQ(real.size(), kFrames + 1u);
  const FirstPassStats& moving = real[kFrame];
  ASSERT_GT(moving.motion_pct, 0);
  ASSERT_EQ(last_pass_refusal(real, kWidth, kHeight), "");

  const struct {
    const char* what;
    int record;
    std::function<void(FirstPassStats&)> spoil;
    const char* detail;
    bool totals_follow = false;  // The totals are the sums of the spoilt frames.
  } cases[] = {
      {"not a number", kFrame, [](FirstPassStats& f) { f.weight = std::nan(""); },
       "rc_twopass_stats_in frame weight not finite"},
      {"infinite", kFrame,
       [](FirstPassStats& f) { f.mv_in_out = std::numeric_limits<double>::infinity(); },
       "rc_twopass_stats_in frame mv_in_out not finite"},
      {"index repeated", kFrame, [](FirstPassStats& f) { f.frame_index -= 1; },
       "rc_twopass_stats_in frame frame_index out of order"},
      {"weight", kFrame, [](FirstPassStats& f) { f.weight = 2.5; },
       "rc_twopass_stats_in frame weight out of range (0..2.46]"},
      {"error floor of another size", kFrame, [](FirstPassStats& f) { f.intra_error += 0.5; },
       "rc_twopass_stats_in measured at a frame size other than g_w x g_h"},
      {"intra error below the penalty", kFrame,
       [floor](FirstPassStats& f) { f.intra_error = floor + 3; },
       "rc_twopass_stats_in frame intra_error out of range for g_w x g_h"},
      {"intra error below the penalties of all macroblocks", kFrame,
       [floor](FirstPassStats& f) { f.intra_error = floor + kBlocks * 4 - 1; },
       "rc_twopass_stats_in frame intra_error out of range for g_w x g_h"},
      {"coded error of -1e9", kFrame, [](FirstPassStats& f) { f.coded_error = -1e9; },
       "rc_twopass_stats_in frame coded_error out of range [..intra_error]"},
      {"coded error above intra", kFrame,
       [](FirstPassStats& f) { f.coded_error = f.intra_error + 1; },
       "rc_twopass_stats_in frame coded_error out of range [..intra_error]"},
      {"second error below the floor", kFrame,
       [floor](FirstPassStats& f) { f.second_ref_error = floor - 1; },
       "rc_twopass_stats_in frame second_ref_error out of range for g_w x g_h"},
      {"part of a macroblock", kFrame, [](FirstPassStats& f) { f.inter_pct += 0.5 / kBlocks; },
       "rc_twopass_stats_in frame inter_pct not a share of the macroblocks"},
      {"more moving than inter", kFrame,
       [](FirstPassStats& f) { f.motion_pct = f.inter_pct + 1 / kBlocks; },
       "rc_twopass_stats_in frame motion_pct not a share of the inter macroblocks"},
      {"share above 1", kFrame, [](FirstPassStats& f) { f.second_ref_pct = 2; },
       "rc_twopass_stats_in frame second_ref_pct not a share of the macroblocks"},
      {"neutral above inter", kFrame, [](FirstPassStats& f) { f.neutral_pct = f.inter_pct + 0.01; },
       "rc_twopass_stats_in frame neutral_pct out of range [0..inter_pct]"},
      {"negative share", kFrame, [](FirstPassStats& f) { f.intra_skip_pct = -1 / kBlocks; },
       "rc_twopass_stats_in frame intra_skip_pct not a share of the macroblocks"},
      {"blank rows past the middle", kFrame, [](FirstPassStats& f) { f.inactive_rows = 2; },
       "rc_twopass_stats_in frame inactive_rows out of range [..half the macroblock rows]"},
      {"blank columns", kFrame, [](FirstPassStats& f) { f.inactive_cols = 1; },
       "rc_twopass_stats_in frame inactive_cols not 0"},
      {"mean beyond the mean length", kFrame,
       [](FirstPassStats& f) { f.mv_row_mean = f.mv_row_abs_mean + 8; },
       "rc_twopass_stats_in frame mv_row_mean out of range [-mv_row_abs_mean..mv_row_abs_mean]"},
      // A vector reaches across three macroblocks and 20 pels beyond, in 1/8 pel.
      {"vector past the margin", kFrame,
       [](FirstPassStats& f) { f.mv_col_abs_mean = 8 * (3 * 16 + 20) + 1; },
       "rc_twopass_stats_in frame mv_col_abs_mean out of range [0..the longest vector]"},
      {"negative variance", kFrame, [](FirstPassStats& f) { f.mv_row_var = -1; },
       "rc_twopass_stats_in frame mv_row_var out of range [0..the longest vector squared]"},
      {"in and out", kFrame, [](FirstPassStats& f) { f.mv_in_out = -1.5; },
       "rc_twopass_stats_in frame mv_in_out out of range [-1..1]"},
      {"no new vector", kFrame, [](FirstPassStats& f) { f.new_mv_count = 0; },
       "rc_twopass_stats_in frame new_mv_count out of range [1..the moving macroblocks]"},
      {"motion without moving blocks", 0, [](FirstPassStats& f) { f.mv_col_var = 1; },
       "rc_twopass_stats_in frame mv_col_var out of range [0..the longest vector squared]"},
      {"variance just below 0", kFrame, [](FirstPassStats& f) { f.mv_col_var = -1e-5; },
       "rc_twopass_stats_in frame mv_col_var out of range [0..the longest vector squared]", true},
      {"negative duration", kFrame, [](FirstPassStats& f) { f.duration = -1; },
       "rc_twopass_stats_in frame duration out of range [0..INT64_MAX]", true},
      {"duration beyond 64-bit ticks", kFrame, [](FirstPassStats& f) { f.duration = 9.3e18; },
       "rc_twopass_stats_in frame duration out of range [0..INT64_MAX]", true},
      {"duration of 1e300", kFrame, [](FirstPassStats& f) { f.duration = 1e300; },
       "rc_twopass_stats_in frame duration out of range [0..INT64_MAX]", true},
      {"two frames in one", kFrame, [](FirstPassStats& f) { f.count = 2; },
       "rc_twopass_stats_in frame count not 1"},
      {"totals off", kTotals, [](FirstPassStats& f) { f.intra_error += 1; },
       "rc_twopass_stats_in EOS stats packet intra_error not the sum of the frames"},
      {"totals not a number", kTotals, [](FirstPassStats& f) { f.duration = std::nan(""); },
       "rc_twopass_stats_in EOS stats packet duration not the sum of the frames"},
  };
  const auto sum_up = [](std::vector<FirstPassStats>& stats) {
    FirstPassStats& totals = stats[kTotals];
    totals = {};
    totals.duration = 1;
    for (int frame = 0; frame < kFrames; ++frame) totals += stats[frame];
  };
  for (const auto& c : cases) {
    std::vector<FirstPassStats> stats = real;
    c.spoil(stats[c.record]);
    if (c.totals_follow) sum_up(stats);
    EXPECT_EQ(last_pass_refusal(stats, kWidth, kHeight), c.detail) << c.what;
  }

  // From 2^53 on, a double plus 1 is the same double, and one index can follow itself.
  const struct { double first, step; } indexes[] = {{0x1p53, 0}, {0x1p53 - 2, 1}};
  for (const auto [first, step] : indexes) {
    std::vector<FirstPassStats> stats = real;
    for (int frame = 0; frame < kFrames; ++frame) stats[frame].frame_index = first + step * frame;
    sum_up(stats);
    EXPECT_EQ(last_pass_refusal(stats, kWidth, kHeight),
              "rc_twopass_stats_in frame frame_index out of range [0..2^53 - 1]")
        << "from " << first << " by " << step;
  }
}

// Each bound holds its edge: a first pass may write the value at it, and the last pass takes it.
TEST(FirstPassStatsTest, LastPassTakesStatisticsAtEachBound) {
  constexpr unsigned kWidth = 64, kHeight = 48;
  constexpr double kBlocks = 4 * 3;
  constexpr int kFrames = 5;
  constexpr int kFrame = 3;  // A frame in the middle, with motion.
  const double floor = 200 * std::sqrt(kBlocks);
  // A macroblock's error is at least the intra penalty of 1024 and at most 255^2 per sample over
  // it, in 1/256.
  const double least_error = kBlocks * 1024 / 256;
  const double most_error = kBlocks * (255 * 255 + 1024 / 256);
  // Vectors reach across the macroblocks and 20 pels beyond, in 1/8 pel.
  const double longest_row = 8 * (2 * 16 + 20), longest_col = 8 * (3 * 16 + 20);
  const std::vector<FirstPassStats> real = first_pass({kWidth, kHeight, kFrames});
  ASSERT_EQ(real.size(), kFrames + 1u);

  const struct {
    const char* what;
    std::function<void(FirstPassStats&)> move;
  } cases[] = {
      // At no intra error and black: 1.5 from the error times 1.64 from the brightness.
      {"weight at its most", [](FirstPassStats& f) { f.weight = 1.5 * 1.64; }},
      {"weight just above 0",
       [](FirstPassStats& f) { f.weight = std::numeric_limits<double>::denorm_min(); }},
      {"intra error at its least",
       [&](FirstPassStats& f) { f.intra_error = f.coded_error = floor + least_error; }},
      {"intra error at its most", [&](FirstPassStats& f) { f.intra_error = floor + most_error; }},
      {"coded error at 0", [&](FirstPassStats& f) { f.coded_error = floor; }},
      {"second error at 0", [&](FirstPassStats& f) { f.second_ref_error = floor; }},
      {"second error at its most",
       [&](FirstPassStats& f) { f.second_ref_error = floor + most_error; }},
      {"all better from golden", [](FirstPassStats& f) { f.second_ref_pct = 1; }},
      {"all neutral", [](FirstPassStats& f) { f.neutral_pct = f.inter_pct; }},
      {"all flat", [](FirstPassStats& f) { f.intra_skip_pct = 1; }},
      {"blank rows up to the middle", [](FirstPassStats& f) { f.inactive_rows = 1; }},
      {"row vectors at the margin",
       [&](FirstPassStats& f) { f.mv_row_abs_mean = f.mv_row_mean = longest_row; }},
      {"column vectors at the margin",
       [&](FirstPassStats& f) { f.mv_col_abs_mean = f.mv_col_mean = longest_col; }},
      {"row variance at its most",
       [&](FirstPassStats& f) { f.mv_row_var = longest_row * longest_row; }},
      {"column variance at its most",
       [&](FirstPassStats& f) { f.mv_col_var = longest_col * longest_col; }},
      {"all outwards", [](FirstPassStats& f) { f.mv_in_out = 1; }},
      {"all inwards", [](FirstPassStats& f) { f.mv_in_out = -1; }},
      {"no duration", [](FirstPassStats& f) { f.duration = 0; }},
      // The time stamps' difference saturates at INT64_MAX, which is 2^63 as a double.
      {"saturated duration", [](FirstPassStats& f) { f.duration = 0x1p63; }},
  };
  for (const auto& c : cases) {
    std::vector<FirstPassStats> stats = real;
    c.move(stats[kFrame]);
    stats[kFrames] = {};
    stats[kFrames].duration = 1;
    for (int frame = 0; frame < kFrames; ++frame) stats[kFrames] += stats[frame];
    EXPECT_EQ(last_pass_refusal(stats, kWidth, kHeight), "") << c.what;
  }

  // The last frame has the last index that a double tells from the one after it.
  std::vector<FirstPassStats> stats = real;
  stats[kFrames].frame_index = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    stats[frame].frame_index = 0x1p53 - kFrames + frame;
    stats[kFrames].frame_index += stats[frame].frame_index;
  }
  EXPECT_EQ(last_pass_refusal(stats, kWidth, kHeight), "") << "index 2^53 - 1";
}

// Of a size other than the configured one: smaller and larger, and with as many macroblocks as a
// scale mode of the configured size codes, which the first pass measures at the configured size.
TEST(FirstPassStatsTest, LastPassRefusesStatisticsOfAnotherSize) {
  const struct {
    unsigned first_width, first_height, width, height;
  } cases[] = {{64, 48, 320, 136}, {320, 136, 64, 48}, {88, 72, 176, 144}, {144, 112, 176, 144}};
  for (const auto [first_width, first_height, width, height] : cases) {
    EXPECT_EQ(last_pass_refusal(first_pass({first_width, first_height, 3}), width, height),
              "rc_twopass_stats_in measured at a frame size other than g_w x g_h")
        << first_width << "x" << first_height << " into " << width << "x" << height;
  }
}

// A last pass over long footage may set a control for every frame, so the statistics are read
// when they are given, and not again while the same ones stay in force. Bytes changed in place
// show which: the caller promises not to change them.
TEST(FirstPassStatsTest, StatisticsAreReadWhenGiven) {
  constexpr unsigned kWidth = 64, kHeight = 48;
  std::vector<FirstPassStats> stats = first_pass({kWidth, kHeight, 5});
  const std::vector<FirstPassStats> spoiled = [&] {
    std::vector<FirstPassStats> copy = stats;
    copy[2].weight = std::nan("");
    return copy;
  }();
  vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, kWidth, kHeight);
  cfg.g_pass = VEK_RC_LAST_PASS;
  cfg.rc_twopass_stats_in = {stats.data(), stats.size() * sizeof(FirstPassStats)};
  PacketEncoder encoder(cfg);
  ASSERT_EQ(encoder.init_status(), VEK_CODEC_OK) << encoder.error_detail();

  stats[2].weight = std::nan("");
  EXPECT_EQ(encoder.control(ZQ5_ENC_SET_CPU_USED, 3), VEK_CODEC_OK) << encoder.error_detail();
  cfg.rc_target_bitrate = 300;
  EXPECT_EQ(encoder.reconfigure(cfg), VEK_CODEC_OK) << encoder.error_detail();

  cfg.rc_twopass_stats_in.buf = const_cast<FirstPassStats*>(spoiled.data());
  EXPECT_EQ(encoder.reconfigure(cfg), VEK_CODEC_INVALID_PARAM);
  EXPECT_EQ(encoder.error_detail(), "rc_twopass_stats_in frame weight not finite");
  // The refused buffer is not the one in force, and is read again when it is given again.
  EXPECT_EQ(encoder.reconfigure(cfg), VEK_CODEC_INVALID_PARAM);
  EXPECT_EQ(encoder.error_detail(), "rc_twopass_stats_in frame weight not finite");
}

// Other statistics given before the first picture start the last pass as if it had been made with
// them. After it they are refused, and the refusal leaves the stream as it would have been.
TEST(FirstPassStatsTest, OtherStatisticsStartTheLastPassOrAreRefused) {
  constexpr unsigned kWidth = 64, kHeight = 48;
  constexpr int kFrames = 6;
  const std::vector<FirstPassStats> moving = first_pass({kWidth, kHeight, kFrames});
  const std::vector<FirstPassStats> noise = first_pass({kWidth, kHeight, kFrames, kRandomNoise});
  const auto last_pass_of = [](const std::vector<FirstPassStats>& stats) {
    vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, kWidth, kHeight);
    cfg.g_pass = VEK_RC_LAST_PASS;
    cfg.rc_target_bitrate = 100;
    cfg.rc_twopass_stats_in = {const_cast<FirstPassStats*>(stats.data()),
                               stats.size() * sizeof(FirstPassStats)};
    return cfg;
  };
  // Codes `frames` pictures, and calls `change` on the encoder before the picture `change_at`.
  const auto stream = [&](const std::vector<FirstPassStats>& made_with, int frames, int change_at,
                          const std::function<void(PacketEncoder&)>& change) {
    PacketEncoder encoder(last_pass_of(made_with));
    EXPECT_EQ(encoder.init_status(), VEK_CODEC_OK) << encoder.error_detail();
    for (int frame = 0; frame < frames; ++frame) {
      if (frame == change_at) change(encoder);
      const SyntheticPicture picture(VEK_IMG_FMT_I420, kWidth, kHeight, frame);
      EXPECT_EQ(encoder.encode(picture.image(), frame), VEK_CODEC_OK) << encoder.error_detail();
    }
    EXPECT_EQ(encoder.flush(), VEK_CODEC_OK) << encoder.error_detail();
    std::vector<std::vector<uint8_t>> bytes;
    for (const CodedPacket& packet : encoder.packets) bytes.push_back(packet.bytes);
    return bytes;
  };
  // Gives `stats` in place of those in force, and expects `expected`.
  const auto give = [&](const std::vector<FirstPassStats>& stats, PacketEncoder& encoder,
                        vek_codec_err_t expected) {
    EXPECT_EQ(encoder.reconfigure(last_pass_of(stats)), expected) << encoder.error_detail();
    if (expected != VEK_CODEC_OK) {
      EXPECT_EQ(encoder.error_detail(),
                "Cannot change rc_twopass_stats_in after the first picture");
    }
  };
  const auto unchanged = [](PacketEncoder&) {};
  const auto from_moving = stream(moving, kFrames, -1, unchanged);
  const auto from_noise = stream(noise, kFrames, -1, unchanged);
  ASSERT_NE(from_moving, from_noise);
  EXPECT_EQ(stream(moving, kFrames, 0,
                   [&](PacketEncoder& encoder) { give(noise, encoder, VEK_CODEC_OK); }),
            from_noise);
  EXPECT_EQ(stream(moving, kFrames, 3,
                   [&](PacketEncoder& encoder) { give(noise, encoder, VEK_CODEC_INVALID_PARAM); }),
            from_moving);

  // The same statistics at another address are taken after the first picture, and read on where
  // the pass left off: spoiling the first copy then changes nothing, and the stream is the one
  // made without the change. The clip is long enough for the pass to plan a group after it.
  constexpr int kLongFrames = 40;
  const std::vector<FirstPassStats> long_moving = first_pass({kWidth, kHeight, kLongFrames});
  const std::vector<FirstPassStats> long_noise =
      first_pass({kWidth, kHeight, kLongFrames, kRandomNoise});
  const auto moved_stream = [&](bool spoil_the_first_copy) {
    std::vector<FirstPassStats> first_copy = long_moving;
    const std::vector<FirstPassStats> second_copy = long_moving;
    return stream(first_copy, kLongFrames, 3, [&](PacketEncoder& encoder) {
      give(second_copy, encoder, VEK_CODEC_OK);
      if (spoil_the_first_copy) std::copy(long_noise.begin(), long_noise.end(), first_copy.begin());
    });
  };
  const auto moved = moved_stream(false);
  EXPECT_EQ(moved_stream(true), moved);
  EXPECT_EQ(moved, stream(long_moving, kLongFrames, -1, unchanged));
}

// A flush ends the first pass with the totals, and a picture after it is refused. The last pass
// takes every packet up to the flush. The first pass holds no picture back, so its time base
// changes without a flush.
TEST(FirstPassStatsTest, AFlushEndsTheFirstPass) {
  constexpr unsigned kWidth = 64, kHeight = 48;
  vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, kWidth, kHeight);
  cfg.g_pass = VEK_RC_FIRST_PASS;
  PacketEncoder encoder(cfg);
  ASSERT_EQ(encoder.init_status(), VEK_CODEC_OK) << encoder.error_detail();
  int64_t pts = 0;
  const auto encode_next = [&] {
    const SyntheticPicture picture(VEK_IMG_FMT_I420, kWidth, kHeight, static_cast<int>(pts));
    return encoder.encode(picture.image(), pts++);
  };
  for (int frame = 0; frame < 6; ++frame) {
    if (frame == 3) {
      cfg.g_timebase = {1, 60};
      ASSERT_EQ(encoder.reconfigure(cfg), VEK_CODEC_OK) << encoder.error_detail();
    }
    ASSERT_EQ(encode_next(), VEK_CODEC_OK) << encoder.error_detail();
  }
  ASSERT_EQ(encoder.flush(), VEK_CODEC_OK);
  const std::vector<uint8_t> statistics = encoder.statistics;
  ASSERT_EQ(statistics.size(), 7 * sizeof(FirstPassStats));

  EXPECT_EQ(encode_next(), VEK_CODEC_INVALID_PARAM);
  EXPECT_EQ(encoder.error_detail(), "Cannot take pictures after the first pass is flushed");
  EXPECT_EQ(encoder.flush(), VEK_CODEC_OK);
  EXPECT_EQ(encoder.statistics, statistics);

  std::vector<FirstPassStats> stats(7);
  std::memcpy(stats.data(), statistics.data(), statistics.size());
  EXPECT_EQ(last_pass_refusal(stats, kWidth, kHeight), "");
}

}  // namespace
}  // namespace libvek_test
