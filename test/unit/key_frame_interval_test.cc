// A lower longest key-frame interval holds from the next frame coded: the next key frame comes no
// later than that many frames after the last one, at once where that is past, whatever the lag
// holds and whatever golden group, alt-ref or plan of the last pass is under way. A longer one
// leaves the key frame already planned where it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  vek_kf_mode mode_after = VEK_KF_AUTO;
  int change_before = 30;  // The picture before which the caller changes the interval.
};

void PrintTo(const IntervalCase& c, std::ostream* out) { *out << c.name; }

struct Clip {
  std::vector<CodedPacket> packets;
  int coded_before_change = 0;  // Shown frames out before the change.
  std::vector<uint8_t> statistics;  // Of a first pass.
};

vek_codec_enc_cfg base_config(const IntervalCase& c) {
  vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, kWidth, kHeight);
  cfg.rc_end_usage = c.usage;
  cfg.rc_target_bitrate = 200;
  cfg.g_lag_in_frames = c.lag;
  cfg.kf_max_dist = c.max_before;
  return cfg;
}

Clip encode_pass(const IntervalCase& c, vek_codec_enc_cfg cfg) {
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
      EXPECT_EQ(encoder.reconfigure(cfg), VEK_CODEC_OK) << encoder.error_detail();
    }
    const SyntheticPicture picture(VEK_IMG_FMT_I420, kWidth, kHeight, frame);
    EXPECT_EQ(encoder.encode(picture.image(), frame), VEK_CODEC_OK) << "picture " << frame;
  }
  EXPECT_EQ(encoder.flush(), VEK_CODEC_OK);
  clip.packets = std::move(encoder.packets);
  clip.statistics = std::move(encoder.statistics);
  return clip;
}

Clip encode(const IntervalCase& c) {
  vek_codec_enc_cfg cfg = base_config(c);
  if (c.passes == 1) return encode_pass(c, cfg);
  cfg.g_pass = VEK_RC_FIRST_PASS;
  std::vector<uint8_t> statistics = encode_pass(c, cfg).statistics;
  cfg.g_pass = VEK_RC_LAST_PASS;
  cfg.rc_twopass_stats_in = {statistics.data(), statistics.size()};
  return encode_pass(c, cfg);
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
// from there (the clip is smooth, so no scene cut comes in between).
std::vector<int> promised_key_frames(const IntervalCase& c, const Clip& clip) {
  std::vector<int> keys;
  for (int key : key_frames_of(clip)) {
    if (key < clip.coded_before_change) keys.push_back(key);
  }
  const int max = static_cast<int>(c.max_after);
  int next = std::max(keys.back() + max, clip.coded_before_change);
  if (c.max_after > c.max_before) next = keys.back() + static_cast<int>(c.max_before);
  for (; next < c.frames; next += max) keys.push_back(next);
  return keys;
}

std::string listed(const std::vector<int>& positions) {
  std::string text;
  for (int position : positions) text += std::to_string(position) + ' ';
  return text;
}

void expect_same_pictures(const Clip& clip, DecodeMode mode) {
  SCOPED_TRACE(decode_mode_name(mode));
  PacketDecoder decoder(mode);
  decoder.on_picture = [&](int index, const vek_image& image) {
    const CodedPacket& packet = clip.packets[index];
    const SyntheticPicture source(VEK_IMG_FMT_I420, kWidth, kHeight, static_cast<int>(packet.pts));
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
  for (const DecodeMode mode : kDecodeModes) expect_same_pictures(clip, mode);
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
};
INSTANTIATE_TEST_SUITE_P(, KeyFrameIntervalTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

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
  EXPECT_EQ(fixed_interval_key_frames(0, {{10, 0, 30}, {45, 30, 30}, {72, 20, 20}}),
            "0 30 60 80 ");
  EXPECT_EQ(fixed_interval_key_frames(25, {{40, 10, 10}}), "0 16 26 36 46 56 66 76 86 96 ");
}

size_t bytes_from(const Clip& clip, int first) {
  size_t bytes = 0;
  for (int i = first; i < std::ssize(clip.packets); ++i) bytes += clip.packets[i].bytes.size();
  return bytes;
}

// The frames that the last pass had planned into the longer key group are planned again with the
// shorter ones, so the bits after the change are about those of the same frames under the shorter
// interval from the start, not starved for want of frames left to share the clip's bits.
TEST(KeyFrameIntervalBudgetTest, LastPassSharesTheBitsAsUnderTheNewIntervalFromTheStart) {
  const IntervalCase lowered = {.name = "Lowered", .passes = 2, .lag = 25, .change_before = 40};
  IntervalCase from_start = lowered;
  from_start.max_before = lowered.max_after;
  const Clip changed = encode(lowered);
  const size_t changed_bytes = bytes_from(changed, changed.coded_before_change);
  const size_t expected_bytes = bytes_from(encode(from_start), changed.coded_before_change);
  EXPECT_GT(changed_bytes, expected_bytes * 3 / 4);
  EXPECT_LT(changed_bytes, expected_bytes * 5 / 4);
}

}  // namespace
}  // namespace libvek_test
