// Short clips through the encoder and every decoding mode, in the corners that the end-to-end
// suites do not visit. Backward adaptation is on: it turns any symbol that the two sides count
// differently into a different picture.
#include "test/unit/round_trip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "encoder/interface_context.h"
#include "encoder/rate/cyclic_refresh.h"
#include "encoder/rate/first_pass.h"

using namespace vek;

namespace libvek_test {
namespace {

// The encoder in mid-stream, for a case to steer before each picture.
struct Progress {
  PacketEncoder& encoder;
  vek_codec_enc_cfg cfg;
  int frame = 0;
  vek_enc_frame_flags flags = 0;

  const EncoderInstance& instance() const { return *encoder_context(encoder.context()->priv).cpi; }

  template <typename Argument>
  void control(int id, Argument argument) {
    EXPECT_EQ(encoder.control(id, argument), VEK_CODEC_OK) << encoder.error_detail();
  }

  void reconfigure() {
    EXPECT_EQ(encoder.reconfigure(cfg), VEK_CODEC_OK) << encoder.error_detail();
  }

  void resize(unsigned width, unsigned height) {
    cfg.g_w = width;
    cfg.g_h = height;
    reconfigure();
  }

  void scale(vek_scale_mode horizontal, vek_scale_mode vertical) {
    vek_scale_mode_arg modes = {horizontal, vertical};
    control(ZQ5_ENC_SET_SCALE_MODE, &modes);
  }
};

struct Case {
  std::string name;
  vek_img_fmt format = VEK_IMG_FMT_I420;
  unsigned width = 136, height = 104;
  int frames = 8;
  PictureContent content = kMovingScene;
  int scene_step = 1;  // Frames of the scene per picture. 0 gives a still.

  bool realtime = false;
  int speed = 3;
  int passes = 1;
  unsigned lag = 0;
  unsigned threads = 1;
  vek_rc_end_usage end_usage = VEK_VBR;
  unsigned kbps = 150;
  unsigned max_quantizer = 63;
  bool may_resize = false;
  bool resilient = false;
  bool lossless = false;
  bool key_frames_on_request = false;
  std::vector<std::pair<int, int>> controls = {};
  std::function<void(Progress&)> before_frame = nullptr;

