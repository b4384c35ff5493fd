// Pins what the encoder writes for a set of fixed configurations. The round trip cannot see an
// encoder that merely chooses worse, nor a fault that encoder and decoder share; a change of any
// decision, rate-control rule or table changes some row's stream here. A failure names the row and
// shows the old and new size and quality, so that a reviewer sees whether a change helped.
//
// scripts/update_pins rewrites the table (LIBVEK_UPDATE_PINS=1). A commit that changes a pin
// carries the table's diff and says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec_api/zq5_encoder.h"
#include "common/intra_pred.h"
#include "encoder/interface_context.h"
#include "encoder/rate/frame_class.h"
#include "encoder/search/search_memo.h"
#include "runtime/psnr.h"
#include "test/clips.h"
#include "test/md5_helper.h"
#include "test/unit/round_trip.h"
#include "vek_dsp/dispatch.h"

using namespace vek;

namespace libvek_test {
namespace {

constexpr char kPinTable[] = LIBVEK_COMMITTED_DATA_DIR "/pins/encoder_pins.txt";
constexpr char kUpdateVariable[] = "LIBVEK_UPDATE_PINS";

struct Control {
  int id;
  int value;
};

// What a change made before a picture reaches first: the frame that the next call codes.
enum class Landing {
  kAnyFrame,
  // A key frame that the longest interval forces, or the overlay that shows an alt-ref. The call
  // that codes either codes the alt-ref of the group that it opens too.
  kKeyFrame,
  kOverlay,
  kAfterAltref,  // The first frame that the call after an alt-ref's codes.
};

// A setting that a row changes before one of its pictures, in its one pass or in the last of two.
struct Change {
  int picture;
  std::optional<unsigned> target_kbps = std::nullopt;
  std::optional<unsigned> kf_max_dist = std::nullopt;
  Landing landing = Landing::kAnyFrame;
};

// One fixed configuration on a short clip. Unless a row says otherwise: 160x90 4:2:0 pictures of
// the moving scene, one pass at the good deadline, speed kDefaultSpeed, no lag, one thread.
struct PinRow {
  const char* name;
  vek_img_fmt format = VEK_IMG_FMT_I420;
  unsigned width = 160, height = 90;
  int frames = 10;
  PictureContent content = kMovingScene;
  bool collage = false;  // The 352x288 clip of the build in place of generated pictures.
  bool still = false;    // Every frame shows the first picture.
  uint64_t deadline = VEK_DEADLINE_GOOD;
  bool two_pass = false;
  int first_pass_frames = 0;  // Fewer pictures for the first pass than for the last; 0 for as many.
  void (*configure)(vek_codec_enc_cfg&) = nullptr;
  std::vector<Control> controls = {};
  // Run on the encoder before picture `frame` goes in; returns the flags to encode it with.
  vek_enc_frame_flags (*before_frame)(CodecContext&, const PinRow&, int frame) = nullptr;
  std::vector<Change> changes = {};  // Made by the hook make_changes.
  // The bytes must not depend on the instruction set, nor, with tile columns, on the threads.
  bool everywhere = false;
  bool tile_columns = false;
  // The size of every decoded picture, for a row that fixes it; 0 leaves it unchecked.
  unsigned coded_width = 0, coded_height = 0;
};

void constant_rate(vek_codec_enc_cfg& cfg) { cfg.rc_end_usage = VEK_CBR; }

vek_enc_frame_flags force_key_frame_at_6(CodecContext&, const PinRow&, int frame) {
  return frame == 6 ? VEK_ENC_FORCE_KEY_FRAME : 0;
}

// The left half of the macroblocks goes inactive from frame 2 on, and the map is withdrawn at 7.
vek_enc_frame_flags left_half_inactive(CodecContext& codec, const PinRow& row, int frame) {
  const unsigned cols = (row.width + 15) / 16, rows = (row.height + 15) / 16;
  std::vector<uint8_t> bytes(size_t{cols} * rows, 1);  // The encoder keeps a copy.
  for (unsigned r = 0; r < rows; ++r) {
    for (unsigned c = 0; c < cols / 2; ++c) bytes[r * cols + c] = 0;
  }
  vek_active_map map = {frame == 7 ? nullptr : bytes.data(), rows, cols};
  if (frame == 2 || frame == 7) {
    EXPECT_EQ(vek_codec_control_(&codec, ZQ5_ENC_SET_ACTIVE_MAP, &map), VEK_CODEC_OK);
  }
  return 0;
}

// From frame 1 on, macroblocks 1 to 4 of rows 1 to 4 are inactive. The map's edges run 16 pixels
// into both rows of superblocks and into the first two columns, so that a search must cut blocks
// there and nowhere else.
vek_enc_frame_flags inactive_window_from_1(CodecContext& codec, const PinRow& row, int frame) {
  if (frame != 1) return 0;
  const unsigned cols = (row.width + 15) / 16, rows = (row.height + 15) / 16;
  std::vector<uint8_t> bytes(size_t{cols} * rows, 1);  // The encoder keeps a copy.
  for (unsigned r = 1; r < 5; ++r) {
    for (unsigned c = 1; c < 5; ++c) bytes[r * cols + c] = 0;
  }
  vek_active_map map = {bytes.data(), rows, cols};
  EXPECT_EQ(vek_codec_control_(&codec, ZQ5_ENC_SET_ACTIVE_MAP, &map), VEK_CODEC_OK);
  return 0;
}

// Half the size each way from frame 3, four fifths across and three fifths down from frame 7.
vek_enc_frame_flags scale_down_in_steps(CodecContext& codec, const PinRow&, int frame) {
  vek_scale_mode_arg mode = {VEK_SCALE_1_2, VEK_SCALE_1_2};
  if (frame == 7) mode = {VEK_SCALE_4_5, VEK_SCALE_3_5};
  if (frame == 3 || frame == 7) {
    EXPECT_EQ(vek_codec_control_(&codec, ZQ5_ENC_SET_SCALE_MODE, &mode), VEK_CODEC_OK);
  }
  return 0;
}

// Half the size each way for frames 3 to 5 of the last pass. The first pass codes every frame at
// the full size, so that it finds the frames after the third still.
vek_enc_frame_flags halve_from_3_to_5(CodecContext& codec, const PinRow&, int frame) {
  if (codec.config.enc->g_pass == VEK_RC_FIRST_PASS) return 0;
  vek_scale_mode_arg mode = {VEK_SCALE_1_2, VEK_SCALE_1_2};
  if (frame == 6) mode = {VEK_SCALE_NORMAL, VEK_SCALE_NORMAL};
  if (frame == 3 || frame == 6) {
    EXPECT_EQ(vek_codec_control_(&codec, ZQ5_ENC_SET_SCALE_MODE, &mode), VEK_CODEC_OK);
  }
  return 0;
}

// Golden refreshed by the caller at 4, last left alone at 5, and alt-ref refused at 6.
vek_enc_frame_flags caller_references(CodecContext&, const PinRow&, int frame) {
  switch (frame) {
    case 4:
      return VEK_ENC_FORCE_GOLDEN;
    case 5:
      return VEK_ENC_NO_UPD_LAST | VEK_ENC_NO_REF_GOLDEN;
    case 6:
      return VEK_ENC_NO_REF_ALTREF | VEK_ENC_NO_UPD_ENTROPY;
    default:
      return 0;
  }
}

bool lands_on(const EncoderInstance& cpi, Landing landing) {
  switch (landing) {
    case Landing::kAnyFrame:
      return true;
    case Landing::kKeyFrame:
      return cpi.rc.frames_to_key == 0;
    case Landing::kOverlay:
      return cpi.rc.frames_to_golden_update == 0 && planned_update(cpi) == FUT_OVERLAY;
    case Landing::kAfterAltref: {
      const GoldenGroupPlan& plan = cpi.twopass.golden_group;
      return plan.index > 0 && plan.update_type[plan.index - 1] == FUT_ALTREF;
    }
  }
  return false;
}

// Makes the row's changes in the pass that its stream comes from. A first pass measures the
// pictures as they are.
vek_enc_frame_flags make_changes(CodecContext& codec, const PinRow& row, int frame) {
  if (codec.config.enc->g_pass == VEK_RC_FIRST_PASS) return 0;
  for (const Change& change : row.changes) {
    if (change.picture != frame) continue;
    EXPECT_TRUE(lands_on(*encoder_context(codec.priv).cpi, change.landing))
        << row.name << ": the change before picture " << frame
        << " no longer lands where the row says; move it";
    vek_codec_enc_cfg cfg = *codec.config.enc;
    if (change.target_kbps) cfg.rc_target_bitrate = *change.target_kbps;
    if (change.kf_max_dist) cfg.kf_max_dist = *change.kf_max_dist;
    EXPECT_EQ(vek_codec_enc_config_set(&codec, &cfg), VEK_CODEC_OK)
        << row.name << ": before picture " << frame << ": " << vek_codec_error_detail(&codec);
  }
  return 0;
}

// A last pass whose key group of 8 frames holds two golden groups, each with its alt-ref, and
// whose second key frame the interval forces.
constexpr int kChangedFrames = 15;
constexpr unsigned kChangedRate = 200;  // kbit/s

void key_group_with_altrefs(vek_codec_enc_cfg& cfg) {
  cfg.g_lag_in_frames = 6;
  cfg.kf_max_dist = 8;
  cfg.rc_target_bitrate = kChangedRate;
}

// The last pass's rate goes to each of `kbps` in turn: after the first key frame's alt-ref, on
// the overlay that ends the first golden group, and on the second key frame. With `and_back`, each
// is kChangedRate again from the next picture on; after the overlay and the key frame, that lands
// after the alt-ref that their call coded at the rate given.
std::vector<Change> rate_at_each_landing(std::array<unsigned, 3> kbps, bool and_back) {
  struct Landed {
    int picture;
    Landing landing, next;
  };
  constexpr Landed kLandings[] = {{6, Landing::kAfterAltref, Landing::kAnyFrame},
                                  {9, Landing::kOverlay, Landing::kAfterAltref},
                                  {13, Landing::kKeyFrame, Landing::kAfterAltref}};
  std::vector<Change> changes;
  for (size_t i = 0; i < kbps.size(); ++i) {
    const Landed& at = kLandings[i];
    changes.push_back({.picture = at.picture, .target_kbps = kbps[i], .landing = at.landing});
    if (and_back) {
      changes.push_back(
          {.picture = at.picture + 1, .target_kbps = kChangedRate, .landing = at.next});
    }
  }
  return changes;
}

// The session of key_group_with_altrefs, whose rate changes as rate_at_each_landing says, at
// speed 5, which codes its frames in half the time, with `controls` besides.
PinRow last_pass_rate_changes(const char* name, std::array<unsigned, 3> kbps, bool and_back,
                              bool everywhere = false, std::vector<Control> controls = {}) {
  controls.insert(controls.begin(), {ZQ5_ENC_SET_CPU_USED, 5});
  return {.name = name,
          .frames = kChangedFrames,
          .two_pass = true,
          .configure = key_group_with_altrefs,
          .controls = std::move(controls),
          .before_frame = make_changes,
          .changes = rate_at_each_landing(kbps, and_back),
          .everywhere = everywhere};
}

constexpr int kDefaultSpeed = 3;  // Below it, a frame takes several times as long.
constexpr int kLowRate = 60;      // kbit/s: tight for 160x90 at 30 frames a second.

const PinRow kRows[] = {
    // Each speed of the good deadline.
    {.name = "good_speed0", .frames = 4, .controls = {{ZQ5_ENC_SET_CPU_USED, 0}}},
    {.name = "good_speed1",
     .frames = 4,
     .controls = {{ZQ5_ENC_SET_CPU_USED, 1}},
     .everywhere = true},
    {.name = "good_speed2", .controls = {{ZQ5_ENC_SET_CPU_USED, 2}}},
    {.name = "good_speed3", .controls = {{ZQ5_ENC_SET_CPU_USED, 3}}},
    {.name = "good_speed4", .controls = {{ZQ5_ENC_SET_CPU_USED, 4}}},
    {.name = "good_speed5", .controls = {{ZQ5_ENC_SET_CPU_USED, 5}}},
    {.name = "good_speed6", .controls = {{ZQ5_ENC_SET_CPU_USED, 6}}},
    {.name = "good_speed7", .controls = {{ZQ5_ENC_SET_CPU_USED, 7}}},
    {.name = "good_speed8", .controls = {{ZQ5_ENC_SET_CPU_USED, 8}}},
    {.name = "best_deadline", .frames = 3, .deadline = VEK_DEADLINE_BEST},
    // Each speed of the realtime deadline, at a constant rate as a realtime caller would.
    {.name = "realtime_speed0",
     .frames = 4,
     .deadline = VEK_DEADLINE_REALTIME,
     .configure = constant_rate,
     .controls = {{ZQ5_ENC_SET_CPU_USED, 0}}},
    {.name = "realtime_speed1",
     .deadline = VEK_DEADLINE_REALTIME,
     .configure = constant_rate,
     .controls = {{ZQ5_ENC_SET_CPU_USED, 1}}},
    {.name = "realtime_speed2",
     .deadline = VEK_DEADLINE_REALTIME,
     .configure = constant_rate,
     .controls = {{ZQ5_ENC_SET_CPU_USED, 2}}},
    {.name = "realtime_speed3",
     .deadline = VEK_DEADLINE_REALTIME,
     .configure = constant_rate,
     .controls = {{ZQ5_ENC_SET_CPU_USED, 3}}},
    {.name = "realtime_speed4",
     .deadline = VEK_DEADLINE_REALTIME,
     .configure = constant_rate,
     .controls = {{ZQ5_ENC_SET_CPU_USED, 4}}},
    {.name = "realtime_speed5",
     .deadline = VEK_DEADLINE_REALTIME,
     .configure = constant_rate,
     .controls = {{ZQ5_ENC_SET_CPU_USED, 5}},
     .everywhere = true},
    {.name = "realtime_speed6",
     .deadline = VEK_DEADLINE_REALTIME,
     .configure = constant_rate,
     .controls = {{ZQ5_ENC_SET_CPU_USED, 6}}},
    {.name = "realtime_speed7",
     .deadline = VEK_DEADLINE_REALTIME,
     .configure = constant_rate,
     .controls = {{ZQ5_ENC_SET_CPU_USED, 7}}},
    {.name = "realtime_speed8",
     .deadline = VEK_DEADLINE_REALTIME,
     .configure = constant_rate,
     .controls = {{ZQ5_ENC_SET_CPU_USED, 8}}},
    // Rate control.
    {.name = "vbr_one_pass",
     .frames = 16,
     .configure = [](vek_codec_enc_cfg& cfg) { cfg.rc_target_bitrate = kLowRate; }},
    {.name = "vbr_two_pass",
     .frames = 16,
     .two_pass = true,
     .configure =
         [](vek_codec_enc_cfg& cfg) {
           cfg.rc_target_bitrate = kLowRate;
           cfg.g_lag_in_frames = 10;
         }},
    // At 15 frames a second, with a key frame while the buffer still recovers from the first.
    // The last pass at speed 1 recodes every frame and optimises the coefficients.
    {.name = "two_pass_speed1",
     .frames = 4,
     .two_pass = true,
     .configure =
         [](vek_codec_enc_cfg& cfg) {
           cfg.g_lag_in_frames = 4;
           cfg.rc_target_bitrate = kLowRate;
         },
     .controls = {{ZQ5_ENC_SET_CPU_USED, 1}}},
    // The first pass measures 3 of the 30 frames. Past them the last pass would pay back its
    // overshoot with more than a whole target; each target stops at the floor, which the section
    // minimum puts at 90 % of a mean frame.
    {.name = "short_first_pass",
     .frames = 30,
     .two_pass = true,
     .first_pass_frames = 3,
     .configure =
         [](vek_codec_enc_cfg& cfg) {
           cfg.rc_target_bitrate = 200;
           cfg.rc_2pass_section_min_pct = 90;
         }},
    {.name = "cbr",
     .frames = 16,
     .configure =
         [](vek_codec_enc_cfg& cfg) {
           cfg.g_timebase = {1, 15};
           cfg.rc_end_usage = VEK_CBR;
           cfg.rc_target_bitrate = kLowRate;
         },
     .before_frame = force_key_frame_at_6},
    // The buffer starts above its optimal level, where the recent average caps the q index.
    {.name = "cbr_full_buffer",
     .frames = 16,
     .configure =
         [](vek_codec_enc_cfg& cfg) {
           cfg.g_timebase = {1, 15};
           cfg.rc_end_usage = VEK_CBR;
           cfg.rc_target_bitrate = kLowRate;
           cfg.rc_buffer_ms = 6000;
           cfg.rc_buffer_initial_ms = 6000;
           cfg.rc_buffer_optimal_ms = 2000;
         }},
    {.name = "constrained_quality",
     .frames = 12,
     .configure =
         [](vek_codec_enc_cfg& cfg) {
           cfg.rc_end_usage = VEK_CQ;
           cfg.rc_target_bitrate = 150;
         },
     .controls = {{ZQ5_ENC_SET_CQ_LEVEL, 30}}},
    {.name = "constant_quality",
     .configure = [](vek_codec_enc_cfg& cfg) { cfg.rc_end_usage = VEK_Q; },
     .controls = {{ZQ5_ENC_SET_CQ_LEVEL, 24}}},
    {.name = "lossless", .frames = 4, .controls = {{ZQ5_ENC_SET_LOSSLESS, 1}}},
    {.name = "key_frame_caps",
     .configure = [](vek_codec_enc_cfg& cfg) { cfg.rc_target_bitrate = 120; },
     .controls = {{ZQ5_ENC_SET_MAX_INTRA_BITRATE_PCT, 150},
                  {ZQ5_ENC_SET_MAX_INTER_BITRATE_PCT, 80}}},
    // Adaptive quantization.
    {.name = "aq_variance", .controls = {{ZQ5_ENC_SET_AQ_MODE, AQ_VARIANCE}}},
    {.name = "aq_complexity",
     .configure = [](vek_codec_enc_cfg& cfg) { cfg.rc_target_bitrate = 120; },
     .controls = {{ZQ5_ENC_SET_AQ_MODE, AQ_COMPLEXITY}}},
    // Complexity AQ picks its segments' strength by q alone: the weakest and the strongest.
    {.name = "aq_complexity_fine",
     .frames = 4,
     .configure =
         [](vek_codec_enc_cfg& cfg) {
           cfg.rc_end_usage = VEK_Q;
           cfg.rc_target_bitrate = 1000;
         },
     .controls = {{ZQ5_ENC_SET_AQ_MODE, AQ_COMPLEXITY}, {ZQ5_ENC_SET_CQ_LEVEL, 8}}},
    {.name = "aq_complexity_coarse",
     .frames = 4,
     .configure =
         [](vek_codec_enc_cfg& cfg) {
           cfg.rc_end_usage = VEK_Q;
           cfg.rc_target_bitrate = 1000;
         },
     .controls = {{ZQ5_ENC_SET_AQ_MODE, AQ_COMPLEXITY}, {ZQ5_ENC_SET_CQ_LEVEL, 56}}},
    // Segmentation needs 320 mode-info units, and the first golden frame after the key frame comes
    // at 40, which the refreshed share decides.
    {.name = "aq_cyclic_refresh",
     .width = 176,
     .height = 144,
     .frames = 42,
     .deadline = VEK_DEADLINE_REALTIME,
     .configure =
         [](vek_codec_enc_cfg& cfg) {
           cfg.rc_end_usage = VEK_CBR;
           cfg.rc_target_bitrate = 120;
         },
     .controls = {{ZQ5_ENC_SET_AQ_MODE, AQ_CYCLIC_REFRESH}, {ZQ5_ENC_SET_CPU_USED, 5}}},
    // Segments below the lowest q level reach the head of the quantizer tables.
    {.name = "aq_variance_finest",
     .frames = 3,
     .configure = [](vek_codec_enc_cfg& cfg) { cfg.rc_end_usage = VEK_Q; },
     .controls = {{ZQ5_ENC_SET_AQ_MODE, AQ_VARIANCE}, {ZQ5_ENC_SET_CQ_LEVEL, 2}}},
    {.name = "aq_delta_q", .controls = {{ZQ5_ENC_SET_AQ_MODE, AQ_DELTA_Q}}},
    // Alternate references.
    {.name = "altref_lag",
     .frames = 12,
     .configure = [](vek_codec_enc_cfg& cfg) { cfg.g_lag_in_frames = 10; },
     .everywhere = true},
    {.name = "altref_strong_filter",
     .frames = 16,
     .configure = [](vek_codec_enc_cfg& cfg) { cfg.g_lag_in_frames = 12; },
     .controls = {{ZQ5_ENC_SET_ARNR_STRENGTH, 6}, {ZQ5_ENC_SET_ARNR_MAX_FRAMES, 15}}},
    {.name = "lag_without_altref",
     .frames = 12,
     .configure = [](vek_codec_enc_cfg& cfg) { cfg.g_lag_in_frames = 12; },
     .controls = {{ZQ5_ENC_SET_AUTO_ALT_REF, 0}}},
    {.name = "two_altrefs_two_pass",
     .frames = 20,
     .two_pass = true,
     .configure = [](vek_codec_enc_cfg& cfg) { cfg.g_lag_in_frames = 20; },
     .controls = {{ZQ5_ENC_SET_AUTO_ALT_REF, 2},
                  {ZQ5_ENC_SET_MIN_GF_INTERVAL, 4},
                  {ZQ5_ENC_SET_MAX_GF_INTERVAL, 16}}},
    {.name = "backward_adaptation",
     .configure = [](vek_codec_enc_cfg& cfg) { cfg.g_lag_in_frames = 8; },
     .controls = {{ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, 0}, {ZQ5_ENC_SET_SHARPNESS, 3}}},
    // Tiles and threads. Two columns need 512 pixels across, four 1024.
    {.name = "tile_rows", .frames = 6, .controls = {{ZQ5_ENC_SET_TILE_ROWS, 2}}},
    {.name = "two_tile_columns",
     .width = 512,
     .height = 96,
     .frames = 5,
     .controls = {{ZQ5_ENC_SET_TILE_COLUMNS, 1}, {ZQ5_ENC_SET_TILE_ROWS, 1}},
     .everywhere = true,
     .tile_columns = true},
    {.name = "four_tile_columns_realtime",
     .width = 1024,
     .height = 64,
     .frames = 5,
     .deadline = VEK_DEADLINE_REALTIME,
     .configure = constant_rate,
     .controls = {{ZQ5_ENC_SET_TILE_COLUMNS, 2}, {ZQ5_ENC_SET_CPU_USED, 6}},
     .everywhere = true,
     .tile_columns = true},
    // The 352x288 clip of the build.
    {.name = "collage",
     .width = 352,
     .height = 288,
     .frames = 3,
     .collage = true,
     .configure = [](vek_codec_enc_cfg& cfg) { cfg.g_lag_in_frames = 3; },
     .everywhere = true},
    // Sizes that change.
    // Rate control gives up resolution: in the last pass when q would pass its ceiling, in one
    // pass at a constant rate after a few seconds of a starved buffer (few frames at 3 a second),
    // which the moving scene at this rate starves for only some of the frames.
    {.name = "resize_two_pass",
     .frames = 8,
     .content = kRandomNoise,
     .two_pass = true,
     .configure =
         [](vek_codec_enc_cfg& cfg) {
           cfg.rc_target_bitrate = 30;
           cfg.rc_resize_allowed = 1;
         }},
    {.name = "resize_one_pass_cbr",
     .width = 176,
     .height = 144,
     .frames = 24,
     .deadline = VEK_DEADLINE_REALTIME,
     .configure =
         [](vek_codec_enc_cfg& cfg) {
           cfg.g_timebase = {1, 3};
           cfg.rc_end_usage = VEK_CBR;
           cfg.rc_target_bitrate = 30;
           cfg.rc_resize_allowed = 1;
         },
     .controls = {{ZQ5_ENC_SET_CPU_USED, 6}}},
    // The caller's size, with an alt-ref frame scaled as well; the first pass measures the
    // pictures as they are.
    {.name = "fixed_size_two_pass",
     .two_pass = true,
     .configure =
         [](vek_codec_enc_cfg& cfg) {
           cfg.g_lag_in_frames = 6;
           cfg.rc_resize_allowed = 1;
           cfg.rc_scaled_width = 120;
           cfg.rc_scaled_height = 68;
         },
     .coded_width = 120,
     .coded_height = 68},
    {.name = "spatial_scaling", .before_frame = scale_down_in_steps},
    // In a scene that the first pass found still, the block sizes follow the change since the last
    // frame, which is half as wide as frame 6: superblocks right of its middle are compared with
    // its copy at the frame's size.
    {.name = "still_scene_after_scaling",
     .width = 640,
     .height = 64,
     .frames = 9,
     .still = true,
     .two_pass = true,
     .before_frame = halve_from_3_to_5},
    // What the caller decides per frame.
    {.name = "error_resilient",
     .configure = [](vek_codec_enc_cfg& cfg) { cfg.g_resilience_flags = 1; }},
    // Every other frame is dropped while the buffer recovers; the caller's key frame at 6 takes a
    // boost that depends on the frame rate.
    {.name = "frame_dropping",
     .frames = 24,
     .configure =
         [](vek_codec_enc_cfg& cfg) {
           cfg.rc_end_usage = VEK_CBR;
           cfg.rc_target_bitrate = 33;
           cfg.rc_dropframe_thresh = 30;
         },
     .controls = {{ZQ5_ENC_SET_CPU_USED, 5}},
     .before_frame = force_key_frame_at_6},
    // Tight enough that the key frame's q index meets the ceiling it is lowered to.
    {.name = "forced_key_frame",
     .configure = [](vek_codec_enc_cfg& cfg) { cfg.rc_target_bitrate = 30; },
     .before_frame = force_key_frame_at_6},
    // At a constant rate, a key frame within half a second of the last earns less of a boost.
    {.name = "forced_key_frame_cbr",
     .frames = 8,
     .configure =
         [](vek_codec_enc_cfg& cfg) {
           cfg.rc_end_usage = VEK_CBR;
           cfg.rc_target_bitrate = kLowRate;
         },
     .before_frame = force_key_frame_at_6},
    {.name = "fixed_key_frame_interval",
     .frames = 12,
     .configure =
         [](vek_codec_enc_cfg& cfg) {
           cfg.kf_min_dist = 4;
           cfg.kf_max_dist = 4;
         }},
    {.name = "caller_references", .before_frame = caller_references},
    {.name = "active_map",
     .deadline = VEK_DEADLINE_REALTIME,
     .configure = constant_rate,
     .controls = {{ZQ5_ENC_SET_CPU_USED, 5}},
     .before_frame = left_half_inactive},
    // The partition searches of the slower speeds and of the best deadline under a map.
    {.name = "active_map_good_speed0",
     .frames = 4,
     .controls = {{ZQ5_ENC_SET_CPU_USED, 0}},
     .before_frame = inactive_window_from_1},
    {.name = "active_map_good_speed1",
     .frames = 4,
     .controls = {{ZQ5_ENC_SET_CPU_USED, 1}},
     .before_frame = inactive_window_from_1},
    {.name = "active_map_best",
     .frames = 4,
     .deadline = VEK_DEADLINE_BEST,
     .before_frame = inactive_window_from_1},
    // Formats. Higher bit depths are refused, at initialisation and per picture.
    {.name = "profile1_444", .format = VEK_IMG_FMT_I444, .frames = 6},
    {.name = "profile1_422", .format = VEK_IMG_FMT_I422, .frames = 6},
    {.name = "profile1_440", .format = VEK_IMG_FMT_I440, .frames = 6},
    {.name = "odd_size", .width = 97, .height = 61, .frames = 6},
    // Changes of rate and of the key-frame interval mid-clip. The last pass's rate lowered, raised,
    // and given for a picture and taken back: in a golden group whose alt-ref was coded at the old
    // rate, and on an overlay and on a key frame, whose calls code an alt-ref at the new one. Its
    // first pass measures the pictures without the change.
    last_pass_rate_changes("last_pass_rate_lowered", {120, 80, 50}, false),
    last_pass_rate_changes("last_pass_rate_raised", {300, 450, 700}, false),
    last_pass_rate_changes("last_pass_rate_to_0_and_back", {0, 0, 0}, true),
    last_pass_rate_changes("last_pass_rate_to_1_and_back", {1, 1, 1}, true),
    // The frames coded at the highest rate take q index 0, the others up to 149.
    last_pass_rate_changes("last_pass_rate_to_the_highest_and_back",
                           {4294967295u, 4294967295u, 4294967295u}, true, true),
    // A rate a little off and taken back, with each key frame's target capped at a share of the
    // mean frame, which follows the rate.
    last_pass_rate_changes("last_pass_rate_near_and_back_with_key_frames_capped", {201, 201, 201},
                           true, false, {{ZQ5_ENC_SET_MAX_INTRA_BITRATE_PCT, 150}}),
    // In a still scene a key frame that the interval forces takes the lower of the q indices of
    // the last key frame and of the last boosted frame, each moved to the rate in force.
    {.name = "still_scene_last_pass_rate_lowered",
     .frames = kChangedFrames,
     .still = true,
     .two_pass = true,
     .configure = key_group_with_altrefs,
     .controls = {{ZQ5_ENC_SET_CPU_USED, 5}},
     .before_frame = make_changes,
     .changes = {{.picture = 9, .target_kbps = 50, .landing = Landing::kOverlay}}},
    // One pass at a constant rate, halved, and raised to twice where it began on a golden frame.
    {.name = "cbr_rate_changes",
     .frames = 16,
     .deadline = VEK_DEADLINE_REALTIME,
     .configure =
         [](vek_codec_enc_cfg& cfg) {
           cfg.rc_end_usage = VEK_CBR;
           cfg.rc_target_bitrate = kLowRate;
         },
     .controls = {{ZQ5_ENC_SET_CPU_USED, 5}},
     .before_frame = make_changes,
     .changes = {{.picture = 5, .target_kbps = kLowRate / 2},
                 {.picture = 10, .target_kbps = 2 * kLowRate}}},
    // The longest key-frame interval lowered in the last pass while six pictures are held back, in
    // a golden group whose alt-ref shows a picture past the new key frame.
    {.name = "key_frame_interval_lowered_with_a_lag",
     .frames = 10,
     .two_pass = true,
     .configure = [](vek_codec_enc_cfg& cfg) { cfg.g_lag_in_frames = 6; },
     .controls = {{ZQ5_ENC_SET_CPU_USED, 5}},
     .before_frame = make_changes,
     .changes = {{.picture = 7, .kf_max_dist = 3}}},
};

void PrintTo(const PinRow& row, std::ostream* out) { *out << row.name; }

struct Pin {
  std::string md5;
  uint64_t bytes = 0;
  double psnr = 0;

