// The encoder's own resizing under rc_resize_allowed runs only in one pass at a constant rate and
// in the last pass at a variable rate, and never for lossless frames. A change after which it no
// longer runs brings back, from the next frame, the size that the caller has the frames coded at:
// g_w x g_h, a scale mode's fraction of it, or a fixed scaled size. A lossless frame is coded at
// that size and decodes to its source exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "encoder/interface_context.h"
#include "test/unit/round_trip.h"

using namespace vek;

namespace libvek_test {
namespace {

struct Caller {
  vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, 160, 128);
  PacketEncoder* encoder = nullptr;

  void reconfigure() { EXPECT_EQ(encoder->reconfigure(cfg), VEK_CODEC_OK); }
  void control(int id, int value) { EXPECT_EQ(encoder->control(id, value), VEK_CODEC_OK); }
};

using Change = std::function<void(Caller&)>;
using Size = std::pair<unsigned, unsigned>;

// One pass at a constant rate halves the frames under a starved buffer.
void starve_one_pass(Caller& r) { starve_one_pass_cbr(r.cfg); }

// The last pass codes frames that cannot meet their target at two thirds of the size.
void starve_the_last_pass(Caller& r) {
  r.cfg.g_w = 99;
  r.cfg.g_h = 66;
  r.cfg.g_lag_in_frames = 1;
  starve_last_pass_vbr(r.cfg);
}

Change end_usage(vek_rc_end_usage usage) {
  return [usage](Caller& r) {
    r.cfg.rc_end_usage = usage;
    r.reconfigure();
  };
}

void lossless_on(Caller& r) { r.control(ZQ5_ENC_SET_LOSSLESS, 1); }

// Quantizer index 0 codes without loss too.
void zero_quantizer_range(Caller& r) {
  r.cfg.rc_min_quantizer = r.cfg.rc_max_quantizer = 0;
  r.reconfigure();
}

void resizing_off(Caller& r) {
  r.cfg.rc_resize_allowed = 0;
  r.reconfigure();
}

void fixed_size(Caller& r) {
  r.cfg.rc_scaled_width = 96;
  r.cfg.rc_scaled_height = 80;
  r.reconfigure();
}

// How a session that is lossless from its creation is made so.
enum LosslessStart : uint8_t { kByControl, kByQuantizerRange };

struct ResizeEnd {
  const char* name;
  bool last_pass;
  bool scaled;  // To 4/5 of g_w x g_h before the first picture.
  // Made once the encoder has reduced the size; without one, the session is lossless from its
  // creation, and no frame may be reduced.
  Change change;
  Size size;  // Of every frame coded after the change.
  bool lossless = false;
  LosslessStart start = kByControl;
};

const ResizeEnd kResizeEnds[] = {
    {"OnePassToVbr", false, false, end_usage(VEK_VBR), {160, 128}},
    {"OnePassToCq", false, false, end_usage(VEK_CQ), {160, 128}},
    {"OnePassToQ", false, false, end_usage(VEK_Q), {160, 128}},
    {"OnePassToVbrUnderAScaleMode", false, true, end_usage(VEK_VBR), {128, 103}},
    {"OnePassResizingOff", false, false, resizing_off, {160, 128}},
    {"OnePassFixedSize", false, false, fixed_size, {96, 80}},
    {"OnePassLosslessSet", false, false, lossless_on, {160, 128}, true},
    {"OnePassQuantizerRangeOfZero", false, false, zero_quantizer_range, {160, 128}, true},
    {"OnePassLosslessFromTheStart", false, false, nullptr, {160, 128}, true},
    {"LastPassToCbr", true, false, end_usage(VEK_CBR), {99, 66}},
    {"LastPassToCq", true, false, end_usage(VEK_CQ), {99, 66}},
    {"LastPassToQ", true, false, end_usage(VEK_Q), {99, 66}},
    {"LastPassToCqUnderAScaleMode", true, true, end_usage(VEK_CQ), {80, 53}},
    {"LastPassLosslessSet", true, false, lossless_on, {99, 66}, true},
    {"LastPassLosslessFromTheStart", true, false, nullptr, {99, 66}, true, kByQuantizerRange},
};

void PrintTo(const ResizeEnd& c, std::ostream* out) { *out << c.name; }

constexpr int kOnePassFrames = 60;
constexpr int kLastPassFrames = 24;
constexpr int kFramesAfterTheChange = 8;

// Codes the session's pictures and decodes each packet as it comes. The change is made before the
// picture that follows the first reduced one, and `changed_at` is the number of the first packet
// coded after it.
struct Session {
  Session(const ResizeEnd& row, const Caller& settings, int pictures)
      : c(row), run(settings), frames(pictures) {}