  // What shows that the case reaches the code that it is meant for.
  int key_frames = 1;  // A further one would cut the references that a case is about.
  int least_altrefs = 0;
  bool stacks_altrefs = false;     // Some packet holds two.
  int least_segmented_frames = 0;  // Those that the final flush codes are not counted.
  int least_scaled_frames = 0;     // Coded at another size than the configured one.
};

void PrintTo(const Case& test_case, std::ostream* out) { *out << test_case.name; }

struct CodedClip {
  std::deque<SyntheticPicture> sources;  // By time stamp.
  std::vector<CodedPacket> packets;
  std::vector<uint8_t> statistics;
  int segmented_frames = 0;
  int tile_workers = 0;  // At the end.
};

CodedClip run_pass(const Case& c, vek_rc_pass pass, std::vector<uint8_t> statistics = {}) {
  vek_codec_enc_cfg cfg = encoder_config_for(c.format, c.width, c.height);
  cfg.g_pass = pass;
  cfg.g_lag_in_frames = c.lag;
  cfg.g_threads = c.threads;
  cfg.g_resilience_flags = c.resilient;
  cfg.rc_end_usage = c.end_usage;
  cfg.rc_target_bitrate = c.kbps;
  cfg.rc_max_quantizer = c.max_quantizer;
  cfg.rc_resize_allowed = c.may_resize;
  cfg.rc_twopass_stats_in = {statistics.data(), statistics.size()};
  if (c.key_frames_on_request) {
    cfg.kf_mode = VEK_KF_DISABLED;
    cfg.kf_max_dist = UINT32_MAX;
  }
  PacketEncoder encoder(cfg, c.realtime ? VEK_DEADLINE_REALTIME : VEK_DEADLINE_GOOD);
  EXPECT_EQ(encoder.init_status(), VEK_CODEC_OK) << encoder.error_detail();
  if (encoder.init_status() != VEK_CODEC_OK) return {};

  Progress progress = {encoder, cfg};
  progress.control(ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, 0);
  progress.control(ZQ5_ENC_SET_CPU_USED, c.speed);
  progress.control(ZQ5_ENC_SET_LOSSLESS, int{c.lossless});
  for (const auto& [id, value] : c.controls) progress.control(id, value);

  CodedClip clip;
  for (int& frame = progress.frame; frame < c.frames; ++frame) {
    progress.flags = 0;
    if (c.before_frame) c.before_frame(progress);
    clip.sources.emplace_back(c.format, progress.cfg.g_w, progress.cfg.g_h, frame * c.scene_step,
                              c.content);
    EXPECT_EQ(encoder.encode(clip.sources.back().image(), frame, progress.flags), VEK_CODEC_OK)
        << "frame " << frame << ": " << encoder.error_detail();
    clip.segmented_frames += progress.instance().cm.seg.enabled;
  }
  EXPECT_EQ(encoder.flush(), VEK_CODEC_OK) << encoder.error_detail();
  clip.tile_workers = progress.instance().worker_count;
  clip.packets = std::move(encoder.packets);
  clip.statistics = std::move(encoder.statistics);
  return clip;
}

CodedClip encode_clip(const Case& c) {
  if (c.passes == 1) return run_pass(c, VEK_RC_ONE_PASS);
  return run_pass(c, VEK_RC_LAST_PASS, run_pass(c, VEK_RC_FIRST_PASS).statistics);
}

// Not every packet has a digest, so each picture must also have the error that the encoder
// measured.
void expect_same_pictures(const Case& c, const CodedClip& clip, DecodeMode mode) {
  SCOPED_TRACE(decode_mode_name(mode));
  int scaled_frames = 0;
  PacketDecoder decoder(mode);
  decoder.on_picture = [&](int index, const vek_image& image) {
    if (::testing::Test::HasFailure()) return;
    const CodedPacket& packet = clip.packets[index];
    const vek_image& source = clip.sources[packet.pts].image();
    scaled_frames += image.d_w != c.width || image.d_h != c.height;
    if (image.d_w == source.d_w && image.d_h == source.d_h) {
      EXPECT_EQ(picture_squared_error(source, image), c.lossless ? 0 : packet.squared_error)
          << "packet " << index;
    }
    if (packet.digest.empty()) return;
    EXPECT_EQ(picture_digest(image), packet.digest) << "packet " << index;
  };

  for (const CodedPacket& packet : clip.packets) {
    ASSERT_EQ(decoder.decode(packet.bytes), VEK_CODEC_OK)
        << "packet " << packet.pts << ": " << decoder.error_detail();
  }
  EXPECT_EQ(decoder.flush(), VEK_CODEC_OK) << decoder.error_detail();
  ASSERT_EQ(decoder.pictures.size(), clip.packets.size());
  for (int i = 0; i < c.frames; ++i) EXPECT_EQ(decoder.pictures[i].packet, i);
  EXPECT_GE(scaled_frames, c.least_scaled_frames);
}

// A decoder may leave out any packet that no later one depends on: here all of them but the last.
// The others still give the encoder's pictures.
void expect_droppable_packets_left_out(const CodedClip& clip) {
  std::vector<const CodedPacket*> kept;
  for (const CodedPacket& packet : clip.packets) {
    if (!packet.is_droppable || &packet == &clip.packets.back()) kept.push_back(&packet);
  }
  PacketDecoder decoder;
  decoder.on_picture = [&](int index, const vek_image& image) {
    const CodedPacket& packet = *kept[index];
    const vek_image& source = clip.sources[packet.pts].image();
    if (image.d_w == source.d_w && image.d_h == source.d_h) {
      EXPECT_EQ(picture_squared_error(source, image), packet.squared_error)
          << "packet " << packet.pts;
    }
    if (!packet.digest.empty()) {
      EXPECT_EQ(picture_digest(image), packet.digest) << "packet " << packet.pts;
    }
  };
  for (const CodedPacket* packet : kept) {
    ASSERT_EQ(decoder.decode(packet->bytes), VEK_CODEC_OK)
        << "packet " << packet->pts << ": " << decoder.error_detail();
  }
  EXPECT_EQ(decoder.flush(), VEK_CODEC_OK);
  EXPECT_EQ(decoder.pictures.size(), kept.size());
}

// ---- The cases ----

void mark_every_third_macroblock_inactive(Progress& p) {
  if (p.frame % 3 != 1) return;
  const unsigned rows = (p.cfg.g_h + 15) / 16, cols = (p.cfg.g_w + 15) / 16;
  std::vector<uint8_t> active(rows * cols);
  for (size_t i = 0; i < active.size(); ++i) active[i] = (i + p.frame / 3) % 3;
  vek_active_map map = {active.data(), rows, cols};
  p.control(ZQ5_ENC_SET_ACTIVE_MAP, &map);
}

// The first step leaves old above contexts beyond the right edge; the others reach a ratio of 2.
void shrink_and_grow(Progress& p) {
  if (p.frame == 2) p.resize(p.cfg.g_w - 37, p.cfg.g_h - 21);
  if (p.frame == 4) p.resize((p.cfg.g_w + 1) / 2, (p.cfg.g_h + 1) / 2);
  if (p.frame == 6) p.resize(p.cfg.g_w * 2, p.cfg.g_h * 2);
}

// Variance and complexity AQ assign segments only in a key frame or a boosted one.
void try_every_aq_mode(Progress& p) {
  p.control(ZQ5_ENC_SET_AQ_MODE, p.frame / 2 % AQ_MODE_COUNT);
  if (p.frame == 2 || p.frame == 4) p.flags = VEK_ENC_FORCE_GOLDEN;
}

void try_every_speed(Progress& p) { p.control(ZQ5_ENC_SET_CPU_USED, 8 - p.frame % 9); }

void withhold_references(Progress& p) {
  constexpr vek_enc_frame_flags kFlags[] = {
      0,
      VEK_ENC_FORCE_GOLDEN | VEK_ENC_NO_UPD_ALTREF,
      VEK_ENC_NO_REF_LAST | VEK_ENC_NO_UPD_ENTROPY,
      VEK_ENC_NO_REF_GOLDEN | VEK_ENC_NO_UPD_LAST,
      VEK_ENC_NO_REF_LAST | VEK_ENC_NO_REF_GOLDEN | VEK_ENC_NO_REF_ALTREF,
      VEK_ENC_NO_REF_ALTREF};
  p.flags = kFlags[p.frame % std::size(kFlags)];
}

void refresh_every_other_frame(Progress& p) {
  if (p.frame % 2) p.flags = VEK_ENC_NO_UPD_LAST | VEK_ENC_NO_UPD_GOLDEN | VEK_ENC_NO_UPD_ALTREF;
}

void expect_a_finer_boost_segment(Progress& p) {
  if (p.frame < 2) return;
  EXPECT_LT(get_segdata(p.instance().cm.seg, kBoostSegment, SEGF_ALT_Q), 0);
}

// From speed 3 on, the last pass does not search the partitioning of a frozen scene. A frame is
// planned under the speed features of the one before, so a change of speed shows one frame late.
void slow_down_in_a_frozen_scene(Progress& p) {
  if (p.cfg.g_pass != VEK_RC_LAST_PASS || (p.frame != 5 && p.frame != 7)) return;
  EXPECT_EQ(p.instance().partition_skippable_frame, p.frame == 5) << "frame " << p.frame;
  p.control(ZQ5_ENC_SET_CPU_USED, 2);
}

// clang-format off
const Case kCases[] = {
    // Adaptive quantization. Near q index 0, some segments are lossless and others are not. Cyclic
    // refresh stays off in a frame of less than five superblocks' area.
    {.name = "VarianceAq", .frames = 12, .lag = 8,
     .controls = {{ZQ5_ENC_SET_AQ_MODE, AQ_VARIANCE}}, .least_segmented_frames = 4},
    {.name = "ComplexityAq", .frames = 12, .passes = 2, .lag = 8,
     .controls = {{ZQ5_ENC_SET_AQ_MODE, AQ_COMPLEXITY}}, .least_segmented_frames = 4},
    {.name = "CyclicRefresh", .width = 168, .height = 136, .frames = 12, .realtime = true,
     .speed = 5, .end_usage = VEK_CBR, .controls = {{ZQ5_ENC_SET_AQ_MODE, AQ_CYCLIC_REFRESH}},
     .least_segmented_frames = 11},
    {.name = "CyclicRefreshAtAVariableRate", .width = 168, .height = 136, .frames = 4,
     .realtime = true, .speed = 5, .controls = {{ZQ5_ENC_SET_AQ_MODE, AQ_CYCLIC_REFRESH}},
     .before_frame = expect_a_finer_boost_segment, .least_segmented_frames = 3},
    {.name = "DeltaQ", .controls = {{ZQ5_ENC_SET_AQ_MODE, AQ_DELTA_Q}}},
    {.name = "LosslessDeltaQ", .width = 72, .height = 72, .frames = 3, .lossless = true,
     .controls = {{ZQ5_ENC_SET_AQ_MODE, AQ_DELTA_Q}}},
    {.name = "LossySegmentsAtQIndexZero", .width = 72, .frames = 3, .speed = 2, .kbps = 20000,
     .max_quantizer = 1, .controls = {{ZQ5_ENC_SET_AQ_MODE, AQ_VARIANCE}},
     .least_segmented_frames = 3},
    {.name = "BlocksMovedToALossySegment", .format = VEK_IMG_FMT_I444, .frames = 2,
     .content = kRandomNoise, .end_usage = VEK_CBR,
     .controls = {{ZQ5_ENC_SET_AQ_MODE, AQ_COMPLEXITY}}, .least_segmented_frames = 2},
    {.name = "LosslessSegments", .width = 160, .height = 128, .frames = 3, .realtime = true,
     .end_usage = VEK_CBR, .kbps = 800, .lossless = true,
     .controls = {{ZQ5_ENC_SET_AQ_MODE, AQ_CYCLIC_REFRESH}}, .least_segmented_frames = 2},
    {.name = "AqModeChanges", .width = 160, .height = 128, .frames = 12, .speed = 5,
     .end_usage = VEK_CBR, .before_frame = try_every_aq_mode, .least_segmented_frames = 4},

    // Rate control and alt-refs. Below speed 2, any frame that misses its target is coded again;
    // it takes fast motion at a low rate to make it miss.
    {.name = "Recoding", .width = 64, .height = 56, .frames = 6, .scene_step = 9, .speed = 0,
     .passes = 2, .lag = 25, .kbps = 40},
    {.name = "RecodingWithSegments", .width = 72, .height = 96, .frames = 6, .scene_step = 9,
     .speed = 1, .passes = 2, .lag = 25, .end_usage = VEK_CQ, .kbps = 60,
     .controls = {{ZQ5_ENC_SET_AQ_MODE, AQ_COMPLEXITY}, {ZQ5_ENC_SET_CQ_LEVEL, 2}}},
    {.name = "RecodingAtASmallerSize", .frames = 6, .speed = 2, .passes = 2, .lag = 25, .kbps = 4,
     .may_resize = true, .least_scaled_frames = 1},
    {.name = "LongStillGroup", .width = 72, .height = 72, .frames = 60, .scene_step = 0,
     .passes = 2, .lag = 25, .end_usage = VEK_Q},
    {.name = "AltrefGroups", .width = 96, .height = 64, .frames = 24, .speed = 2, .passes = 2,
     .lag = 25, .kbps = 80, .controls = {{ZQ5_ENC_SET_MAX_GF_INTERVAL, 6}}, .least_altrefs = 3},
    {.name = "OnePassAltrefGroups", .width = 96, .height = 64, .frames = 30, .speed = 4, .lag = 25,
     .kbps = 80, .least_altrefs = 2},
    {.name = "TwoAltrefsAndAForcedKeyFrame", .width = 96, .height = 64, .frames = 48, .speed = 4,
     .passes = 2, .lag = 25, .kbps = 80, .controls = {{ZQ5_ENC_SET_AUTO_ALT_REF, 2}},
     .before_frame = [](Progress& p) { p.flags = p.frame == 27 ? VEK_ENC_FORCE_KEY_FRAME : 0; },
     .key_frames = 2, .least_altrefs = 3, .stacks_altrefs = true},
    {.name = "AltrefsWithLagOne", .width = 48, .height = 48, .frames = 20, .speed = 5, .lag = 1},
    // An alt-ref leaves with a shown frame that refreshes nothing.
    {.name = "DroppableFramesAfterAltrefs", .width = 96, .height = 64, .frames = 8, .speed = 4,
     .lag = 4, .kbps = 80, .resilient = true, .before_frame = refresh_every_other_frame,
     .least_altrefs = 1},
    {.name = "WithheldReferences", .frames = 12, .before_frame = withhold_references},
    // Large blocks may not be intra at this speed, so without a reference no mode is left to try.
    {.name = "NoModeLeft", .frames = 6, .scene_step = 0, .realtime = true, .speed = 7,
     .before_frame = withhold_references},

    // Tiles. Four tile rows over two superblock rows leave the last two empty.
    {.name = "TileRows", .width = 72, .height = 264, .frames = 4, .speed = 4,
     .controls = {{ZQ5_ENC_SET_TILE_ROWS, 2}}},
    {.name = "EmptyTiles", .width = 520, .height = 72, .frames = 4, .speed = 5, .threads = 2,
     .kbps = 400, .controls = {{ZQ5_ENC_SET_TILE_COLUMNS, 1}, {ZQ5_ENC_SET_TILE_ROWS, 2}}},
    {.name = "WorkersComeAndGo", .width = 1030, .height = 40, .frames = 6, .realtime = true,
     .speed = 5, .threads = 2, .kbps = 400, .controls = {{ZQ5_ENC_SET_TILE_COLUMNS, 2}},
     .before_frame = [](Progress& p) {
       p.control(ZQ5_ENC_SET_CPU_USED, 5 + p.frame / 2);
       p.cfg.g_threads = 1 + (p.frame + 1) % 4;
       p.reconfigure();
     }},

    // Changes of size.
    {.name = "ScaledReferences", .width = 200, .height = 136, .before_frame = shrink_and_grow,
     .least_scaled_frames = 6},
    {.name = "ScaledReferencesAndTiles", .format = VEK_IMG_FMT_I440, .width = 530, .height = 72,
     .realtime = true, .speed = 6, .threads = 2, .end_usage = VEK_CBR, .kbps = 300,
     .controls = {{ZQ5_ENC_SET_TILE_COLUMNS, 1}, {ZQ5_ENC_SET_AQ_MODE, AQ_CYCLIC_REFRESH}},
     .before_frame = shrink_and_grow, .least_segmented_frames = 4, .least_scaled_frames = 6},
    {.name = "ScaledSource", .format = VEK_IMG_FMT_I422, .speed = 4,
     .before_frame = [](Progress& p) {
       if (p.frame == 2) p.scale(VEK_SCALE_1_2, VEK_SCALE_4_5);
       if (p.frame == 5) p.scale(VEK_SCALE_NORMAL, VEK_SCALE_3_5);
     },
     .least_scaled_frames = 6},
    {.name = "HalvedInAHurry", .width = 128, .height = 96, .frames = 4, .realtime = true,
     .speed = 7, .end_usage = VEK_CBR, .may_resize = true,
     .before_frame = [](Progress& p) { if (p.frame == 1) p.scale(VEK_SCALE_1_2, VEK_SCALE_1_2); },
     .least_scaled_frames = 3},
    {.name = "EnlargedBeforeTheFirstFrame", .width = 16, .height = 16, .frames = 2, .speed = 5,
     .before_frame = [](Progress& p) { p.resize(200, 136); }},

    // The rest.
    {.name = "ActiveMap", .realtime = true, .before_frame = mark_every_third_macroblock_inactive,
     .least_segmented_frames = 7},
    {.name = "ResilientActiveMap", .resilient = true,
     .before_frame = mark_every_third_macroblock_inactive, .least_segmented_frames = 3},
    {.name = "LosslessNoise", .format = VEK_IMG_FMT_I444, .width = 96, .height = 64, .frames = 6,
     .content = kRandomNoise, .speed = 5, .lag = 5, .lossless = true},
    {.name = "LosslessScene", .width = 72, .frames = 4, .speed = 2, .lossless = true},
    {.name = "SlowerInAFrozenScene", .width = 64, .height = 48, .scene_step = 0, .passes = 2,
     .before_frame = slow_down_in_a_frozen_scene},
    {.name = "GoodQualitySpeeds", .width = 88, .height = 72, .frames = 9,
     .before_frame = try_every_speed},
    {.name = "RealtimeSpeeds", .width = 88, .height = 72, .frames = 9, .realtime = true,
     .before_frame = try_every_speed},
};
// clang-format on

// Transforms overhang these frames, and blocks are cut by both edges.
std::vector<Case> odd_size_cases() {
  constexpr std::pair<vek_img_fmt, const char*> kLayouts[] = {{VEK_IMG_FMT_I420, "I420"},
                                                              {VEK_IMG_FMT_I422, "I422"},
                                                              {VEK_IMG_FMT_I440, "I440"},
                                                              {VEK_IMG_FMT_I444, "I444"}};
  constexpr struct {
    unsigned width, height;
    int speed;
  } kSizes[] = {{1, 1, 0}, {7, 18, 0}, {40, 8, 5}, {40, 40, 5}, {67, 35, 2}};

  std::vector<Case> cases;
  for (const auto& [format, layout] : kLayouts) {
    for (const auto& [width, height, speed] : kSizes) {
      cases.push_back(
          {.name = layout + ('_' + std::to_string(width) + 'x' + std::to_string(height)),
           .format = format,
           .width = width,
           .height = height,
           .frames = 4,
           .speed = speed,
           .passes = 2,
           .lag = 25,
           .kbps = 10 + width * height / 16});
    }
  }
  return cases;
}

class RoundTripTest : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTripTest, EveryDecodingModeGivesTheEncodersPictures) {
  const Case& c = GetParam();
  const CodedClip clip = encode_clip(c);
  ASSERT_EQ(std::ssize(clip.packets), c.frames);
  for (const DecodeMode mode : kDecodeModes) {
    if (!HasFailure()) expect_same_pictures(c, clip, mode);
  }
  if (c.resilient && !HasFailure()) expect_droppable_packets_left_out(clip);

