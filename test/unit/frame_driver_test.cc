// What the encoder carries from frame to frame must stay in step with a decoder, whatever the
// caller does between frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "encoder/encoder_instance.h"
#include "encoder/interface_context.h"
#include "test/unit/round_trip.h"

namespace libvek_test {
namespace {

// One encoder, whose packets are decoded at the end. Hooks may change the public fields.
class Session {
 public:
  vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, 160, 128);
  uint64_t deadline = VEK_DEADLINE_REALTIME;
  vek_img_fmt format = VEK_IMG_FMT_I420;
  int frame = 0;
  int still_from = INT_MAX;  // The pictures from then on are the same.
  int64_t pts = 0;
  vek_enc_frame_flags flags = 0;

  std::optional<PacketEncoder> encoder;
  std::vector<int> key_frames;  // Their packet numbers.
  unsigned decoded_width = 0;
  std::set<std::pair<unsigned, unsigned>> decoded_sizes;
  std::vector<std::pair<unsigned, unsigned>> size_changes;  // The first size, and each new one.
  std::vector<std::pair<unsigned, unsigned>> frame_sizes;   // Of each picture, in order.

  void open(int speed) {
    ASSERT_EQ(encoder.emplace(cfg, deadline).init_status(), VEK_CODEC_OK);
    control(ZQ5_ENC_SET_CPU_USED, speed);
    control(ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, 0);
  }

  template <typename Argument>
  void control(int id, Argument argument) {
    EXPECT_EQ(encoder->control(id, argument), VEK_CODEC_OK);
  }

  void resize(unsigned width, unsigned height) {
    cfg.g_w = width;
    cfg.g_h = height;
    EXPECT_EQ(encoder->reconfigure(cfg), VEK_CODEC_OK);
  }

  vek_codec_err_t encode_picture() {
    const int scene = std::min(frame, still_from);
    return encoder->encode(SyntheticPicture(format, cfg.g_w, cfg.g_h, scene).image(), pts, flags);
  }

