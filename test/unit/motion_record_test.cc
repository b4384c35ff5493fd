// The motion that a frame leaves for the candidates of the next one must be the same in the encoder
// and in the decoder, member by member, or the two would predict differently as soon as a reader
// looks at a member in which they disagree.
#include <gtest/gtest.h>

#include <span>

#include "decoder/decoder_context.h"
#include "decoder/frame_worker.h"
#include "encoder/interface_context.h"
#include "test/unit/round_trip.h"

using namespace vek;

namespace {

using libvek_test::encoder_config_for;
using libvek_test::PacketDecoder;
using libvek_test::PacketEncoder;
using libvek_test::SyntheticPicture;

// The records of the frame in the slot that the last frame refreshed as its LAST reference.
std::span<const FrameMvRef> last_records(const CommonState& cm, int slot) {
  const RefCountedFrame& frame = cm.pool->frames[cm.slot_map[slot]];
  return {frame.mvs, static_cast<size_t>(cm.mi_rows * cm.mi_cols)};
}

TEST(MotionRecordTest, EncoderAndDecoderKeepTheSameRecords) {
  constexpr unsigned kWidth = 96;
  constexpr unsigned kHeight = 64;
  constexpr int kFrames = 4;
  PacketEncoder encoder(encoder_config_for(VEK_IMG_FMT_I420, kWidth, kHeight));
  PacketDecoder decoder;
  ASSERT_EQ(encoder.init_status(), VEK_CODEC_OK);

  for (int frame = 0; frame < kFrames; ++frame) {
    const SyntheticPicture picture(VEK_IMG_FMT_I420, kWidth, kHeight, frame);
    ASSERT_EQ(encoder.encode(picture.image(), frame), VEK_CODEC_OK);
    ASSERT_EQ(encoder.packets.size(), static_cast<size_t>(frame + 1));
    ASSERT_EQ(decoder.decode(encoder.packets.back().bytes), VEK_CODEC_OK);

    const EncoderInstance& cpi = *encoder_context(encoder.context()->priv).cpi;
    const DecoderContext& dx = decoder_context(decoder.context()->priv);
    const CommonState& dcm = frame_worker_data(dx.frame_workers[0]).pbi->cm;
    const int slot = slot_of(cpi, RF_LAST);
    const std::span<const FrameMvRef> coded = last_records(cpi.cm, slot);
    const std::span<const FrameMvRef> decoded = last_records(dcm, slot);
    ASSERT_EQ(coded.size(), decoded.size());
    for (size_t i = 0; i < coded.size(); ++i) {
      const FrameMvRef& e = coded[i];
      const FrameMvRef& d = decoded[i];
      SCOPED_TRACE(testing::Message() << "frame " << frame << ", mode-info unit " << i);
      for (const int k : {0, 1}) {
        ASSERT_EQ(e.ref_frames[k], d.ref_frames[k]) << "reference " << k;
        ASSERT_EQ(e.motion_vectors[k], d.motion_vectors[k]) << "vector " << k;
        ASSERT_EQ(e.predicted_mvs[k], d.predicted_mvs[k]) << "predicted vector " << k;
      }
      // Nothing on an intra frame has a reference.
      if (frame == 0) {
        ASSERT_EQ(e.ref_frames[0], RF_NONE);
        ASSERT_EQ(e.ref_frames[1], RF_NONE);
      }
    }
  }
}

}  // namespace