  int altrefs = 0;
  bool stacks_altrefs = false;
  for (const CodedPacket& packet : clip.packets) {
    altrefs += packet.hidden_frames();
    stacks_altrefs |= packet.hidden_frames() > 1;
  }
  EXPECT_EQ(std::ranges::count_if(clip.packets, &CodedPacket::is_key), c.key_frames);
  EXPECT_GE(altrefs, c.least_altrefs);
  EXPECT_EQ(stacks_altrefs, c.stacks_altrefs);
  EXPECT_GE(clip.segmented_frames, c.least_segmented_frames);
}

const auto kCaseName = [](const auto& info) { return info.param.name; };
INSTANTIATE_TEST_SUITE_P(Tools, RoundTripTest, ::testing::ValuesIn(kCases), kCaseName);
INSTANTIATE_TEST_SUITE_P(Sizes, RoundTripTest, ::testing::ValuesIn(odd_size_cases()), kCaseName);

// The caller switches resilience before frame 4. Frames that refresh no reference are droppable
// while resilience is on, and only then.
struct ResilienceChange {
  const char* name;
  bool before, after;
  std::vector<int64_t> droppable;  // Their time stamps.
  std::vector<int> unreferenced = {1, 3, 5, 7, 9};
  bool realtime = false;
};

void PrintTo(const ResilienceChange& c, std::ostream* out) { *out << c.name; }

const ResilienceChange kResilienceChanges[] = {
    {"SwitchedOn", false, true, {5, 7, 9}},
    {"SwitchedOnAtRealtime", false, true, {5, 7, 9}, {1, 3, 5, 7, 9}, true},
    // Frame 4 may not lean on frame 3, which a decoder may have done without, and frame 5 leans
    // on frame 4.
    {"SwitchedOff", true, false, {1, 3}},
    {"SwitchedOffBetweenUnreferencedFrames", true, false, {1, 3}, {1, 3, 4, 5}},
    {"NeverOn", false, false, {}},
};

class ResilienceChangeTest : public ::testing::TestWithParam<ResilienceChange> {};

TEST_P(ResilienceChangeTest, DroppableFramesFollowTheSetting) {
  const ResilienceChange& r = GetParam();
  const Case c = {.name = r.name,
                  .frames = 10,
                  .realtime = r.realtime,
                  .end_usage = r.realtime ? VEK_CBR : VEK_VBR,
                  .resilient = r.before,
                  .before_frame = [&r](Progress& p) {
                    if (p.frame == 4) {
                      p.cfg.g_resilience_flags = r.after;
                      p.reconfigure();
                    }
                    if (std::ranges::count(r.unreferenced, p.frame)) {
                      p.flags = VEK_ENC_NO_UPD_LAST | VEK_ENC_NO_UPD_GOLDEN | VEK_ENC_NO_UPD_ALTREF;
                    }
                  }};
  const CodedClip clip = encode_clip(c);
  ASSERT_EQ(std::ssize(clip.packets), c.frames);
  std::vector<int64_t> droppable;
  for (const CodedPacket& packet : clip.packets) {
    if (packet.is_droppable) droppable.push_back(packet.pts);
  }
  EXPECT_EQ(droppable, r.droppable);
  expect_same_pictures(c, clip, kSerialDecoding);
  expect_droppable_packets_left_out(clip);
}

INSTANTIATE_TEST_SUITE_P(, ResilienceChangeTest, ::testing::ValuesIn(kResilienceChanges),
                         kCaseName);

// The frames of a packet in coding order, as its superframe index lists them: each hidden frame's
// size less 1 in as many bytes as the marker says, the shown frame taking the rest.
std::vector<std::span<const uint8_t>> frames_of(const CodedPacket& packet) {
  const std::span<const uint8_t> bytes = packet.bytes;
  const int hidden = packet.hidden_frames();
  const size_t field = (bytes.back() >> 3 & 3) + 1;
  const size_t index_size = hidden ? 2 + field * hidden : 0;
  const uint8_t* sizes = bytes.data() + bytes.size() - index_size + 1;
  std::vector<std::span<const uint8_t>> frames;
  size_t start = 0;
  for (int i = 0; i < hidden; ++i) {
    size_t size = 1;
    for (size_t b = 0; b < field; ++b) size += size_t{sizes[i * field + b]} << 8 * b;
    frames.push_back(bytes.subspan(start, size));
    start += size;
  }
  frames.push_back(bytes.subspan(start, bytes.size() - index_size - start));
  return frames;
}

// In a resilient stream with a lag, alt-refs leave hidden in the packet of the next shown frame,
// and overlays show them later. A packet is droppable exactly when none of its frames renews a
// reference slot, as the decoder reads the slots from each frame's header; a key frame renews all.
// Overlays renew a slot too, so only the caller's flags leave packets that renew none.
struct LaggedResilience {
  const char* name;
  int passes;
  unsigned lag;
  bool refresh_every_other_frame;
};

void PrintTo(const LaggedResilience& c, std::ostream* out) { *out << c.name; }

const LaggedResilience kLaggedResilience[] = {
    {"OnePassLag10", 1, 10, false},
    {"OnePassLag25", 1, 25, false},
    {"TwoPassLag10", 2, 10, false},
    {"TwoPassLag25", 2, 25, false},
    {"OnePassLag10RefreshingEveryOtherFrame", 1, 10, true},
    {"TwoPassLag25RefreshingEveryOtherFrame", 2, 25, true},
};

class LaggedResilienceTest : public ::testing::TestWithParam<LaggedResilience> {};

TEST_P(LaggedResilienceTest, DroppablePacketsAreThoseThatRenewNoSlot) {
  const LaggedResilience& r = GetParam();
  const Case c = {.name = r.name,
                  .width = 96,
                  .height = 64,
                  .frames = 40,
                  .speed = 4,
                  .passes = r.passes,
                  .lag = r.lag,
                  .kbps = 80,
                  .resilient = true,
                  .controls = {{ZQ5_ENC_SET_AUTO_ALT_REF, 1}},
                  .before_frame = r.refresh_every_other_frame ? refresh_every_other_frame
                                                              : std::function<void(Progress&)>{}};
  const CodedClip clip = encode_clip(c);
  ASSERT_EQ(std::ssize(clip.packets), c.frames);

  PacketDecoder decoder;
  std::vector<int64_t> marked, renewing_nothing;
  int hidden_frames = 0;
  for (const CodedPacket& packet : clip.packets) {
    bool renews_nothing = true;
    for (const std::span<const uint8_t> frame : frames_of(packet)) {
      ASSERT_EQ(decoder.decode(frame), VEK_CODEC_OK) << "packet " << packet.pts;
      int renewed = 0;
      ASSERT_EQ(decoder.control(ZQ5_DEC_GET_LAST_REF_UPDATES, &renewed), VEK_CODEC_OK);
      renews_nothing &= renewed == 0;
    }
    hidden_frames += packet.hidden_frames();
    if (packet.is_droppable) marked.push_back(packet.pts);
    if (renews_nothing) renewing_nothing.push_back(packet.pts);
  }
  EXPECT_GE(hidden_frames, 1);
  EXPECT_EQ(renewing_nothing.empty(), !r.refresh_every_other_frame);
  EXPECT_EQ(marked, renewing_nothing);
  expect_droppable_packets_left_out(clip);
}

INSTANTIATE_TEST_SUITE_P(, LaggedResilienceTest, ::testing::ValuesIn(kLaggedResilience), kCaseName);

// A session with key frames only on request outlives the frame ids that name its references: each
// frame names three slots, and those that nothing refreshes grow older than an id can reach back.
// The pictures are as small, and coded as quickly, as the encoder allows.
class RoundTripLarge : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTripLarge, EveryPictureLongAfterTheKeyFrameIsDecoded) {
  const Case& c = GetParam();
  const CodedClip clip = encode_clip(c);
  ASSERT_EQ(std::ssize(clip.packets), c.frames);
  expect_same_pictures(c, clip, kSerialDecoding);
  EXPECT_EQ(std::ranges::count_if(clip.packets, &CodedPacket::is_key), c.key_frames);
  if (!c.resilient) return;