  const ResizeEnd& c;
  Caller run;
  int frames;
  int changed_at = -1;
  std::vector<Size> sizes;  // Of each decoded picture.
  std::vector<uint8_t> statistics;

  void code(vek_rc_pass pass) {
    const bool lossless_start = !c.change;
    if (lossless_start && c.start == kByQuantizerRange) {
      run.cfg.rc_min_quantizer = run.cfg.rc_max_quantizer = 0;
    }
    PacketEncoder encoder(run.cfg, VEK_DEADLINE_GOOD);
    ASSERT_EQ(encoder.init_status(), VEK_CODEC_OK);
    run.encoder = &encoder;
    run.control(ZQ5_ENC_SET_CPU_USED, c.last_pass ? 2 : 6);
    if (lossless_start && c.start == kByControl) lossless_on(run);
    if (c.scaled) {
      vek_scale_mode_arg scale = {VEK_SCALE_4_5, VEK_SCALE_4_5};
      EXPECT_EQ(encoder.control(ZQ5_ENC_SET_SCALE_MODE, &scale), VEK_CODEC_OK);
    }
    PacketDecoder decoder;
    decoder.on_picture = [&](int packet, const vek_image& image) {
      sizes.emplace_back(image.d_w, image.d_h);
      const std::string& digest = encoder.packets[packet].digest;
      if (!digest.empty()) {
        EXPECT_EQ(picture_digest(image), digest) << "packet " << packet;
      }
      const bool measured = !c.change || (changed_at >= 0 && packet >= changed_at);
      if (!c.lossless || !measured) return;
      const SyntheticPicture source(VEK_IMG_FMT_I420, run.cfg.g_w, run.cfg.g_h, packet);
      EXPECT_EQ(picture_digest(image), picture_digest(source.image())) << "packet " << packet;
    };
    size_t decoded = 0;
    const auto decode_new_packets = [&] {
      for (; decoded < encoder.packets.size(); ++decoded) {
        ASSERT_EQ(encoder.packets[decoded].hidden_frames(), 0);
        ASSERT_EQ(decoder.decode(encoder.packets[decoded].bytes), VEK_CODEC_OK);
      }
    };
    const bool measuring = pass == VEK_RC_LAST_PASS || !c.last_pass;
    for (int frame = 0; frame < frames && !::testing::Test::HasFailure(); ++frame) {
      if (measuring && c.change && changed_at < 0 && reduced()) {
        c.change(run);
        changed_at = static_cast<int>(encoder.packets.size());
        frames = std::min(frames, frame + kFramesAfterTheChange);
      }
      const SyntheticPicture picture(VEK_IMG_FMT_I420, run.cfg.g_w, run.cfg.g_h, frame);
      ASSERT_EQ(encoder.encode(picture.image(), frame), VEK_CODEC_OK) << "frame " << frame;
      decode_new_packets();
    }
    ASSERT_EQ(encoder.flush(), VEK_CODEC_OK);
    decode_new_packets();
    statistics = encoder.statistics;
    if (pass != VEK_RC_FIRST_PASS) {
      ASSERT_EQ(std::ssize(encoder.packets), frames);
    }
  }

