// A lower longest key-frame interval holds from the next frame coded: the next key frame comes no
// later than that many frames after the last one, at once where that is past, whatever the lag
// holds and whatever golden group, alt-ref or plan of the last pass is under way. A longer one
// leaves the key frame already planned where it is.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "encoder/interface_context.h"
#include "test/unit/round_trip.h"

namespace libvek_test {
namespace {

constexpr unsigned kWidth = 176;
constexpr unsigned kHeight = 144;

struct IntervalCase {
  const char* name;
  int passes = 1;
  vek_rc_end_usage usage = VEK_VBR;
  unsigned lag = 0;
  bool realtime = false;
  int frames = 60;
  unsigned max_before = 9999;
  unsigned max_after = 10;
  vek_kf_mode mode_before = VEK_KF_AUTO;
  vek_kf_mode mode_after = VEK_KF_AUTO;
  int change_before = 30;  // The picture before which the caller changes the interval.
  int cut = -1;            // The picture at which the scene cuts to another, if any.
  int forced = -1;         // The picture that the caller makes a key frame, if any.
};

void PrintTo(const IntervalCase& c, std::ostream* out) { *out << c.name; }

// Picture `frame` of the moving scene, which cuts at picture `cut` (never when negative) to a faint
// negative of the scene half a period away: nothing before the cut predicts what follows it better
// than the picture itself, and the frames after it predict one another as well as before.
class ClipPicture {
 public:
  ClipPicture(int frame, int cut)
      : scene_(VEK_IMG_FMT_I420, kWidth + kShiftX, kHeight + kShiftY, frame),
        image_(scene_.image()) {
    image_.w = image_.d_w = kWidth;
    image_.h = image_.d_h = kHeight;
    if (cut < 0 || frame < cut) return;
    for (int plane = 0; plane < 3; ++plane) {
      const int shift = plane ? 1 : 0;
      const unsigned columns = (kWidth + shift) >> shift, rows = (kHeight + shift) >> shift;
      const uint8_t* scene =
          image_.planes[plane] + (kShiftY >> shift) * image_.strides[plane] + (kShiftX >> shift);
      negative_[plane].resize(size_t{columns} * rows);
      for (unsigned y = 0; y < rows; ++y) {
        for (unsigned x = 0; x < columns; ++x) {
          negative_[plane][y * columns + x] =
              static_cast<uint8_t>(160 - scene[y * image_.strides[plane] + x] / 4);
        }
      }
      image_.planes[plane] = negative_[plane].data();
      image_.strides[plane] = static_cast<int>(columns);
    }
  }

  const vek_image& image() const { return image_; }