  EXPECT_GT(std::ranges::count_if(clip.packets, &CodedPacket::is_droppable), c.frames / 2);
  expect_droppable_packets_left_out(clip);
}

Case long_session(std::string name, vek_enc_frame_flags flags, bool resilient) {
  // How far back, in frames, a frame id can name a reference. The stream ends two frames after the
  // first that would have to name an older one.
  constexpr int kOldestReference = 1 << 14;
  return {.name = std::move(name),
          .width = 1,
          .height = 1,
          .frames = kOldestReference + 3,
          .realtime = true,
          .speed = 8,
          .end_usage = VEK_CBR,
          .resilient = resilient,
          .key_frames_on_request = true,
          .before_frame = [flags](Progress& p) { p.flags = flags; }};
}

// Without a lag nothing refreshes the alt-ref. The caller's flags can keep every slot as the key
// frame left it, and make every frame droppable.
INSTANTIATE_TEST_SUITE_P(LongSessions, RoundTripLarge,
                         ::testing::Values(long_session("AltrefNeverRefreshed", 0, false),
                                           long_session("NothingRefreshed",
                                                        VEK_ENC_NO_UPD_LAST |
                                                            VEK_ENC_NO_UPD_GOLDEN |
                                                            VEK_ENC_NO_UPD_ALTREF,
                                                        true)),
                         kCaseName);