  // Than the size that the caller has the frames coded at.
  bool reduced() const { return !sizes.empty() && sizes.back().first < full_width(); }
  unsigned full_width() const { return c.scaled ? (run.cfg.g_w * 4 + 4) / 5 : run.cfg.g_w; }
};

class OwnResizeEnds : public ::testing::TestWithParam<ResizeEnd> {};

TEST_P(OwnResizeEnds, CallersSizeComesBack) {
  const ResizeEnd& c = GetParam();
  Caller settings;
  (c.last_pass ? starve_the_last_pass : starve_one_pass)(settings);
  Session session(c, settings, c.last_pass ? kLastPassFrames : kOnePassFrames);
  if (c.last_pass) {
    Session first(c, settings, session.frames);
    first.run.cfg.g_pass = VEK_RC_FIRST_PASS;
    first.code(VEK_RC_FIRST_PASS);
    session.statistics = first.statistics;
    session.run.cfg.g_pass = VEK_RC_LAST_PASS;
    session.run.cfg.rc_twopass_stats_in = {session.statistics.data(), session.statistics.size()};
  }
  session.code(c.last_pass ? VEK_RC_LAST_PASS : VEK_RC_ONE_PASS);
  if (::testing::Test::HasFailure()) return;

  const int from = c.change ? session.changed_at : 0;
  ASSERT_GE(from, 0) << "the encoder never reduced the size";
  ASSERT_LT(from, std::ssize(session.sizes));
  for (int packet = from; packet < std::ssize(session.sizes); ++packet) {
    ASSERT_EQ(session.sizes[packet], c.size) << "packet " << packet;
  }
}

INSTANTIATE_TEST_SUITE_P(, OwnResizeEnds, ::testing::ValuesIn(kResizeEnds),
                         [](const auto& info) { return info.param.name; });

// The last pass codes a frame smaller only once its q index has reached the highest that its kind
// of frame may take under the caller's q range. A new range, or resizing that runs again after
// lossless coding, moves those indices as if the pass had begun with that range.
TEST(OwnResizeRestarts, LastPassTakesTheQuantizerRangeInForce) {
  struct QuantizerRange {
    const char* name;
    unsigned from_min, from_max;  // At creation.
    unsigned to_min, to_max;      // Before the fourth picture.
  };
  const QuantizerRange ranges[] = {
      {"lossless, then lossy", 0, 0, 4, 30},
      {"a higher max", 0, 30, 0, 50},
      {"a higher min", 0, 30, 20, 30},
  };
  constexpr int kPictures = 6;
  constexpr int kChangedAt = 3;
  Caller settings;
  starve_the_last_pass(settings);
  std::vector<uint8_t> statistics;
  {
    Caller first = settings;
    first.cfg.g_pass = VEK_RC_FIRST_PASS;
    PacketEncoder encoder(first.cfg);
    for (int frame = 0; frame < kPictures; ++frame) {
      const SyntheticPicture picture(VEK_IMG_FMT_I420, first.cfg.g_w, first.cfg.g_h, frame);
      ASSERT_EQ(encoder.encode(picture.image(), frame), VEK_CODEC_OK);
    }
    ASSERT_EQ(encoder.flush(), VEK_CODEC_OK);
    statistics = encoder.statistics;
  }
  settings.cfg.g_pass = VEK_RC_LAST_PASS;
  settings.cfg.rc_twopass_stats_in = {statistics.data(), statistics.size()};

  // The limits of each kind of frame once `pictures` are given, the range changing before the one
  // numbered `changed_at`.
  using Limits = std::vector<int>;
  const auto limits = [&](const QuantizerRange& range, int changed_at) {
    Caller run = settings;
    run.cfg.rc_min_quantizer = changed_at == 0 ? range.to_min : range.from_min;
    run.cfg.rc_max_quantizer = changed_at == 0 ? range.to_max : range.from_max;
    PacketEncoder encoder(run.cfg);
    run.encoder = &encoder;
    for (int frame = 0; frame < kPictures; ++frame) {
      if (frame == changed_at && changed_at > 0) {
        run.cfg.rc_min_quantizer = range.to_min;
        run.cfg.rc_max_quantizer = range.to_max;
        run.reconfigure();
      }
      const SyntheticPicture picture(VEK_IMG_FMT_I420, run.cfg.g_w, run.cfg.g_h, frame);
      EXPECT_EQ(encoder.encode(picture.image(), frame), VEK_CODEC_OK);
    }
    const RateControlState& rc = encoder_context(encoder.context()->priv).cpi->rc;
    return Limits(std::begin(rc.level_max_qindex), std::end(rc.level_max_qindex));
  };
  for (const QuantizerRange& range : ranges) {
    SCOPED_TRACE(range.name);
    EXPECT_EQ(limits(range, kChangedAt), limits(range, 0));
  }
}

}  // namespace
}  // namespace libvek_test
