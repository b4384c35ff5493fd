// The encoding calls refuse null and inconsistent arguments.
#include <gtest/gtest.h>

#include <cstdint>

#include "codec_api/zq5_encoder.h"

namespace {

constexpr const CodecInterfaceRecord* kCodecs[] = {&vek_codec_zq5_cx_algo};

vek_codec_err_t init(CodecContext* ctx, const CodecInterfaceRecord* iface,
                     const vek_codec_enc_cfg* cfg) {
  return vek_codec_enc_init_ver(ctx, iface, cfg, 0, VEK_ENC_INIT_VERSION);
}

vek_codec_err_t encode(CodecContext* ctx, const vek_image* image) {
  return vek_codec_encode(ctx, image, 0, 0, 0, 0);
}

TEST(EncodeAPI, InvalidParams) {
  // Four luma bytes and one byte for each of the two chroma planes of I420 make six.
  uint8_t buf[6] = {};  // A 1x1 picture is stored as 2x2.
  vek_image img = {};
  vek_codec_enc_cfg cfg = {};
  CodecContext enc = {};

  EXPECT_EQ(&img, vek_img_wrap(&img, VEK_IMG_FMT_I420, 1, 1, 1, buf));
  EXPECT_EQ(VEK_CODEC_INVALID_PARAM, init(nullptr, nullptr, nullptr));
  EXPECT_EQ(VEK_CODEC_INVALID_PARAM, init(&enc, nullptr, nullptr));
  EXPECT_EQ(VEK_CODEC_INVALID_PARAM, encode(nullptr, nullptr));
  EXPECT_EQ(VEK_CODEC_INVALID_PARAM, encode(nullptr, &img));
  EXPECT_EQ(VEK_CODEC_INVALID_PARAM, vek_codec_destroy(nullptr));
  EXPECT_EQ(VEK_CODEC_INVALID_PARAM, vek_codec_enc_config_default(nullptr, nullptr, 0));
  EXPECT_EQ(VEK_CODEC_INVALID_PARAM, vek_codec_enc_config_default(nullptr, &cfg, 0));
  EXPECT_NE(nullptr, vek_codec_error(nullptr));

  for (const CodecInterfaceRecord* codec : kCodecs) {
    SCOPED_TRACE(vek_codec_iface_name(codec));
    EXPECT_EQ(VEK_CODEC_INVALID_PARAM, init(nullptr, codec, nullptr));
    // The refused calls must leave `enc` fit for the successful init below, which uses the same
    // context.
    EXPECT_EQ(VEK_CODEC_INVALID_PARAM, init(&enc, codec, nullptr));
    EXPECT_EQ(VEK_CODEC_INVALID_PARAM, vek_codec_enc_config_default(codec, &cfg, 1));
    // A last argument of 1 was refused and 0 is taken. This call has to come before the init,
    // which needs the defaults that it writes to `cfg`.
    EXPECT_EQ(VEK_CODEC_OK, vek_codec_enc_config_default(codec, &cfg, 0));
    EXPECT_EQ(VEK_CODEC_OK, init(&enc, codec, &cfg));
    // A null picture is a flush: valid on a live context even before a first picture, though
    // refused above when the context was null too.
    EXPECT_EQ(VEK_CODEC_OK, encode(&enc, nullptr));
    // Frees the context for the init of the next round.
    EXPECT_EQ(VEK_CODEC_OK, vek_codec_destroy(&enc));
  }
}

}  // namespace
