// Macroblocks that the caller's active map marks inactive keep the samples of the picture shown
// before, whatever the encoder's settings, and the map reads back as the caller gave it. The maps
// cut through superblocks, so that a search that takes a block across their edges shows. Under a
// lag the hidden alt-refs and the frames that show them again lie between the shown pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test/unit/round_trip.h"

namespace libvek_test {
namespace {

constexpr int kMapFrame = 2;  // The first picture given with the map.

using ActiveMap = std::vector<uint8_t>;

// The macroblocks of a picture, those cut by its edges included.
struct MacroblockGrid {
  unsigned rows, cols;

  MacroblockGrid(unsigned width, unsigned height)
      : rows((height + 15) / 16), cols((width + 15) / 16) {}
};

// Row by row, as in "10000000000/10000000000/...".
std::string rows_of(const ActiveMap& map, MacroblockGrid grid) {
  std::string text;
  for (size_t i = 0; i < map.size(); ++i) {
    if (i && i % grid.cols == 0) text += '/';
    text += map[i] > 9 ? '?' : static_cast<char>('0' + map[i]);
  }
  return text;
}

enum MapPattern : uint8_t { kLeftColumn, kWindow, kCheckerboard };

// The pattern moved `shift` columns to the right, wrapping round: a checkerboard moved by one is
// inverted.
ActiveMap active_map_of(MapPattern pattern, MacroblockGrid grid, unsigned shift = 0) {
  ActiveMap map(grid.rows * grid.cols);
  for (unsigned row = 0; row < grid.rows; ++row) {
    for (unsigned col = 0; col < grid.cols; ++col) {
      const unsigned x = (col + grid.cols - shift % grid.cols) % grid.cols;
      const bool active = pattern == kLeftColumn ? x == 0
                          : pattern == kWindow   ? row >= 2 && row < 6 && x >= 3 && x < 7
                                                 : (row + x) % 2 == 0;
      map[row * grid.cols + col] = active;
    }
  }
  return map;
}

// One plane of a decoded picture.
struct Plane {
  unsigned width, height;
  std::vector<uint8_t> samples;