// The search radius shrinks with the frame's smaller side, but not to nothing.
TEST(FirstPassTest, FindsMotionInAFrameUnderEightPixelsWide) {
  const Case c = {.name = {}, .width = 7, .height = 48, .frames = 4};
  const std::vector<uint8_t> statistics = run_pass(c, VEK_RC_FIRST_PASS).statistics;
  FirstPassStats total;
  ASSERT_EQ(statistics.size(), (c.frames + 1) * sizeof(total));
  std::memcpy(&total, &statistics[c.frames * sizeof(total)], sizeof(total));
  EXPECT_GT(total.motion_pct, 0);
}

// At this speed the search carries the most from block to block: sub-8x8 hints and compound
// stacks.
TEST(RoundTripThreadsTest, BytesDoNotDependOnTheThreadCount) {
  Case c = {.name = {},
            .width = 512,
            .height = 128,
            .frames = 7,
            .speed = 2,
            .passes = 2,
            .lag = 25,
            .kbps = 400,
            .controls = {{ZQ5_ENC_SET_TILE_COLUMNS, 1},
                         {ZQ5_ENC_SET_MIN_GF_INTERVAL, 3},
                         {ZQ5_ENC_SET_MAX_GF_INTERVAL, 4}}};
  const CodedClip alone = encode_clip(c);
  c.threads = 2;
  const CodedClip shared = encode_clip(c);

  ASSERT_EQ(shared.tile_workers, 2);
  ASSERT_EQ(std::ssize(alone.packets), c.frames);
  ASSERT_EQ(std::ssize(shared.packets), c.frames);
  for (int i = 0; i < c.frames; ++i) {
    ASSERT_TRUE(alone.packets[i].bytes == shared.packets[i].bytes) << "packet " << i;
  }
  EXPECT_TRUE(std::ranges::any_of(alone.packets, &CodedPacket::hidden_frames));
  expect_same_pictures(c, shared, kTileWorkers);
}

