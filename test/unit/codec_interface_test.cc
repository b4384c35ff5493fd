// The public calls over a stand-in encoder, for the paths that the real codecs cannot reach.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec_api/codec_internal.h"
#include "codec_api/vek_mem.h"

using namespace vek;

namespace {

// The width in a configuration tells the stand-in how to behave.
enum Behaviour : unsigned { kWorks, kFailsBeforeAllocating, kFailsWithDetail };

struct StandIn : CodecPrivate {
  CodecPacketList packets;
  unsigned id;
  uint16_t control_word;  // As seen by the last encode call.
  const vek_image* image;
};

// The cast holds because `init` below creates the private part, and what it creates is a StandIn.
StandIn& stand_in(CodecPrivate* priv) { return *static_cast<StandIn*>(priv); }

// Entries that are not named here, such as those for decoding, stay empty, and the capabilities
// offer encoding alone. The tests of refused calls rest on both.
constexpr CodecInterfaceRecord kStandIn = {
    .name = "stand-in",
    .abi_version = VEK_IFACE_RECORD_VERSION,
    .caps = VEK_CAPS_ENCODES,
    .init =
        [](CodecContext* ctx, const MultiEncoderConfig* multi) {
          // Returns before a private part exists, so this failure leaves the library nothing to
          // destroy and no detail text.
          if (ctx->config.enc->g_w == kFailsBeforeAllocating) return VEK_CODEC_NO_MEMORY;
          ctx->priv = new StandIn{};
          ctx->priv->total_encoders = multi ? multi->total_encoders : 1;
          stand_in(ctx->priv).id = multi ? multi->encoder_id : 0;
          if (ctx->config.enc->g_w == kWorks) return VEK_CODEC_OK;
          // By now the private part exists, so the library has to pass this text on and still
          // destroy the object that carried it.
          ctx->priv->error_detail = "refused";
          return VEK_CODEC_INVALID_PARAM;
        },
    .destroy =
        [](CodecPrivate* priv) {
          delete &stand_in(priv);
          return VEK_CODEC_OK;
        },
    // Fails when the time stamp is its own id.
    .encode =
        [](CodecPrivate* priv, const vek_image* image, int64_t pts, uint64_t, uint64_t, uint64_t) {
          // Both values are recorded before the result is chosen, so a failing call also shows
          // what it was given.
          stand_in(priv).control_word = vek_winx64_fstcw();
          stand_in(priv).image = image;
          return pts == stand_in(priv).id ? VEK_CODEC_ERROR : VEK_CODEC_OK;
        },
    .get_cx_data =
        [](CodecPrivate* priv, CodecIterator* iterator) {
          return vek_codec_pkt_list_get(stand_in(priv).packets, iterator);
        },
    .get_multi_res_info = [](const vek_codec_enc_cfg*, void**) { return VEK_CODEC_OK; },
};

// Holds enough contexts for one array of encoders. The zeroed configurations select kWorks, the
// first enumerator, so a test sets `g_w` only where it wants a failure.
class CodecInterface : public testing::Test {
 protected:
  static constexpr int kCount = 3;

  ~CodecInterface() override {
    for (CodecContext& ctx : ctx_) vek_codec_destroy(&ctx);
  }

  vek_codec_err_t init(uint64_t flags = 0) {
    // The arrays decay to their first elements, so a single encoder lives in context 0.
    return vek_codec_enc_init_ver(ctx_, &kStandIn, cfg_, flags, VEK_ENC_INIT_VERSION);
  }

  vek_codec_err_t init_array() {
    return vek_codec_enc_init_multi_ver(ctx_, &kStandIn, cfg_, kCount, 0, factors_,
                                        VEK_ENC_INIT_VERSION);
  }