  bool operator==(const Pin& other) const { return md5 == other.md5 && bytes == other.bytes; }
};

std::string describe(const Pin& pin) {
  char text[64];
  std::snprintf(text, sizeof(text), "%" PRIu64 " bytes at %.4f dB", pin.bytes, pin.psnr);
  return text;
}

std::string describe_change(const Pin& old_pin, const Pin& new_pin) {
  char text[160];
  std::snprintf(text, sizeof(text), "was %s, now %s (%+.2f%% bytes, %+.4f dB)",
                describe(old_pin).c_str(), describe(new_pin).c_str(),
                100.0 * (double(new_pin.bytes) - double(old_pin.bytes)) / double(old_pin.bytes),
                new_pin.psnr - old_pin.psnr);
  return text;
}

// Lines of "name md5 bytes psnr"; lines that open with '#' are comments.
std::map<std::string, Pin> read_table() {
  std::map<std::string, Pin> table;
  std::ifstream file(kPinTable);
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    Pin pin;
    if (fields >> name >> pin.md5 >> pin.bytes >> pin.psnr) table[name] = pin;
  }
  return table;
}

void write_table(const std::map<std::string, Pin>& table) {
  std::ofstream file(kPinTable);
  file << "# What the encoder writes for each configuration of test/unit/encoder_pins_test.cc:\n"
          "# row, MD5 of the packets (each as its 32-bit little-endian size and its bytes),\n"
          "# total bytes, and PSNR in dB of the encoder's reconstruction over the frames it\n"
          "# measured. Rewritten by scripts/update_pins.\n";
  for (const PinRow& row : kRows) {
    const auto found = table.find(row.name);
    if (found == table.end()) continue;
    char psnr[32];
    std::snprintf(psnr, sizeof(psnr), "%.4f", found->second.psnr);
    file << row.name << ' ' << found->second.md5 << ' ' << found->second.bytes << ' ' << psnr
         << '\n';
  }
  EXPECT_TRUE(file.good()) << "Could not write " << kPinTable;
}

bool updating() {
  const char* value = std::getenv(kUpdateVariable);
  return value && *value && std::string(value) != "0";
}

// The pictures of a row, in order.
class RowPictures {
 public:
  explicit RowPictures(const PinRow& row) : row_(row) {
    if (row.collage) {
      clip_.emplace(collage_clip(row.frames));
      clip_->Begin();
    }
  }

