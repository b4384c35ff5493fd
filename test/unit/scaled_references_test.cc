// A reference of another size than the frame is searched in a copy scaled to the frame's size. The
// copy must go as soon as its slot holds another picture, whichever way that picture came in.
#include <gtest/gtest.h>

#include "encoder/interface_context.h"
#include "encoder/search/rd.h"
#include "test/unit/round_trip.h"

using namespace vek;

namespace libvek_test {
namespace {

constexpr unsigned kWidth = 96, kHeight = 64;

int scaled_copies(const EncoderInstance& cpi) {
  int copies = 0;
  for (const RefFrame ref : {RF_LAST, RF_GOLDEN, RF_ALTREF}) {
    copies += zq5_get_scaled_ref_frame(cpi, ref) != nullptr;
  }
  return copies;
}

int pool_frames_in_use(const EncoderInstance& cpi) {
  int in_use = 0;
  for (const RefCountedFrame& frame : cpi.cm.pool->frames) in_use += frame.ref_count > 0;
  return in_use;
}

// Frames 2 and 3 are half the size of the references that frames 0 and 1 left, so they are searched
// in scaled copies. The key frame at 4 fills every slot with itself, at the size of the frames.
TEST(ScaledReferences, AKeyFrameEndsTheCopiesOfTheReferencesItReplaces) {
  PacketEncoder encoder(encoder_config_for(VEK_IMG_FMT_I420, kWidth, kHeight),
                        VEK_DEADLINE_REALTIME);
  ASSERT_EQ(encoder.init_status(), VEK_CODEC_OK);
  const EncoderInstance& cpi = *encoder_context(encoder.context()->priv).cpi;
  int in_use_before_scaling = 0;
  for (int frame = 0; frame < 6; ++frame) {
    if (frame == 2) {
      vek_scale_mode_arg half = {VEK_SCALE_1_2, VEK_SCALE_1_2};
      ASSERT_EQ(encoder.control(ZQ5_ENC_SET_SCALE_MODE, &half), VEK_CODEC_OK);
    }
    const SyntheticPicture picture(VEK_IMG_FMT_I420, kWidth, kHeight, frame);
    const vek_enc_frame_flags flags = frame == 4 ? VEK_ENC_FORCE_KEY_FRAME : 0;
    ASSERT_EQ(encoder.encode(picture.image(), frame, flags), VEK_CODEC_OK);
    SCOPED_TRACE(testing::Message() << "after frame " << frame);
    if (frame == 1) in_use_before_scaling = pool_frames_in_use(cpi);
    if (frame == 3) {
      ASSERT_GT(scaled_copies(cpi), 0);  // Else the test shows nothing.
    }
    if (frame >= 4) {
      EXPECT_EQ(scaled_copies(cpi), 0);
      EXPECT_LE(pool_frames_in_use(cpi), in_use_before_scaling);
    }
  }
}

}  // namespace
}  // namespace libvek_test
