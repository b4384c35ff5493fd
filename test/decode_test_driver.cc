/*
 * Runs a decoder over a compressed stream and turns unexpected statuses into test failures.
 * RunLoop peeks at each frame, decodes it and passes the resulting pictures to
 * DecompressedFrameHook; once the source has no data left, an empty decode flushes the decoder and
 * its pictures are delivered too. The codec context is set up on demand: DecodeFrame and Control
 * go through InitOnce, while PeekStream needs only the interface. Helpers and hooks report trouble
 * through GoogleTest's failure state, which RunLoop consults as it goes.
 */
#include "test/decode_test_driver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "test/codec_factory.h"
#include "test/register_state_check.h"

namespace libvek_test {
namespace {

constexpr std::string_view kTRNName = "Tarn Project TRN";
constexpr std::string_view kZQ5Name = "Quorvel Project ZQ5 Decoder";

// Compares only the start of the name, so any text that follows, such as a version, does not
// matter.
bool name_starts_with(const CodecInterfaceRecord* iface, std::string_view prefix) {
  return std::string_view(vek_codec_iface_name(iface)).starts_with(prefix);
}

}  // namespace

vek_codec_err_t Decoder::PeekStream(const uint8_t* data, size_t size, vek_codec_stream_info* info) {
  return vek_codec_peek_stream_info(CodecInterface(), data, static_cast<unsigned>(size), info);
}

vek_codec_err_t Decoder::DecodeFrame(const uint8_t* data, size_t size, void* user_data) {
  InitOnce();
  // Declared after InitOnce so that its scope covers the decode call and not the initialisation.
  const RegisterStateCheckMMX register_check;
  return vek_codec_decode(&decoder_, data, static_cast<unsigned>(size), user_data, 0);
}

void Decoder::Control(int control_id, int argument, vek_codec_err_t expected_value) {
  InitOnce();
  const vek_codec_err_t res = vek_codec_control_(&decoder_, control_id, argument);
  ASSERT_EQ(expected_value, res) << DecodeError();
}

bool Decoder::IsTRN() const { return name_starts_with(CodecInterface(), kTRNName); }
bool Decoder::IsZQ5() const { return name_starts_with(CodecInterface(), kZQ5Name); }

void Decoder::InitOnce() {
  if (init_done_) return;
  const vek_codec_err_t res =
      vek_codec_dec_init_ver(&decoder_, CodecInterface(), &cfg_, flags_, VEK_DEC_INIT_VERSION);
  // A failure returns from InitOnce only and leaves init_done_ false, so the next decode or
  // control tries again.
  ASSERT_EQ(VEK_CODEC_OK, res) << DecodeError();
  init_done_ = true;
}

void DecoderTest::RunLoop(CompressedVideoSource* video, const vek_codec_dec_cfg& dec_cfg) {
  const std::unique_ptr<Decoder> decoder = codec_->CreateDecoder(dec_cfg, flags_, 0);
  ASSERT_NE(decoder, nullptr);

  bool end_of_stream = false;
  for (video->Begin(); !testing::Test::HasFailure() && !end_of_stream; video->Next()) {
    PreDecodeFrameHook(*video, decoder.get());

    if (const uint8_t* data = video->frame_data()) {
      vek_codec_stream_info info = {};
      info.size = sizeof(info);
      HandlePeekResult(decoder.get(), video, decoder->PeekStream(data, video->frame_size(), &info));
      // The assertion in HandlePeekResult ends that method alone, so its failure has to be looked
      // up here before decoding.
      ASSERT_FALSE(testing::Test::HasFailure());
      const vek_codec_err_t res_dec = decoder->DecodeFrame(data, video->frame_size());
      // Leaving at this point also skips the pictures of the refused frame.
      if (!HandleDecodeResult(res_dec, decoder.get())) break;
    } else {
      const vek_codec_err_t res_dec = decoder->DecodeFrame(nullptr, 0);
      ASSERT_EQ(VEK_CODEC_OK, res_dec) << decoder->DecodeError();
      end_of_stream = true;
    }

    // A new iterator for each decode starts at its first picture. One call may yield none or
    // several, and this also collects what the flush released.
    DxDataIterator pictures = decoder->GetDxData();
    while (const vek_image* picture = pictures.Next()) {
      DecompressedFrameHook(*picture, video->frame_number());
    }
  }
}

// Uses EXPECT because the ASSERT macros need a void function. An override may return true to
// continue past an expected error, provided it records no failure, since RunLoop stops on those as
// well.
bool DecoderTest::HandleDecodeResult(vek_codec_err_t res_dec, Decoder* decoder) {
  EXPECT_EQ(VEK_CODEC_OK, res_dec) << decoder->DecodeError();
  return res_dec == VEK_CODEC_OK;
}

void DecoderTest::HandlePeekResult(Decoder* decoder, CompressedVideoSource* video,
                                   vek_codec_err_t res_peek) {
  // A TRN stream is only required to answer a peek at its first frame.
  if (decoder->IsTRN() && video->frame_number() != 0) return;
  ASSERT_EQ(VEK_CODEC_OK, res_peek) << "Peek return failed: " << vek_codec_err_to_string(res_peek);
}

}  // namespace libvek_test