  // Valid until the next call.
  const vek_image* picture(int frame) {
    if (clip_) {
      if (frame > 0) clip_->Next();
      return clip_->img();
    }
    synthetic_ = std::make_unique<SyntheticPicture>(row_.format, row_.width, row_.height,
                                                    row_.still ? 0 : frame, row_.content);
    return &synthetic_->image();
  }

 private:
  const PinRow& row_;
  std::optional<I420VideoSource> clip_;
  std::unique_ptr<SyntheticPicture> synthetic_;
};

struct PassOutput {
  MD5 md5;
  uint64_t bytes = 0;
  uint64_t squared_error = 0;
  uint64_t samples = 0;
  std::vector<uint8_t> statistics;
  std::vector<std::vector<uint8_t>> frames;  // Kept only when `keep_frames` is set.
  bool keep_frames = false;
};

// False if the call gave nothing.
bool collect(CodecContext& codec, PassOutput& out) {
  bool found = false;
  CodecIterator cursor = nullptr;
  while (const vek_codec_cx_pkt* packet = vek_codec_get_cx_data(&codec, &cursor)) {
    found = true;
    if (packet->kind == VEK_PACKET_PSNR) {
      out.squared_error += packet->data.psnr.sse[0];
      out.samples += packet->data.psnr.samples[0];
    } else if (packet->kind == VEK_PACKET_FIRST_PASS_STATS) {
      const auto* bytes = static_cast<const uint8_t*>(packet->data.first_pass_stats.buf);
      out.statistics.insert(out.statistics.end(), bytes, bytes + packet->data.first_pass_stats.sz);
    } else {
      const FramePacket& frame = packet->data.frame;
      const uint32_t size = static_cast<uint32_t>(frame.sz);
      const uint8_t size_bytes[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16),
                                     uint8_t(size >> 24)};
      out.md5.AddBytes(size_bytes, sizeof(size_bytes));
      out.md5.AddBytes(frame.buf, frame.sz);
      out.bytes += frame.sz;
      if (out.keep_frames) {
        const auto* bytes = static_cast<const uint8_t*>(frame.buf);
        out.frames.emplace_back(bytes, bytes + frame.sz);
      }
    }
  }
  return found;
}

