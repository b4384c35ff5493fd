// A call that changes nothing the caller has asked for changes no byte of the stream: the settings
// in force given again, each control set to its value in force, a deadline that means the mode in
// force. The state that the encoder has built for itself (its own resizing, the coming alt-ref, the
// active map, the segments) survives such a call.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "encoder/frame_size.h"
#include "encoder/interface_context.h"
#include "encoder/rate/rate_control.h"
#include "test/unit/round_trip.h"

using namespace vek;

namespace libvek_test {
namespace {

struct Caller {
  vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, 160, 128);
  uint64_t deadline = VEK_DEADLINE_GOOD;
  PacketEncoder* encoder = nullptr;
  int frame = 0;

  template <typename Argument>
  void control(int id, Argument argument) {
    EXPECT_EQ(encoder->control(id, argument), VEK_CODEC_OK) << "control " << id;
  }

  void set_scale(vek_scale_mode mode) {
    vek_scale_mode_arg scale = {mode, mode};
    control(ZQ5_ENC_SET_SCALE_MODE, &scale);
  }

  const EncoderExtraConfig& extra() { return encoder_context(encoder->context()->priv).extra_cfg; }
};

using Hook = std::function<void(Caller&)>;

void no_hook(Caller&) {}

// The controls that hold a setting, each given the value in force; each session gives its scale
// mode and map. Those that act once (the references, the references that the next frame may use)
// or read something back are left out, and so is the region map, which is always refused.
void repeat_settings(Caller& r) {
  EXPECT_EQ(r.encoder->reconfigure(r.cfg), VEK_CODEC_OK);
  const EncoderExtraConfig extra = r.extra();
  const std::pair<int, unsigned> settings[] = {
      {ZQ5_ENC_SET_CPU_USED, extra.cpu_used},
      {ZQ5_ENC_SET_AUTO_ALT_REF, extra.enable_auto_alt_ref},
      {ZQ5_ENC_SET_SHARPNESS, extra.sharpness},
      {ZQ5_ENC_SET_STATIC_THRESHOLD, extra.static_thresh},
      {ZQ5_ENC_SET_TILE_COLUMNS, extra.tile_columns},
      {ZQ5_ENC_SET_TILE_ROWS, extra.tile_rows},
      {ZQ5_ENC_SET_ARNR_MAX_FRAMES, extra.arnr_max_frames},
      {ZQ5_ENC_SET_ARNR_STRENGTH, extra.arnr_strength},
      {ZQ5_ENC_SET_TUNING, extra.tuning},
      {ZQ5_ENC_SET_CQ_LEVEL, extra.cq_level},
      {ZQ5_ENC_SET_MAX_INTRA_BITRATE_PCT, extra.rc_max_intra_bitrate_pct},
      {ZQ5_ENC_SET_MAX_INTER_BITRATE_PCT, extra.rc_max_inter_bitrate_pct},
      {ZQ5_ENC_SET_GF_CBR_BOOST_PCT, extra.gf_cbr_boost_pct},
      {ZQ5_ENC_SET_LOSSLESS, extra.lossless},
      {ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, extra.frame_parallel_decoding_mode},
      {ZQ5_ENC_SET_AQ_MODE, extra.aq_mode},
      {ZQ5_ENC_SET_FRAME_PERIODIC_BOOST, extra.frame_periodic_boost},
      {ZQ5_ENC_SET_TUNE_CONTENT, extra.content},
      {ZQ5_ENC_SET_COLOR_SPACE, extra.color_space},
      {ZQ5_ENC_SET_COLOR_RANGE, extra.color_range},
      {ZQ5_ENC_SET_NOISE_SENSITIVITY, extra.noise_sensitivity},
      {ZQ5_ENC_SET_MIN_GF_INTERVAL, extra.min_gf_interval},
      {ZQ5_ENC_SET_MAX_GF_INTERVAL, extra.max_gf_interval},
      {ZQ5_ENC_SET_SUPERBLOCK_SIZE, extra.superblock_size},
  };
  for (const auto& [id, value] : settings) r.control(id, static_cast<int>(value));
  int render_size[] = {static_cast<int>(extra.render_width), static_cast<int>(extra.render_height)};
  r.control(ZQ5_ENC_SET_RENDER_SIZE, render_size);
  // Any deadline but the best and the realtime one means the good mode.
  if (r.deadline != VEK_DEADLINE_BEST && r.deadline != VEK_DEADLINE_REALTIME) {
    r.encoder->set_deadline(r.frame % 2 ? VEK_DEADLINE_GOOD : VEK_DEADLINE_GOOD + r.frame);
  }
}

const EncoderInstance& instance(Caller& r) {
  return *encoder_context(r.encoder->context()->priv).cpi;
}

// On the grid that the next frame is coded on.
void give_no_map(Caller& r) {
  const CommonState& cm = instance(r).cm;
  vek_active_map no_map = {nullptr, static_cast<unsigned>(cm.mb_rows),
                           static_cast<unsigned>(cm.mb_cols)};
  r.control(ZQ5_ENC_SET_ACTIVE_MAP, &no_map);
}

// Where a session sets no scale mode and no map of its own: the normal mode and no map.
void repeat_defaults(Caller& r) {
  r.set_scale(VEK_SCALE_NORMAL);
  give_no_map(r);
}

struct Session {
  const char* name;
  int frames;
  Hook configure;  // Sets cfg and the deadline.
  Hook before_frame = no_hook;
  Hook repeat_also = repeat_defaults;  // With the repeated settings.
  bool two_passes = false;
  int speed = 5;
  int every = 4;  // Pictures between two rounds of repeated settings.
};

void PrintTo(const Session& s, std::ostream* out) { *out << s.name; }

struct Stream {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> statistics;
};

Stream encode(const Session& s, Caller& run, bool repeat) {
  PacketEncoder encoder(run.cfg, run.deadline);
  EXPECT_EQ(encoder.init_status(), VEK_CODEC_OK);
  run.encoder = &encoder;
  run.control(ZQ5_ENC_SET_CPU_USED, s.speed);
  for (run.frame = 0; run.frame < s.frames; ++run.frame) {
    s.before_frame(run);
    if (repeat && run.frame % s.every == s.every - 1) {
      repeat_settings(run);
      s.repeat_also(run);
    }
    const SyntheticPicture picture(VEK_IMG_FMT_I420, run.cfg.g_w, run.cfg.g_h, run.frame);
    EXPECT_EQ(encoder.encode(picture.image(), run.frame), VEK_CODEC_OK) << "frame " << run.frame;
  }
  EXPECT_EQ(encoder.flush(), VEK_CODEC_OK);
  Stream stream;
  for (const CodedPacket& packet : encoder.packets) stream.packets.push_back(packet.bytes);
  stream.statistics = encoder.statistics;
  run.encoder = nullptr;
  return stream;
}

Stream encode_session(const Session& s, bool repeat) {
  Caller run;
  s.configure(run);
  if (!s.two_passes) return encode(s, run, repeat);
  Caller first = run;
  first.cfg.g_pass = VEK_RC_FIRST_PASS;
  Stream statistics = encode(s, first, repeat);
  run.cfg.g_pass = VEK_RC_LAST_PASS;
  run.cfg.rc_twopass_stats_in = {statistics.statistics.data(), statistics.statistics.size()};
  Stream stream = encode(s, run, repeat);
  stream.statistics = statistics.statistics;
  return stream;
}

// Halves the frames under a starved buffer, and keeps them so.
void starve_one_pass(Caller& r) {
  r.deadline = VEK_DEADLINE_REALTIME;
  starve_one_pass_cbr(r.cfg);
}

// Frames of the last pass that cannot meet their target are coded at two thirds of the size.
void starve_the_last_pass(Caller& r) {
  r.cfg.g_w = 99;
  r.cfg.g_h = 66;
  starve_last_pass_vbr(r.cfg);
}

void lag(Caller& r, vek_rc_end_usage usage, unsigned frames) {
  r.cfg.rc_end_usage = usage;
  r.cfg.g_lag_in_frames = frames;
  r.cfg.rc_target_bitrate = 300;
}

// Mostly inactive.
void give_map(Caller& r) {
  std::vector<uint8_t> given(8 * 10, 0);
  for (int row = 0; row < 8; ++row) given[row * 10 + 9] = 1;
  vek_active_map map = {given.data(), 8, 10};
  r.control(ZQ5_ENC_SET_ACTIVE_MAP, &map);
}

void give_map_at_1(Caller& r) {
  if (r.frame == 1) give_map(r);
}

// After the key frame, which ends a map, has been coded.
void give_map_at_8(Caller& r) {
  if (r.frame == 8) give_map(r);
}

void give_map_again_after_8(Caller& r) {
  if (r.frame > 8) give_map(r);
}

void scale_to_3_5(Caller& r) { r.set_scale(VEK_SCALE_3_5); }

// The default, when no other mode has been set, first given once the frames are halved.
void scale_to_normal(Caller& r) {
  if (r.frame > 36) r.set_scale(VEK_SCALE_NORMAL);
  give_no_map(r);
}

void scale_at_0(Caller& r) {
  if (r.frame == 0) scale_to_3_5(r);
}

const Session kSessions[] = {
    {"OnePassVbrWithALag", 30, [](Caller& r) { lag(r, VEK_VBR, 25); }, no_hook, repeat_defaults,
     false, 5, 7},
    {"OnePassVbrWithAShortLag", 24, [](Caller& r) { lag(r, VEK_VBR, 10); }},
    {"OnePassCqWithALag", 24,
     [](Caller& r) {
       lag(r, VEK_CQ, 10);
       r.cfg.rc_min_quantizer = 20;
     }},
    {"OnePassCqUnderAScaleMode", 24, [](Caller& r) { lag(r, VEK_CQ, 10); }, scale_at_0,
     scale_to_3_5},
    {"OnePassCbrThatResizesItself", 60, starve_one_pass, no_hook, scale_to_normal, false, 6, 3},
    {"LastPassThatResizesItself", 24, starve_the_last_pass, no_hook, repeat_defaults, true, 2, 1},
    {"LastPassThatResizesItselfUnderAScaleMode", 24, starve_the_last_pass, scale_at_0, scale_to_3_5,
     true, 2, 3},
    {"RealtimeWithThreadsAndTiles", 12,
     [](Caller& r) {
       r.deadline = VEK_DEADLINE_REALTIME;
       r.cfg.g_w = 512;
       r.cfg.g_h = 64;
       r.cfg.g_threads = 2;
       r.cfg.rc_end_usage = VEK_CBR;
     },
     [](Caller& r) {
       if (r.frame == 0) r.control(ZQ5_ENC_SET_TILE_COLUMNS, 1);
     },
     repeat_defaults, false, 7, 3},
    {"RealtimeWithCyclicRefresh", 16,
     [](Caller& r) {
       r.deadline = VEK_DEADLINE_REALTIME;
       r.cfg.rc_end_usage = VEK_CBR;
     },
     [](Caller& r) {
       if (r.frame == 0) r.control(ZQ5_ENC_SET_AQ_MODE, 3);
     },
     repeat_defaults, false, 6, 3},
    {"ActiveMap", 16, [](Caller& r) { r.deadline = VEK_DEADLINE_REALTIME; }, give_map_at_1,
     give_map, false, 6, 3},
    {"ActiveMapUnderALag", 20, [](Caller& r) { lag(r, VEK_VBR, 6); }, give_map_at_8,
     give_map_again_after_8, false, 5, 3},
    {"Resilient", 16,
     [](Caller& r) {
       r.cfg.g_resilience_flags = 1;
       r.cfg.g_lag_in_frames = 6;
     },
     no_hook, repeat_defaults, false, 5, 3},
};

// Each control makes the settings of the good deadline, which the next picture's deadline changes
// back.
const Session kSlowSessions[] = {
    {"BestDeadlineWithALag", 14,
     [](Caller& r) {
       lag(r, VEK_VBR, 6);
       r.deadline = VEK_DEADLINE_BEST;
     },
     no_hook, repeat_defaults, false, 5, 3},
};

void expect_unchanged(const Session& s) {
  const Stream plain = encode_session(s, false);
  const Stream repeated = encode_session(s, true);
  ASSERT_EQ(repeated.packets.size(), plain.packets.size());
  EXPECT_EQ(repeated.statistics, plain.statistics);
  // The packets that differ, with their sizes.
  std::vector<std::string> differing;
  for (size_t i = 0; i < plain.packets.size(); ++i) {
    if (repeated.packets[i] == plain.packets[i]) continue;
    differing.push_back(std::to_string(i) + ": " + std::to_string(repeated.packets[i].size()) +
                        " bytes against " + std::to_string(plain.packets[i].size()));
  }
  EXPECT_EQ(differing, std::vector<std::string>{});
}

class UnchangedSettings : public ::testing::TestWithParam<Session> {};

TEST_P(UnchangedSettings, ChangeNoByte) { expect_unchanged(GetParam()); }

INSTANTIATE_TEST_SUITE_P(, UnchangedSettings, ::testing::ValuesIn(kSessions),
                         [](const auto& info) { return info.param.name; });

class UnchangedSettingsLarge : public ::testing::TestWithParam<Session> {};

TEST_P(UnchangedSettingsLarge, ChangeNoByte) { expect_unchanged(GetParam()); }

INSTANTIATE_TEST_SUITE_P(, UnchangedSettingsLarge, ::testing::ValuesIn(kSlowSessions),
                         [](const auto& info) { return info.param.name; });

// A new rate leaves the alt-ref that has been sent in use: the frame of its source is coded as a
// small overlay of it, not in full.
TEST(UnchangedSettingsTest, ComingAltrefSurvivesANewRate) {
  const Session session = {"NewRates", 30, [](Caller& r) { lag(r, VEK_VBR, 25); }, no_hook,
                           [](Caller& r) {
                             r.cfg.rc_target_bitrate += r.frame / 4 % 2 ? 1 : -1;
                             EXPECT_EQ(r.encoder->reconfigure(r.cfg), VEK_CODEC_OK);
                           }};
  const Stream plain = encode_session(session, false);
  const Stream changed = encode_session(session, true);
  ASSERT_EQ(changed.packets.size(), plain.packets.size());
  for (size_t i = 1; i < plain.packets.size(); ++i) {
    EXPECT_LE(changed.packets[i].size(), 2 * plain.packets[i].size() + 100) << "packet " << i;
  }
}

// A new rate leaves the frames at the size that the encoder has reduced them to, and the encoder
// goes on deciding from there.
TEST(UnchangedSettingsTest, ReducedSizeSurvivesANewRate) {
  Caller run;
  starve_one_pass(run);
  PacketEncoder encoder(run.cfg, run.deadline);
  ASSERT_EQ(encoder.init_status(), VEK_CODEC_OK);
  run.encoder = &encoder;
  run.control(ZQ5_ENC_SET_CPU_USED, 6);
  int changes = 0;
  for (run.frame = 0; run.frame < 60; ++run.frame) {
    const int width = instance(run).cm.width;
    if (width < static_cast<int>(run.cfg.g_w) && changes < 3) {
      ++run.cfg.rc_target_bitrate;
      ++changes;
      ASSERT_EQ(encoder.reconfigure(run.cfg), VEK_CODEC_OK);
      EXPECT_EQ(instance(run).cm.width, width) << "frame " << run.frame;
      EXPECT_TRUE(instance(run).resize.reduced) << "frame " << run.frame;
    }
    const SyntheticPicture picture(VEK_IMG_FMT_I420, run.cfg.g_w, run.cfg.g_h, run.frame);
    ASSERT_EQ(encoder.encode(picture.image(), run.frame), VEK_CODEC_OK);
  }
  EXPECT_EQ(changes, 3);
}

// A scale mode set after the encoder has halved the frames codes them at the mode's size, from
// which the encoder's own resizing starts again: a starved buffer halves them once more.
TEST(UnchangedSettingsTest, ScaleModeRestartsTheEncodersOwnResizing) {
  Caller run;
  starve_one_pass(run);
  PacketEncoder encoder(run.cfg, run.deadline);
  ASSERT_EQ(encoder.init_status(), VEK_CODEC_OK);
  run.encoder = &encoder;
  run.control(ZQ5_ENC_SET_CPU_USED, 6);
  const int mode_width = zq5_scale_mode_length(run.cfg.g_w, VEK_SCALE_4_5);
  int set_at = -1;
  std::vector<int> widths;
  for (run.frame = 0; run.frame < 90; ++run.frame) {
    if (set_at < 0 && instance(run).cm.width < static_cast<int>(run.cfg.g_w)) {
      set_at = run.frame;
      run.set_scale(VEK_SCALE_4_5);
      EXPECT_EQ(instance(run).cm.width, mode_width);
    }
    const SyntheticPicture picture(VEK_IMG_FMT_I420, run.cfg.g_w, run.cfg.g_h, run.frame);
    ASSERT_EQ(encoder.encode(picture.image(), run.frame), VEK_CODEC_OK);
    if (set_at >= 0) widths.push_back(instance(run).cm.width);
  }
  ASSERT_GE(set_at, 0);
  ASSERT_FALSE(widths.empty());
  EXPECT_EQ(widths.front(), mode_width);
  EXPECT_EQ(widths.back(), (mode_width + 1) / 2) << "halved at frame " << set_at;
}

// The last pass's choice of the smaller size outlives another scale mode: the next frame takes the
// smaller form of the mode's size. With the encoder's own resizing switched off, the pass plans for
// the full size that frames are then coded at.
TEST(UnchangedSettingsTest, LastPassKeepsItsChoiceOfSizeThroughANewScale) {
  const int mode_width = zq5_scale_mode_length(99, VEK_SCALE_4_5);
  const struct {
    const char* what;
    Hook change;
    int width;  // Of the frame after the change.
    int selector;
  } rows[] = {
      {"another scale mode", [](Caller& r) { r.set_scale(VEK_SCALE_4_5); },
       zq5_reduced_coded_size({mode_width, zq5_scale_mode_length(66, VEK_SCALE_4_5)}).width, 1},
      {"resizing switched off",
       [](Caller& r) {
         r.cfg.rc_resize_allowed = 0;
         EXPECT_EQ(r.encoder->reconfigure(r.cfg), VEK_CODEC_OK);
       },
       99, 0},
  };
  for (const auto& row : rows) {
    int changed_at = -1;
    const Hook change_once = [&](Caller& r) {
      if (r.cfg.g_pass != VEK_RC_LAST_PASS || r.frame == 0) return;
      if (changed_at >= 0 && r.frame == changed_at + 1) {
        EXPECT_EQ(instance(r).cm.width, row.width) << row.what;
      }
      if (changed_at >= 0 || instance(r).rc.size_selector == 0) return;
      changed_at = r.frame;
      row.change(r);
      EXPECT_EQ(instance(r).rc.size_selector, row.selector) << row.what;
    };
    const Session session = {"Changed", 24, starve_the_last_pass, change_once, no_hook, true, 2};
    encode_session(session, false);
    EXPECT_GE(changed_at, 0) << row.what << ": the last pass never chose the smaller size";
  }
}

// The encoder's own resizing, switched on in a last pass that began without it, codes frames at the
// smaller size that it plans for.
TEST(UnchangedSettingsTest, LastPassResizesOnceResizingIsSwitchedOn) {
  bool planned_smaller = false, coded_smaller = false;
  const Hook configure = [](Caller& r) {
    starve_the_last_pass(r);
    r.cfg.rc_resize_allowed = 0;
  };
  const Hook switch_on = [&](Caller& r) {
    if (r.cfg.g_pass != VEK_RC_LAST_PASS) return;
    if (r.frame == 1) {
      r.cfg.rc_resize_allowed = 1;
      EXPECT_EQ(r.encoder->reconfigure(r.cfg), VEK_CODEC_OK);
    }
    planned_smaller |= instance(r).rc.size_selector != 0;
    coded_smaller |= instance(r).cm.width < static_cast<int>(r.cfg.g_w);
  };
  const Session session = {"SwitchedOn", 24, configure, switch_on, no_hook, true, 2};
  encode_session(session, false);
  ASSERT_TRUE(planned_smaller) << "the last pass never chose the smaller size";
  EXPECT_TRUE(coded_smaller);
}

// A size tried and taken back before the next picture leaves the map in force, as the frames are
// all coded on its grid.
TEST(UnchangedSettingsTest, SizeTriedAndTakenBackKeepsTheActiveMap) {
  std::vector<uint8_t> given(9 * 11, 0);
  for (int row = 0; row < 9; ++row) std::fill_n(&given[row * 11 + 8], 3, 1);
  const auto sizes = [&](bool try_size) {
    Caller run;
    run.cfg.g_w = 176;
    run.cfg.g_h = 144;
    PacketEncoder encoder(run.cfg, VEK_DEADLINE_REALTIME);
    EXPECT_EQ(encoder.init_status(), VEK_CODEC_OK);
    run.encoder = &encoder;
    run.control(ZQ5_ENC_SET_CPU_USED, 6);
    for (run.frame = 0; run.frame < 10; ++run.frame) {
      if (run.frame == 1) {
        vek_active_map map = {given.data(), 9, 11};
        run.control(ZQ5_ENC_SET_ACTIVE_MAP, &map);
      }
      if (run.frame == 4 && try_size) {
        for (const auto& [width, height] : {std::pair{160u, 128u}, std::pair{176u, 144u}}) {
          run.cfg.g_w = width;
          run.cfg.g_h = height;
          EXPECT_EQ(encoder.reconfigure(run.cfg), VEK_CODEC_OK);
        }
      }
      if (run.frame >= 2) {
        std::vector<uint8_t> read(given.size(), 2);
        vek_active_map map = {read.data(), 9, 11};
        run.control(ZQ5_ENC_GET_ACTIVE_MAP, &map);
        EXPECT_EQ(read, given) << "before frame " << run.frame;
      }
      const SyntheticPicture picture(VEK_IMG_FMT_I420, run.cfg.g_w, run.cfg.g_h, run.frame);
      EXPECT_EQ(encoder.encode(picture.image(), run.frame), VEK_CODEC_OK);
    }
    std::vector<size_t> sizes;
    for (const CodedPacket& packet : encoder.packets) sizes.push_back(packet.bytes.size());
    return sizes;
  };
  const std::vector<size_t> plain = sizes(false), tried = sizes(true);
  ASSERT_EQ(tried.size(), plain.size());
  const size_t largest = *std::max_element(plain.begin() + 2, plain.end());
  for (size_t i = 4; i < tried.size(); ++i) EXPECT_LE(tried[i], 2 * largest) << "frame " << i;
}

}  // namespace
}  // namespace libvek_test