 private:
  static constexpr unsigned kShiftX = 56, kShiftY = 48;
  SyntheticPicture scene_;
  vek_image image_;
  std::array<std::vector<uint8_t>, 3> negative_;
};

struct Clip {
  std::vector<CodedPacket> packets;
  int coded_before_change = 0;      // Shown frames out before the change.
  std::vector<uint8_t> statistics;  // Of a first pass.
};

vek_codec_enc_cfg base_config(const IntervalCase& c) {
  vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, kWidth, kHeight);
  cfg.rc_end_usage = c.usage;
  cfg.rc_target_bitrate = 200;
  cfg.g_lag_in_frames = c.lag;
  cfg.kf_max_dist = c.max_before;
  cfg.kf_mode = c.mode_before;
  return cfg;
}

// Sees the rate control as it was before the change, and the instance after it.
using AfterChange =
    std::function<void(const vek::RateControlState& before, const vek::EncoderInstance& after)>;

Clip encode_pass(const IntervalCase& c, vek_codec_enc_cfg cfg,
                 const AfterChange& after_change = {}) {
  PacketEncoder encoder(cfg, c.realtime ? VEK_DEADLINE_REALTIME : VEK_DEADLINE_GOOD);
  EXPECT_EQ(encoder.init_status(), VEK_CODEC_OK);
  EXPECT_EQ(encoder.control(ZQ5_ENC_SET_CPU_USED, c.realtime ? 8 : 4), VEK_CODEC_OK);
  if (c.usage == VEK_Q) {
    EXPECT_EQ(encoder.control(ZQ5_ENC_SET_CQ_LEVEL, 30), VEK_CODEC_OK);
  }
  Clip clip;
  for (int frame = 0; frame < c.frames; ++frame) {
    if (frame == c.change_before && cfg.g_pass != VEK_RC_FIRST_PASS) {
      clip.coded_before_change = static_cast<int>(encoder.packets.size());
      cfg.kf_max_dist = c.max_after;
      cfg.kf_mode = c.mode_after;
      const vek::EncoderInstance& cpi = *vek::encoder_context(encoder.context()->priv).cpi;
      const vek::RateControlState before = cpi.rc;
      EXPECT_EQ(encoder.reconfigure(cfg), VEK_CODEC_OK) << encoder.error_detail();
      if (after_change) after_change(before, cpi);
    }
    const ClipPicture picture(frame, c.cut);
    const vek_enc_frame_flags flags = frame == c.forced ? VEK_ENC_FORCE_KEY_FRAME : 0;
    EXPECT_EQ(encoder.encode(picture.image(), frame, flags), VEK_CODEC_OK) << "picture " << frame;
  }
  EXPECT_EQ(encoder.flush(), VEK_CODEC_OK);
  clip.packets = std::move(encoder.packets);
  clip.statistics = std::move(encoder.statistics);
  return clip;
}

Clip encode(const IntervalCase& c, const AfterChange& after_change = {}) {
  vek_codec_enc_cfg cfg = base_config(c);
  if (c.passes == 1) return encode_pass(c, cfg, after_change);
  cfg.g_pass = VEK_RC_FIRST_PASS;
  std::vector<uint8_t> statistics = encode_pass(c, cfg).statistics;
  cfg.g_pass = VEK_RC_LAST_PASS;
  cfg.rc_twopass_stats_in = {statistics.data(), statistics.size()};
  return encode_pass(c, cfg, after_change);
}

std::vector<int> key_frames_of(const Clip& clip) {
  std::vector<int> keys;
  for (int i = 0; i < std::ssize(clip.packets); ++i) {
    if (clip.packets[i].is_key) keys.push_back(i);
  }
  return keys;
}

// What the header promises: the key frames up to the change as they were, then the next one no
// later than the new maximum after the last, at once where that is past, and one every maximum
// from there. The clip is smooth but for its cut, where the last pass puts a key frame when key
// frames are automatic from the change on; one pass finds no scene cuts.
std::vector<int> promised_key_frames(const IntervalCase& c, const Clip& clip) {
  std::vector<int> keys;
  for (int key : key_frames_of(clip)) {
    if (key < clip.coded_before_change) keys.push_back(key);
  }
  const int max = static_cast<int>(c.max_after);
  int next = std::max(keys.back() + max, clip.coded_before_change);
  if (c.max_after > c.max_before) next = keys.back() + static_cast<int>(c.max_before);
  const bool finds_cut = c.passes == 2 && c.mode_after == VEK_KF_AUTO;
  for (int frame = clip.coded_before_change; frame < c.frames; ++frame) {
    if (frame == next || (finds_cut && frame == c.cut)) {
      keys.push_back(frame);
      next = frame + max;
    }
  }
  return keys;
}

std::string listed(const std::vector<int>& positions) {
  std::string text;
  for (int position : positions) text += std::to_string(position) + ' ';
  return text;
}

void expect_same_pictures(const Clip& clip, int cut, DecodeMode mode) {
  SCOPED_TRACE(decode_mode_name(mode));
  PacketDecoder decoder(mode);
  decoder.on_picture = [&](int index, const vek_image& image) {
    const CodedPacket& packet = clip.packets[index];
    const ClipPicture source(static_cast<int>(packet.pts), cut);
    EXPECT_EQ(picture_squared_error(source.image(), image), packet.squared_error)
        << "packet " << index;
    if (!packet.digest.empty()) {
      EXPECT_EQ(picture_digest(image), packet.digest) << "packet " << index;
    }
  };
  for (const CodedPacket& packet : clip.packets) {
    ASSERT_EQ(decoder.decode(packet.bytes), VEK_CODEC_OK) << decoder.error_detail();
  }
  EXPECT_EQ(decoder.flush(), VEK_CODEC_OK);
  EXPECT_EQ(decoder.pictures.size(), clip.packets.size());
}

class KeyFrameIntervalTest : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(KeyFrameIntervalTest, NextKeyFrameComesWithinTheNewMaximum) {
  const IntervalCase& c = GetParam();
  const Clip clip = encode(c);
  ASSERT_EQ(std::ssize(clip.packets), c.frames);
  EXPECT_EQ(listed(key_frames_of(clip)), listed(promised_key_frames(c, clip)))
      << "change after frame " << clip.coded_before_change;
  // Each key frame opens a group of its own, whose alt-ref travels with the next frame, where the
  // lag holds the group's pictures.
  if (c.lag > 0 && !c.realtime) {
    for (int i = clip.coded_before_change; i + static_cast<int>(c.lag) < c.frames; ++i) {
      if (clip.packets[i].is_key) {
        EXPECT_EQ(clip.packets[i + 1].hidden_frames(), 1) << "after key frame " << i;
      }
    }
  }
  for (const DecodeMode mode : kDecodeModes) expect_same_pictures(clip, c.cut, mode);
}

// Lags of 25 hold an alt-ref group, already sent, that runs past the new key frame, and pictures in
// the lag that are due for one at once. In the rows named so, the last key frame is recent enough
// for the next to come at the new maximum.
const IntervalCase kCases[] = {
    {.name = "OnePassVbr"},
    {.name = "OnePassVbrLag25", .lag = 25, .change_before = 40},
    {.name = "OnePassVbrLag25WithinTheMaximum", .lag = 25, .change_before = 33},
    {.name = "RealtimeCbr", .usage = VEK_CBR, .realtime = true},
    {.name = "LastPassQLag7", .passes = 2, .usage = VEK_Q, .lag = 7},
    {.name = "LastPassVbrLag25", .passes = 2, .lag = 25, .change_before = 40},
    {.name = "LastPassVbrLag25WithinTheMaximum", .passes = 2, .lag = 25, .change_before = 31},
    {.name = "DisabledStillHoldsTheMaximum", .lag = 25, .mode_after = VEK_KF_DISABLED},
    {.name = "LastPassDisabled", .passes = 2, .lag = 25, .mode_after = VEK_KF_DISABLED},
    // The key frame planned under the shorter interval stays; the next one under the longer.
    {.name = "RaisedKeepsThePlannedKeyFrame", .max_before = 12, .max_after = 9999},
    // Key frames switched off before a scene cut that the last pass had planned a key frame for,
    // and on again inside a group planned to run to the maximum, with a cut in it; one pass finds
    // no cut either way, and the maximum still holds.
    {.name = "LastPassDisabledBeforeThePlannedCut",
     .passes = 2,
     .lag = 25,
     .max_after = 9999,
     .mode_after = VEK_KF_DISABLED,
     .cut = 45},
    {.name = "LastPassDisabledBeforeTheCutLag0",
     .passes = 2,
     .max_after = 9999,
     .mode_after = VEK_KF_DISABLED,
     .cut = 45},
    {.name = "LastPassAutoFindsTheCutInThePlannedGroup",
     .passes = 2,
     .lag = 25,
     .max_after = 9999,
     .mode_before = VEK_KF_DISABLED,
     .cut = 45},
    {.name = "LastPassAutoFindsTheCutAtTheNextFrame",
     .passes = 2,
     .usage = VEK_Q,
     .lag = 7,
     .max_after = 9999,
     .mode_before = VEK_KF_DISABLED,
     .cut = 24},
    {.name = "LastPassAutoFindsTheCutWithinTheMaximum",
     .passes = 2,
     .lag = 25,
     .frames = 90,
     .max_before = 60,
     .max_after = 60,
     .mode_before = VEK_KF_DISABLED,
     .cut = 45},
    // A cut among the frames already coded gets no key frame late.
    {.name = "LastPassAutoAfterTheCut",
     .passes = 2,
     .max_after = 9999,
     .mode_before = VEK_KF_DISABLED,
     .cut = 20},
};
INSTANTIATE_TEST_SUITE_P(, KeyFrameIntervalTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// Past the end of its statistics the last pass sees no content, and the longest interval alone
// places its key frames, counted from the last key frame coded, one that the caller forced
// included, whatever the lag holds back. A most of 0 counts as 1.
struct PastStatisticsCase {
  const char* name;
  unsigned max;
  vek_kf_mode mode = VEK_KF_AUTO;
  unsigned lag = 0;
  int forced = -1;
};

void PrintTo(const PastStatisticsCase& c, std::ostream* out) { *out << c.name; }

Clip encode_past_statistics(const PastStatisticsCase& p, int analysed, int coded) {
  IntervalCase c = {.name = p.name,
                    .passes = 2,
                    .lag = p.lag,
                    .frames = analysed,
                    .max_before = p.max,
                    .mode_before = p.mode,
                    .change_before = -1,
                    .forced = p.forced};
  vek_codec_enc_cfg cfg = base_config(c);
  cfg.g_pass = VEK_RC_FIRST_PASS;
  std::vector<uint8_t> statistics = encode_pass(c, cfg).statistics;
  c.frames = coded;
  cfg.g_pass = VEK_RC_LAST_PASS;
  cfg.rc_twopass_stats_in = {statistics.data(), statistics.size()};
  return encode_pass(c, cfg);
}

// The most frames from one key frame to the next, the end of the stream counting as the next.
int longest_key_run(const Clip& clip) {
  int longest = 0;
  int last = 0;
  for (int key : key_frames_of(clip)) {
    longest = std::max(longest, key - last);
    last = key;
  }
  return std::max(longest, static_cast<int>(std::ssize(clip.packets)) - last);
}

class KeyFramesPastStatisticsTest : public ::testing::TestWithParam<PastStatisticsCase> {};

TEST_P(KeyFramesPastStatisticsTest, LongestIntervalHoldsOverTheWholeStream) {
  constexpr int kAnalysed = 8, kCoded = 30;
  const PastStatisticsCase& c = GetParam();
  const Clip clip = encode_past_statistics(c, kAnalysed, kCoded);
  ASSERT_EQ(std::ssize(clip.packets), kCoded);
  ASSERT_FALSE(key_frames_of(clip).empty());
  EXPECT_EQ(key_frames_of(clip).front(), 0);
  if (c.forced >= 0) {
    EXPECT_TRUE(clip.packets[c.forced].is_key);
  }
  const int max = static_cast<int>(std::max(c.max, 1u));
  EXPECT_LE(longest_key_run(clip), max) << "key frames " << listed(key_frames_of(clip));
  // No key frame comes sooner than the interval or the caller asks for.
  int last_key = 0;
  for (int frame = 0; frame < kCoded; ++frame) {
    if (frame >= kAnalysed) {
      EXPECT_EQ(clip.packets[frame].is_key, frame == c.forced || frame - last_key == max)
          << "picture " << frame << ", key frames " << listed(key_frames_of(clip));
    }
    if (clip.packets[frame].is_key) last_key = frame;
  }
  for (const DecodeMode mode : kDecodeModes) expect_same_pictures(clip, -1, mode);
}

const PastStatisticsCase kPastStatisticsCases[] = {
    {.name = "Auto", .max = 5},
    {.name = "AutoLag25", .max = 5, .lag = 25},
    {.name = "Disabled", .max = 5, .mode = VEK_KF_DISABLED},
    {.name = "OneLag6", .max = 1, .lag = 6},
    {.name = "ZeroDisabledLag6", .max = 0, .mode = VEK_KF_DISABLED, .lag = 6},
    {.name = "TwoLag6", .max = 2, .lag = 6},
    {.name = "TenLag25", .max = 10, .lag = 25},
    {.name = "CountsFromAForcedKeyFrameLag25", .max = 7, .lag = 25, .forced = 12},
};
INSTANTIATE_TEST_SUITE_P(, KeyFramesPastStatisticsTest, ::testing::ValuesIn(kPastStatisticsCases),
                         [](const auto& info) { return info.param.name; });

// A key frame past the end keeps the last target only within its own ceilings; the frames after it
// keep the last target itself. Lag 0, so that each picture taken in is coded at once.
TEST(KeyFramesPastStatistics, FramesAfterAKeyFrameKeepTheLastTarget) {
  constexpr int kAnalysed = 8, kCoded = 20;
  const IntervalCase c = {.name = "", .passes = 2, .frames = kAnalysed, .max_before = 5};
  vek_codec_enc_cfg cfg = base_config(c);
  cfg.g_pass = VEK_RC_FIRST_PASS;
  std::vector<uint8_t> statistics = encode_pass(c, cfg).statistics;
  cfg.g_pass = VEK_RC_LAST_PASS;
  cfg.rc_twopass_stats_in = {statistics.data(), statistics.size()};

  PacketEncoder encoder(cfg, VEK_DEADLINE_GOOD);
  ASSERT_EQ(encoder.init_status(), VEK_CODEC_OK);
  ASSERT_EQ(encoder.control(ZQ5_ENC_SET_CPU_USED, 4), VEK_CODEC_OK);
  // A key frame's ceiling far below any inter frame's target.
  ASSERT_EQ(encoder.control(ZQ5_ENC_SET_MAX_INTRA_BITRATE_PCT, 1), VEK_CODEC_OK);
  const vek::EncoderInstance& cpi = *vek::encoder_context(encoder.context()->priv).cpi;
  int last_target = -1;
  bool key_frame_seen = false;
  for (int frame = 0; frame < kCoded; ++frame) {
    ASSERT_EQ(encoder.encode(ClipPicture(frame, -1).image(), frame), VEK_CODEC_OK);
    ASSERT_EQ(std::ssize(encoder.packets), frame + 1);
    if (frame < kAnalysed) continue;
    const int target = cpi.rc.base_target_bits;
    if (encoder.packets.back().is_key) {
      key_frame_seen = true;
      EXPECT_LE(target, std::max(cpi.rc.avg_frame_bits / 100, 1)) << "picture " << frame;
      continue;
    }
    if (last_target < 0) last_target = target;
    EXPECT_EQ(target, last_target) << "picture " << frame;
  }
  EXPECT_TRUE(key_frame_seen);
}

// The golden group under way ends at the key frame that a lower interval brings forward, and is
// marked as cut short by it, as one that its key frame cuts short from the start is, so that any
// boosted frame left in it gives the forced key frame no q of its own. One pass at a constant rate
// marks no group so: it codes the stream that the new interval gives from the start, where a mark
// left standing would keep the golden frames after the new key frame from setting the q of the key
// frames that the interval forces later (the first of them at frame 54).
TEST(CutGoldenGroupTest, MarkedAsCutShortButAtOnePassConstantRate) {
  const IntervalCase kCuts[] = {
      {.name = "OnePassVbr", .lag = 10, .frames = 40, .max_after = 22},
      {.name = "LastPassVbr", .passes = 2, .lag = 10, .frames = 40, .max_after = 22},
      {.name = "OnePassCbr",
       .usage = VEK_CBR,
       .realtime = true,
       .max_after = 18,
       .change_before = 15},
  };
  for (const IntervalCase& c : kCuts) {
    SCOPED_TRACE(c.name);
    const bool one_pass_cbr = c.passes == 1 && c.usage == VEK_CBR;
    bool changed = false;
    const Clip clip =
        encode(c, [&](const vek::RateControlState& before, const vek::EncoderInstance& cpi) {
          changed = true;
          ASSERT_LT(cpi.rc.frames_to_golden_update, before.frames_to_golden_update);
          EXPECT_EQ(cpi.rc.frames_to_golden_update, cpi.rc.frames_to_key);
          EXPECT_FALSE(before.golden_group_constrained);
          EXPECT_EQ(cpi.rc.golden_group_constrained, !one_pass_cbr);
        });
    EXPECT_TRUE(changed);
    if (!one_pass_cbr) continue;

    IntervalCase from_start = c;
    from_start.max_before = c.max_after;
    const Clip expected = encode(from_start);
    ASSERT_EQ(clip.packets.size(), expected.packets.size());
    for (size_t i = 0; i < clip.packets.size(); ++i) {
      if (clip.packets[i].bytes != expected.packets[i].bytes) {
        ADD_FAILURE() << "packet " << i << " differs from the new interval's from the start";
        break;
      }
    }
  }
}

struct FixedIntervalChange {
  int before_picture;
  unsigned min, max;
};

std::string fixed_interval_key_frames(unsigned lag, std::vector<FixedIntervalChange> changes) {
  vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, kWidth, kHeight);
  cfg.g_lag_in_frames = lag;
  cfg.kf_min_dist = cfg.kf_max_dist = 30;
  PacketEncoder encoder(cfg);
  EXPECT_EQ(encoder.init_status(), VEK_CODEC_OK);
  EXPECT_EQ(encoder.control(ZQ5_ENC_SET_CPU_USED, 8), VEK_CODEC_OK);
  for (int frame = 0; frame < 100; ++frame) {
    for (const auto& [before_picture, min, max] : changes) {
      if (frame != before_picture) continue;
      cfg.kf_min_dist = min;
      cfg.kf_max_dist = max;
      EXPECT_EQ(encoder.reconfigure(cfg), VEK_CODEC_OK) << encoder.error_detail();
    }
    const SyntheticPicture picture(VEK_IMG_FMT_I420, kWidth, kHeight, frame);
    EXPECT_EQ(encoder.encode(picture.image(), frame), VEK_CODEC_OK) << "picture " << frame;
  }
  EXPECT_EQ(encoder.flush(), VEK_CODEC_OK);
  Clip clip;
  clip.packets = std::move(encoder.packets);
  return listed(key_frames_of(clip));
}

// A fixed interval that starts again, or takes another length, counts from the key frame that is
// due, and adds none between the key frames: not from a count kept while it was off, nor from the
// pictures that the old interval had marked in the lag (16 pictures are out before picture 40).
TEST(FixedKeyFrameIntervalTest, CountsFromTheKeyFrameDue) {
  EXPECT_EQ(fixed_interval_key_frames(0, {{10, 0, 30}, {45, 30, 30}, {72, 20, 20}}), "0 30 60 80 ");
  EXPECT_EQ(fixed_interval_key_frames(25, {{40, 10, 10}}), "0 16 26 36 46 56 66 76 86 96 ");
}

size_t bytes_from(const Clip& clip, int first) {
  size_t bytes = 0;
  for (int i = first; i < std::ssize(clip.packets); ++i) bytes += clip.packets[i].bytes.size();
  return bytes;
}

// The frames that the last pass had planned into the longer key group are planned again with the
// shorter ones, and those of a scene cut that no longer counts join the group under way with their
// share of the bits, so the bits after the change are about those of the same frames under the new
// settings from the start, neither starved nor swollen for want or excess of frames to share them.
TEST(KeyFrameIntervalBudgetTest, LastPassSharesTheBitsAsUnderTheNewSettingsFromTheStart) {
  // The bound in percent of the bytes under the new settings from the start. Those after a cut
  // that no longer counts follow one plan either way; with no share of their own they fall by 19%.
  const std::pair<IntervalCase, size_t> kChanges[] = {
      {{.name = "Lowered", .passes = 2, .lag = 25, .change_before = 40}, 25},
      {{.name = "Disabled",
        .passes = 2,
        .lag = 25,
        .max_after = 9999,
        .mode_after = VEK_KF_DISABLED,
        .cut = 45},
       10},
  };
  for (const auto& [changed, bound_pct] : kChanges) {
    SCOPED_TRACE(changed.name);
    IntervalCase from_start = changed;
    from_start.max_before = changed.max_after;
    from_start.mode_before = changed.mode_after;
    const Clip clip = encode(changed);
    const size_t changed_bytes = bytes_from(clip, clip.coded_before_change);
    const size_t expected_bytes = bytes_from(encode(from_start), clip.coded_before_change);
    EXPECT_GT(changed_bytes, expected_bytes * (100 - bound_pct) / 100);
    EXPECT_LT(changed_bytes, expected_bytes * (100 + bound_pct) / 100);
  }
}

}  // namespace
}  // namespace libvek_test