// `bypassed_memos` are the MemoTableBits of the search memo that the encoder is not to consult.
void run_pass(const PinRow& row, const vek_codec_enc_cfg& cfg, uint8_t bypassed_memos,
              PassOutput& out) {
  CodecContext codec{};
  ASSERT_EQ(vek_codec_enc_init_ver(&codec, vek_codec_zq5_cx(), &cfg, VEK_INIT_MEASURE_PSNR,
                                   VEK_ENC_INIT_VERSION),
            VEK_CODEC_OK)
      << row.name;
  const auto destroy = [](CodecContext* context) { vek_codec_destroy(context); };
  const std::unique_ptr<CodecContext, decltype(destroy)> owner(&codec, destroy);
  encoder_context(codec.priv).cpi->bypassed_memos = bypassed_memos;
  ASSERT_EQ(vek_codec_control_(&codec, ZQ5_ENC_SET_CPU_USED, kDefaultSpeed), VEK_CODEC_OK);
  for (const Control& control : row.controls) {
    ASSERT_EQ(vek_codec_control_(&codec, control.id, control.value), VEK_CODEC_OK)
        << row.name << ": control " << control.id;
  }
  RowPictures pictures(row);
  const int frames =
      cfg.g_pass == VEK_RC_FIRST_PASS && row.first_pass_frames ? row.first_pass_frames : row.frames;
  for (int frame = 0; frame < frames; ++frame) {
    const vek_image* image = pictures.picture(frame);
    ASSERT_NE(image, nullptr) << row.name << ": frame " << frame;
    const vek_enc_frame_flags flags = row.before_frame ? row.before_frame(codec, row, frame) : 0;
    ASSERT_EQ(vek_codec_encode(&codec, image, frame, 1, flags, row.deadline), VEK_CODEC_OK)
        << row.name << ": frame " << frame << ": " << vek_codec_error_detail(&codec);
    collect(codec, out);
  }
  do {
    ASSERT_EQ(vek_codec_encode(&codec, nullptr, 0, 1, 0, row.deadline), VEK_CODEC_OK) << row.name;
  } while (collect(codec, out));
}