  void finish() {
    ASSERT_EQ(encoder->flush(), VEK_CODEC_OK);
    PacketDecoder decoder;
    decoder.on_picture = [this](int, const vek_image& image) {
      decoded_width = image.d_w;
      decoded_sizes.emplace(image.d_w, image.d_h);
      const std::pair size{image.d_w, image.d_h};
      if (size_changes.empty() || size_changes.back() != size) size_changes.push_back(size);
      frame_sizes.push_back(size);
    };
    for (int i = 0; i < std::ssize(encoder->packets); ++i) {
      const CodedPacket& packet = encoder->packets[i];
      if (packet.is_key) key_frames.push_back(i);
      ASSERT_EQ(decoder.decode(packet.bytes), VEK_CODEC_OK) << "packet " << i;
      ASSERT_EQ(std::ssize(decoder.pictures), i + 1);
      if (packet.digest.empty()) continue;
      ASSERT_EQ(decoder.pictures.back().digest, packet.digest) << "packet " << i;
    }
  }
};

using Hook = std::function<void(Session&)>;

void run(Session& session, int speed, int frames, const Hook& before_frame) {
  session.open(speed);
  for (; session.frame < frames && !::testing::Test::HasFailure(); ++session.frame) {
    session.pts = session.frame;
    session.flags = 0;
    before_frame(session);
    ASSERT_EQ(session.encode_picture(), VEK_CODEC_OK) << "frame " << session.frame;
  }
  session.finish();
}

// Makes a first pass with the session's settings, and then runs the session as the last pass.
void run_two_passes(Session& last, int speed, int frames, const Hook& before_frame) {
  Session first;
  first.cfg = last.cfg;
  first.cfg.g_pass = VEK_RC_FIRST_PASS;
  run(first, speed, frames, before_frame);

  std::vector<uint8_t>& statistics = first.encoder->statistics;
  last.cfg.g_pass = VEK_RC_LAST_PASS;
  last.cfg.rc_twopass_stats_in = {statistics.data(), statistics.size()};
  run(last, speed, frames, before_frame);
}

struct Scenario {
  const char* name;
  int speed;
  int frames;
  Hook configure;
  Hook before_frame;
  std::vector<int> key_frames = {0};
};

void use_defaults(Session&) {}

void set_scale(Session& s, vek_scale_mode mode) {
  vek_scale_mode_arg scale = {mode, mode};
  s.control(ZQ5_ENC_SET_SCALE_MODE, &scale);
}

const Scenario kScenarios[] = {
    {"SegmentMapSurvivesReconfiguration", 6, 12, [](Session& s) { s.cfg.rc_end_usage = VEK_CBR; },
     [](Session& s) { s.control(ZQ5_ENC_SET_AQ_MODE, AQ_CYCLIC_REFRESH); }},

    {"ResilientFramesResendSegments", 6, 5, [](Session& s) { s.cfg.g_resilience_flags = 1; },
     [](Session& s) {
       if (s.frame != 1) return;
       std::vector<uint8_t> active(10 * 8, 1);
       active[3] = 0;
       vek_active_map map = {active.data(), 8, 10};
       s.control(ZQ5_ENC_SET_ACTIVE_MAP, &map);
     }},

    {"MotionOfUnreferencedFramesIsKept", 2, 6, use_defaults,
     [](Session& s) {
       s.flags = VEK_ENC_NO_UPD_LAST | VEK_ENC_NO_UPD_GOLDEN | VEK_ENC_NO_UPD_ALTREF;
     }},

    {"TimeStampZeroOnAnInterFrame", 6, 5, use_defaults, [](Session& s) { s.pts = s.frame % 2; }},

    {"DroppedFrames", 6, 20,
     [](Session& s) {
       s.cfg.rc_end_usage = VEK_CBR;
       s.cfg.rc_target_bitrate = 20;
       s.cfg.rc_max_quantizer = 20;
       s.cfg.rc_dropframe_thresh = 90;
     },
     [](Session& s) {
       if (s.frame % 3 == 2) set_scale(s, s.frame % 2 ? VEK_SCALE_NORMAL : VEK_SCALE_4_5);
     }},

    // At this speed the references are up-sampled as well as scaled.
    {"ScaledReferences", 2, 8, [](Session& s) { s.deadline = VEK_DEADLINE_GOOD; },
     [](Session& s) {
       if (s.frame % 2) set_scale(s, vek_scale_mode(3 - s.frame / 2));
     }},

    // A pool frame lost at each key frame would use up the pool.
    {"KeyFramesReleaseScaledReferences",
     8,
     48,
     use_defaults,
     [](Session& s) {
       if (s.frame % 3 == 0) s.flags = VEK_ENC_FORCE_KEY_FRAME;
       if (s.frame % 3 == 1) set_scale(s, s.frame % 2 ? VEK_SCALE_1_2 : VEK_SCALE_NORMAL);
     },
     {0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45}},

    // First the golden frame, then the last one too, is more than twice as large as the frame.
    {"ReferencesOutOfRange",
     6,
     8,
     use_defaults,
     [](Session& s) {
       if (s.frame == 1) s.flags = VEK_ENC_NO_UPD_ALTREF;
       if (s.frame == 2) s.resize(96, 80);
       if (s.frame == 4) s.resize(64, 48);
       if (s.frame == 6) s.resize(32, 24), s.resize(16, 16);
     },
     {0, 6}},

    {"ChangeOfSubsampling",
     6,
     6,
     [](Session& s) { s.cfg.g_profile = 1; },
     [](Session& s) { s.format = s.frame < 3 ? VEK_IMG_FMT_I422 : VEK_IMG_FMT_I444; },
     {0, 3}},

    // Growing beyond the first size asks for a key frame.
    {"RefusedPictureLeavesTheKeyFrameToTheNext",
     6,
     3,
     [](Session& s) { s.cfg.g_profile = 1; },
     [](Session& s) {
       if (s.frame == 2) {
         s.resize(168, 128);
         s.format = VEK_IMG_FMT_I420;
         EXPECT_EQ(s.encode_picture(), VEK_CODEC_INVALID_PARAM);
       }
       s.format = VEK_IMG_FMT_I444;
     },
     {0, 2}},
};

class FrameDriverScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(FrameDriverScenario, DecoderStaysInStep) {
  const Scenario& scenario = GetParam();
  Session session;
  scenario.configure(session);
  run(session, scenario.speed, scenario.frames, scenario.before_frame);
  EXPECT_EQ(session.key_frames, scenario.key_frames);
}

INSTANTIATE_TEST_SUITE_P(, FrameDriverScenario, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return info.param.name; });

TEST(FrameDriverTest, DynamicResizeHalvesAnOddSize) {
  Session session;
  session.cfg.g_w = 65;
  session.cfg.g_h = 49;
  session.cfg.g_timebase = {1, 4};
  session.cfg.rc_end_usage = VEK_CBR;
  session.cfg.rc_target_bitrate = 1;
  session.cfg.rc_max_quantizer = 10;
  session.cfg.rc_resize_allowed = 1;
  run(session, 6, 34, use_defaults);
  EXPECT_EQ(session.decoded_width, 33u);
}

void halve_the_rate_at_7(Session& s) {
  if (s.frame != 7) return;
  s.cfg.rc_target_bitrate /= 2;
  EXPECT_EQ(s.encoder->reconfigure(s.cfg), VEK_CODEC_OK);
}

// Less than half the size of the references, which a key frame must then replace.
void shrink_the_fixed_size_at_7(Session& s) {
  if (s.frame != 7) return;
  s.cfg.rc_scaled_width = 40;
  s.cfg.rc_scaled_height = 30;
  EXPECT_EQ(s.encoder->reconfigure(s.cfg), VEK_CODEC_OK);
}

