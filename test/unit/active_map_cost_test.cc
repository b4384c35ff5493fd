// What an active map costs: nothing when it leaves every macroblock active or is the one in force,
// and no more than its inactive segment when adaptive quantization gives the active blocks segments
// of their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "encoder/interface_context.h"
#include "test/unit/round_trip.h"

using namespace vek;

namespace libvek_test {
namespace {

constexpr unsigned kWidth = 176, kHeight = 144;
constexpr unsigned kMapRows = 9, kMapCols = 11;
constexpr int kFrames = 9;

const EncoderInstance& instance_of(PacketEncoder& encoder) {
  return *encoder_context(encoder.context()->priv).cpi;
}

using MapCall = std::function<void(PacketEncoder&, int frame)>;

void set_map(PacketEncoder& encoder, const uint8_t* bytes) {
  vek_active_map map = {const_cast<uint8_t*>(bytes), kMapRows, kMapCols};
  EXPECT_EQ(encoder.control(ZQ5_ENC_SET_ACTIVE_MAP, &map), VEK_CODEC_OK);
}

const auto kAllActive = std::vector<uint8_t>(kMapRows * kMapCols, 1);

// The picture is inactive from the second column of superblocks on, so that no block straddles
// the edge once the map is off.
std::vector<uint8_t> inactive_on_the_right() {
  std::vector<uint8_t> map(kMapRows * kMapCols, 1);
  for (unsigned row = 0; row < kMapRows; ++row) {
    for (unsigned col = 4; col < kMapCols; ++col) map[row * kMapCols + col] = 0;
  }
  return map;
}

struct Coded {
  std::vector<std::vector<uint8_t>> packets;
  // After each frame, per mode-info unit, the segments that a decoder holds; empty while
  // segmentation is off.
  std::vector<std::vector<uint8_t>> segments;
};

// The frame numbered `golden_frame` refreshes the golden reference. It and the later ones are
// noise, so that adaptive quantization finds other segments for them than for the frames before.
Coded encode(int aq_mode, uint64_t deadline, const MapCall& before_frame, int golden_frame = -1) {
  vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, kWidth, kHeight);
  cfg.kf_max_dist = 1000;
  PacketEncoder encoder(cfg, deadline);
  EXPECT_EQ(encoder.init_status(), VEK_CODEC_OK);
  EXPECT_EQ(encoder.control(ZQ5_ENC_SET_CPU_USED, deadline == VEK_DEADLINE_REALTIME ? 6 : 3),
            VEK_CODEC_OK);
  EXPECT_EQ(encoder.control(ZQ5_ENC_SET_AQ_MODE, aq_mode), VEK_CODEC_OK);
  Coded coded;
  for (int frame = 0; frame < kFrames; ++frame) {
    if (before_frame) before_frame(encoder, frame);
    const bool noise = golden_frame >= 0 && frame >= golden_frame;
    const SyntheticPicture picture(VEK_IMG_FMT_I420, kWidth, kHeight, frame,
                                   noise ? kRandomNoise : kMovingScene);
    EXPECT_EQ(
        encoder.encode(picture.image(), frame, frame == golden_frame ? VEK_ENC_FORCE_GOLDEN : 0),
        VEK_CODEC_OK);
    const CommonState& cm = instance_of(encoder).cm;
    const uint8_t* saved = cm.current_frame_seg_map;
    coded.segments.push_back(cm.seg.enabled ? std::vector(saved, saved + cm.mi_rows * cm.mi_cols)
                                            : std::vector<uint8_t>{});
  }
  EXPECT_EQ(encoder.flush(), VEK_CODEC_OK);
  for (CodedPacket& packet : encoder.packets) coded.packets.push_back(std::move(packet.bytes));
  return coded;
}

struct SameStreamCase {
  const char* name;
  MapCall with_call;  // Codes as `without` does.
  MapCall without;
};

void PrintTo(const SameStreamCase& c, std::ostream* out) { *out << c.name; }

const SameStreamCase kSameStreamCases[] = {
    {"AllActiveMap",
     [](PacketEncoder& e, int f) {
       if (f == 2) set_map(e, kAllActive.data());
     },
     nullptr},
    {"NoMapWhenNoneIsInForce",
     [](PacketEncoder& e, int f) {
       if (f == 2) set_map(e, nullptr);
     },
     nullptr},
    // After a map with inactive blocks, one without them ends it as switching it off does.
    {"AllActiveMapAfterAnother",
     [](PacketEncoder& e, int f) {
       static const std::vector<uint8_t> given = inactive_on_the_right();
       if (f == 2) set_map(e, given.data());
       if (f == 5) set_map(e, kAllActive.data());
     },
     [](PacketEncoder& e, int f) {
       static const std::vector<uint8_t> given = inactive_on_the_right();
       if (f == 2) set_map(e, given.data());
       if (f == 5) set_map(e, nullptr);
     }},
    // Giving the map in force again changes nothing.
    {"SameMapAgain",
     [](PacketEncoder& e, int f) {
       static const std::vector<uint8_t> given = inactive_on_the_right();
       if (f >= 2) set_map(e, given.data());
     },
     [](PacketEncoder& e, int f) {
       static const std::vector<uint8_t> given = inactive_on_the_right();
       if (f == 2) set_map(e, given.data());
     }},
};

class MapCallThatChangesNothing : public ::testing::TestWithParam<SameStreamCase> {};

TEST_P(MapCallThatChangesNothing, CodesByteForByteAsWithout) {
  const SameStreamCase& c = GetParam();
  for (const uint64_t deadline : {VEK_DEADLINE_REALTIME, VEK_DEADLINE_GOOD}) {
    for (int aq_mode = AQ_NONE; aq_mode <= AQ_DELTA_Q; ++aq_mode) {
      const Coded with_call = encode(aq_mode, deadline, c.with_call);
      const Coded without = encode(aq_mode, deadline, c.without);
      ASSERT_EQ(with_call.packets.size(), without.packets.size());
      for (size_t i = 0; i < without.packets.size(); ++i) {
        EXPECT_EQ(with_call.packets[i], without.packets[i])
            << "aq mode " << aq_mode << ", deadline " << deadline << ", packet " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, MapCallThatChangesNothing, ::testing::ValuesIn(kSameStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The segments that adaptive quantization gives on the frames that refresh them, and that the
// frames in between inherit.
struct InheritedSegmentsCase {
  const char* name;
  int aq_mode;
};

void PrintTo(const InheritedSegmentsCase& c, std::ostream* out) { *out << c.name; }

class FramesThatInheritSegments : public ::testing::TestWithParam<InheritedSegmentsCase> {};

// Frames 2 to 4 have the map, the later ones have it switched off. Frame 4 refreshes the golden
// reference and, with it, the segments; the others inherit them, and the blocks that were inactive
// return to segment 0.
TEST_P(FramesThatInheritSegments, KeepThemForTheActiveBlocks) {
  constexpr int kMapOn = 2, kRefresh = 4, kMapOff = 5;
  const std::vector<uint8_t> given = inactive_on_the_right();
  const Coded coded = encode(
      GetParam().aq_mode, VEK_DEADLINE_REALTIME,
      [&](PacketEncoder& e, int f) {
        if (f == kMapOn) set_map(e, given.data());
        if (f == kMapOff) set_map(e, nullptr);
      },
      kRefresh);
  constexpr unsigned kUnitCols = 2 * kMapCols;
  for (int frame = kMapOn; frame < kFrames; ++frame) {
    ASSERT_FALSE(coded.segments[frame - 1].empty()) << "frame " << frame - 1;
    std::vector<uint8_t> expected = coded.segments[frame == kRefresh ? frame : frame - 1];
    for (size_t unit = 0; unit < expected.size(); ++unit) {
      const size_t row = unit / kUnitCols, col = unit % kUnitCols;
      if (!given[row / 2 * kMapCols + col / 2]) expected[unit] = frame < kMapOff ? 7 : 0;
    }
    EXPECT_EQ(coded.segments[frame], expected) << "frame " << frame;
  }
}

const InheritedSegmentsCase kInheritedSegmentsCases[] = {
    {"VarianceAq", AQ_VARIANCE},
    {"ComplexityAq", AQ_COMPLEXITY},
};

INSTANTIATE_TEST_SUITE_P(, FramesThatInheritSegments, ::testing::ValuesIn(kInheritedSegmentsCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace libvek_test