void expect_coded_size(const PinRow& row, const std::vector<std::vector<uint8_t>>& frames) {
  PacketDecoder decoder;
  std::set<std::pair<unsigned, unsigned>> sizes;
  decoder.on_picture = [&sizes](int, const vek_image& image) {
    sizes.emplace(image.d_w, image.d_h);
  };
  for (const std::vector<uint8_t>& frame : frames) {
    ASSERT_EQ(decoder.decode(frame), VEK_CODEC_OK) << row.name;
  }
  ASSERT_EQ(decoder.flush(), VEK_CODEC_OK) << row.name;
  EXPECT_EQ(std::ssize(decoder.pictures), row.frames) << row.name;
  EXPECT_EQ(sizes, (std::set{std::pair{row.coded_width, row.coded_height}})) << row.name;
}

Pin encode_row(const PinRow& row, unsigned threads, uint8_t bypassed_memos = 0) {
  vek_codec_enc_cfg cfg = encoder_config_for(row.format, row.width, row.height);
  cfg.g_threads = threads;
  if (row.configure) row.configure(cfg);

  PassOutput first;
  if (row.two_pass) {
    vek_codec_enc_cfg first_cfg = cfg;
    first_cfg.g_pass = VEK_RC_FIRST_PASS;
    run_pass(row, first_cfg, bypassed_memos, first);
    cfg.g_pass = VEK_RC_LAST_PASS;
    cfg.rc_twopass_stats_in = {first.statistics.data(), first.statistics.size()};
  }
  PassOutput out;
  out.keep_frames = row.coded_width != 0;
  run_pass(row, cfg, bypassed_memos, out);
  if (out.keep_frames) expect_coded_size(row, out.frames);
  return {out.md5.Get(), out.bytes,
          vek_sse_to_psnr(double(out.samples), 255.0, double(out.squared_error))};
}