// Before the first frame is coded, as the lookahead holds it.
void halve_the_size_then_the_rate(Session& s) {
  if (s.frame == 1) set_scale(s, VEK_SCALE_1_2);
  halve_the_rate_at_7(s);
}

void halve_the_size_before_the_first_picture(Session& s) {
  if (s.frame == 0) set_scale(s, VEK_SCALE_1_2);
}

void halve_the_size_after_a_control(Session& s) {
  if (s.frame != 3) return;
  s.control(ZQ5_ENC_SET_SHARPNESS, 0);
  set_scale(s, VEK_SCALE_1_2);
}

// Larger than the first frames, but within the source.
void halve_the_size_then_enlarge_the_fixed_size(Session& s) {
  halve_the_size_before_the_first_picture(s);
  if (s.frame != 7) return;
  s.cfg.rc_scaled_width = 150;
  s.cfg.rc_scaled_height = 120;
  EXPECT_EQ(s.encoder->reconfigure(s.cfg), VEK_CODEC_OK);
}

struct FixedSize {
  const char* name;
  bool two_pass;
  vek_rc_end_usage end_usage;
  unsigned scaled_width, scaled_height;
  std::set<std::pair<unsigned, unsigned>> decoded_sizes;
  Hook before_frame = use_defaults;
  uint64_t deadline = VEK_DEADLINE_GOOD;
};

void PrintTo(const FixedSize& c, std::ostream* out) { *out << c.name; }

// Both scaled sizes fix the size of every frame that a pass codes, and one alone leaves the size
// to the encoder, which at this rate keeps the source's.
const FixedSize kFixedSizes[] = {
    {"OnePass", false, VEK_VBR, 96, 72, {{96, 72}}},
    {"OnePassAtAConstantRate", false, VEK_CBR, 120, 64, {{120, 64}}},
    {"LastPass", true, VEK_VBR, 96, 72, {{96, 72}}},
    {"LastPassAtConstrainedQuality", true, VEK_CQ, 80, 128, {{80, 128}}},
    {"WidthAlone", true, VEK_VBR, 96, 0, {{160, 128}}},
    // A reconfiguration puts back the source's size, and the caller's must return with it.
    {"AfterANewRate", false, VEK_VBR, 96, 72, {{96, 72}}, halve_the_rate_at_7},
    {"NewFixedSize", false, VEK_VBR, 96, 72, {{96, 72}, {40, 30}}, shrink_the_fixed_size_at_7},
    // A scale mode is a fraction of the source's size, and holds at every deadline until the caller
    // changes the size or the scale.
    {"ScaleMode", false, VEK_VBR, 96, 72, {{80, 64}}, halve_the_size_then_the_rate},
    // clang-format off
    {"ScaleModeAtRealtime", false, VEK_CBR, 96, 72, {{80, 64}},
     halve_the_size_before_the_first_picture, VEK_DEADLINE_REALTIME},
    {"ScaleModeAfterAControlAtBest", false, VEK_VBR, 96, 72, {{80, 64}},
     halve_the_size_after_a_control, VEK_DEADLINE_BEST},
    // A new fixed size ends the scale mode, and may be larger than the frames so far.
    {"LargerFixedSizeAfterAScaleMode", false, VEK_VBR, 96, 72, {{80, 64}, {150, 120}},
     halve_the_size_then_enlarge_the_fixed_size},
    // clang-format on
};

class FixedSizeScenario : public ::testing::TestWithParam<FixedSize> {};

TEST_P(FixedSizeScenario, EveryPictureHasTheSize) {
  const FixedSize& c = GetParam();
  Session session;
  session.deadline = c.deadline;
  session.cfg.g_lag_in_frames = 6;  // Room for an alt-ref frame, which is scaled too.
  session.cfg.rc_end_usage = c.end_usage;
  session.cfg.rc_resize_allowed = 1;
  session.cfg.rc_scaled_width = c.scaled_width;
  session.cfg.rc_scaled_height = c.scaled_height;
  if (c.two_pass) {
    run_two_passes(session, 6, 8, c.before_frame);
  } else {
    run(session, 6, 8, c.before_frame);
  }
  EXPECT_EQ(session.decoded_sizes, c.decoded_sizes);
}

INSTANTIATE_TEST_SUITE_P(, FixedSizeScenario, ::testing::ValuesIn(kFixedSizes),
                         [](const auto& info) { return info.param.name; });