  CodecContext ctx_[kCount] = {};
  vek_codec_enc_cfg cfg_[kCount] = {};
  CodecRational factors_[kCount] = {{2, 1}, {2, 1}, {1, 1}};
};

TEST_F(CodecInterface, FailedInitLeavesTheContextDestroyed) {
  // The record's capabilities do not include PSNR, so the flag is refused whatever the
  // configuration says.
  EXPECT_EQ(init(VEK_INIT_MEASURE_PSNR), VEK_CODEC_NOT_CAPABLE);

  cfg_->g_w = kFailsWithDetail;
  EXPECT_EQ(init(), VEK_CODEC_INVALID_PARAM);
  EXPECT_STREQ(vek_codec_error_detail(ctx_), "refused");
  EXPECT_EQ(ctx_->priv, nullptr);

  cfg_->g_w = kFailsBeforeAllocating;
  EXPECT_EQ(init(), VEK_CODEC_NO_MEMORY);
  EXPECT_STREQ(vek_codec_error(ctx_), "Memory allocation error");
  // The context is used again after the failure above, whose text must not linger.
  EXPECT_EQ(vek_codec_error_detail(ctx_), nullptr);
  EXPECT_EQ(ctx_->iface, nullptr);
}

TEST_F(CodecInterface, CallsThatTheCodecLacksAreRefused) {
  ASSERT_EQ(init(), VEK_CODEC_OK);
  const uint8_t data[1] = {};
  vek_codec_stream_info info = {sizeof(info), 0, 0, 0};
  CodecIterator iterator = nullptr;
  EXPECT_EQ(vek_codec_peek_stream_info(&kStandIn, data, 1, &info), VEK_CODEC_NOT_CAPABLE);
  EXPECT_EQ(vek_codec_get_stream_info(ctx_, &info), VEK_CODEC_NOT_CAPABLE);
  EXPECT_EQ(vek_codec_decode(ctx_, data, 1, nullptr, 0), VEK_CODEC_NOT_CAPABLE);
  EXPECT_EQ(vek_codec_get_frame(ctx_, &iterator), nullptr);
  EXPECT_EQ(vek_codec_control_(ctx_, 1, 0), VEK_CODEC_ERROR);
  EXPECT_EQ(vek_codec_get_global_headers(ctx_), nullptr);
  // A call that returns a pointer can only answer null, so the reason has to be read from the
  // context afterwards.
  EXPECT_EQ(ctx_->status, VEK_CODEC_NOT_CAPABLE);
}

TEST_F(CodecInterface, EncodesAtDoublePrecisionAndRestoresTheCallers) {
  ASSERT_EQ(init(), VEK_CODEC_OK);
  const uint16_t before = vek_winx64_fstcw();
  // Time stamp 0 equals the single encoder's id, so the call fails, and the check below covers
  // restoring the control word on that path. Bits 8 and 9 of the word select the x87 precision;
  // 0x200 is double precision.
  EXPECT_EQ(vek_codec_encode(ctx_, nullptr, 0, 0, 0, 0), VEK_CODEC_ERROR);
  EXPECT_EQ(stand_in(ctx_->priv).control_word, (before & ~0x300) | 0x200);
  EXPECT_EQ(vek_winx64_fstcw(), before);
}

TEST_F(CodecInterface, FramesGoToTheCallersBufferWhileTheyFit) {
  ASSERT_EQ(init(), VEK_CODEC_OK);
  std::vector<uint8_t> frame(900, 7);
  CodecPacketList& list = stand_in(ctx_->priv).packets;
  list.capacity = 3;
  vek_codec_cx_pkt packet{};
  // Each frame needs 4 bytes of padding before it and 6 after. 100 takes 110 of the 1000 bytes and
  // leaves 890; 881 would need 891 and stays where it was; 880 needs exactly 890 and fits.
  for (const size_t size : {100, 881, 880}) {
    packet.data.frame.buf = frame.data();
    packet.data.frame.sz = size;
    ASSERT_EQ(vek_codec_pkt_list_add(list, packet), VEK_CODEC_OK);
  }
  // The capacity of 3 is used up. The earlier adds took copies, since one `packet` variable served
  // them all.
  EXPECT_EQ(vek_codec_pkt_list_add(list, packet), VEK_CODEC_ERROR);

  std::vector<uint8_t> out(1000);
  const FixedBuffer destination = {out.data(), out.size()};
  ASSERT_EQ(vek_codec_set_cx_data_buf(ctx_, &destination, 4, 6), VEK_CODEC_OK);
  const FixedBuffer expected[] = {{&out[0], 110}, {frame.data(), 881}, {&out[110], 890}};
  CodecIterator iterator = nullptr;
  for (const FixedBuffer& bytes : expected) {
    const vek_codec_cx_pkt* got = vek_codec_get_cx_data(ctx_, &iterator);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->data.frame.buf, bytes.buf);
    EXPECT_EQ(got->data.frame.sz, bytes.sz);
  }
  EXPECT_EQ(vek_codec_get_cx_data(ctx_, &iterator), nullptr);