// Runs the set-ups that run once per process, so that none of them can later undo a narrower
// binding. Frame scaling has portable forms only, and nothing to bind.
void set_up_kernels() {
  zq5_rtcd();
  vek_dsp_rtcd();
  vek_scale_rtcd();
}

// Binds the kernels for a narrower set of instruction sets, and this processor's again at the end.
class KernelsLimitedTo {
 public:
  explicit KernelsLimitedTo(SimdCaps caps) { bind(caps); }
  ~KernelsLimitedTo() { bind(vek_simd_caps()); }
  KernelsLimitedTo(const KernelsLimitedTo&) = delete;
  KernelsLimitedTo& operator=(const KernelsLimitedTo&) = delete;

 private:
  static void bind(SimdCaps caps) {
    zq5_bind_kernels(caps);
    vek_dsp_bind_kernels(caps);
    zq5_init_intra_predictors_internal();
  }
};

// Each instruction set that this processor has, with all those below it, up to but not including
// the processor's own. SSE2 is taken for granted, so the mask at 0 stands for SSE2 alone.
std::vector<SimdCaps> narrower_kernel_sets() {
  const SimdCaps own = vek_simd_caps();
  std::vector<SimdCaps> sets;
  for (const SimdCaps mask : {0x00u, 0x0fu, 0x1fu, 0x3fu, 0x7fu}) {
    const SimdCaps set = mask & own;
    if (set != own && (sets.empty() || set != sets.back())) sets.push_back(set);
  }
  return sets;
}