// The first pass measures the pictures as they are, whatever size the last pass codes them at.
TEST(FrameDriverTest, FirstPassIgnoresTheFixedSizeAndTheScaleMode) {
  const struct {
    bool fixed;
    Hook before_frame;
  } kCases[] = {{false, use_defaults},
                {true, use_defaults},
                {false, halve_the_size_before_the_first_picture},
                {false, halve_the_size_after_a_control}};
  std::vector<uint8_t> statistics[std::size(kCases)];
  for (size_t i = 0; i < std::size(kCases); ++i) {
    Session first;
    first.deadline = VEK_DEADLINE_GOOD;
    first.cfg.g_pass = VEK_RC_FIRST_PASS;
    first.cfg.rc_resize_allowed = kCases[i].fixed;
    first.cfg.rc_scaled_width = 96;
    first.cfg.rc_scaled_height = 72;
    run(first, 6, 6, kCases[i].before_frame);
    statistics[i] = first.encoder->statistics;
  }
  ASSERT_FALSE(statistics[0].empty());
  for (size_t i = 1; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(statistics[0].size(), statistics[i].size());
    const auto [differing, _] = std::ranges::mismatch(statistics[0], statistics[i]);
    constexpr int kRecordBytes = 176;
    EXPECT_EQ(differing, statistics[0].end())
        << "record " << (differing - statistics[0].begin()) / kRecordBytes << " differs";
  }
}

// An active map describes the macroblocks of the frames being coded, whose grid a reconfiguration
// that keeps the fixed size leaves as it is, even one that enlarges the source.
TEST(FrameDriverTest, ActiveMapHasTheGridOfTheFixedSize) {
  for (const unsigned source_width : {160u, 176u}) {
    SCOPED_TRACE(source_width);
    Session session;
    session.cfg.rc_resize_allowed = 1;
    session.cfg.rc_scaled_width = 96;  // 6 x 5 macroblocks, where the source has 10 x 8 or more.
    session.cfg.rc_scaled_height = 72;
    std::vector<std::pair<vek_codec_err_t, vek_codec_err_t>> statuses;
    run(session, 6, 5, [&statuses, source_width](Session& s) {
      if (s.frame < 2) return;
      if (s.frame == 3) s.resize(source_width, 128);
      std::vector<uint8_t> coded(6 * 5, 1), source(10 * 8, 1);
      vek_active_map coded_grid = {coded.data(), 5, 6}, source_grid = {source.data(), 8, 10};
      const vek_codec_err_t coded_status = s.encoder->control(ZQ5_ENC_SET_ACTIVE_MAP, &coded_grid);
      statuses.emplace_back(coded_status, s.encoder->control(ZQ5_ENC_SET_ACTIVE_MAP, &source_grid));
    });
    EXPECT_EQ(session.decoded_sizes, (std::set{std::pair{96u, 72u}}));
    // Frames 2, 3 (just after the reconfiguration) and 4.
    const std::pair expected{VEK_CODEC_OK, VEK_CODEC_INVALID_PARAM};
    EXPECT_EQ(statuses, (std::vector{expected, expected, expected}));
  }
}

// Mostly inactive: only the superblocks from the third column on are active, so that no block is
// partly so. A grid of two columns of superblocks or fewer is inactive throughout.
std::vector<uint8_t> mostly_inactive(unsigned rows, unsigned cols) {
  constexpr unsigned kFirstActive = 8;
  std::vector<uint8_t> map(size_t{rows} * cols, 0);
  for (unsigned row = 0; row < rows && cols > kFirstActive; ++row) {
    std::fill(&map[row * cols + kFirstActive], &map[row * cols + cols], 1);
  }
  return map;
}

struct HeldMap {
  const char* name;
  uint64_t deadline;
  Hook change;  // Before frame 5.
  bool kept = true;
  bool grid_changes = false;  // Frames come to be coded on another grid.
  Hook configure = use_defaults;
  bool two_passes = false;
  int frames = 9;
  int speed = 6;
  int given_at = 2;                // The frame before which the caller gives the map.
  bool given_every_frame = false;  // From then on, after reading it back.
};

void PrintTo(const HeldMap& c, std::ostream* out) { *out << c.name; }

void reconfigure(Session& s) { EXPECT_EQ(s.encoder->reconfigure(s.cfg), VEK_CODEC_OK); }

// The macroblock grid of the frames being coded, the one grid that the encoder takes a map on. A
// caller that lets the encoder choose the size can find it so.
std::pair<unsigned, unsigned> coded_grid(Session& s) {
  std::vector<uint8_t> bytes((s.cfg.g_w + 15) / 16 * ((s.cfg.g_h + 15) / 16));
  for (unsigned rows = 1; rows <= (s.cfg.g_h + 15) / 16; ++rows) {
    for (unsigned cols = 1; cols <= (s.cfg.g_w + 15) / 16; ++cols) {
      vek_active_map map = {bytes.data(), rows, cols};
      if (s.encoder->control(ZQ5_ENC_GET_ACTIVE_MAP, &map) == VEK_CODEC_OK) return {rows, cols};
    }
  }
  ADD_FAILURE() << "no grid is taken";
  return {};
}

// At a rate that no frame of the source's size can meet, the encoder codes some at two thirds of
// it, and goes back to the full size at the next group. Without a lag, each picture is coded as it
// comes.
void starve_the_last_pass(Session& s) { starve_last_pass_vbr(s.cfg); }

