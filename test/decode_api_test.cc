// The decoding calls refuse null and inconsistent arguments.
#include <gtest/gtest.h>

#include <cstdint>

#include "codec_api/zq5_decoder.h"

namespace {

// The checks that need a working decoder loop over this list, so a further interface added here
// gets the same coverage.
constexpr const CodecInterfaceRecord* kCodecs[] = {&vek_codec_zq5_dx_algo};

// Passes no configuration, which the successful init below shows to be acceptable.
vek_codec_err_t init(CodecContext* ctx, const CodecInterfaceRecord* iface) {
  return vek_codec_dec_init_ver(ctx, iface, nullptr, 0, VEK_DEC_INIT_VERSION);
}

vek_codec_err_t decode(CodecContext* ctx, const uint8_t* data, unsigned size) {
  return vek_codec_decode(ctx, data, size, nullptr, 0);
}

TEST(DecodeAPI, InvalidParams) {
  const uint8_t buf[1] = {0};
  CodecContext dec = {};

  // These calls lack a context or an interface, so they must be refused before any decoder exists.
  // The error text is the exception: it has to be available even for a null context.
  EXPECT_EQ(VEK_CODEC_INVALID_PARAM, init(nullptr, nullptr));
  EXPECT_EQ(VEK_CODEC_INVALID_PARAM, init(&dec, nullptr));
  EXPECT_EQ(VEK_CODEC_INVALID_PARAM, decode(nullptr, nullptr, 0));
  EXPECT_EQ(VEK_CODEC_INVALID_PARAM, decode(nullptr, buf, 0));
  EXPECT_EQ(VEK_CODEC_INVALID_PARAM, decode(nullptr, buf, 1));
  EXPECT_EQ(VEK_CODEC_INVALID_PARAM, decode(nullptr, nullptr, 1));
  EXPECT_EQ(VEK_CODEC_INVALID_PARAM, vek_codec_destroy(nullptr));
  EXPECT_NE(nullptr, vek_codec_error(nullptr));

  for (const CodecInterfaceRecord* codec : kCodecs) {
    EXPECT_EQ(VEK_CODEC_INVALID_PARAM, init(nullptr, codec));
    EXPECT_EQ(VEK_CODEC_OK, init(&dec, codec));
    // A zero byte lacks the frame marker.
    EXPECT_EQ(VEK_CODEC_UNSUP_BITSTREAM, decode(&dec, buf, 1));
    // Data and size must agree: a null pointer with a length and a buffer without one are both
    // refused. The context has already failed one decode by now, yet it must still answer and be
    // destroyed normally.
    EXPECT_EQ(VEK_CODEC_INVALID_PARAM, decode(&dec, nullptr, 1));
    EXPECT_EQ(VEK_CODEC_INVALID_PARAM, decode(&dec, buf, 0));
    EXPECT_EQ(VEK_CODEC_OK, vek_codec_destroy(&dec));
  }
}

}  // namespace
