// The encoder wrapper, and the base of the end-to-end fixtures: it encodes a clip, decodes every
// packet again and compares the decoder's picture with the encoder's own reconstruction.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "codec_api/zq5_encoder.h"
#include "test/codec_error_text.h"
#include "test/decode_test_driver.h"
#include "test/video_source.h"

namespace libvek_test {

class CodecFactory;

enum TestMode : int {
  kModeRealtime,
  kModeGoodOnePass,
  kModeBestOnePass,
  kModeGoodTwoPass,
  kModeBestTwoPass,
};
inline constexpr int kTestModes = 5;

void PrintTo(TestMode mode, std::ostream* out);

inline const uint8_t* frame_bytes(const vek_codec_cx_pkt* pkt) {
  return static_cast<const uint8_t*>(pkt->data.frame.buf);
}

// Carries the statistics of a first pass to the second.
class TwopassStatsStore {
 public:
  void Reset() { buffer_.clear(); }

  void Append(const vek_codec_cx_pkt& pkt) {
    const auto* bytes = static_cast<const uint8_t*>(pkt.data.first_pass_stats.buf);
    buffer_.insert(buffer_.end(), bytes, bytes + pkt.data.first_pass_stats.sz);
  }

  // Valid until the next Append.
  FixedBuffer buf() { return {buffer_.data(), buffer_.size()}; }

 private:
  std::vector<uint8_t> buffer_;
};

// Walks the packets of the last encode call.
class CxDataIterator {
 public:
  explicit CxDataIterator(CodecContext* encoder) : encoder_(encoder) {}

  // Null at the end.
  const vek_codec_cx_pkt* Next() { return vek_codec_get_cx_data(encoder_, &cursor_); }

 private:
  CodecContext* encoder_;
  CodecIterator cursor_ = nullptr;
};

// Owns one encoder context. A call that the library refuses fails the test fatally.
class Encoder {
 public:
  Encoder(vek_codec_enc_cfg cfg, uint64_t deadline, uint64_t init_flags, TwopassStatsStore* stats)
      : cfg_(cfg), deadline_(deadline), init_flags_(init_flags), stats_(stats) {}
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  virtual ~Encoder() { vek_codec_destroy(&encoder_); }

  // Takes the size and the time base from the source. Does nothing when that has no picture, or
  // when the context is initialised already.
  void InitEncoder(VideoSource* video);

  // Encodes the source's picture, following any change of size, or flushes when it has none.
  // First-pass statistics go to the store.
  void EncodeFrame(VideoSource* video, vek_enc_frame_flags frame_flags);

  void Control(int control_id, int argument);
  void Control(int control_id, vek_active_map* argument);

  CxDataIterator GetCxData() { return CxDataIterator(&encoder_); }
  const vek_image* GetPreviewFrame() { return vek_codec_get_preview_frame(&encoder_); }
  const char* EncoderError() const { return codec_error_text(encoder_); }

 protected:
  virtual const CodecInterfaceRecord* CodecInterface() const = 0;

  void EncodeFrameInternal(const VideoSource& video, vek_enc_frame_flags frame_flags);
  void Flush();

  CodecContext encoder_ = {};
  vek_codec_enc_cfg cfg_;
  uint64_t deadline_;
  uint64_t init_flags_;
  TwopassStatsStore* stats_;  // Not owned.
};

// A fixture's set-up calls InitializeConfig and SetMode; its tests adjust `cfg_` and call RunLoop,
// which they steer and observe through the hooks.
class EncoderTest {
 protected:
  explicit EncoderTest(const CodecFactory* codec) : codec_(codec) { cfg_.g_threads = 1; }
  virtual ~EncoderTest() = default;

  // Loads the codec's defaults into `cfg_` and clears `dec_cfg_`.
  void InitializeConfig();

  // Sets the deadline and the number of passes.
  void SetMode(TestMode mode);

  // Runs every pass, each with a new encoder and decoder. A pass fails when it codes nothing, loses
  // a frame that it was not allowed to drop, or decodes without ever comparing a picture.
  virtual void RunLoop(VideoSource* video);

  virtual void BeginPassHook(unsigned /*pass*/) {}
  virtual void EndPassHook() {}

  // Both run before every encode call, also before the flushes, when the source has no picture.
  virtual void PreEncodeFrameHook(VideoSource* /*video*/) {}
  virtual void PreEncodeFrameHook(VideoSource* /*video*/, Encoder* /*encoder*/) {}

  // Runs once the packet has been decoded.
  virtual void FramePktHook(const vek_codec_cx_pkt* /*pkt*/) {}
  virtual void PSNRPktHook(const vek_codec_cx_pkt* /*pkt*/) {}

  // Asked after every encode call and after every pass.
  virtual bool Continue() const;

  // Asked for every frame packet; false withholds it from the decoder.
  virtual bool DoDecode() const { return true; }

  // By default fails the test fatally with the first difference.
  virtual void MismatchHook(const vek_image* img_enc, const vek_image* img_dec);

  virtual void DecompressedFrameHook(const vek_image& /*img*/, int64_t /*pts*/) {}

  // Returns whether the packet counts as decoded. By default anything but success fails the test.
  virtual bool HandleDecodeResult(vek_codec_err_t res_dec, Decoder* decoder);

  // May stand another packet, never null, in for any that the encoder emits.
  virtual const vek_codec_cx_pkt* MutateEncoderOutputHook(const vek_codec_cx_pkt* pkt) {
    return pkt;
  }

  const CodecFactory* codec_;
  bool abort_ = false;  // Set it to end the run after the current encode call.
  vek_codec_enc_cfg cfg_ = {};
  vek_codec_dec_cfg dec_cfg_ = {};
  unsigned passes_ = 0;
  uint64_t deadline_ = 0;
  TwopassStatsStore stats_;
  uint64_t init_flags_ = 0;
  vek_enc_frame_flags frame_flags_ = 0;
  int64_t last_pts_ = 0;  // Of the last frame packet of this pass.

 private:
  class Pass;
};

// Turns on alt-ref frames and the temporal filter that makes them, as most suites want them.
void enable_filtered_alt_ref(Encoder* encoder);

}  // namespace libvek_test