// A change of a setting reconfigures the encoder, so at the realtime and best deadlines the next
// encode call does so again for its mode.
const HeldMap kHeldMaps[] = {
    {"SharpnessAtItsDefault", VEK_DEADLINE_REALTIME,
     [](Session& s) { s.control(ZQ5_ENC_SET_SHARPNESS, 0); }},
    {"SameSettings", VEK_DEADLINE_REALTIME, reconfigure},
    {"NewRate", VEK_DEADLINE_GOOD,
     [](Session& s) {
       s.cfg.rc_target_bitrate /= 2;
       reconfigure(s);
     }},
    {"AtTheBestDeadline", VEK_DEADLINE_BEST,
     [](Session& s) { s.control(ZQ5_ENC_SET_NOISE_SENSITIVITY, 0); }},
    // The map no longer fits the frames, and is off until the caller gives one for the new grid.
    {"NewGrid", VEK_DEADLINE_REALTIME, [](Session& s) { s.resize(144, 112); }, false, true},
    // As many macroblocks, but of other pictures.
    {"NewWidthAlone", VEK_DEADLINE_REALTIME, [](Session& s) { s.resize(156, 128); }, false},
    {"ScaleMode", VEK_DEADLINE_REALTIME, [](Session& s) { set_scale(s, VEK_SCALE_1_2); }, false,
     true},
    // The source's size, on the way to the fixed size that the frames keep.
    {.name = "NewSourceAtAFixedSize",
     .deadline = VEK_DEADLINE_REALTIME,
     .change = [](Session& s) { s.resize(144, 112); },
     .configure =
         [](Session& s) {
           s.cfg.rc_resize_allowed = 1;
           s.cfg.rc_scaled_width = 96;
           s.cfg.rc_scaled_height = 72;
         }},
    // The encoder changes the size itself: at the start of a group, back to the source's, and in
    // the recode loop, to two thirds of it. Each frame may be the one that does, just after the
    // caller gave a map.
    {.name = "LastPassResizesItself",
     .deadline = VEK_DEADLINE_GOOD,
     .change = use_defaults,
     .grid_changes = true,
     .configure = starve_the_last_pass,
     .two_passes = true,
     .frames = 24,
     .speed = 2,
     .given_every_frame = true},
};

class HeldMapScenario : public ::testing::TestWithParam<HeldMap> {};

