// Synthetic pictures, and an encoder and a decoder that keep what they produce. Built on the public
// interface alone and free of googletest, so that fuzz targets can use it: calls return statuses.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "codec_api/zq5_decoder.h"
#include "codec_api/zq5_encoder.h"

namespace libvek_test {

enum PictureContent : uint8_t {
  // A texture in sub-pixel motion, a sharp-edged object that crosses it, a still band, a flat band
  // and mild noise, so that an encoder has a use for most of its tools.
  kMovingScene,
  kRandomNoise,  // Cannot be compressed.
};

// Frame number `frame` of an endless clip. The same arguments give the same samples everywhere.
class SyntheticPicture {
 public:
  SyntheticPicture(vek_img_fmt format, unsigned width, unsigned height, int frame,
                   PictureContent content = kMovingScene);
  SyntheticPicture(const SyntheticPicture&) = delete;
  SyntheticPicture& operator=(const SyntheticPicture&) = delete;

  const vek_image& image() const { return image_; }

 private:
  std::vector<uint8_t> samples_;  // No padding, so that a sanitizer sees reads past the picture.
  vek_image image_{};
};

// Covers the displayed size and samples.
std::string picture_digest(const vek_image& image);

// Over all planes of two pictures of the same size and format.
uint64_t picture_squared_error(const vek_image& a, const vek_image& b);

// The defaults for this size, with the profile that the format needs and no lag.
vek_codec_enc_cfg encoder_config_for(vek_img_fmt format, unsigned width, unsigned height);

// Rates at which the encoder soon codes frames smaller than g_w x g_h itself, with a quantizer
// that cannot rise far enough to save it. One pass at a constant rate halves them after seconds
// of a starved buffer, at 4 pictures a second; the last pass at a variable rate codes those that
// cannot meet their target at two thirds of the size.
void starve_one_pass_cbr(vek_codec_enc_cfg& cfg);
void starve_last_pass_vbr(vek_codec_enc_cfg& cfg);

// What both sides offer. When creation fails, every later call gives VEK_CODEC_ERROR.
class CodecHandle {
 public:
  CodecHandle(const CodecHandle&) = delete;
  CodecHandle& operator=(const CodecHandle&) = delete;

  vek_codec_err_t init_status() const { return init_status_; }
  CodecContext* context() { return &context_; }

  template <typename Argument>
  vek_codec_err_t control(int id, Argument argument) {
    return vek_codec_control_(&context_, id, argument);
  }

  // Of the last call; empty if there is none.
  std::string error_detail() const;

 protected:
  CodecHandle() = default;
  ~CodecHandle() { vek_codec_destroy(&context_); }

  CodecContext context_{};
  vek_codec_err_t init_status_ = VEK_CODEC_ERROR;
};

struct CodedPacket {
  std::vector<uint8_t> bytes;
  int64_t pts = 0;
  bool is_key = false;
  bool is_droppable = false;  // No later frame depends on it.
  // Of the encoder's own reconstruction. It can be seen only for the last frame of an encode call,
  // and is empty for the others.
  std::string digest;
  uint64_t squared_error = 0;  // Of that reconstruction, for every packet.

  // The frames that precede the shown one, going by the marker of the superframe index.
  int hidden_frames() const { return bytes.back() >> 5 == 0b110 ? bytes.back() & 7 : 0; }
};

class PacketEncoder : public CodecHandle {
 public:
  explicit PacketEncoder(const vek_codec_enc_cfg& cfg, uint64_t deadline = VEK_DEADLINE_GOOD);

  vek_codec_err_t reconfigure(const vek_codec_enc_cfg& cfg);
  void set_deadline(uint64_t deadline) { deadline_ = deadline; }

  // The picture lasts one unit of the time base.
  vek_codec_err_t encode(const vek_image& image, int64_t pts, vek_enc_frame_flags flags = 0);

  // Codes every picture that is still queued.
  vek_codec_err_t flush();

  std::vector<CodedPacket> packets;
  std::vector<uint8_t> statistics;  // Of a first pass.
  std::function<void()> on_packet;  // Optional: after each frame packet is collected.

 private:
  // False if the last call produced nothing.
  bool collect_output();

  uint64_t deadline_;
};

enum DecodeMode : uint8_t { kSerialDecoding, kTileWorkers, kFrameWorkers };
inline constexpr DecodeMode kDecodeModes[] = {kSerialDecoding, kTileWorkers, kFrameWorkers};

const char* decode_mode_name(DecodeMode mode);

struct DecodedPicture {
  int packet;  // The number of the decode call that it came from, starting at 0.
  std::string digest;

  bool operator==(const DecodedPicture&) const = default;
};

class PacketDecoder : public CodecHandle {
 public:
  // Serial decoding ignores `threads`.
  explicit PacketDecoder(DecodeMode mode = kSerialDecoding, unsigned threads = 4);

  // Decodes a packet and collects the pictures that are ready. With frame workers those lag behind,
  // and a damaged frame may show only as a missing picture.
  vek_codec_err_t decode(std::span<const uint8_t> packet);

  // Collects the pictures that are left.
  vek_codec_err_t flush();

  std::vector<DecodedPicture> pictures;
  std::function<void(int packet, const vek_image&)> on_picture;  // Optional.

 private:
  void collect_output();

  intptr_t packet_count_ = 0;
};

}  // namespace libvek_test
