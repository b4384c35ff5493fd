// A real change reaches all that the encoder built from the old value, from the next frame on: the
// coded size, the coming alt-ref, the golden interval, the segments, the key-frame countdown, the
// last pass's budget, the tiles, the pass. Each row changes one setting where what rests on it is
// built, checks what the change promises, and decodes the stream in every mode to the encoder's
// own pictures. The converse, that a call which changes nothing changes no byte, is the table of
// unchanged settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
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

struct Size {
  unsigned width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

void PrintTo(const Size& size, std::ostream* out) { *out << size.width << "x" << size.height; }

struct Caller {
  vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, 160, 128);
  uint64_t deadline = VEK_DEADLINE_GOOD;
  // The session is the last pass, after a first pass without the change.
  bool two_passes = false;
  vek_enc_frame_flags flags = 0;  // For the next picture alone.
  PacketEncoder* encoder = nullptr;
  int frame = 0;
  int changed_at = -1;        // The first picture given under the change.
  size_t packets_before = 0;  // Those that left before the change.

  const EncoderInstance& instance() const { return *encoder_context(encoder->context()->priv).cpi; }

  template <typename Argument>
  void control(int id, Argument argument) {
    EXPECT_EQ(encoder->control(id, argument), VEK_CODEC_OK) << "control " << id;
  }

  void reconfigure() {
    EXPECT_EQ(encoder->reconfigure(cfg), VEK_CODEC_OK) << encoder->error_detail();
  }

  void set_scale(vek_scale_mode horizontal, vek_scale_mode vertical) {
    vek_scale_mode_arg scale = {horizontal, vertical};
    control(ZQ5_ENC_SET_SCALE_MODE, &scale);
  }

  // Once, before frame `at`; true then.
  bool change_at(int at) {
    if (frame != at) return false;
    mark_change();
    return true;
  }

  void mark_change() {
    changed_at = frame;
    packets_before = encoder->packets.size();
  }
};

using Hook = std::function<void(Caller&)>;

struct Stream {
  std::vector<CodedPacket> packets;
  std::vector<Size> sources;  // Of each picture, by its time stamp.
  std::vector<Size> coded;    // Of each shown frame as decoded.
  std::vector<uint8_t> statistics;
  int changed_at = -1;
  int packets_before = 0;
};

struct RealChange {
  const char* name;
  int frames;
  Hook configure;     // Sets cfg and the deadline.
  Hook before_frame;  // Makes the change, and checks the instance around it.
  std::function<void(const Stream&)> expect = [](const Stream&) {};
  int speed = 6;
};

void PrintTo(const RealChange& c, std::ostream* out) { *out << c.name; }

// Decodes the stream and compares each picture with the encoder's: by digest where the encoder
// gave one, by its error against the source where the sizes agree.
std::vector<Size> expect_encoders_pictures(const Stream& s, DecodeMode mode) {
  SCOPED_TRACE(decode_mode_name(mode));
  std::vector<Size> coded(s.packets.size());
  PacketDecoder decoder(mode);
  decoder.on_picture = [&](int index, const vek_image& image) {
    const CodedPacket& packet = s.packets[index];
    coded[index] = {image.d_w, image.d_h};
    const Size source = s.sources[packet.pts];
    if (image.d_w == source.width && image.d_h == source.height) {
      const SyntheticPicture picture(VEK_IMG_FMT_I420, source.width, source.height,
                                     static_cast<int>(packet.pts));
      EXPECT_EQ(picture_squared_error(picture.image(), image), packet.squared_error)
          << "packet " << index;
    }
    if (!packet.digest.empty()) {
      EXPECT_EQ(picture_digest(image), packet.digest) << "packet " << index;
    }
  };
  for (const CodedPacket& packet : s.packets) {
    EXPECT_EQ(decoder.decode(packet.bytes), VEK_CODEC_OK) << decoder.error_detail();
  }
  EXPECT_EQ(decoder.flush(), VEK_CODEC_OK) << decoder.error_detail();
  EXPECT_EQ(decoder.pictures.size(), s.packets.size());
  return coded;
}