TEST_P(HeldMapScenario, MapHoldsUntilTheCallerChangesIt) {
  const HeldMap& c = GetParam();
  Session session;
  session.deadline = c.deadline;
  c.configure(session);
  std::pair<unsigned, unsigned> grid;
  std::vector<uint8_t> given;
  bool grid_changed = false, ended = false;
  const auto give_map = [&](Session& s) {
    grid = coded_grid(s);
    given = mostly_inactive(grid.first, grid.second);
    vek_active_map map = {given.data(), grid.first, grid.second};
    s.control(ZQ5_ENC_SET_ACTIVE_MAP, &map);
    ended = false;
  };
  const Hook before_frame = [&](Session& s) {
    if (s.cfg.g_pass == VEK_RC_FIRST_PASS) return;
    if (s.frame == c.given_at) give_map(s);
    if (s.frame == 5) c.change(s);
    if (s.frame <= c.given_at) return;
    // Once the map is off, it stays off until the caller gives another, on whatever grid.
    const auto [rows, cols] = coded_grid(s);
    ended |= std::pair{rows, cols} != grid;
    grid_changed |= ended;
    std::vector<uint8_t> read(rows * cols, 2);
    vek_active_map map = {read.data(), rows, cols};
    s.control(ZQ5_ENC_GET_ACTIVE_MAP, &map);
    const bool kept = !ended && (c.kept || s.frame < 5);
    EXPECT_EQ(read, kept ? given : std::vector<uint8_t>(rows * cols, 1))
        << "before frame " << s.frame;
    if (c.given_every_frame) give_map(s);
  };
  if (c.two_passes) {
    run_two_passes(session, c.speed, c.frames, before_frame);
  } else {
    run(session, c.speed, c.frames, before_frame);
  }
  EXPECT_EQ(grid_changed, c.grid_changes);
  if (!c.kept || grid_changed) return;
  // The frames before the change tell how large a frame with the map in force is.
  const auto& packets = session.encoder->packets;
  const size_t largest = std::max(packets[3].bytes.size(), packets[4].bytes.size());
  for (int i = 5; i < std::ssize(packets); ++i) {
    EXPECT_LE(packets[i].bytes.size(), 2 * largest) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(, HeldMapScenario, ::testing::ValuesIn(kHeldMaps),
                         [](const auto& info) { return info.param.name; });

// Each of these sends segments of its own on some frames: on every frame, or on the golden frame
// of frame 10.
struct MapUnderSegments {
  const char* name;
  int aq_mode;
  bool constant_rate = false;
  bool resilient = false;
  bool two_passes = false;  // At the good deadline, where frames are coded in the recode loop.
};

void PrintTo(const MapUnderSegments& c, std::ostream* out) { *out << c.name; }

const MapUnderSegments kMapsUnderSegments[] = {
    {"CyclicRefresh", AQ_CYCLIC_REFRESH, true},
    {"ErrorResilient", AQ_NONE, false, true},
    {"VarianceAq", AQ_VARIANCE},
    {"ComplexityAq", AQ_COMPLEXITY},
    {"ComplexityAqInTwoPasses", AQ_COMPLEXITY, false, false, true},
};

class MapUnderSegmentsScenario : public ::testing::TestWithParam<MapUnderSegments> {};

std::vector<size_t> sizes_of(const MapUnderSegments& c, int aq_mode, bool resilient,
                             bool with_map) {
  Session session;
  if (c.constant_rate) session.cfg.rc_end_usage = VEK_CBR;
  session.cfg.g_resilience_flags = resilient;
  std::vector<uint8_t> given = mostly_inactive(8, 10);
  const auto hook = [&](Session& s) {
    if (s.frame == 1) s.control(ZQ5_ENC_SET_AQ_MODE, aq_mode);
    if (s.frame != 2 || !with_map) return;
    vek_active_map map = {given.data(), 8, 10};
    s.control(ZQ5_ENC_SET_ACTIVE_MAP, &map);
  };
  if (c.two_passes) {
    session.deadline = VEK_DEADLINE_GOOD;
    run_two_passes(session, 6, 13, hook);
  } else {
    run(session, 6, 13, hook);
  }
  std::vector<size_t> sizes;
  for (const CodedPacket& packet : session.encoder->packets) sizes.push_back(packet.bytes.size());
  return sizes;
}

// The map makes frames small without adaptive quantization; frames whose segments lose the
// inactive blocks cost several times that.
TEST_P(MapUnderSegmentsScenario, InactiveBlocksStayInactive) {
  const MapUnderSegments& c = GetParam();
  const std::vector<size_t> unmapped = sizes_of(c, AQ_NONE, false, false);
  const std::vector<size_t> plain = sizes_of(c, AQ_NONE, false, true);
  const std::vector<size_t> sizes = sizes_of(c, c.aq_mode, c.resilient, true);
  ASSERT_EQ(sizes.size(), 13u);
  const size_t ordinary = *std::max_element(&plain[3], &plain[10]);
  EXPECT_LT(4 * ordinary, *std::max_element(&unmapped[3], &unmapped[10]));
  for (size_t i = 3; i < sizes.size(); ++i) {
    EXPECT_LE(sizes[i], 3 * std::max(plain[i], ordinary)) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(, MapUnderSegmentsScenario, ::testing::ValuesIn(kMapsUnderSegments),
                         [](const auto& info) { return info.param.name; });

std::vector<uint8_t> read_active_map(Session& s, unsigned rows, unsigned cols) {
  std::vector<uint8_t> read(rows * cols, 2);
  vek_active_map map = {read.data(), rows, cols};
  s.control(ZQ5_ENC_GET_ACTIVE_MAP, &map);
  return read;
}

// A map describes the macroblocks of one size of frame. Frames of another size neither use it nor
// read back the segments of the last frame, until one of their own size has been coded.
TEST(FrameDriverTest, ActiveMapEndsWithAScaleModeThatChangesTheGrid) {
  std::vector<uint8_t> given = mostly_inactive(8, 10);
  Session session;
  std::vector<std::vector<uint8_t>> reads;
  run(session, 6, 5, [&](Session& s) {
    if (s.frame == 2) {  // Before the frame that would use the map.
      vek_active_map map = {given.data(), 8, 10};
      s.control(ZQ5_ENC_SET_ACTIVE_MAP, &map);
      set_scale(s, VEK_SCALE_1_2);
    }
    if (s.frame >= 2) reads.push_back(read_active_map(s, 4, 5));
  });
  EXPECT_EQ(reads, std::vector(3, std::vector<uint8_t>(4 * 5, 1)));
}

TEST(FrameDriverTest, ActiveMapOfANewSizeReadsBackOnceInForce) {
  std::vector<uint8_t> given = mostly_inactive(8, 10), fresh(7 * 9, 1);
  fresh[0] = 0;
  Session session;
  std::vector<std::vector<uint8_t>> reads;
  run(session, 6, 5, [&](Session& s) {
    if (s.frame == 1) {
      vek_active_map map = {given.data(), 8, 10};
      s.control(ZQ5_ENC_SET_ACTIVE_MAP, &map);
    }
    if (s.frame == 3) {
      s.resize(144, 112);
      vek_active_map map = {fresh.data(), 7, 9};
      s.control(ZQ5_ENC_SET_ACTIVE_MAP, &map);
    }
    if (s.frame >= 3) reads.push_back(read_active_map(s, 7, 9));
  });
  EXPECT_EQ(reads, (std::vector{std::vector<uint8_t>(7 * 9, 1), fresh}));
}

// At this rate every frame but a key frame is dropped.
TEST(FrameDriverTest, DroppedFrameIsMeasuredOnlyAgainstAPictureThatCoversIt) {
  const struct {
    unsigned width, height;
    bool key, measured;
  } steps[] = {{160, 128, true, true}, {96, 80, false, true},   {96, 80, true, true},
               {96, 80, false, true},  {160, 80, false, false}, {96, 128, false, false}};
  Session session;
  session.cfg.rc_end_usage = VEK_CBR;
  session.cfg.rc_target_bitrate = 1;
  session.cfg.rc_max_quantizer = 10;
  session.cfg.rc_dropframe_thresh = 90;
  session.open(6);
  for (const auto& [width, height, key, measured] : steps) {
    session.resize(width, height);
    session.flags = key ? VEK_ENC_FORCE_KEY_FRAME : 0;
    ASSERT_EQ(session.encode_picture(), VEK_CODEC_OK);
    CodecIterator cursor = nullptr;
    const vek_codec_cx_pkt* packet = vek_codec_get_cx_data(session.encoder->context(), &cursor);
    EXPECT_EQ(packet && packet->kind == VEK_PACKET_PSNR, measured) << "frame " << session.pts;
    ++session.pts;
  }
  EXPECT_EQ(session.encoder->packets.size(), 2u);
}

// The encoder's own resizing starts from the size that the caller has the frames coded at, and
// comes back to it: a scale mode holds through it. In one pass at a constant rate, a starved buffer
// halves the size, and a still scene that follows brings it back; in the last pass, frames that
// cannot meet their target are coded at two thirds of the size, and the next group is not. Under a
// scale mode the frames are reduced where they are without one, each from the scaled size.
struct OwnResize {
  const char* name;
  bool two_passes;
  bool scaled;  // To 4/5 of the source, before the first picture.
  std::pair<unsigned, unsigned> full, reduced;
};

void PrintTo(const OwnResize& c, std::ostream* out) { *out << c.name; }

const OwnResize kOwnResizes[] = {
    {"OnePassAtAConstantRate", false, false, {160, 128}, {80, 64}},
    {"OnePassAtAConstantRateUnderAScaleMode", false, true, {128, 103}, {64, 52}},
    {"LastPass", true, false, {99, 66}, {66, 44}},
    {"LastPassUnderAScaleMode", true, true, {80, 53}, {53, 35}},
};

class OwnResizeScenario : public ::testing::TestWithParam<OwnResize> {};

void run_own_resize(Session& session, bool two_passes, bool scaled) {
  const Hook scale = [scaled](Session& s) {
    if (scaled && s.frame == 0) set_scale(s, VEK_SCALE_4_5);
  };
  if (two_passes) {
    session.deadline = VEK_DEADLINE_GOOD;
    session.cfg.g_w = 99;
    session.cfg.g_h = 66;
    starve_the_last_pass(session);
    run_two_passes(session, 2, 30, scale);
  } else {
    starve_one_pass_cbr(session.cfg);
    session.still_from = 30;
    run(session, 6, 80, scale);
  }
}

TEST_P(OwnResizeScenario, ScaleModeHolds) {
  const OwnResize& c = GetParam();
  Session unscaled;
  if (c.scaled) run_own_resize(unscaled, c.two_passes, false);
  Session session;
  run_own_resize(session, c.two_passes, c.scaled);
  EXPECT_EQ(session.decoded_sizes, (std::set{c.full, c.reduced}));
  const auto reduced = std::ranges::find(session.size_changes, c.reduced);
  EXPECT_NE(std::find(reduced, session.size_changes.end(), c.full), session.size_changes.end())
      << "the frames stay reduced";
  if (!c.scaled) return;

  const std::pair source{unscaled.cfg.g_w, unscaled.cfg.g_h};
  ASSERT_EQ(session.frame_sizes.size(), unscaled.frame_sizes.size());
  for (size_t frame = 0; frame < session.frame_sizes.size(); ++frame) {
    const auto expected = unscaled.frame_sizes[frame] == source ? c.full : c.reduced;
    ASSERT_EQ(session.frame_sizes[frame], expected) << "frame " << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(, OwnResizeScenario, ::testing::ValuesIn(kOwnResizes),
                         [](const auto& info) { return info.param.name; });

// The recode loop starts again at two thirds of the size, with or without segments to carry over.
TEST(FrameDriverTest, LastPassShrinksFramesThatCannotMeetTheirTarget) {
  for (const AqMode aq_mode : {AQ_NONE, AQ_VARIANCE}) {
    Session session;
    session.deadline = VEK_DEADLINE_GOOD;
    session.cfg.g_w = 99;
    session.cfg.g_h = 66;
    session.cfg.g_lag_in_frames = 8;
    session.cfg.rc_target_bitrate = 5;
    session.cfg.rc_max_quantizer = 30;
    session.cfg.rc_resize_allowed = 1;
    run_two_passes(session, 2, 18,
                   [aq_mode](Session& s) { s.control(ZQ5_ENC_SET_AQ_MODE, aq_mode); });
    EXPECT_EQ(session.decoded_width, 66u);
  }
}

// Wherever in a group with two alt-refs it falls, and whichever of their slots is in use then.
TEST(FrameDriverTest, LastPassHonoursAForcedKeyFrame) {
  constexpr int kFrames = 36;
  for (const int forced : {1, 4, 12, 19}) {
    const Hook force_key = [forced](Session& s) {
      if (s.frame == 0) s.control(ZQ5_ENC_SET_AUTO_ALT_REF, 2);
      if (s.frame == forced) s.flags = VEK_ENC_FORCE_KEY_FRAME;
    };
    Session last;
    last.cfg.g_w = last.cfg.g_h = 48;
    last.cfg.g_lag_in_frames = 25;
    run_two_passes(last, 5, kFrames, force_key);
    EXPECT_EQ(std::ssize(last.encoder->packets), kFrames);
    EXPECT_EQ(last.key_frames, (std::vector{0, forced}));
  }
}

struct QueuedKeyFrame {
  const char* name;
  unsigned fixed_interval;
  vek_enc_frame_flags at_picture_30;
  std::vector<int> key_frames;
};

void PrintTo(const QueuedKeyFrame& c, std::ostream* out) { *out << c.name; }

class QueuedKeyFrameScenario : public ::testing::TestWithParam<QueuedKeyFrame> {};

// A key frame that waits in the lag ends the golden group before it: no alt-ref is made from it or
// from a picture past it, which would be lost with it. That holds for the key frames that a fixed
// interval puts on the pictures it takes in, and for one that the caller forces with other flags.
TEST_P(QueuedKeyFrameScenario, NoAltrefReachesPastIt) {
  const QueuedKeyFrame& c = GetParam();
  Session session;
  session.deadline = VEK_DEADLINE_GOOD;
  session.cfg.g_lag_in_frames = 25;
  if (c.fixed_interval > 0) session.cfg.kf_min_dist = session.cfg.kf_max_dist = c.fixed_interval;
  // Each alt-ref's source, with the last frame shown before it.
  std::vector<std::pair<int64_t, int64_t>> altrefs;
  run(session, 8, 70, [&](Session& s) {
    if (s.frame == 30) s.flags = c.at_picture_30;
    const vek::EncoderInstance& cpi = *vek::encoder_context(s.encoder->context()->priv).cpi;
    if (!cpi.altref_source || s.encoder->packets.empty()) return;
    const int64_t source = cpi.altref_source->caller_time.pts;
    if (altrefs.empty() || altrefs.back().second != source) {
      altrefs.emplace_back(s.encoder->packets.back().pts, source);
    }
  });
  ASSERT_FALSE(altrefs.empty());
  EXPECT_EQ(session.key_frames, c.key_frames);
  for (const auto& [shown, source] : altrefs) {
    for (const int key : session.key_frames) {
      const int64_t key_pts = session.encoder->packets[key].pts;
      EXPECT_FALSE(key_pts > shown && key_pts <= source)
          << "alt-ref of picture " << source << " past key frame " << key_pts;
    }
  }
}

const QueuedKeyFrame kQueuedKeyFrames[] = {
    {"FixedInterval", 30, 0, {0, 30, 60}},
    {"ForcedWithAnotherFlag", 0, VEK_ENC_FORCE_KEY_FRAME | VEK_ENC_NO_REF_LAST, {0, 30}},
};
INSTANTIATE_TEST_SUITE_P(, QueuedKeyFrameScenario, ::testing::ValuesIn(kQueuedKeyFrames),
                         [](const auto& info) { return info.param.name; });

TEST(FrameDriverTest, RefusesPicturesThatCouldNotBeDecoded) {
  Session session;
  session.cfg.g_profile = 1;
  session.cfg.g_lag_in_frames = 3;
  session.open(6);
  const auto encode = [&session](vek_img_fmt format) {
    session.format = format;
    return session.encode_picture();
  };
  EXPECT_EQ(encode(VEK_IMG_FMT_I420), VEK_CODEC_INVALID_PARAM);
  session.control(ZQ5_ENC_SET_COLOR_SPACE, VEK_CS_SRGB);
  EXPECT_EQ(encode(VEK_IMG_FMT_I422), VEK_CODEC_INVALID_PARAM);
  EXPECT_EQ(encode(VEK_IMG_FMT_I444), VEK_CODEC_OK);
  session.control(ZQ5_ENC_SET_COLOR_SPACE, VEK_CS_UNKNOWN);
  EXPECT_EQ(encode(VEK_IMG_FMT_I422), VEK_CODEC_INVALID_PARAM);  // A picture is still queued.
  session.finish();
  EXPECT_EQ(session.encoder->packets.size(), 1u);
}

}  // namespace
}  // namespace libvek_test