  uint8_t at(unsigned x, unsigned y) const { return samples[y * width + x]; }
};
using Picture = std::vector<Plane>;

Picture copy_of(const vek_image& image) {
  Picture picture;
  for (int plane = 0; plane < 3; ++plane) {
    const unsigned shift_x = plane ? image.x_chroma_shift : 0;
    const unsigned shift_y = plane ? image.y_chroma_shift : 0;
    Plane copy{(image.d_w + shift_x) >> shift_x, (image.d_h + shift_y) >> shift_y, {}};
    for (unsigned y = 0; y < copy.height; ++y) {
      const uint8_t* row = image.planes[plane] + static_cast<ptrdiff_t>(y) * image.strides[plane];
      copy.samples.insert(copy.samples.end(), row, row + copy.width);
    }
    picture.push_back(std::move(copy));
  }
  return picture;
}

// The loop filter of an active block changes up to 7 samples back across its left and top edges,
// in an inactive block to the left or above, in every plane. Nothing else may change.
std::string first_change_in_inactive_blocks(const ActiveMap& map, MacroblockGrid grid,
                                            const Picture& before, const Picture& after) {
  const auto active = [&](unsigned row, unsigned col) {
    return row < grid.rows && col < grid.cols && map[row * grid.cols + col];
  };
  constexpr unsigned kFilterReach = 7;
  for (unsigned row = 0; row < grid.rows; ++row) {
    for (unsigned col = 0; col < grid.cols; ++col) {
      if (active(row, col)) continue;
      for (int plane = 0; plane < 3; ++plane) {
        const unsigned side = plane ? 8 : 16;
        const unsigned width = side - (active(row, col + 1) ? kFilterReach : 0);
        const unsigned height = side - (active(row + 1, col) ? kFilterReach : 0);
        for (unsigned y = 0; y < height; ++y) {
          for (unsigned x = 0; x < width; ++x) {
            const unsigned px = col * side + x, py = row * side + y;
            if (px >= before[plane].width || py >= before[plane].height) continue;
            if (before[plane].at(px, py) != after[plane].at(px, py)) {
              return "macroblock " + std::to_string(row * grid.cols + col) + " (row " +
                     std::to_string(row) + ", column " + std::to_string(col) + "), plane " +
                     std::to_string(plane) + " at (" + std::to_string(x) + ", " +
                     std::to_string(y) + ")";
            }
          }
        }
      }
    }
  }
  return {};
}

struct MapCase {
  std::string name;
  uint64_t deadline;
  int speed;
  int aq_mode;
  vek_rc_end_usage end_usage;
  MapPattern pattern;
  bool two_passes = false;
  unsigned width = 176, height = 144;
  unsigned lag = 0;
  int auto_alt_ref = 1;  // Of use only under a lag.
  // Given again before each picture, one column further to the right; else given once.
  bool moving = false;
};

void PrintTo(const MapCase& c, std::ostream* out) { *out << c.name; }

// Under a lag, enough for two groups of pictures behind alt-refs.
int frames_of(const MapCase& c) { return c.lag > 0 ? static_cast<int>(c.lag) + 24 : 12; }

// The map given with picture `frame` or last before it; none before kMapFrame.
int map_frame_at(const MapCase& c, int frame) {
  if (frame < kMapFrame) return -1;
  return c.moving ? frame : kMapFrame;
}

ActiveMap map_given_at(const MapCase& c, int map_frame) {
  const MacroblockGrid grid(c.width, c.height);
  return active_map_of(c.pattern, grid, static_cast<unsigned>(map_frame - kMapFrame));
}

struct CodedSession {
  std::vector<CodedPacket> packets;
  std::vector<int> map_frames;  // Per packet, the map_frame_at() of the call that coded it.
  std::vector<uint8_t> statistics;
};

CodedSession encode(const MapCase& c, vek_rc_pass pass, std::vector<uint8_t> statistics) {
  vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, c.width, c.height);
  cfg.rc_end_usage = c.end_usage;
  cfg.kf_max_dist = 1000;
  cfg.g_lag_in_frames = c.lag;
  cfg.g_pass = pass;
  if (pass == VEK_RC_LAST_PASS) cfg.rc_twopass_stats_in = {statistics.data(), statistics.size()};
  PacketEncoder encoder(cfg, c.deadline);
  CodedSession session;
  EXPECT_EQ(encoder.init_status(), VEK_CODEC_OK);
  EXPECT_EQ(encoder.control(ZQ5_ENC_SET_CPU_USED, c.speed), VEK_CODEC_OK);
  EXPECT_EQ(encoder.control(ZQ5_ENC_SET_AQ_MODE, c.aq_mode), VEK_CODEC_OK);
  EXPECT_EQ(encoder.control(ZQ5_ENC_SET_AUTO_ALT_REF, c.auto_alt_ref), VEK_CODEC_OK);
  if (c.end_usage == VEK_CQ || c.end_usage == VEK_Q) {
    EXPECT_EQ(encoder.control(ZQ5_ENC_SET_CQ_LEVEL, 30), VEK_CODEC_OK);
  }