Stream encode(const RealChange& c, Caller& run) {
  PacketEncoder encoder(run.cfg, run.deadline);
  EXPECT_EQ(encoder.init_status(), VEK_CODEC_OK);
  run.encoder = &encoder;
  run.control(ZQ5_ENC_SET_CPU_USED, c.speed);
  Stream s;
  for (run.frame = 0; run.frame < c.frames; ++run.frame) {
    run.flags = 0;
    c.before_frame(run);
    s.sources.push_back({run.cfg.g_w, run.cfg.g_h});
    const SyntheticPicture picture(VEK_IMG_FMT_I420, run.cfg.g_w, run.cfg.g_h, run.frame);
    EXPECT_EQ(encoder.encode(picture.image(), run.frame, run.flags), VEK_CODEC_OK)
        << "frame " << run.frame << ": " << encoder.error_detail();
  }
  EXPECT_EQ(encoder.flush(), VEK_CODEC_OK);
  s.packets = std::move(encoder.packets);
  s.statistics = std::move(encoder.statistics);
  s.changed_at = run.changed_at;
  s.packets_before = static_cast<int>(run.packets_before);
  run.encoder = nullptr;
  return s;
}

// Of the session's pictures under its configuration, unchanged.
std::vector<uint8_t> first_pass_statistics(const RealChange& c, const Caller& run) {
  vek_codec_enc_cfg cfg = run.cfg;
  cfg.g_pass = VEK_RC_FIRST_PASS;
  PacketEncoder encoder(cfg, run.deadline);
  EXPECT_EQ(encoder.init_status(), VEK_CODEC_OK);
  for (int frame = 0; frame < c.frames; ++frame) {
    const SyntheticPicture picture(VEK_IMG_FMT_I420, cfg.g_w, cfg.g_h, frame);
    EXPECT_EQ(encoder.encode(picture.image(), frame), VEK_CODEC_OK) << "first pass " << frame;
  }
  EXPECT_EQ(encoder.flush(), VEK_CODEC_OK);
  return std::move(encoder.statistics);
}

void expect_real_change(const RealChange& c) {
  Caller run;
  c.configure(run);
  std::vector<uint8_t> statistics;
  if (run.two_passes) {
    statistics = first_pass_statistics(c, run);
    ASSERT_FALSE(statistics.empty());
    run.cfg.g_pass = VEK_RC_LAST_PASS;
    run.cfg.rc_twopass_stats_in = {statistics.data(), statistics.size()};
  }
  Stream s = encode(c, run);
  ASSERT_EQ(std::ssize(s.packets), c.frames);
  ASSERT_GE(s.changed_at, 0) << "the change was never made";
  for (const DecodeMode mode : kDecodeModes) {
    const std::vector<Size> coded = expect_encoders_pictures(s, mode);
    if (mode == kSerialDecoding) s.coded = coded;
    EXPECT_EQ(coded, s.coded);
  }
  c.expect(s);
}

// ---- Bases ----

void with_a_lag(Caller& r) {
  r.cfg.rc_end_usage = VEK_VBR;
  r.cfg.g_lag_in_frames = 10;
  r.cfg.rc_target_bitrate = 300;
}

void realtime_cbr(Caller& r) {
  r.deadline = VEK_DEADLINE_REALTIME;
  r.cfg.rc_end_usage = VEK_CBR;
  r.cfg.rc_target_bitrate = 300;
}

// Halves the frames under a starved buffer, and keeps them so.
void starved_one_pass(Caller& r) {
  realtime_cbr(r);
  starve_one_pass_cbr(r.cfg);
}

// The last pass codes frames that cannot meet their target at two thirds of the size.
void starved_last_pass(Caller& r) {
  r.two_passes = true;
  r.cfg.g_w = 99;
  r.cfg.g_h = 66;
  r.cfg.g_lag_in_frames = 1;
  starve_last_pass_vbr(r.cfg);
}

bool reduced(const Caller& r) { return r.instance().cm.width < static_cast<int>(r.cfg.g_w); }

// Once the encoder has reduced the frames itself; true then.
bool change_once_reduced(Caller& r) {
  if (r.changed_at >= 0 || !reduced(r)) return false;
  r.mark_change();
  return true;
}

// Once an alt-ref has been sent for pictures that are still queued; true then.
bool change_once_altref_sent(Caller& r) {
  if (r.changed_at >= 0 || !r.instance().altref_source) return false;
  r.mark_change();
  return true;
}

void expect_no_coming_altref(Caller& r) {
  EXPECT_EQ(r.instance().altref_source, nullptr);
  EXPECT_FALSE(r.instance().rc.source_is_altref);
}

