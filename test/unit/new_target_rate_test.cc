// A new target rate holds from the next frame, in one pass and in the last of two passes, whose
// budget for the rest of the clip and whose plan for the group under way, with its worst q index,
// follow the new rate wherever in the group the change lands: the frames right after it cost about
// their share of what they cost without it, and the frames after it what they cost after the same
// change made a picture away. A rate given for one frame and taken back leaves the session as it
// was, however far off that rate is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <vector>

#include "encoder/encoder_instance.h"
#include "encoder/interface_context.h"
#include "test/superframe_layout.h"
#include "test/unit/round_trip.h"

using namespace vek;

namespace libvek_test {
namespace {

constexpr unsigned kWidth = 176, kHeight = 144;
constexpr int kFrames = 60;
constexpr int kChangeAt = 30;  // The picture before which the rate changes, unless it lands below.
constexpr int kFramesPerSecond = 30;
// With a lag of 25 the frames from 5 on are coded while pictures are still given, and the key
// frame that this interval places among them.
constexpr int kKeyFrameInterval = 24;
constexpr int kFirstLanding = 8;   // The first frame coded that a change may land before.
constexpr size_t kNextFrames = 8;  // That follow the new rate at once, within the group under way.
// How far the pictures after the change may stray from what they cost at the new rate throughout,
// in percent. Coded for the old rate they stray by several times this.
constexpr int kAllowedMissPct = 15;

// The frame of the last pass's plan that is coded next when the rate changes.
enum class Landing {
  kPicture,  // Whatever is coded next when picture kChangeAt is given.
  kKeyFrame,
  kAfterKeyFrame,
  // An alt-ref is coded in the call that codes the frame before it, so the first frame that a
  // change can reach after it is the one after it.
  kAfterAltref,
  kOverlay,
  kLastOfGroup,  // The last frame that the golden group's plan holds before the next one opens.
};

struct RateChange {
  const char* name;
  vek_rc_pass pass;
  unsigned from_kbps;
  unsigned to_kbps;
  Landing landing = Landing::kPicture;
  // Given for `between_pictures` pictures on the way from from_kbps to to_kbps.
  std::optional<unsigned> between_kbps = std::nullopt;
  int between_pictures = 1;
  // Whether the frames of the key group under way cost what they cost without the change. Where
  // they predict from a frame coded at the rate between, only their plan is compared, and the
  // sizes from the next key frame on.
  bool keeps_group_sizes = true;
  unsigned max_intra_bitrate_pct = 0;
  vek_rc_end_usage end_usage = VEK_VBR;
};

void PrintTo(const RateChange& c, std::ostream* out) { *out << c.name; }

vek_codec_enc_cfg config_for(const RateChange& c, vek_rc_pass pass,
                             const std::vector<uint8_t>& statistics) {
  vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, kWidth, kHeight);
  cfg.g_timebase = {1, kFramesPerSecond};
  cfg.g_pass = pass;
  cfg.g_lag_in_frames = 25;
  if (c.landing != Landing::kPicture) cfg.kf_max_dist = kKeyFrameInterval;
  cfg.rc_end_usage = c.end_usage;
  cfg.rc_target_bitrate = c.from_kbps;
  cfg.rc_twopass_stats_in = {const_cast<uint8_t*>(statistics.data()), statistics.size()};
  return cfg;
}

const EncoderInstance& instance(PacketEncoder& encoder) {
  return *encoder_context(encoder.context()->priv).cpi;
}

bool lands(const RateChange& c, PacketEncoder& encoder, int picture) {
  if (c.landing == Landing::kPicture) return picture == kChangeAt;
  const EncoderInstance& cpi = instance(encoder);
  const GoldenGroupPlan& plan = cpi.twopass.golden_group;
  const int coded = static_cast<int>(encoder.packets.size());
  if (coded < kFirstLanding) return false;
  switch (c.landing) {
    case Landing::kKeyFrame:
      return cpi.rc.frames_to_key == 0;
    case Landing::kAfterKeyFrame:
      return encoder.packets.back().is_key;
    case Landing::kAfterAltref:
      return plan.index > 0 && plan.update_type[plan.index - 1] == FUT_ALTREF;
    case Landing::kOverlay:
      return cpi.rc.frames_to_golden_update == 0 && plan.update_type[plan.index] == FUT_OVERLAY;
    case Landing::kLastOfGroup:
      return cpi.rc.frames_to_golden_update == 1 && cpi.rc.frames_to_key > 1;
    case Landing::kPicture:
      break;
  }
  return false;
}

struct Session {
  std::vector<CodedPacket> packets;
  std::vector<uint8_t> statistics;
  size_t coded_before_change = 0;  // Before the rate promised.
  std::vector<int> targets;        // Of the frame shown in each packet, as the plan gives it.
  int changed_at = -1;             // The picture before which the change was made.
};

// Makes the change `c` when it lands, or at picture `at` when that is given, or none without `c`.
Session encode(PacketEncoder& encoder, vek_codec_enc_cfg cfg, const RateChange* c,
               std::optional<int> at = std::nullopt) {
  EXPECT_EQ(encoder.init_status(), VEK_CODEC_OK);
  EXPECT_EQ(encoder.control(ZQ5_ENC_SET_CPU_USED, 4), VEK_CODEC_OK);
  std::optional<int> changed_at;
  Session s;
  encoder.on_packet = [&] { s.targets.push_back(instance(encoder).rc.base_target_bits); };
  for (int picture = 0; picture < kFrames; ++picture) {
    const bool change = c && !changed_at && (at ? picture == *at : lands(*c, encoder, picture));
    if (change) changed_at = picture;
    // The rate between is taken back after its pictures, and the rate promised holds from there.
    const bool takes_back =
        changed_at && picture == *changed_at + c->between_pictures && c->between_kbps.has_value();
    if (change || takes_back) {
      cfg.rc_target_bitrate = change && c->between_kbps.has_value() ? *c->between_kbps : c->to_kbps;
      EXPECT_EQ(encoder.reconfigure(cfg), VEK_CODEC_OK) << encoder.error_detail();
      s.coded_before_change = encoder.packets.size();
    }
    const SyntheticPicture image(VEK_IMG_FMT_I420, kWidth, kHeight, picture);
    EXPECT_EQ(encoder.encode(image.image(), picture), VEK_CODEC_OK) << encoder.error_detail();
  }
  EXPECT_EQ(encoder.flush(), VEK_CODEC_OK) << encoder.error_detail();
  encoder.on_packet = nullptr;
  EXPECT_TRUE(!c || changed_at) << "the change never landed";
  s.changed_at = changed_at.value_or(-1);
  s.packets = std::move(encoder.packets);
  s.statistics = std::move(encoder.statistics);
  return s;
}

// Of the frames that precede the shown one in `packet`.
size_t hidden_bytes(const CodedPacket& packet) {
  FramePacket frame{};
  frame.buf = const_cast<uint8_t*>(packet.bytes.data());
  frame.sz = packet.bytes.size();
  const std::vector<size_t> sizes = read_superframe_layout(frame).hidden_sizes;
  return std::accumulate(sizes.begin(), sizes.end(), size_t{0});
}

// In kbit/s, of the frames coded from the shown one of packet `first` on, up to packet `end`. The
// frames before it in that packet were coded with the frame before, before any change.
double rate_from(const std::vector<CodedPacket>& packets, size_t first, size_t end) {
  size_t bytes = 0;
  for (size_t i = first; i < end; ++i) bytes += packets[i].bytes.size();
  bytes -= hidden_bytes(packets[first]);
  return bytes * 8.0 * kFramesPerSecond / static_cast<double>(end - first) / 1000;
}

// The packet of the first key frame after packet `first`, or the end.
size_t next_key_frame(const std::vector<CodedPacket>& packets, size_t first) {
  size_t i = first + 1;
  while (i < packets.size() && !packets[i].is_key) ++i;
  return i;
}

// Of the frames coded from the shown one of packet `first` on, in the next kNextFrames packets.
double bytes_of_next(const std::vector<CodedPacket>& packets, size_t first) {
  size_t bytes = 0;
  for (size_t i = first; i < first + kNextFrames && i < packets.size(); ++i) {
    bytes += packets[i].bytes.size();
  }
  return static_cast<double>(bytes - hidden_bytes(packets[first]));
}

class NewTargetRate : public ::testing::TestWithParam<RateChange> {};

// Wherever the change lands, the frames after it cost about what they cost when the same change is
// made a picture away, from the frame after both changes on; after a rate taken back, what they
// cost without the change. Both sessions have the rate promised in force for those frames and all
// but one of the same frames before, so that neither how far the session had drifted from its rate
// nor where the change lands can part them. The picture away is the next one, or the one before
// for a change before a key frame, so that the key frame and its alt-ref, coded in one call, are
// coded at the same rate in both.
TEST_P(NewTargetRate, HoldsFromTheNextFrame) {
  const RateChange& c = GetParam();
  std::vector<uint8_t> statistics;
  if (c.pass == VEK_RC_LAST_PASS) {
    PacketEncoder first(config_for(c, VEK_RC_FIRST_PASS, {}));
    statistics = encode(first, config_for(c, VEK_RC_FIRST_PASS, {}), nullptr).statistics;
    ASSERT_FALSE(statistics.empty());
  }
  const vek_codec_enc_cfg cfg = config_for(c, c.pass, statistics);
  const auto session = [&](unsigned kbps, const RateChange* change, std::optional<int> at) {
    vek_codec_enc_cfg session_cfg = cfg;
    session_cfg.rc_target_bitrate = kbps;
    PacketEncoder encoder(session_cfg);
    EXPECT_EQ(encoder.control(ZQ5_ENC_SET_MAX_INTRA_BITRATE_PCT, c.max_intra_bitrate_pct),
              VEK_CODEC_OK);
    return encode(encoder, session_cfg, change, at);
  };
  const Session changed = session(c.from_kbps, &c, std::nullopt);
  ASSERT_GT(changed.changed_at, 0);
  const size_t first = changed.coded_before_change;
  ASSERT_LT(first, changed.packets.size());
  const int away = c.landing == Landing::kKeyFrame ? -1 : 1;
  const Session other = c.between_kbps.has_value()
                            ? session(c.to_kbps, nullptr, std::nullopt)
                            : session(c.from_kbps, &c, changed.changed_at + away);
  ASSERT_EQ(other.packets.size(), changed.packets.size());
  const size_t compared = std::max(first, other.coded_before_change);
  ASSERT_LT(compared, changed.packets.size());
  // A rate taken back leaves the plan of the key group under way as it was, and what the rest of
  // the clip has. Where the group's frames predict from one coded at the rate between, what the
  // rest of the clip has is compared from the next key frame on.
  const size_t end_of_clip = changed.packets.size();
  const size_t next_key = next_key_frame(changed.packets, compared);
  std::vector<std::pair<size_t, size_t>> spans;
  if (c.keeps_group_sizes) spans.emplace_back(compared, end_of_clip);
  if (c.between_kbps.has_value() && c.keeps_group_sizes) spans.emplace_back(compared, next_key);
  if (!c.keeps_group_sizes && next_key < end_of_clip) spans.emplace_back(next_key, end_of_clip);
  for (const auto& [from, end] : spans) {
    const double rate = rate_from(changed.packets, from, end);
    const double other_rate = rate_from(other.packets, from, end);
    EXPECT_LE(std::abs(rate - other_rate), other_rate * kAllowedMissPct / 100)
        << rate << " kbit/s from frame " << from << " to " << end << " after the change to "
        << c.to_kbps << " before picture " << changed.changed_at << ", " << other_rate
        << (c.between_kbps.has_value() ? " without the change" : " after it a picture away");
  }
  if (c.end_usage == VEK_Q) {
    // At a constant q no frame's q index follows the rate, so the stream is the one coded without
    // the change, the frames coded at the rate between among it.
    for (size_t i = 0; i < changed.packets.size(); ++i) {
      ASSERT_TRUE(changed.packets[i].bytes == other.packets[i].bytes)
          << "packet " << i << " of " << changed.packets[i].bytes.size() << " bytes, "
          << other.packets[i].bytes.size() << " without the change";
    }
  }
  if (c.between_kbps.has_value()) {
    // The plan gives the frames the targets it gives them without the change, which their sizes
    // need not show while a q limit holds them: those of the key group under way, and those of the
    // key groups after it, whose budgets come from what is left of the clip.
    ASSERT_EQ(changed.targets.size(), changed.packets.size());
    ASSERT_EQ(other.targets.size(), other.packets.size());
    for (const auto& [from, end] :
         {std::pair{compared, next_key}, std::pair{next_key, end_of_clip}}) {
      if (from == end) continue;
      const auto planned = [&, from = from, end = end](const Session& s) {
        return std::accumulate(s.targets.begin() + from, s.targets.begin() + end, 0.0);
      };
      EXPECT_LE(std::abs(planned(changed) - planned(other)), planned(other) * kAllowedMissPct / 100)
          << "the plan gives frames " << from << " to " << end << " " << planned(changed)
          << " bits after the change, " << planned(other) << " without it";
    }
  }
  if (!c.between_kbps.has_value()) {
    // The next frames, in the group under way, follow the new rate: they cost nearer their share of
    // what they cost without the change than all of it.
    const Session unchanged = session(c.from_kbps, nullptr, std::nullopt);
    const double ratio =
        bytes_of_next(changed.packets, first) / bytes_of_next(unchanged.packets, first);
    const double share = static_cast<double>(c.to_kbps) / c.from_kbps;
    EXPECT_LT(std::abs(std::log(ratio / share)), std::abs(std::log(ratio)))
        << "the next " << kNextFrames << " frames cost " << ratio
        << " of what they cost without the change, whose share is " << share;
  }
}

const RateChange kChanges[] = {
    {"OnePassDown", VEK_RC_ONE_PASS, 600, 150},
    {"LastPassDown", VEK_RC_LAST_PASS, 600, 150},
    {"OnePassUp", VEK_RC_ONE_PASS, 150, 600},
    {"LastPassUp", VEK_RC_LAST_PASS, 150, 600},
    {"LastPassDownAtKeyFrame", VEK_RC_LAST_PASS, 600, 150, Landing::kKeyFrame},
    {"LastPassUpAtKeyFrame", VEK_RC_LAST_PASS, 150, 600, Landing::kKeyFrame},
    {"LastPassDownAfterKeyFrame", VEK_RC_LAST_PASS, 600, 150, Landing::kAfterKeyFrame},
    {"LastPassUpAfterKeyFrame", VEK_RC_LAST_PASS, 150, 600, Landing::kAfterKeyFrame},
    {"LastPassDownAfterAltref", VEK_RC_LAST_PASS, 600, 150, Landing::kAfterAltref},
    {"LastPassUpAfterAltref", VEK_RC_LAST_PASS, 150, 600, Landing::kAfterAltref},
    {"LastPassDownAtOverlay", VEK_RC_LAST_PASS, 600, 150, Landing::kOverlay},
    {"LastPassUpAtOverlay", VEK_RC_LAST_PASS, 150, 600, Landing::kOverlay},
    {"LastPassDownAtLastOfGroup", VEK_RC_LAST_PASS, 600, 150, Landing::kLastOfGroup},
    {"LastPassUpAtLastOfGroup", VEK_RC_LAST_PASS, 150, 600, Landing::kLastOfGroup},
    // However high the rate between, the plan scales back to what it was.
    {"LastPassToTheHighestAndBack", VEK_RC_LAST_PASS, 300, 300, Landing::kAfterKeyFrame,
     4294967295u},
    // The group that the overlay opens is planned at the rate between.
    {"LastPassToTheHighestAndBackAtOverlay", VEK_RC_LAST_PASS, 300, 300, Landing::kOverlay,
     4294967295u},
    // A frame coded at the lowest rate costs many times its share there, which the budgets do not
    // take back to the rate promised.
    {"LastPassToOneAndBack", VEK_RC_LAST_PASS, 300, 300, Landing::kPicture, 1},
    // There the frame's q limit is the highest, which the q range's drift does not follow.
    {"LastPassToOneAndBackAfterKeyFrame", VEK_RC_LAST_PASS, 300, 300, Landing::kAfterKeyFrame, 1},
    // The alt-ref coded with the overlay, at the highest q that its limits allow there, costs the
    // overlay that shows it and the frames that predict from it more at any q.
    {"LastPassToOneAndBackAtOverlay", VEK_RC_LAST_PASS, 300, 300, Landing::kOverlay, 1, 1, false},
    // The key frame and its alt-ref are coded at q 0, where their limits bind: what they would
    // have missed at the rate promised, which the frames after them answer, is not known.
    {"LastPassToTheHighestAndBackAtKeyFrame", VEK_RC_LAST_PASS, 300, 300, Landing::kKeyFrame,
     4294967295u, 1, false},
    // Where the rate promised is low, a q index moved from the alt-ref's would put the next key
    // frame at q 0.
    {"LastPassLowToOneAndBackAtOverlay", VEK_RC_LAST_PASS, 150, 150, Landing::kOverlay, 1},
    // A rate of 0 leaves nothing to scale back from; the group that the overlay opens is planned
    // while it is in force.
    {"LastPassToZeroAndBack", VEK_RC_LAST_PASS, 300, 300, Landing::kPicture, 0},
    {"LastPassToZeroAndBackAtOverlay", VEK_RC_LAST_PASS, 300, 300, Landing::kOverlay, 0},
    {"LastPassToZeroForTenPicturesAndBack", VEK_RC_LAST_PASS, 300, 300, Landing::kPicture, 0, 10},
    {"LastPassToOneForTenPicturesAndBack", VEK_RC_LAST_PASS, 300, 300, Landing::kPicture, 1, 10},
    // The key frame's target at 1 kbit/s is below what any frame costs, and it is coded at its
    // group's q limit: what it misses there is not the rate's.
    {"LastPassToOneForTenPicturesFromKeyFrameAndBack", VEK_RC_LAST_PASS, 300, 300,
     Landing::kKeyFrame, 1, 10, false},
    // A key frame's target capped at a share of the mean frame follows the rate: what the key
    // frame missed of it counts as it did, so a rate a little off and taken back changes nothing.
    {"LastPassToANearRateAndBackWithKeyFramesCapped", VEK_RC_LAST_PASS, 300, 300,
     Landing::kAfterKeyFrame, 301, 1, true, 150},
    // At 1 kbit/s the frames' floors spend the clip's budget before the key frame, whose group is
    // planned with nothing: raised, the group under way takes the plan and the q limit that its
    // share of the budget gives it.
    {"LastPassFromOneUpAfterKeyFrame", VEK_RC_LAST_PASS, 1, 300, Landing::kAfterKeyFrame},
    // The key frame that the interval forces takes the q index of the last boosted frame, which at
    // 10 kbit/s is the highest and says nothing of the q index at 300.
    {"LastPassFromTenUpAtKeyFrame", VEK_RC_LAST_PASS, 10, 300, Landing::kKeyFrame},
    // Far above what the pictures cost, the clip runs far from its rate: what it holds past the key
    // group under way comes back with the rate.
    {"LastPassHighToANearRateAndBackWithKeyFramesCapped", VEK_RC_LAST_PASS, 30000, 30000,
     Landing::kAfterKeyFrame, 30100, 1, true, 150},
    // The key frame that the interval forces takes the q index of the last boosted frame.
    {"LastPassToOneAndBackAtKeyFrameAtConstantQ", VEK_RC_LAST_PASS, 300, 300, Landing::kKeyFrame, 1,
     1, true, 0, VEK_Q},
};

INSTANTIATE_TEST_SUITE_P(, NewTargetRate, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace libvek_test