// The contexts that run together come first, so that they also race to build the shared tables.
TEST(RoundTripThreadsTest, ContextsDoNotDisturbEachOther) {
  const Case cases[] = {
      {.name = "TwoPasses", .width = 40, .height = 24, .speed = 2, .passes = 2, .lag = 25},
      {.name = "Slow", .width = 16, .height = 16, .frames = 3, .speed = 0},
      {.name = "Segments",
       .width = 72,
       .height = 40,
       .speed = 4,
       .controls = {{ZQ5_ENC_SET_AQ_MODE, AQ_VARIANCE}},
       .before_frame = shrink_and_grow},
      {.name = "Workers",
       .width = 512,
       .height = 16,
       .realtime = true,
       .speed = 7,
       .threads = 2,
       .controls = {{ZQ5_ENC_SET_TILE_COLUMNS, 1}}},
  };
  std::vector<std::future<CodedClip>> running;
  for (const Case& c : cases) {
    running.push_back(std::async(std::launch::async, [&c] {
      CodedClip clip = encode_clip(c);
      for (const DecodeMode mode : kDecodeModes) expect_same_pictures(c, clip, mode);
      return clip;
    }));
  }
  for (const auto& clip : running) clip.wait();
  for (size_t i = 0; i < running.size(); ++i) {
    EXPECT_TRUE(std::ranges::equal(running[i].get().packets, encode_clip(cases[i]).packets, {},
                                   &CodedPacket::bytes, &CodedPacket::bytes))
        << cases[i].name;
  }
}

}  // namespace
}  // namespace libvek_test