int hidden_frames_from(const Stream& s, int first) {
  int hidden = 0;
  for (size_t i = first; i < s.packets.size(); ++i) hidden += s.packets[i].hidden_frames();
  return hidden;
}

// Every frame coded after the change has `size`, the one before it another.
std::function<void(const Stream&)> coded_at_from_change(Size size) {
  return [size](const Stream& s) {
    if (s.packets_before > 0) {
      EXPECT_NE(s.coded[s.packets_before - 1], size);
    }
    for (int i = s.packets_before; i < std::ssize(s.coded); ++i) {
      EXPECT_EQ(s.coded[i], size) << "frame " << i;
    }
  };
}

// Of the shown frames, by their place in the stream.
std::vector<int> key_frames(const Stream& s) {
  std::vector<int> keys;
  for (int i = 0; i < std::ssize(s.packets); ++i) {
    if (s.packets[i].is_key) keys.push_back(i);
  }
  return keys;
}

// Each key frame after the change comes no later than `max` frames after the one before it, or at
// once where that is past, and the stream ends within `max` frames of the last one.
std::function<void(const Stream&)> key_frames_within(int max) {
  return [max](const Stream& s) {
    int last = 0;
    for (const int key : key_frames(s)) {
      if (key >= s.packets_before) {
        EXPECT_LE(key, std::max(last + max, s.packets_before)) << "after key frame " << last;
      }
      last = key;
    }
    const int due = std::max(last + max, s.packets_before);
    EXPECT_LE(std::ssize(s.packets), due) << "a key frame was due at frame " << due;
  };
}

// Every frame coded after the change is a key frame: the pictures held back, the one that an
// alt-ref was sent for among them, and those given later.
void expect_key_frames_only(const Stream& s) {
  for (int i = s.packets_before; i < std::ssize(s.packets); ++i) {
    EXPECT_TRUE(s.packets[i].is_key) << "frame " << i;
  }
  // The alt-ref sent before the change may leave with the first packet after it.
  EXPECT_EQ(hidden_frames_from(s, s.packets_before + 1), 0);
}

// The longest key-frame interval lowered to 0 once an alt-ref has been sent for the pictures held
// back, in the key-frame mode given.
RealChange longest_key_interval_to_zero(const char* name, bool two_passes, vek_kf_mode mode) {
  return {name, 30,
          [two_passes, mode](Caller& r) {
            with_a_lag(r);
            r.two_passes = two_passes;
            r.cfg.kf_mode = mode;
          },
          [](Caller& r) {
            if (!change_once_altref_sent(r)) return;
            r.cfg.kf_max_dist = 0;
            r.reconfigure();
          },
          expect_key_frames_only};
}

// Bits per second of the frames from `first` on, at `fps` pictures a second.
double rate_from(const Stream& s, int first, double fps) {
  size_t bytes = 0;
  for (size_t i = first; i < s.packets.size(); ++i) bytes += s.packets[i].bytes.size();
  return 8.0 * bytes * fps / (s.packets.size() - first);
}

int last_quantizer(Caller& r) {
  int q = -1;
  r.control(ZQ5_ENC_GET_LAST_QUANTIZER_64, &q);
  return q;
}

// The right column of a 160x128 picture active, the rest not.
std::vector<uint8_t> right_column_map() {
  std::vector<uint8_t> given(8 * 10, 0);
  for (int row = 0; row < 8; ++row) given[row * 10 + 9] = 1;
  return given;
}

void give_map(Caller& r, std::vector<uint8_t>* given) {
  vek_active_map map = {given ? given->data() : nullptr, 8, 10};
  r.control(ZQ5_ENC_SET_ACTIVE_MAP, &map);
}

std::vector<uint8_t> read_map(Caller& r) {
  std::vector<uint8_t> read(8 * 10, 2);
  vek_active_map map = {read.data(), 8, 10};
  r.control(ZQ5_ENC_GET_ACTIVE_MAP, &map);
  return read;
}