  const MacroblockGrid grid(c.width, c.height);
  const int frames = frames_of(c);
  for (int frame = 0; frame < frames && !::testing::Test::HasFailure(); ++frame) {
    const int map_frame = map_frame_at(c, frame);
    ActiveMap given = map_given_at(c, map_frame);
    if (map_frame == frame) {
      vek_active_map map = {given.data(), grid.rows, grid.cols};
      EXPECT_EQ(encoder.control(ZQ5_ENC_SET_ACTIVE_MAP, &map), VEK_CODEC_OK);
    }
    const size_t coded = encoder.packets.size();
    EXPECT_EQ(
        encoder.encode(SyntheticPicture(VEK_IMG_FMT_I420, c.width, c.height, frame).image(), frame),
        VEK_CODEC_OK)
        << "frame " << frame;
    session.map_frames.resize(encoder.packets.size(), map_frame);

    // The map reads back as given once a frame has been coded with it. A key frame ends it.
    if (map_frame < 0 || pass == VEK_RC_FIRST_PASS || encoder.packets.size() == coded ||
        encoder.packets.back().is_key) {
      continue;
    }
    ActiveMap read(grid.rows * grid.cols, 2);
    vek_active_map map = {read.data(), grid.rows, grid.cols};
    EXPECT_EQ(encoder.control(ZQ5_ENC_GET_ACTIVE_MAP, &map), VEK_CODEC_OK);
    EXPECT_EQ(rows_of(read, grid), rows_of(given, grid)) << "after frame " << frame;
  }
  EXPECT_EQ(encoder.flush(), VEK_CODEC_OK);
  session.map_frames.resize(encoder.packets.size(), map_frame_at(c, frames - 1));
  session.packets = std::move(encoder.packets);
  session.statistics = std::move(encoder.statistics);
  return session;
}

void check_inactive_blocks(const MapCase& c) {
  std::vector<uint8_t> statistics;
  if (c.two_passes) {
    statistics = encode(c, VEK_RC_FIRST_PASS, {}).statistics;
    ASSERT_FALSE(::testing::Test::HasFailure());
  }
  const CodedSession session =
      encode(c, c.two_passes ? VEK_RC_LAST_PASS : VEK_RC_ONE_PASS, statistics);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const size_t frames = frames_of(c);
  ASSERT_EQ(session.packets.size(), frames);
  if (c.lag > 0 && c.auto_alt_ref > 0) {
    ASSERT_TRUE(std::ranges::any_of(session.packets, [](const CodedPacket& packet) {
      return packet.hidden_frames();
    })) << "no alt-ref";
  }

  PacketDecoder decoder;
  std::vector<Picture> pictures;
  decoder.on_picture = [&](int, const vek_image& image) { pictures.push_back(copy_of(image)); };
  for (const CodedPacket& packet : session.packets) {
    ASSERT_EQ(decoder.decode(packet.bytes), VEK_CODEC_OK);
  }
  ASSERT_EQ(pictures.size(), frames);
  const MacroblockGrid grid(c.width, c.height);
  for (size_t frame = 1; frame < frames; ++frame) {
    const int map_frame = session.map_frames[frame];
    if (map_frame < 0 || session.packets[frame].is_key) continue;
    const std::string change = first_change_in_inactive_blocks(
        map_given_at(c, map_frame), grid, pictures[frame - 1], pictures[frame]);
    ASSERT_EQ(change, "") << "frame " << frame << ", map of frame " << map_frame;
  }
}

// Under a lag of 25 pictures with alt-refs, the map moving before each picture.
MapCase under_lag(MapCase c, int auto_alt_ref = 1) {
  c.lag = 25;
  c.auto_alt_ref = auto_alt_ref;
  c.moving = true;
  return c;
}

class InactiveBlocks : public ::testing::TestWithParam<MapCase> {};

TEST_P(InactiveBlocks, KeepTheLastPictureAndReadBackAsGiven) { check_inactive_blocks(GetParam()); }

// A representative spread of the searches that choose partitions: the RD search at the good and
// best deadlines, the variance partitioning of realtime, each kind of adaptive quantization and
// each rate mode.
const MapCase kMapCases[] = {
    {"GoodComplexityAqTwoPasses", VEK_DEADLINE_GOOD, 0, AQ_COMPLEXITY, VEK_VBR, kLeftColumn, true},
    {"GoodVarianceAq", VEK_DEADLINE_GOOD, 0, AQ_VARIANCE, VEK_VBR, kCheckerboard},
    {"GoodCyclicRefreshCbr", VEK_DEADLINE_GOOD, 1, AQ_CYCLIC_REFRESH, VEK_CBR, kCheckerboard},
    {"GoodConstrainedQuality", VEK_DEADLINE_GOOD, 4, AQ_NONE, VEK_CQ, kWindow},
    {"BestCbr", VEK_DEADLINE_BEST, 0, AQ_NONE, VEK_CBR, kWindow},
    {"BestConstantQuality", VEK_DEADLINE_BEST, 0, AQ_COMPLEXITY, VEK_Q, kCheckerboard},
    {"RealtimeVbr", VEK_DEADLINE_REALTIME, 6, AQ_NONE, VEK_VBR, kWindow},
    {"RealtimeCyclicRefreshCbr", VEK_DEADLINE_REALTIME, 7, AQ_CYCLIC_REFRESH, VEK_CBR, kWindow},
    {"RealtimeComplexityAqCbr", VEK_DEADLINE_REALTIME, 5, AQ_COMPLEXITY, VEK_CBR, kCheckerboard},
    {"RealtimeVarianceAqCbr", VEK_DEADLINE_REALTIME, 8, AQ_VARIANCE, VEK_CBR, kWindow},
    // The frame's edges cut the last row and column of macroblocks, and the superblocks there.
    {"RealtimeVbrEdgesCutMacroblocks", VEK_DEADLINE_REALTIME, 6, AQ_NONE, VEK_VBR, kWindow, false,
     104, 88},
    // Under a lag the map changes before every picture, alt-refs are hidden between the pictures,
    // and the frames that show them again need not renew the last frame.
    under_lag(
        {"GoodLagCheckerboardInverted", VEK_DEADLINE_GOOD, 2, AQ_NONE, VEK_VBR, kCheckerboard}),
    under_lag(
        {"GoodLagWindowMovingTwoPasses", VEK_DEADLINE_GOOD, 2, AQ_NONE, VEK_VBR, kWindow, true}),
    under_lag({"GoodLagTwoAltrefsTwoPasses", VEK_DEADLINE_GOOD, 3, AQ_VARIANCE, VEK_VBR,
               kCheckerboard, true},
              2),
};

INSTANTIATE_TEST_SUITE_P(, InactiveBlocks, ::testing::ValuesIn(kMapCases),
                         [](const auto& info) { return info.param.name; });

// Every kind of adaptive quantization with each map, in both rate modes, at speeds of each search.
std::vector<MapCase> map_grid() {
  struct Search {
    const char* name;
    uint64_t deadline;
    int speed;
  };
  constexpr Search kSearches[] = {
      {"Good1", VEK_DEADLINE_GOOD, 1},         {"Good3", VEK_DEADLINE_GOOD, 3},
      {"Best2", VEK_DEADLINE_BEST, 2},         {"Realtime4", VEK_DEADLINE_REALTIME, 4},
      {"Realtime5", VEK_DEADLINE_REALTIME, 5}, {"Realtime7", VEK_DEADLINE_REALTIME, 7}};
  constexpr const char* kAqNames[] = {"NoAq", "VarianceAq", "ComplexityAq", "CyclicRefresh"};
  constexpr const char* kPatternNames[] = {"LeftColumn", "Window", "Checkerboard"};
  std::vector<MapCase> cases;
  for (const Search& search : kSearches) {
    for (int aq_mode = AQ_NONE; aq_mode <= AQ_CYCLIC_REFRESH; ++aq_mode) {
      for (const MapPattern pattern : {kLeftColumn, kWindow, kCheckerboard}) {
        for (const vek_rc_end_usage end_usage : {VEK_VBR, VEK_CBR}) {
          const std::string name = std::string(search.name) + kAqNames[aq_mode] +
                                   kPatternNames[pattern] + (end_usage == VEK_CBR ? "Cbr" : "Vbr");
          cases.push_back({name, search.deadline, search.speed, aq_mode, end_usage, pattern});
        }
      }
    }
  }
  // Under a lag with alt-refs, with a map that changes before every picture.
  for (int aq_mode = AQ_NONE; aq_mode <= AQ_CYCLIC_REFRESH; ++aq_mode) {
    for (const MapPattern pattern : {kWindow, kCheckerboard}) {
      for (const bool two_passes : {false, true}) {
        const std::string name = std::string("GoodLag") + kAqNames[aq_mode] +
                                 kPatternNames[pattern] + (two_passes ? "TwoPasses" : "OnePass");
        cases.push_back(
            under_lag({name, VEK_DEADLINE_GOOD, 2, aq_mode, VEK_VBR, pattern, two_passes}));
      }
    }
  }
  return cases;
}

class InactiveBlocksLarge : public InactiveBlocks {};

TEST_P(InactiveBlocksLarge, KeepTheLastPictureAndReadBackAsGiven) {
  check_inactive_blocks(GetParam());
}

INSTANTIATE_TEST_SUITE_P(, InactiveBlocksLarge, ::testing::ValuesIn(map_grid()),
                         [](const auto& info) { return info.param.name; });

// The picture shown last lies in the golden frame alone, at a size other than the next frame's.
// Scaled, it serves the inactive blocks; too large to scale from, it gives way to the last frame.
// Either way the decoder follows the encoder.
TEST(InactiveBlocksTest, TakeTheGoldenFrameOfAnotherSizeOnlyWhereItScales) {
  struct Step {
    unsigned size;          // Of the pictures given.
    vek_scale_mode scaled;  // Coded at half that size, or at that size.
    unsigned coded;
  };
  constexpr Step kLastFrame = {256, VEK_SCALE_1_2, 128};
  constexpr Step kGoldenFrame = {256, VEK_SCALE_NORMAL, 256};
  const struct {
    const char* what;
    Step next;
  } cases[] = {
      {"scaled", {256, VEK_SCALE_1_2, 128}},
      {"too large to scale from", {200, VEK_SCALE_1_2, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Step steps[] = {kLastFrame, kGoldenFrame, c.next};
    vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, 256, 256);
    cfg.kf_max_dist = 1000;
    PacketEncoder encoder(cfg);
    ASSERT_EQ(encoder.init_status(), VEK_CODEC_OK);
    for (int frame = 0; frame < 3; ++frame) {
      const Step& step = steps[frame];
      if (step.size != cfg.g_w) {
        cfg.g_w = cfg.g_h = step.size;
        ASSERT_EQ(encoder.reconfigure(cfg), VEK_CODEC_OK);
      }
      vek_scale_mode_arg mode = {step.scaled, step.scaled};
      ASSERT_EQ(encoder.control(ZQ5_ENC_SET_SCALE_MODE, &mode), VEK_CODEC_OK);
      if (frame == 2) {
        const MacroblockGrid grid(step.coded, step.coded);
        ActiveMap given = active_map_of(kLeftColumn, grid);
        vek_active_map map = {given.data(), grid.rows, grid.cols};
        ASSERT_EQ(encoder.control(ZQ5_ENC_SET_ACTIVE_MAP, &map), VEK_CODEC_OK);
      }
      const vek_enc_frame_flags flags =
          frame == 1 ? VEK_ENC_NO_UPD_LAST | VEK_ENC_NO_UPD_ALTREF : 0;  // Renews golden only.
      const SyntheticPicture picture(VEK_IMG_FMT_I420, step.size, step.size, frame);
      ASSERT_EQ(encoder.encode(picture.image(), frame, flags), VEK_CODEC_OK) << "frame " << frame;
    }
    ASSERT_EQ(encoder.flush(), VEK_CODEC_OK);
    ASSERT_EQ(encoder.packets.size(), 3u);
    EXPECT_FALSE(encoder.packets[1].is_key);
    EXPECT_FALSE(encoder.packets[2].is_key);

    PacketDecoder decoder;
    std::vector<unsigned> sizes;
    decoder.on_picture = [&](int, const vek_image& image) { sizes.push_back(image.d_w); };
    for (size_t i = 0; i < encoder.packets.size(); ++i) {
      EXPECT_EQ(decoder.decode(encoder.packets[i].bytes), VEK_CODEC_OK) << "packet " << i;
    }
    EXPECT_EQ(sizes, (std::vector<unsigned>{128, 256, c.next.coded}));
    for (size_t i = 0; i < decoder.pictures.size(); ++i) {
      EXPECT_EQ(decoder.pictures[i].digest, encoder.packets[i].digest) << "packet " << i;
    }
  }
}

// The caller rules references out of a frame, as a realtime caller does after a lost packet. Its
// inactive macroblocks read none of them: a decoder that holds grey in those references shows the
// same picture. They show the newest picture that the frame may read, and with none left nothing
// that a reference holds.
TEST(InactiveBlocksTest, ReadNoReferenceThatTheFrameMayNotUse) {
  constexpr vek_enc_frame_flags kRenewLast = VEK_ENC_NO_UPD_GOLDEN | VEK_ENC_NO_UPD_ALTREF;
  constexpr vek_enc_frame_flags kRenewGolden = VEK_ENC_NO_UPD_LAST | VEK_ENC_NO_UPD_ALTREF;
  constexpr vek_enc_frame_flags kRenewAltref = VEK_ENC_NO_UPD_LAST | VEK_ENC_NO_UPD_GOLDEN;
  constexpr vek_enc_frame_flags kRenewNone = kRenewLast | VEK_ENC_NO_UPD_LAST;
  constexpr vek_enc_frame_flags kRuleOutAll =
      VEK_ENC_NO_REF_LAST | VEK_ENC_NO_REF_GOLDEN | VEK_ENC_NO_REF_ALTREF;
  constexpr unsigned kWidth = 176, kHeight = 144;
  const struct {
    const char* what;
    // Of the pictures after the key frame. The last is coded under the map and checked.
    std::vector<vek_enc_frame_flags> flags;
    int shows;  // The picture that its inactive macroblocks keep; -1 for none of them.
  } cases[] = {
      {"the last frame ruled out, which alone holds the picture shown last",
       {kRenewLast, kRenewLast, VEK_ENC_NO_REF_LAST},
       0},
      {"only the last frame left, older than the others",
       {kRenewLast, VEK_ENC_NO_UPD_LAST, VEK_ENC_NO_REF_GOLDEN | VEK_ENC_NO_REF_ALTREF},
       1},
      {"the golden frame newer than the last one, the alt-ref ruled out",
       {kRenewLast, kRenewGolden, kRenewAltref, VEK_ENC_NO_REF_ALTREF},
       2},
      {"the golden frame newer than the last one, after a frame that renewed none",
       {kRenewLast, kRenewGolden, kRenewNone, 0},
       2},
      {"every reference ruled out", {kRenewLast, kRuleOutAll}, -1},
  };
  const MacroblockGrid grid(kWidth, kHeight);
  ActiveMap given(grid.rows * grid.cols);
  for (size_t i = 0; i < given.size(); ++i) given[i] = i % grid.cols >= 6;  // 6 columns inactive.
  const ActiveMap nothing_active(given.size(), 0);

  vek_image grey = {};
  ASSERT_TRUE(vek_img_alloc(&grey, VEK_IMG_FMT_I420, kWidth, kHeight, 16));
  const std::unique_ptr<vek_image, void (*)(vek_image*)> release_grey(&grey, vek_img_free);
  for (int plane = 0; plane < 3; ++plane) {
    const unsigned rows = plane ? (kHeight + 1) / 2 : kHeight;
    for (unsigned y = 0; y < rows; ++y) {
      std::fill_n(grey.planes[plane] + static_cast<ptrdiff_t>(y) * grey.strides[plane],
                  grey.strides[plane], uint8_t{128});
    }
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, kWidth, kHeight);
    cfg.kf_max_dist = 1000;
    PacketEncoder encoder(cfg);
    ASSERT_EQ(encoder.init_status(), VEK_CODEC_OK);
    const int checked = static_cast<int>(c.flags.size());
    for (int frame = 0; frame <= checked; ++frame) {
      if (frame == checked) {
        vek_active_map map = {given.data(), grid.rows, grid.cols};
        ASSERT_EQ(encoder.control(ZQ5_ENC_SET_ACTIVE_MAP, &map), VEK_CODEC_OK);
      }
      const SyntheticPicture picture(VEK_IMG_FMT_I420, kWidth, kHeight, frame);
      const vek_enc_frame_flags flags = frame ? c.flags[frame - 1] : 0;
      ASSERT_EQ(encoder.encode(picture.image(), frame, flags), VEK_CODEC_OK) << "frame " << frame;
    }
    ASSERT_EQ(encoder.flush(), VEK_CODEC_OK);
    ASSERT_EQ(encoder.packets.size(), static_cast<size_t>(checked) + 1);
    ASSERT_FALSE(encoder.packets.back().is_key);

    // The second decoder holds grey in the references ruled out before it reads the checked frame.
    const vek_enc_frame_flags ruled_out = c.flags.back();
    PacketDecoder decoder, grey_decoder;
    std::vector<Picture> pictures, grey_pictures;
    decoder.on_picture = [&](int, const vek_image& image) { pictures.push_back(copy_of(image)); };
    grey_decoder.on_picture = [&](int, const vek_image& image) {
      grey_pictures.push_back(copy_of(image));
    };
    for (int frame = 0; frame <= checked; ++frame) {
      const std::vector<uint8_t>& bytes = encoder.packets[frame].bytes;
      ASSERT_EQ(decoder.decode(bytes), VEK_CODEC_OK) << "frame " << frame;
      if (frame == checked) {
        const std::pair<vek_enc_frame_flags, int> kinds[] = {
            {VEK_ENC_NO_REF_LAST, ZQ5_REFERENCE_LAST},
            {VEK_ENC_NO_REF_GOLDEN, ZQ5_REFERENCE_GOLDEN},
            {VEK_ENC_NO_REF_ALTREF, ZQ5_REFERENCE_ALTREF}};
        for (const auto& [flag, kind] : kinds) {
          if (!(ruled_out & flag)) continue;
          ZQ5RefFrame reference = {kind, grey};
          ASSERT_EQ(grey_decoder.control(ZQ5_SET_REFERENCE, &reference), VEK_CODEC_OK);
        }
      }
      ASSERT_EQ(grey_decoder.decode(bytes), VEK_CODEC_OK) << "frame " << frame;
    }
    ASSERT_EQ(pictures.size(), static_cast<size_t>(checked) + 1);
    ASSERT_EQ(grey_pictures.size(), pictures.size());
    for (int frame = 0; frame <= checked; ++frame) {
      EXPECT_EQ(decoder.pictures[frame].digest, encoder.packets[frame].digest) << "frame " << frame;
    }
    EXPECT_EQ(first_change_in_inactive_blocks(nothing_active, grid, pictures[checked],
                                              grey_pictures[checked]),
              "");
    if (c.shows >= 0) {
      EXPECT_EQ(first_change_in_inactive_blocks(given, grid, pictures[c.shows], pictures[checked]),
                "");
    }
  }
}

}  // namespace
}  // namespace libvek_test