class EncoderPinTest : public testing::TestWithParam<PinRow> {};

TEST_P(EncoderPinTest, StreamIsUnchanged) {
  const PinRow& row = GetParam();
  set_up_kernels();
  Pin pin;
  ASSERT_NO_FATAL_FAILURE(pin = encode_row(row, 1));
  std::map<std::string, Pin> table = read_table();
  if (updating()) {
    const auto old_pin = table.find(row.name);
    if (old_pin == table.end()) {
      std::printf("%s: new, %s\n", row.name, describe(pin).c_str());
    } else if (!(old_pin->second == pin)) {
      std::printf("%s: %s\n", row.name, describe_change(old_pin->second, pin).c_str());
    }
    table[row.name] = pin;
    write_table(table);
    return;
  }
  const auto old_pin = table.find(row.name);
  ASSERT_NE(old_pin, table.end()) << row.name << " has no pin in " << kPinTable << " ("
                                  << describe(pin) << "). Run scripts/update_pins.";
  EXPECT_TRUE(old_pin->second == pin)
      << row.name << ": the stream changed: " << describe_change(old_pin->second, pin) << ", MD5 "
      << old_pin->second.md5 << " -> " << pin.md5
      << ". If that is meant, run scripts/update_pins and commit the table's diff.";
}

