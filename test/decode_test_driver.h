// The decoder wrapper, and the base of fixtures that decode a stream of compressed frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec_api/vek_decoder.h"
#include "test/codec_error_text.h"
#include "test/video_source.h"

namespace libvek_test {

class CodecFactory;

// Walks the pictures of the last decode call.
class DxDataIterator {
 public:
  explicit DxDataIterator(CodecContext* decoder) : decoder_(decoder) {}

  // Null at the end.
  const vek_image* Next() { return vek_codec_get_frame(decoder_, &cursor_); }

 private:
  CodecContext* decoder_;
  CodecIterator cursor_ = nullptr;
};

// Owns one decoder context, which the first decode or control initialises.
class Decoder {
 public:
  Decoder(vek_codec_dec_cfg cfg, uint64_t flags, uint64_t deadline)
      : cfg_(cfg), flags_(flags), deadline_(static_cast<unsigned>(deadline)) {}
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  virtual ~Decoder() { vek_codec_destroy(&decoder_); }

  // These two leave the status for the caller to judge. Null `data` with size 0 flushes.
  vek_codec_err_t PeekStream(const uint8_t* data, size_t size, vek_codec_stream_info* info);
  vek_codec_err_t DecodeFrame(const uint8_t* data, size_t size, void* user_data = nullptr);

  DxDataIterator GetDxData() { return DxDataIterator(&decoder_); }

  // Fails the test fatally on any other status.
  void Control(int control_id, int argument, vek_codec_err_t expected_value = VEK_CODEC_OK);

  const char* DecodeError() const { return codec_error_text(decoder_); }

  // The format, judged by the name of the interface.
  bool IsTRN() const;
  bool IsZQ5() const;

 protected:
  virtual const CodecInterfaceRecord* CodecInterface() const = 0;

  CodecContext decoder_ = {};
  vek_codec_dec_cfg cfg_;
  uint64_t flags_;
  unsigned deadline_;  // Carried only: decode calls pass 0.
  bool init_done_ = false;

 private:
  void InitOnce();
};

// Peeks at and decodes every frame of a source, flushes, and hands each picture to a hook.
class DecoderTest {
 public:
  // Stops at the first failure of any kind. The first form uses the configuration of set_cfg.
  virtual void RunLoop(CompressedVideoSource* video) { RunLoop(video, cfg_); }
  virtual void RunLoop(CompressedVideoSource* video, const vek_codec_dec_cfg& dec_cfg);

  virtual void set_cfg(const vek_codec_dec_cfg& dec_cfg) { cfg_ = dec_cfg; }
  virtual void set_flags(uint64_t flags) { flags_ = flags; }

  virtual void PreDecodeFrameHook(const CompressedVideoSource& /*video*/, Decoder* /*decoder*/) {}

  // Returns whether to go on. By default anything but success fails the test.
  virtual bool HandleDecodeResult(vek_codec_err_t res_dec, Decoder* decoder);

  virtual void DecompressedFrameHook(const vek_image& /*img*/, unsigned /*frame_number*/) {}

  virtual void HandlePeekResult(Decoder* decoder, CompressedVideoSource* video,
                                vek_codec_err_t res_peek);

 protected:
  explicit DecoderTest(const CodecFactory* codec) : codec_(codec) {}
  virtual ~DecoderTest() = default;

  const CodecFactory* codec_;
  vek_codec_dec_cfg cfg_ = {};
  uint64_t flags_ = 0;  // Init flags of the decoders that RunLoop makes.
};

}  // namespace libvek_test
