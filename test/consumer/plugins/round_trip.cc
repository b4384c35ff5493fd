/*
 * Encodes a short generated clip with the ZQ5 encoder and feeds each packet to a ZQ5 decoder as
 * soon as it appears. Each decoded picture is measured against the formula that drew its source,
 * so no clip file is needed. A single digest takes in the packets and the decoded luma in the
 * order they arise, which lets callers compare whole runs by one number. The steps return an error
 * text at the first failure and leave all cleanup to round_trip(), which owns the image and both
 * contexts.
 */
#include "round_trip.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "codec_api/vek_decoder.h"
#include "codec_api/vek_encoder.h"
#include "codec_api/zq5_decoder.h"
#include "codec_api/zq5_encoder.h"

namespace consumer {
namespace {

// Both are even, so each chroma plane of the I420 image has exactly half as many rows, as the fill
// in run() assumes.
constexpr unsigned kWidth = 96;
constexpr unsigned kHeight = 64;
constexpr int kFrames = 4;
// A smooth picture at the library's default bitrate comes back far closer than this.
constexpr double kLeastPsnr = 30.0;

// Each step depends on the digest so far, so the order of the bytes counts as well as their
// values. The product wraps modulo 2^64.
void add_to_digest(uint64_t& digest, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) digest = (digest ^ data[i]) * 0x100000001b3;
}

// A diagonal ramp that moves by two samples a frame.
uint8_t luma_at(int frame, unsigned x, unsigned y) {
  // The divisor is 96 + 64 + 8 = 168 and the largest sum is 95 + 63 + 6 = 164, so values run from
  // 32 to 32 + 164 * 160 / 168 = 188 and the cast loses nothing.
  return static_cast<uint8_t>(32 + (x + y + 2 * frame) * 160 / (kWidth + kHeight + 2 * kFrames));
}

// Compares luma only. The limit of 30 dB corresponds to a mean squared error of 255 * 255 / 1000,
// about 65.
double luma_psnr(int frame, const vek_image& picture) {
  double squares = 0;
  for (unsigned y = 0; y < kHeight; ++y) {
    for (unsigned x = 0; x < kWidth; ++x) {
      const double error = picture.planes[0][y * picture.strides[0] + x] - luma_at(frame, x, y);
      squares += error * error;
    }
  }
  const double mse = squares / (kWidth * kHeight);
  // An exact match would divide by zero, so it gets a fixed value well above the limit.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Gives "call: status text", followed by ": detail" when the context has one.
std::string failure(const char* call, vek_codec_err_t status, const CodecContext* context) {
  const char* detail = vek_codec_error_detail(context);
  return std::string(call) + ": " + vek_codec_err_to_string(status) + (detail ? ": " : "") +
         (detail ? detail : "");
}

// Decodes a packet and checks each picture that comes out against the source.
std::string decode(CodecContext& decoder, const uint8_t* data, unsigned size, int& frame,
                   uint64_t& digest) {
  const vek_codec_err_t status = vek_codec_decode(&decoder, data, size, nullptr, 0);
  if (status != VEK_CODEC_OK) return failure("vek_codec_decode", status, &decoder);
  CodecIterator pictures = nullptr;
  // `frame` counts pictures rather than packets and carries on from call to call, so a packet that
  // yields no picture does not shift the comparison.
  while (const vek_image* picture = vek_codec_get_frame(&decoder, &pictures)) {
    // Has to come before luma_psnr() and the digest, which read kWidth by kHeight samples whatever
    // the picture's size.
    if (picture->d_w != kWidth || picture->d_h != kHeight) return "a picture of the wrong size";
    const double psnr = luma_psnr(frame, *picture);
    if (psnr < kLeastPsnr) {
      char message[64];
      std::snprintf(message, sizeof(message), "picture %d came back at %.2f dB", frame, psnr);
      return message;
    }
    // Goes row by row to keep the padding between the width and the stride out of the digest.
    for (unsigned y = 0; y < kHeight; ++y) {
      add_to_digest(digest, picture->planes[0] + y * picture->strides[0], kWidth);
    }
    ++frame;
  }
  return {};
}

// Returns the first error, or an empty string. It may leave either context uninitialised, which
// round_trip() allows for.
std::string run(RoundTrip& result, CodecContext& encoder, CodecContext& decoder, vek_image& image) {
  vek_codec_enc_cfg cfg;
  vek_codec_err_t status = vek_codec_enc_config_default(result.encoder, &cfg, 0);
  if (status != VEK_CODEC_OK) return failure("vek_codec_enc_config_default", status, nullptr);
  cfg.g_w = kWidth;
  cfg.g_h = kHeight;
  // With no lag the encoder need not hold frames back, and the loop below never flushes it; the
  // count at the end depends on this.
  cfg.g_lag_in_frames = 0;
  status = vek_codec_enc_init_ver(&encoder, result.encoder, &cfg, 0, VEK_ENC_INIT_VERSION);
  if (status != VEK_CODEC_OK) return failure("vek_codec_enc_init_ver", status, &encoder);
  status = vek_codec_dec_init_ver(&decoder, result.decoder, nullptr, 0, VEK_DEC_INIT_VERSION);
  if (status != VEK_CODEC_OK) return failure("vek_codec_dec_init_ver", status, &decoder);
  status = vek_codec_control_(&encoder, ZQ5_ENC_SET_CPU_USED, 4);
  if (status != VEK_CODEC_OK) return failure("vek_codec_control_", status, &encoder);

  int decoded = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    for (unsigned y = 0; y < kHeight; ++y) {
      for (unsigned x = 0; x < kWidth; ++x) {
        image.planes[0][y * image.strides[0] + x] = luma_at(frame, x, y);
      }
    }
    for (int plane = 1; plane < 3; ++plane) {
      // Neutral chroma over the whole stride. Neither the PSNR nor the digest reads these planes.
      std::memset(image.planes[plane], 128, image.strides[plane] * (kHeight / 2));
    }
    status = vek_codec_encode(&encoder, &image, frame, 1, 0, VEK_DEADLINE_GOOD);
    if (status != VEK_CODEC_OK) return failure("vek_codec_encode", status, &encoder);
    CodecIterator packets = nullptr;
    while (const vek_codec_cx_pkt* packet = vek_codec_get_cx_data(&encoder, &packets)) {
      if (packet->kind != VEK_PACKET_FRAME) continue;
      const FramePacket& data = packet->data.frame;
      add_to_digest(result.digest, static_cast<const uint8_t*>(data.buf), data.sz);
      std::string error = decode(decoder, static_cast<const uint8_t*>(data.buf),
                                 static_cast<unsigned>(data.sz), decoded, result.digest);
      if (!error.empty()) return error;
    }
  }
  // Catches packets that decode without an error but yield no picture, which decode() does not
  // report.
  if (decoded != kFrames) return "fewer pictures came back than went in";
  return {};
}

}  // namespace

RoundTrip round_trip() {
  RoundTrip result;
  // The records stay in the result so that a caller can look up which loaded object holds them.
  result.encoder = vek_codec_zq5_cx();
  result.decoder = vek_codec_zq5_dx();
  CodecContext encoder{}, decoder{};
  vek_image* image = vek_img_alloc(nullptr, VEK_IMG_FMT_I420, kWidth, kHeight, 32);
  if (!image) {
    result.error = "vek_img_alloc failed";
    return result;
  }
  // Every outcome of run() comes back here, so the image and the contexts are released on failure
  // too. The contexts started zeroed, so a null `iface` marks one that was never set up.
  result.error = run(result, encoder, decoder, *image);
  vek_img_free(image);
  // Destroying a context that was never initialised is refused; that is no failure here.
  if (encoder.iface) vek_codec_destroy(&encoder);
  if (decoder.iface) vek_codec_destroy(&decoder);
  return result;
}

}  // namespace consumer