// Decodes the stream again with grey in the references that `ruled_out` names, from the frame coded
// after the change: that frame shows what it showed before, having read none of them.
std::function<void(const Stream&)> reads_no_ruled_out_reference(vek_enc_frame_flags ruled_out) {
  return [ruled_out](const Stream& s) {
    const CodedPacket& checked = s.packets[s.packets_before];
    ASSERT_FALSE(checked.is_key);
    ASSERT_FALSE(checked.digest.empty());
    const Size size = s.sources[checked.pts];
    vek_image grey = {};
    ASSERT_TRUE(vek_img_alloc(&grey, VEK_IMG_FMT_I420, size.width, size.height, 16));
    const std::unique_ptr<vek_image, void (*)(vek_image*)> release_grey(&grey, vek_img_free);
    for (int plane = 0; plane < 3; ++plane) {
      const unsigned rows = plane ? (size.height + 1) / 2 : size.height;
      std::fill_n(grey.planes[plane], static_cast<size_t>(rows) * grey.strides[plane], 128);
    }
    PacketDecoder decoder;
    std::string shown;
    decoder.on_picture = [&](int index, const vek_image& image) {
      if (index == s.packets_before) shown = picture_digest(image);
    };
    const std::pair<vek_enc_frame_flags, int> slots[] = {
        {VEK_ENC_NO_REF_LAST, ZQ5_REFERENCE_LAST},
        {VEK_ENC_NO_REF_GOLDEN, ZQ5_REFERENCE_GOLDEN},
        {VEK_ENC_NO_REF_ALTREF, ZQ5_REFERENCE_ALTREF}};
    for (int i = 0; i < s.packets_before; ++i) {
      ASSERT_EQ(decoder.decode(s.packets[i].bytes), VEK_CODEC_OK) << decoder.error_detail();
    }
    for (const auto& [flag, kind] : slots) {
      ZQ5RefFrame reference = {kind, grey};
      if (ruled_out & flag) {
        ASSERT_EQ(decoder.control(ZQ5_SET_REFERENCE, &reference), VEK_CODEC_OK);
      }
    }
    ASSERT_EQ(decoder.decode(checked.bytes), VEK_CODEC_OK) << decoder.error_detail();
    EXPECT_EQ(shown, checked.digest);
  };
}

// Whether any segment but the inactive one carries a feature.
bool active_segments_have_features(const Caller& r) {
  const SegmentationParams& seg = r.instance().cm.seg;
  return std::any_of(seg.feature_mask, seg.feature_mask + kInactiveSegment,
                     [](uint32_t mask) { return mask != 0; });
}

// The left column of a 160x128 picture inactive, the rest active.
std::vector<uint8_t> left_column_inactive_map() {
  std::vector<uint8_t> given(8 * 10, 1);
  for (int row = 0; row < 8; ++row) given[row * 10] = 0;
  return given;
}

// The units that the last frame coded in a segment of cyclic refresh's boost.
std::vector<bool> boosted_units(const Caller& r) {
  const CommonState& cm = r.instance().cm;
  const uint8_t* map = r.instance().segmentation_map;
  std::vector<bool> boosted(static_cast<size_t>(cm.mi_rows) * cm.mi_cols);
  for (size_t i = 0; i < boosted.size(); ++i) boosted[i] = map[i] == 1 || map[i] == 2;
  return boosted;
}