  // Only the payloads may have been written, at 4 and at 110 + 4; the padding keeps the zeros it
  // had.
  std::vector<uint8_t> written(1000);
  std::memset(&written[4], 7, 100);
  std::memset(&written[114], 7, 880);
  EXPECT_EQ(out, written);
}

TEST_F(CodecInterface, AnArrayEncodesFromTheLowestResolutionUp) {
  for (vek_codec_enc_cfg& cfg : cfg_) cfg.kf_mode = VEK_KF_AUTO;
  ASSERT_EQ(init_array(), VEK_CODEC_OK);
  // Only the last encoder of the array may go on choosing key frames by itself.
  EXPECT_EQ(cfg_[1].kf_mode, VEK_KF_DISABLED);
  EXPECT_EQ(cfg_[2].kf_mode, VEK_KF_AUTO);

  const vek_image images[kCount] = {};
  EXPECT_EQ(vek_codec_encode(ctx_, images, 1, 1, 0, 0), VEK_CODEC_ERROR);  // The middle one fails.
  // The error is read from the last context, although its own encoder accepted the frame before
  // the middle one refused.
  EXPECT_EQ(ctx_[2].status, VEK_CODEC_ERROR);
  EXPECT_EQ(stand_in(ctx_[0].priv).image, nullptr);
  // Time stamp 3 is none of the ids, so every encoder gets its image.
  EXPECT_EQ(vek_codec_encode(ctx_, images, kCount, 1, 0, 0), VEK_CODEC_OK);
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(stand_in(ctx_[i].priv).image, &images[i]);
}

TEST_F(CodecInterface, AFailingEncoderTakesTheArrayWithItButABadFactorDoesNot) {
  cfg_[2].g_w = kFailsWithDetail;
  EXPECT_EQ(init_array(), VEK_CODEC_INVALID_PARAM);
  EXPECT_STREQ(vek_codec_error_detail(ctx_), "refused");
  // This includes the first two, whose own configurations were good.
  for (const CodecContext& ctx : ctx_) EXPECT_EQ(ctx.priv, nullptr);

  factors_[2] = {1, 2};
  EXPECT_EQ(init_array(), VEK_CODEC_INVALID_PARAM);
  // The third configuration would still fail, and with the same status. That the second encoder
  // survives shows that the factor was refused before the third one was started.
  EXPECT_NE(ctx_[1].priv, nullptr);
  EXPECT_EQ(ctx_[1].status, VEK_CODEC_INVALID_PARAM);
}

TEST(InternalError, CutsTheDetailAndJumpsOnlyWhenArmed) {
  static InternalErrorInfo info;  // Static, so that it is well defined after the jump.
  // The object outlives the test, so when tests are repeated in one process `armed` could still be
  // set from the run before, and the call below would jump into a frame that has ended.
  info = {};
  vek_internal_error(info, VEK_CODEC_ERROR, "%s", std::string(100, 'x').c_str());
  EXPECT_EQ(info.detail, std::string(78, 'x'));

  // The direct return of setjmp is 0; the jump comes back here with another value and skips the
  // block.
  if (setjmp(info.jump_target) == 0) {
    info.armed = 1;
    vek_internal_error(info, VEK_CODEC_FRAME_CORRUPTED, nullptr);
    FAIL() << "no jump";
  }
  EXPECT_EQ(info.error_code, VEK_CODEC_FRAME_CORRUPTED);
  EXPECT_FALSE(info.has_detail);
}

}  // namespace