// The rows that must come out the same whatever the kernels and the threads.
std::vector<PinRow> rows_alike_everywhere() {
  std::vector<PinRow> rows;
  for (const PinRow& row : kRows) {
    if (row.everywhere) rows.push_back(row);
  }
  return rows;
}

class EncoderPinEverywhereTest : public testing::TestWithParam<PinRow> {};

TEST_P(EncoderPinEverywhereTest, StreamIsTheSameWithEachInstructionSetAndThreadCount) {
  const PinRow& row = GetParam();
  set_up_kernels();
  const std::map<std::string, Pin> table = read_table();
  const auto pinned = table.find(row.name);
  ASSERT_TRUE(pinned != table.end() || updating()) << row.name << " has no pin";
  Pin expected;
  if (updating()) {
    ASSERT_NO_FATAL_FAILURE(expected = encode_row(row, 1));
  } else {
    expected = pinned->second;
  }
  for (const SimdCaps caps : narrower_kernel_sets()) {
    const KernelsLimitedTo kernels(caps);
    Pin pin;
    ASSERT_NO_FATAL_FAILURE(pin = encode_row(row, 1));
    EXPECT_EQ(pin.md5, expected.md5) << row.name << " with the kernels of capabilities " << caps
                                     << ": " << describe_change(expected, pin);
  }
  if (!row.tile_columns) return;
  for (const unsigned threads : {2u, 4u}) {
    Pin pin;
    ASSERT_NO_FATAL_FAILURE(pin = encode_row(row, threads));
    EXPECT_EQ(pin.md5, expected.md5)
        << row.name << " with " << threads << " threads: " << describe_change(expected, pin);
  }
}

std::string row_name(const testing::TestParamInfo<PinRow>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(, EncoderPinTest, testing::ValuesIn(kRows), row_name);
INSTANTIATE_TEST_SUITE_P(, EncoderPinEverywhereTest, testing::ValuesIn(rows_alike_everywhere()),
                         row_name);

const PinRow& row_named(std::string_view name) {
  return *std::ranges::find_if(kRows, [&](const PinRow& row) { return name == row.name; });
}

// What the search memo remembers stands for a measurement: consulting it must change no choice.
// Each table is left out on its own on a row that searches deeply, all of them on rows that
// search otherwise (higher speeds, the realtime deadline, segments, lossless coding, 4:4:4, tiles
// coded by two threads, backward adaptation).
TEST(SearchMemoPinTest, StreamsAreTheSameWithoutTheMemo) {
  set_up_kernels();
  const std::map<std::string, Pin> table = read_table();
  constexpr uint8_t kAllMemos = kInterPlanesMemo | kTransformBlocksMemo | kSubpelErrorsMemo;
  const struct {
    const char* row;
    uint8_t bypassed;
    unsigned threads;
  } cases[] = {
      {"good_speed3", kInterPlanesMemo, 1},
      {"good_speed3", kTransformBlocksMemo, 1},
      {"good_speed3", kSubpelErrorsMemo, 1},
      {"good_speed5", kAllMemos, 1},
      {"aq_variance", kAllMemos, 1},
      {"aq_delta_q", kAllMemos, 1},
      {"lossless", kAllMemos, 1},
      {"profile1_444", kAllMemos, 1},
      {"two_tile_columns", kAllMemos, 2},
      {"backward_adaptation", kAllMemos, 1},
      {"realtime_speed5", kAllMemos, 1},
  };
  for (const auto& c : cases) {
    // While the table is rewritten, the memo's own stream may not be in it yet.
    const auto pinned = table.find(c.row);
    ASSERT_TRUE(pinned != table.end() || updating()) << c.row << " has no pin";
    Pin expected;
    if (updating()) {
      ASSERT_NO_FATAL_FAILURE(expected = encode_row(row_named(c.row), c.threads));
    } else {
      expected = pinned->second;
    }
    Pin pin;
    ASSERT_NO_FATAL_FAILURE(pin = encode_row(row_named(c.row), c.threads, c.bypassed));
    EXPECT_EQ(pin.md5, expected.md5)
        << c.row << " changes without the memo tables " << int{c.bypassed} << ": with them "
        << describe(expected) << ", without " << describe(pin);
  }
}

TEST(EncoderPinTableTest, EveryPinHasItsRow) {
  for (const auto& [name, pin] : read_table()) {
    EXPECT_TRUE(
        std::ranges::any_of(kRows, [&name = name](const PinRow& row) { return name == row.name; }))
        << name << " is pinned in " << kPinTable << " but is no row. Run scripts/update_pins.";
  }
}

}  // namespace
}  // namespace libvek_test