const RealChange kRealChanges[] = {
    // ---- The lag and the alt-ref ----
    // A lower lag gives up the alt-ref sent for the pictures held back: its source is coded as a
    // frame of its own, and the frames go on with alt-refs within the new lag.
    {"LowerLagGivesUpTheComingAltref", 30, with_a_lag,
     [](Caller& r) {
       if (!change_once_altref_sent(r)) return;
       r.cfg.g_lag_in_frames = 5;
       r.reconfigure();
       expect_no_coming_altref(r);
     },
     [](const Stream& s) { EXPECT_GT(hidden_frames_from(s, s.packets_before), 0); }},
    {"LagToZeroSendsNoMoreAltrefs", 30, with_a_lag,
     [](Caller& r) {
       if (!change_once_altref_sent(r)) return;
       r.cfg.g_lag_in_frames = 0;
       r.reconfigure();
       expect_no_coming_altref(r);
     },
     // The alt-ref sent before the change may leave with the first packet after it.
     [](const Stream& s) { EXPECT_EQ(hidden_frames_from(s, s.packets_before + 1), 0); }},
    {"HigherLagIsRefused", 4, with_a_lag,
     [](Caller& r) {
       if (!r.change_at(2)) return;
       vek_codec_enc_cfg higher = r.cfg;
       higher.g_lag_in_frames = 11;
       EXPECT_EQ(r.encoder->reconfigure(higher), VEK_CODEC_INVALID_PARAM);
       EXPECT_NE(r.encoder->error_detail().find("lag_in_frames"), std::string::npos);
     }},
    {"AltrefsOffGiveUpTheComingOne", 30, with_a_lag,
     [](Caller& r) {
       if (!change_once_altref_sent(r)) return;
       r.control(ZQ5_ENC_SET_AUTO_ALT_REF, 0);
       expect_no_coming_altref(r);
     },
     // The alt-ref sent before the change may leave with the first packet after it.
     [](const Stream& s) { EXPECT_EQ(hidden_frames_from(s, s.packets_before + 1), 0); }},
    {"AltrefsOn", 30,
     [](Caller& r) {
       with_a_lag(r);
       r.cfg.g_lag_in_frames = 10;
     },
     [](Caller& r) {
       if (r.frame == 0) r.control(ZQ5_ENC_SET_AUTO_ALT_REF, 0);
       if (r.change_at(3)) r.control(ZQ5_ENC_SET_AUTO_ALT_REF, 1);
     },
     [](const Stream& s) {
       EXPECT_EQ(s.packets_before, 0);
       EXPECT_GT(hidden_frames_from(s, 0), 0);
     }},

    // ---- The rate control ----
    {"QRangeHoldsFromTheNextFrame", 10, realtime_cbr,
     [](Caller& r) {
       if (r.changed_at >= 0 && r.frame > r.changed_at) {
         EXPECT_EQ(last_quantizer(r), 40) << "frame " << r.frame - 1;
       }
       if (!r.change_at(4)) return;
       r.cfg.rc_min_quantizer = r.cfg.rc_max_quantizer = 40;
       r.reconfigure();
     }},
    // One-pass Q has a golden interval of its own, which holds from the change on, and the other
    // end usages go back to theirs.
    {"ConstantQTakesItsGoldenInterval", 6, realtime_cbr,
     [](Caller& r) {
       if (!r.change_at(3)) return;
       r.cfg.rc_end_usage = VEK_Q;
       r.reconfigure();
       EXPECT_EQ(r.instance().rc.golden_interval, 8);
     }},
    {"LeavingConstantQGivesUpItsGoldenInterval", 6,
     [](Caller& r) {
       realtime_cbr(r);
       r.cfg.rc_end_usage = VEK_Q;
     },
     [](Caller& r) {
       if (!r.change_at(3)) return;
       EXPECT_EQ(r.instance().rc.golden_interval, 8);
       r.cfg.rc_end_usage = VEK_VBR;
       r.reconfigure();
       EXPECT_EQ(r.instance().rc.golden_interval, 10);
     }},
    // The budget follows the new rate at once; within a second it is met to a factor of two.
    {"LowerTargetRate", 40, realtime_cbr,
     [](Caller& r) {
       if (!r.change_at(10)) return;
       r.cfg.rc_target_bitrate = 100;
       r.reconfigure();
     },
     [](const Stream& s) {
       const double rate = rate_from(s, s.changed_at + 10, 30);
       EXPECT_LT(rate, 2 * 100'000) << rate;
       EXPECT_GT(rate, 100'000 / 2) << rate;
     }},
    // The last pass budgets what is left of the clip at the new rate, from the next frame coded.
    {"LowerTargetRateInTheLastPass", 60,
     [](Caller& r) {
       with_a_lag(r);
       r.two_passes = true;
     },
     [](Caller& r) {
       if (!r.change_at(20)) return;
       r.cfg.rc_target_bitrate = 75;
       r.reconfigure();
     },
     [](const Stream& s) {
       const double rate = rate_from(s, s.packets_before, 30);
       EXPECT_LT(rate, 2 * 75'000) << rate;
       EXPECT_GT(rate, 75'000 / 2) << rate;
     }},
    // Only one pass at a constant rate and the last pass at a variable one resize the frames
    // themselves; leaving either brings the caller's size back.
    {"OnePassLeavesCbrWhileReduced", 40, starved_one_pass,
     [](Caller& r) {
       if (!change_once_reduced(r)) return;
       r.cfg.rc_end_usage = VEK_CQ;
       r.reconfigure();
     },
     coded_at_from_change({160, 128})},
    {"LastPassLeavesVbrWhileReduced", 12, starved_last_pass,
     [](Caller& r) {
       // The pass plans for the size that its frames are coded at, as they are.
       if (r.changed_at >= 0) {
         EXPECT_EQ(r.instance().rc.size_selector, 0) << "frame " << r.frame;
       }
       if (!change_once_reduced(r)) return;
       r.cfg.rc_end_usage = VEK_CBR;
       r.reconfigure();
     },
     coded_at_from_change({99, 66}), 2},
    {"TimeBaseSetsTheFrameRate", 8, realtime_cbr,
     [](Caller& r) {
       if (!r.change_at(4)) return;
       r.cfg.g_timebase = {1, 15};
       r.reconfigure();
     },
     [](const Stream& s) {
       for (const CodedPacket& packet : s.packets) EXPECT_EQ(packet.pts, &packet - &s.packets[0]);
     }},

    // ---- Key frames ----
    {"LowerLongestKeyFrameInterval", 40, with_a_lag,
     [](Caller& r) {
       if (!r.change_at(15)) return;
       r.cfg.kf_max_dist = 10;
       r.reconfigure();
     },
     key_frames_within(10)},
    // Without automatic key frames the longest interval still holds, and nothing else adds one.
    {"KeyFramesDisabledAndBack", 40,
     [](Caller& r) {
       with_a_lag(r);
       r.cfg.kf_max_dist = 12;
     },
     [](Caller& r) {
       if (r.change_at(8)) {
         r.cfg.kf_mode = VEK_KF_DISABLED;
         r.reconfigure();
       }
       if (r.frame == 30) {
         r.cfg.kf_mode = VEK_KF_AUTO;
         r.reconfigure();
       }
     },
     [](const Stream& s) {
       EXPECT_EQ(key_frames(s), (std::vector<int>{0, 12, 24, 36}));
     }},

    // A longest interval of 0 leaves no frame between key frames.
    longest_key_interval_to_zero("KeyFrameIntervalToZero", false, VEK_KF_AUTO),
    longest_key_interval_to_zero("KeyFrameIntervalToZeroWithKeyFramesDisabled", false,
                                 VEK_KF_DISABLED),
    longest_key_interval_to_zero("KeyFrameIntervalToZeroInTheLastPass", true, VEK_KF_AUTO),
    longest_key_interval_to_zero("KeyFrameIntervalToZeroInTheLastPassWithKeyFramesDisabled", true,
                                 VEK_KF_DISABLED),

    // ---- Segments ----
    // Cyclic refresh under an active map gives way to no segments at all but the inactive one, and
    // the map reads back as it was given.
    {"AqModeOffUnderAnActiveMap", 12, realtime_cbr,
     [](Caller& r) {
       static std::vector<uint8_t> given = right_column_map();
       if (r.frame == 0) r.control(ZQ5_ENC_SET_AQ_MODE, 3);
       if (r.frame == 1) give_map(r, &given);
       if (r.frame > 1) {
         EXPECT_EQ(read_map(r), given) << "before frame " << r.frame;
       }
       if (r.frame == 5) {
         EXPECT_TRUE(active_segments_have_features(r));
       }
       if (r.frame > 5) {
         EXPECT_FALSE(active_segments_have_features(r)) << "frame " << r.frame;
       }
       if (r.change_at(5)) r.control(ZQ5_ENC_SET_AQ_MODE, 0);
     }},
    // Under the map each frame of cyclic refresh boosts the slice that its own walk offers, not
    // what the last frame boosted: every frame boosts units that the one before did not.
    {"CyclicRefreshWalksOnUnderAnActiveMap", 12, realtime_cbr,
     [](Caller& r) {
       static std::vector<uint8_t> given = left_column_inactive_map();
       static std::vector<bool> before;
       if (r.frame == 0) r.control(ZQ5_ENC_SET_AQ_MODE, 3);
       const std::vector<bool> boosted = boosted_units(r);
       if (r.changed_at >= 0 && r.frame > r.changed_at) {
         bool fresh = false;
         for (size_t i = 0; i < boosted.size(); ++i) fresh |= boosted[i] && !before[i];
         EXPECT_TRUE(fresh) << "frame " << r.frame - 1;
       }
       before = boosted;
       if (r.change_at(2)) give_map(r, &given);
     }},
    {"ResilienceOn", 12,
     [](Caller& r) {
       with_a_lag(r);
       r.cfg.g_lag_in_frames = 4;
     },
     [](Caller& r) {
       if (r.frame > 5 + 4) {
         EXPECT_TRUE(r.instance().cm.error_resilient) << "frame " << r.frame;
       }
       if (!r.change_at(5)) return;
       r.cfg.g_resilience_flags = 1;
       r.reconfigure();
     }},

    // ---- Threads and tiles ----
    {"TileColumnsFromTheNextFrame", 8,
     [](Caller& r) {
       realtime_cbr(r);
       r.cfg.g_w = 512;
       r.cfg.g_h = 64;
     },
     [](Caller& r) {
       if (r.frame > 4) {
         EXPECT_EQ(r.instance().cm.log2_tile_cols, 1) << "frame " << r.frame;
       }
       if (r.change_at(4)) r.control(ZQ5_ENC_SET_TILE_COLUMNS, 1);
     }},
    {"MoreThreads", 8,
     [](Caller& r) {
       realtime_cbr(r);
       r.cfg.g_w = 512;
       r.cfg.g_h = 64;
     },
     [](Caller& r) {
       if (r.frame == 0) r.control(ZQ5_ENC_SET_TILE_COLUMNS, 2);
       if (!r.change_at(4)) return;
       r.cfg.g_threads = 3;
       r.reconfigure();
     }},

    // ---- The coded size ----
    {"ResizingOffBringsTheCallersSizeBack", 60, starved_one_pass,
     [](Caller& r) {
       if (!change_once_reduced(r)) return;
       r.cfg.rc_resize_allowed = 0;
       r.reconfigure();
     },
     coded_at_from_change({160, 128})},
    {"ResizingOnReducesTheFrames", 60,
     [](Caller& r) {
       starved_one_pass(r);
       r.cfg.rc_resize_allowed = 0;
     },
     [](Caller& r) {
       if (!r.change_at(2)) return;
       r.cfg.rc_resize_allowed = 1;
       r.reconfigure();
     },
     [](const Stream& s) {
       EXPECT_EQ(s.coded.back(), (Size{80, 64}));
     }},
    {"FixedSizeFromTheNextFrame", 8, with_a_lag,
     [](Caller& r) {
       if (!r.change_at(0)) return;
       r.cfg.g_lag_in_frames = 0;
       r.cfg.rc_resize_allowed = 1;
       r.cfg.rc_scaled_width = 96;
       r.cfg.rc_scaled_height = 64;
       r.reconfigure();
     },
     [](const Stream& s) {
       for (const Size size : s.coded) EXPECT_EQ(size, (Size{96, 64}));
     }},
    {"AnotherFixedSizeWhileReduced", 60, starved_one_pass,
     [](Caller& r) {
       if (!change_once_reduced(r)) return;
       r.cfg.rc_scaled_width = 144;
       r.cfg.rc_scaled_height = 112;
       r.reconfigure();
     },
     coded_at_from_change({144, 112})},
    // The caller's new size is coded from the next frame, and the encoder's own resizing restarts
    // from it: it judges the frames at the new size afresh, and reduces them later than it would
    // have from where it was.
    {"SmallerPicturesWhileReduced", 60, starved_one_pass,
     [](Caller& r) {
       if (!change_once_reduced(r)) return;
       r.cfg.g_w = 144;
       r.cfg.g_h = 112;
       r.reconfigure();
       EXPECT_EQ(r.instance().resize.frame_count, 0);
       EXPECT_FALSE(r.instance().resize.reduced);
     },
     [](const Stream& s) {
       EXPECT_EQ(s.coded[s.changed_at], (Size{144, 112}));
     }},
    {"LargerPicturesWhileReduced", 60,
     [](Caller& r) {
       starved_one_pass(r);
       r.cfg.g_w = 144;
       r.cfg.g_h = 112;
     },
     [](Caller& r) {
       if (!change_once_reduced(r)) return;
       r.cfg.g_w = 160;
       r.cfg.g_h = 128;
       r.reconfigure();
       EXPECT_EQ(r.instance().resize.frame_count, 0);
     },
     [](const Stream& s) {
       EXPECT_EQ(s.coded[s.changed_at], (Size{160, 128}));
     }},
    // A scale mode that differs from the one in force in one direction only is another mode.
    {"ScaleModeOfAnotherHeight", 6,
     [](Caller& r) {
       r.cfg.g_w = 256;
       r.cfg.g_h = 240;
     },
     [](Caller& r) {
       if (r.frame == 0) r.set_scale(VEK_SCALE_NORMAL, VEK_SCALE_NORMAL);
       if (r.change_at(3)) r.set_scale(VEK_SCALE_NORMAL, VEK_SCALE_1_2);
     },
     coded_at_from_change({256, 120})},
    {"ScaleModeOfAnotherWidth", 6,
     [](Caller& r) {
       r.cfg.g_w = 256;
       r.cfg.g_h = 240;
     },
     [](Caller& r) {
       if (r.frame == 0) r.set_scale(VEK_SCALE_NORMAL, VEK_SCALE_1_2);
       if (r.change_at(3)) r.set_scale(VEK_SCALE_1_2, VEK_SCALE_1_2);
     },
     coded_at_from_change({128, 120})},

    // Lossless frames are coded at the caller's size, and each decodes to its source exactly.
    {"LosslessWhileReduced", 40, starved_one_pass,
     [](Caller& r) {
       if (change_once_reduced(r)) r.control(ZQ5_ENC_SET_LOSSLESS, 1);
     },
     [](const Stream& s) {
       coded_at_from_change({160, 128})(s);
       for (int i = s.packets_before; i < std::ssize(s.packets); ++i) {
         EXPECT_EQ(s.packets[i].squared_error, 0u) << "frame " << i;
       }
     }},

    // ---- The active map ----
    // The map given again after it was switched off is in force again.
    {"SameMapAfterTheMapWasOff", 12, realtime_cbr,
     [](Caller& r) {
       static std::vector<uint8_t> given = right_column_map();
       const std::vector<uint8_t> all_active(given.size(), 1);
       if (r.frame == 1) give_map(r, &given);
       if (r.frame == 4) give_map(r, nullptr);
       if (r.frame > 1 && r.frame <= 4) {
         EXPECT_EQ(read_map(r), r.frame < 4 ? given : all_active);
       }
       if (r.change_at(7)) give_map(r, &given);
       if (r.frame > 7) {
         EXPECT_EQ(read_map(r), given) << "before frame " << r.frame;
       }
     }},
    // Under the map, a frame that may not read the last frame reads it in none of its macroblocks,
    // the inactive ones among them, which show the picture of a reference that it may read.
    {"LastFrameRuledOutUnderAMap", 6, realtime_cbr,
     [](Caller& r) {
       static std::vector<uint8_t> given = right_column_map();
       if (r.frame == 1) give_map(r, &given);
       if (r.change_at(4)) r.flags = VEK_ENC_NO_REF_LAST;
     },
     reads_no_ruled_out_reference(VEK_ENC_NO_REF_LAST)},
};

class RealChanges : public ::testing::TestWithParam<RealChange> {};

TEST_P(RealChanges, TakeEffectFromTheNextFrame) { expect_real_change(GetParam()); }

INSTANTIATE_TEST_SUITE_P(, RealChanges, ::testing::ValuesIn(kRealChanges),
                         [](const auto& info) { return info.param.name; });

// A first pass measures the source's size whatever scale mode was set before it was chosen: its
// statistics are those of a first pass made without one.
TEST(RealChangesTest, FirstPassChosenUnderAScaleModeMeasuresTheSource) {
  const auto statistics = [](bool scale_first) {
    Caller run;
    with_a_lag(run);
    PacketEncoder encoder(run.cfg);
    EXPECT_EQ(encoder.init_status(), VEK_CODEC_OK);
    run.encoder = &encoder;
    if (scale_first) run.set_scale(VEK_SCALE_1_2, VEK_SCALE_1_2);
    run.cfg.g_pass = VEK_RC_FIRST_PASS;
    run.reconfigure();
    EXPECT_EQ(run.instance().cm.width, 160);
    for (int frame = 0; frame < 4; ++frame) {
      const SyntheticPicture picture(VEK_IMG_FMT_I420, 160, 128, frame);
      EXPECT_EQ(encoder.encode(picture.image(), frame), VEK_CODEC_OK);
    }
    EXPECT_EQ(encoder.flush(), VEK_CODEC_OK);
    return encoder.statistics;
  };
  const std::vector<uint8_t> plain = statistics(false);
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(statistics(true), plain);
}

}  // namespace
}  // namespace libvek_test
