// Makes the decoding corpus: short streams, coded once by our encoder at settings that between them
// reach every coding tool of the decoder, and the digest of every picture that they decode to.
//
//   make_corpus DIRECTORY
//
// writes DIRECTORY/NAME.ivf for each stream and DIRECTORY/digests.txt, with one line per decoded
// picture: stream, picture number, displayed size and MD5. The decoding suite reads those files
// and never the encoder, so the corpus is made once and committed; a change of the encoder does
// not call for a new one, and a change of what the files decode to is a change of the format.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "codec_api/vek_decoder.h"
#include "codec_api/vek_encoder.h"
#include "codec_api/zq5_decoder.h"
#include "codec_api/zq5_encoder.h"
#include "media_io/ivfenc.h"
#include "media_io/md5_utils.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFourcc = 0x3530515a;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "make_corpus: %s\n", message.c_str());
  std::exit(EXIT_FAILURE);
}

void check(vek_codec_err_t status, const CodecContext& codec, const std::string& what) {
  if (status == VEK_CODEC_OK) return;
  const char* detail = vek_codec_error_detail(&codec);
  fail(what + ": " + (detail ? detail : vek_codec_err_to_string(status)));
}

// ---- Pictures ----

enum class Content : uint8_t {
  kMoving,  // Textures in sub-pixel motion, a sharp object crossing them, flat and still bands.
  kMostlyStill,   // The same with motion in one corner only, so that most blocks can be skipped.
  kNoise,         // White noise: every coefficient matters.
  kSparseMotion,  // Still but for the first superblock of every other superblock row.
};

uint32_t hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x9e3779b1u + y * 0x7feb352du + seed * 0x846ca68bu;
  h = (h ^ h >> 15) * 0x2c1b3c6du;
  return (h ^ h >> 13) * 0x297a2d39u;
}

int white_noise(int x, int y, int seed) { return hash(x, y, seed) >> 24; }

// Noise on a grid of 2^log2_spacing quarter pixels, interpolated, at a position in quarter pixels.
int smooth_noise(int x, int y, int log2_spacing, int seed) {
  const int spacing = 1 << log2_spacing;
  const int col = x >> log2_spacing, right = x & (spacing - 1);
  const int row = y >> log2_spacing, down = y & (spacing - 1);
  const auto along = [&](int r) {
    return white_noise(col, r, seed) * (spacing - right) + white_noise(col + 1, r, seed) * right;
  };
  return (along(row) * (spacing - down) + along(row + 1) * down) >> (2 * log2_spacing);
}

// Diagonal and straight stripes, at angles that suit the directional intra modes.
int stripes(int x, int y, int seed) {
  switch (seed % 4) {
    case 0:
      return (x + y) / 3 % 2 ? 200 : 60;
    case 1:
      return (2 * x - y + 512) / 5 % 2 ? 180 : 40;
    case 2:
      return x / 4 % 2 ? 220 : 30;
    default:
      return (x - 2 * y + 512) / 4 % 2 ? 170 : 70;
  }
}

// A luma position; `scene` changes the whole picture, as at a cut.
int sample(Content content, int plane, int x, int y, int frame, int scene) {
  if (content == Content::kNoise) return white_noise(x, y, 3 * frame + plane + 17 * scene);
  const int seed = plane + 5 * scene;
  if (content == Content::kSparseMotion && (x >= 64 || y / 64 % 2 == 0)) {
    return smooth_noise(4 * x, 4 * y, 5, seed);
  }
  const int step = content == Content::kMostlyStill ? 0 : frame;
  // The sharp object, crossing everything else.
  const int object_x = x - 5 * step - 8, object_y = y - 3 * step / 2 - 6;
  if (object_x >= 0 && object_x < 24 && object_y >= 0 && object_y < 20) {
    return (object_x + 2 * object_y) / 5 % 2 ? 235 - 50 * plane : 20 + 40 * plane;
  }
  const int band = (y / 24 + scene) % 4;
  if (content == Content::kMostlyStill && (x > 48 || y > 40)) {
    return std::clamp(smooth_noise(4 * x, 4 * y, 5, seed) + white_noise(x, y, seed) % 3 - 1, 0,
                      255);
  }
  switch (band) {
    case 0:  // Coarse texture panning right and down by fractions of a pixel.
      return std::clamp((3 * smooth_noise(4 * x - 7 * step, 4 * y - 3 * step, 6, seed) +
                         smooth_noise(4 * x - 7 * step, 4 * y - 3 * step, 3, seed)) /
                                4 +
                            white_noise(x, y, 3 * frame + plane) % 5 - 2,
                        0, 255);
    case 1:  // Stripes that move the other way.
      return stripes(x + 2 * step, y, seed + step / 4);
    case 2:  // A flat band with a gentle ramp, brightening over time.
      return std::clamp(80 + 30 * plane + x / 8 + 2 * step, 0, 255);
    default:  // Still fine texture.
      return smooth_noise(4 * x, 4 * y, 2, seed + 9);
  }
}

struct Picture {
  Bytes samples;
  vek_image image{};
};

void fill_picture(Picture& picture, vek_img_fmt format, unsigned width, unsigned height,
                  Content content, int frame, int scene) {
  vek_image& image = picture.image;
  image = {};
  image.fmt = format;
  image.bit_depth = 8;
  image.w = image.d_w = width;
  image.h = image.d_h = height;
  image.x_chroma_shift = format == VEK_IMG_FMT_I420 || format == VEK_IMG_FMT_I422;
  image.y_chroma_shift = format == VEK_IMG_FMT_I420 || format == VEK_IMG_FMT_I440;
  const unsigned chroma_w = (width + image.x_chroma_shift) >> image.x_chroma_shift;
  const unsigned chroma_h = (height + image.y_chroma_shift) >> image.y_chroma_shift;
  picture.samples.resize(size_t{width} * height + 2 * size_t{chroma_w} * chroma_h);
  uint8_t* next = picture.samples.data();
  for (int plane = 0; plane < 3; ++plane) {
    const unsigned columns = plane ? chroma_w : width, rows = plane ? chroma_h : height;
    const int shift_x = plane ? image.x_chroma_shift : 0,
              shift_y = plane ? image.y_chroma_shift : 0;
    image.planes[plane] = next;
    image.strides[plane] = static_cast<int>(columns);
    for (unsigned y = 0; y < rows; ++y) {
      for (unsigned x = 0; x < columns; ++x) {
        *next++ = static_cast<uint8_t>(sample(content, plane, static_cast<int>(x) << shift_x,
                                              static_cast<int>(y) << shift_y, frame, scene));
      }
    }
  }
}

// "WxH md5" over the displayed samples of Y, U and V, as the decoding suite computes it.
std::string picture_digest(const vek_image& image) {
  MD5State state;
  MD5Init(&state);
  for (int plane = 0; plane < 3; ++plane) {
    const unsigned shift_x = plane ? image.x_chroma_shift : 0;
    const unsigned shift_y = plane ? image.y_chroma_shift : 0;
    const unsigned columns = (image.d_w + shift_x) >> shift_x;
    const unsigned rows = (image.d_h + shift_y) >> shift_y;
    for (unsigned row = 0; row < rows; ++row) {
      MD5Update(&state, image.planes[plane] + ptrdiff_t{row} * image.strides[plane], columns);
    }
  }
  uint8_t digest[kMd5DigestSize];
  MD5Final(digest, &state);
  std::string text = std::to_string(image.d_w) + 'x' + std::to_string(image.d_h) + ' ';
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// ---- Streams ----

// What a stream's plan may do before a picture is coded: change settings, send controls, and
// return the flags of the encode call.
struct EncoderSession {
  CodecContext codec{};
  vek_codec_enc_cfg cfg{};
  int frame = 0;

  template <typename Argument>
  void control(int id, Argument argument) {
    check(vek_codec_control_(&codec, id, argument), codec, "control " + std::to_string(id));
  }
  void reconfigure() { check(vek_codec_enc_config_set(&codec, &cfg), codec, "reconfiguration"); }
};

enum class Ending : uint8_t {
  kNone,
  // Our encoder writes neither intra-only frames nor frames that show a slot again. So the first
  // key frame is recoded by hand as a hidden intra-only frame into two slots, followed in its
  // superframe by a frame that shows one of them, and then alone by one that shows the other.
  kIntraOnlyAndShownExisting,
};

struct StreamPlan {
  std::string name;
  vek_img_fmt format = VEK_IMG_FMT_I420;
  unsigned width = 96;
  unsigned height = 64;
  int frames = 6;
  Content content = Content::kMoving;
  int scene_cut = -1;  // The first frame of the second scene, if any.
  uint64_t deadline = VEK_DEADLINE_GOOD;
  int passes = 1;
  std::function<void(vek_codec_enc_cfg&)> configure = {};
  std::function<void(EncoderSession&)> set_up = {};  // After init.
  std::function<vek_enc_frame_flags(EncoderSession&)> before_frame = {};
  Ending ending = Ending::kNone;
};

struct CodedStream {
  vek_codec_enc_cfg cfg{};
  std::vector<Bytes> packets;
  Bytes statistics;
};

void drain(CodecContext& codec, CodedStream& stream) {
  CodecIterator cursor = nullptr;
  while (const vek_codec_cx_pkt* packet = vek_codec_get_cx_data(&codec, &cursor)) {
    if (packet->kind == VEK_PACKET_FRAME) {
      const auto* bytes = static_cast<const uint8_t*>(packet->data.frame.buf);
      stream.packets.emplace_back(bytes, bytes + packet->data.frame.sz);
    } else if (packet->kind == VEK_PACKET_FIRST_PASS_STATS) {
      const auto* bytes = static_cast<const uint8_t*>(packet->data.first_pass_stats.buf);
      stream.statistics.insert(stream.statistics.end(), bytes,
                               bytes + packet->data.first_pass_stats.sz);
    }
  }
}

CodedStream encode_pass(const StreamPlan& plan, vek_rc_pass pass, const Bytes& statistics) {
  EncoderSession session;
  vek_codec_enc_config_default(vek_codec_zq5_cx(), &session.cfg, 0);
  session.cfg.g_w = plan.width;
  session.cfg.g_h = plan.height;
  session.cfg.g_profile = plan.format != VEK_IMG_FMT_I420;
  session.cfg.g_lag_in_frames = 0;
  session.cfg.g_threads = 1;
  session.cfg.rc_target_bitrate = 200;
  if (plan.configure) plan.configure(session.cfg);
  session.cfg.g_pass = pass;
  session.cfg.rc_twopass_stats_in = {const_cast<uint8_t*>(statistics.data()), statistics.size()};
  check(vek_codec_enc_init_ver(&session.codec, vek_codec_zq5_cx(), &session.cfg, 0,
                               VEK_ENC_INIT_VERSION),
        session.codec, plan.name + ": encoder init");
  if (plan.set_up) plan.set_up(session);

  CodedStream stream;
  Picture picture;
  for (session.frame = 0; session.frame < plan.frames; ++session.frame) {
    const vek_enc_frame_flags flags = plan.before_frame ? plan.before_frame(session) : 0;
    const int scene = plan.scene_cut >= 0 && session.frame >= plan.scene_cut;
    fill_picture(picture, plan.format, session.cfg.g_w, session.cfg.g_h, plan.content,
                 session.frame, scene);
    check(vek_codec_encode(&session.codec, &picture.image, session.frame, 1, flags, plan.deadline),
          session.codec, plan.name + ": frame " + std::to_string(session.frame));
    drain(session.codec, stream);
  }
  for (;;) {
    const size_t before = stream.packets.size() + stream.statistics.size();
    check(vek_codec_encode(&session.codec, nullptr, 0, 1, 0, plan.deadline), session.codec,
          plan.name + ": flush");
    drain(session.codec, stream);
    if (stream.packets.size() + stream.statistics.size() == before) break;
  }
  stream.cfg = session.cfg;
  vek_codec_destroy(&session.codec);
  return stream;
}

CodedStream encode(const StreamPlan& plan) {
  if (plan.passes == 1) return encode_pass(plan, VEK_RC_ONE_PASS, {});
  const CodedStream first = encode_pass(plan, VEK_RC_FIRST_PASS, {});
  return encode_pass(plan, VEK_RC_LAST_PASS, first.statistics);
}

// ---- Frames recoded by hand ----

class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  int bit() {
    if (position_ >> 3 >= bytes_.size()) fail("header runs past its packet");
    const int value = bytes_[position_ >> 3] >> (7 - (position_ & 7)) & 1;
    ++position_;
    return value;
  }
  int literal(int bits) {
    int value = 0;
    while (bits--) value = value << 1 | bit();
    return value;
  }
  size_t position() const { return position_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
};

class BitWriter {
 public:
  void bit(int value) {
    if ((count_ & 7) == 0) bytes.push_back(0);
    bytes.back() |= (value & 1) << (7 - (count_ & 7));
    ++count_;
  }
  void literal(int value, int bits) {
    while (bits--) bit(value >> bits);
  }
  void copy(BitReader& reader, size_t bits) {
    while (bits--) bit(reader.bit());
  }
  Bytes bytes;

 private:
  size_t count_ = 0;
};

constexpr int kFrameIdBits = 15;

// The fields of a frame header that the hand-made frames need.
struct KeyFrameHeader {
  int profile = 0;
  int frame_id = 0;
  size_t size_bits = 0;    // Where the frame size begins, after the colour configuration.
  size_t header_bits = 0;  // Where the uncompressed header ends, before its padding.
};

// A flag and, when it is set, a 7-bit delta. Returns the flag.
bool skip_delta(BitReader& reader) {
  if (!reader.bit()) return false;
  reader.literal(7);
  return true;
}

// Reads a key frame's uncompressed header as the encoder writes it, to find where it ends.
KeyFrameHeader parse_key_frame(std::span<const uint8_t> packet, unsigned width) {
  BitReader reader(packet);
  KeyFrameHeader header;
  if (reader.literal(2) != 2) fail("not a frame");
  header.profile = reader.bit();
  header.profile += 2 * reader.bit();
  if (reader.bit() != 0 || reader.bit() != 0) fail("not a key frame");
  reader.bit();  // Shown.
  const bool error_resilient = reader.bit();
  header.frame_id = reader.literal(kFrameIdBits);
  reader.literal(24);  // Sync code.
  const int color_space = reader.literal(3);
  if (color_space != VEK_CS_SRGB) {
    reader.bit();
    if (header.profile == 1) reader.literal(2);
  }
  if (header.profile == 1) reader.bit();
  header.size_bits = reader.position();
  reader.literal(32);
  if (reader.bit()) reader.literal(32);

  if (!error_resilient) reader.bit();
  reader.literal(2 + 6 + 3);
  if (reader.bit() && reader.bit()) {
    for (int delta = 0; delta < 6; ++delta) skip_delta(reader);
  }
  const int base_q = reader.literal(8);
  int nonzero_deltas = 0;
  for (int delta = 0; delta < 3; ++delta) nonzero_deltas += skip_delta(reader);
  const bool segmentation = reader.bit();
  bool alt_q = false;
  if (segmentation && reader.bit()) {
    reader.bit();
    for (int segment = 0; segment < 8; ++segment) {
      for (const int bits : {8 + 1, 6 + 1, 2, 0}) {
        if (!reader.bit()) continue;
        alt_q |= bits == 9;
        reader.literal(bits);
      }
    }
  }
  if (!(segmentation && alt_q) && reader.bit()) reader.literal(2);
  if (segmentation || base_q != 0 || nonzero_deltas != 0) {
    if (!reader.bit()) reader.literal(2);
  }
  const int superblocks = ((width + 7) / 8 + 7) / 8;
  int log2_cols = 0, max_log2_cols = 0;
  while (superblocks > 64 << log2_cols) ++log2_cols;
  while (superblocks >> (max_log2_cols + 1) >= 4) ++max_log2_cols;
  while (log2_cols < max_log2_cols && reader.bit()) ++log2_cols;
  int log2_rows = reader.bit();
  if (log2_rows) log2_rows += reader.bit();
  if (log2_cols + log2_rows > 0) reader.literal(2);
  reader.literal(16);
  header.header_bits = reader.position();
  return header;
}

// The key frame as a hidden intra-only frame with the next frame id, which refreshes `slots` and
// resets only the probabilities that it names.
Bytes intra_only_copy(std::span<const uint8_t> key_frame, const KeyFrameHeader& header,
                      int frame_id, int slots) {
  BitReader reader(key_frame);
  BitWriter writer;
  writer.copy(reader, 2 + 2 + 1);  // Marker, profile, not an existing frame.
  reader.literal(3);               // Key, shown, error resilient.
  writer.literal(0b100, 3);        // Inter, hidden, not error resilient.
  reader.literal(kFrameIdBits);
  writer.literal(frame_id, kFrameIdBits);
  writer.bit(1);  // Intra-only.
  writer.bit(0);  // Resets the current probabilities alone.
  writer.copy(reader, header.size_bits - reader.position());  // Sync code and colours.
  writer.literal(slots, 8);
  writer.copy(reader, header.header_bits - reader.position());
  // The writer pads its last byte with zeros; the compressed header starts on the next.
  Bytes frame = writer.bytes;
  frame.insert(frame.end(),
               key_frame.begin() + static_cast<ptrdiff_t>((header.header_bits + 7) / 8),
               key_frame.end());
  return frame;
}

Bytes shown_existing_frame(int profile, int slot, int frame_id) {
  BitWriter writer;
  writer.literal(2, 2);
  writer.bit(profile & 1);
  writer.bit(profile >> 1);
  writer.bit(1);
  writer.literal(slot, 3);
  writer.literal(frame_id, kFrameIdBits);
  return writer.bytes;
}

Bytes superframe(std::span<const Bytes> frames) {
  Bytes packet;
  for (const Bytes& frame : frames) packet.insert(packet.end(), frame.begin(), frame.end());
  const uint8_t marker = 0xc0 | 3 << 3 | static_cast<uint8_t>(frames.size() - 1);
  packet.push_back(marker);
  for (size_t i = 0; i + 1 < frames.size(); ++i) {
    const uint32_t size = static_cast<uint32_t>(frames[i].size() - 1);
    for (int byte = 0; byte < 4; ++byte) packet.push_back(static_cast<uint8_t>(size >> 8 * byte));
  }
  packet.push_back(marker);
  return packet;
}

int last_frame_id(std::span<const Bytes> packets) {
  // Hidden frames lead a packet, so the shown frame at its end has the latest id. A shown frame
  // is found after the superframe's sizes.
  const Bytes& packet = packets.back();
  size_t start = 0;
  const uint8_t marker = packet.back();
  if ((marker & 0xe0) == 0xc0) {
    const size_t count = (marker & 7) + 1, size_bytes = (marker >> 3 & 3) + 1;
    const size_t index_start = packet.size() - 2 - size_bytes * (count - 1);
    for (size_t i = 0; i + 1 < count; ++i) {
      size_t size = 0;
      for (size_t byte = 0; byte < size_bytes; ++byte) {
        size |= size_t{packet[index_start + 1 + i * size_bytes + byte]} << 8 * byte;
      }
      start += size + 1;
    }
  }
  BitReader reader(std::span<const uint8_t>(packet).subspan(start));
  reader.literal(2);
  const int profile = reader.bit() + 2 * reader.bit();
  if (profile == 3) reader.bit();
  if (reader.bit()) fail("a shown existing frame ends the stream already");
  reader.literal(3);
  return reader.literal(kFrameIdBits);
}

void add_ending(const StreamPlan& plan, CodedStream& stream) {
  if (plan.ending != Ending::kIntraOnlyAndShownExisting) return;
  const Bytes key_frame = stream.packets.front();
  const KeyFrameHeader header = parse_key_frame(key_frame, plan.width);
  const int id = (last_frame_id(stream.packets) + 1) % (1 << kFrameIdBits);
  constexpr int kIntraOnlySlot = 6;
  const Bytes frames[] = {intra_only_copy(key_frame, header, id, 1 << kIntraOnlySlot | 1 << 7),
                          shown_existing_frame(header.profile, kIntraOnlySlot, id)};
  stream.packets.push_back(superframe(frames));
  // A frame shown again names its slot's frame id, which only the intra-only frame's slots have
  // for certain here.
  stream.packets.push_back(shown_existing_frame(header.profile, 7, id));
}

// ---- Output ----

void write_ivf(const std::string& path, const CodedStream& stream) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) fail("cannot write " + path);
  bool written = ivf_write_file_header(file, &stream.cfg, kFourcc,
                                       static_cast<uint32_t>(stream.packets.size()));
  int64_t pts = 0;
  for (const Bytes& packet : stream.packets) {
    written &= ivf_write_frame_header(file, pts++, packet.size());
    written &= std::fwrite(packet.data(), 1, packet.size(), file) == packet.size();
  }
  if (std::fclose(file) != 0 || !written) fail("cannot write " + path);
}

// Decodes serially, as a plain caller would, and returns one line per picture.
std::vector<std::string> digests(const std::string& name, const CodedStream& stream) {
  CodecContext codec{};
  const vek_codec_dec_cfg cfg = {1, 0, 0};
  check(vek_codec_dec_init_ver(&codec, vek_codec_zq5_dx(), &cfg, 0, VEK_DEC_INIT_VERSION), codec,
        name + ": decoder init");
  std::vector<std::string> lines;
  const auto collect = [&] {
    CodecIterator cursor = nullptr;
    while (const vek_image* image = vek_codec_get_frame(&codec, &cursor)) {
      lines.push_back(name + ' ' + std::to_string(lines.size()) + ' ' + picture_digest(*image));
    }
  };
  for (size_t i = 0; i < stream.packets.size(); ++i) {
    const Bytes& packet = stream.packets[i];
    check(vek_codec_decode(&codec, packet.data(), static_cast<unsigned>(packet.size()), nullptr, 0),
          codec, name + ": packet " + std::to_string(i));
    collect();
  }
  check(vek_codec_decode(&codec, nullptr, 0, nullptr, 0), codec, name + ": flush");
  collect();
  vek_codec_destroy(&codec);
  return lines;
}

// ---- The plans ----

std::vector<StreamPlan> plans() {
  std::vector<StreamPlan> list;
  const auto add = [&](StreamPlan plan) { list.push_back(std::move(plan)); };

  // Every intra mode and transform at several quantizers, key frames only.
  add({.name = "key_frames",
       .width = 96,
       .height = 64,
       .frames = 4,
       .deadline = VEK_DEADLINE_BEST,
       .configure = [](vek_codec_enc_cfg& cfg) { cfg.rc_end_usage = VEK_Q; },
       .before_frame =
           [](EncoderSession& s) {
             s.control(ZQ5_ENC_SET_CQ_LEVEL, 4 + 16 * s.frame);
             return VEK_ENC_FORCE_KEY_FRAME;
           }});

  // Hidden alt-ref frames in superframes, compound prediction, switchable filters and backward
  // adaptation of every probability.
  add({.name = "altref_adaptive",
       .width = 176,
       .height = 120,
       .frames = 12,
       .configure =
           [](vek_codec_enc_cfg& cfg) {
             cfg.g_lag_in_frames = 10;
             cfg.rc_target_bitrate = 400;
           },
       .set_up =
           [](EncoderSession& s) {
             s.control(ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, 0);
             s.control(ZQ5_ENC_SET_AUTO_ALT_REF, 1);
           },
       .ending = Ending::kIntraOnlyAndShownExisting});

  // Two passes with two alt-refs to a group, a scene cut that the last pass makes a key frame of,
  // and a still background for the static segments.
  add({.name = "two_pass_static",
       .width = 128,
       .height = 96,
       .frames = 20,
       .content = Content::kMostlyStill,
       .scene_cut = 14,
       .passes = 2,
       .configure =
           [](vek_codec_enc_cfg& cfg) {
             cfg.g_lag_in_frames = 16;
             cfg.rc_target_bitrate = 150;
           },
       .set_up =
           [](EncoderSession& s) {
             s.control(ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, 0);
             s.control(ZQ5_ENC_SET_AUTO_ALT_REF, 2);
           }});

  // Real time at a fixed rate, with the refresh band of cyclic segments.
  add({.name = "realtime_cyclic",
       .width = 128,
       .height = 96,
       .frames = 12,
       .deadline = VEK_DEADLINE_REALTIME,
       .configure =
           [](vek_codec_enc_cfg& cfg) {
             cfg.rc_end_usage = VEK_CBR;
             cfg.rc_target_bitrate = 120;
           },
       .set_up =
           [](EncoderSession& s) {
             s.control(ZQ5_ENC_SET_CPU_USED, 6);
             s.control(ZQ5_ENC_SET_AQ_MODE, AQ_CYCLIC_REFRESH);
             s.control(ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, 0);
           }});

  // The fastest search on noise, so that large coefficients and many tokens are coded.
  add({.name = "realtime_noise",
       .width = 64,
       .height = 64,
       .frames = 4,
       .content = Content::kNoise,
       .deadline = VEK_DEADLINE_REALTIME,
       .configure = [](vek_codec_enc_cfg& cfg) { cfg.rc_target_bitrate = 2000; },
       .set_up = [](EncoderSession& s) { s.control(ZQ5_ENC_SET_CPU_USED, 8); }});

  add({.name = "lossless", .width = 80, .height = 48, .frames = 4, .set_up = [](EncoderSession& s) {
         s.control(ZQ5_ENC_SET_LOSSLESS, 1);
         s.control(ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, 0);
       }});

  // The finest quantizer with segments of other quantizers: some segments lossless, some not.
  add({.name = "lossless_segments",
       .width = 96,
       .height = 64,
       .frames = 4,
       .configure =
           [](vek_codec_enc_cfg& cfg) {
             cfg.rc_end_usage = VEK_Q;
             cfg.rc_min_quantizer = 0;
           },
       .set_up =
           [](EncoderSession& s) {
             s.control(ZQ5_ENC_SET_CQ_LEVEL, 0);
             s.control(ZQ5_ENC_SET_AQ_MODE, AQ_VARIANCE);
           }});

  // Profile 1 in each of its subsamplings. A lambda takes a structured binding through an
  // initializer, as clang 14 refuses to capture one by name.
  for (const auto& [name, format] :
       {std::pair{"profile1_444", VEK_IMG_FMT_I444}, std::pair{"profile1_422", VEK_IMG_FMT_I422},
        std::pair{"profile1_440", VEK_IMG_FMT_I440}}) {
    add({.name = name,
         .format = format,
         .width = 72,
         .height = 56,
         .frames = 5,
         .configure = [](vek_codec_enc_cfg& cfg) { cfg.g_lag_in_frames = 4; },
         .set_up =
             [format = format](EncoderSession& s) {
               s.control(ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, 0);
               // A colour space without meaning to the codec, and full range, travel along.
               if (format == VEK_IMG_FMT_I422) {
                 s.control(ZQ5_ENC_SET_COLOR_SPACE, 2);
                 s.control(ZQ5_ENC_SET_COLOR_RANGE, 1);
               }
             }});
  }

  // The colour space that needs 4:4:4, and a display size of its own.
  add({.name = "profile1_srgb",
       .format = VEK_IMG_FMT_I444,
       .width = 64,
       .height = 48,
       .frames = 3,
       .set_up = [](EncoderSession& s) {
         s.control(ZQ5_ENC_SET_COLOR_SPACE, VEK_CS_SRGB);
         s.control(ZQ5_ENC_SET_COLOR_RANGE, 1);
         int render_size[2] = {60, 40};
         s.control(ZQ5_ENC_SET_RENDER_SIZE, render_size);
       }});

  // Two tile columns and four tile rows, one of them empty.
  add({.name = "tiles",
       .width = 520,
       .height = 136,
       .frames = 4,
       .configure =
           [](vek_codec_enc_cfg& cfg) {
             cfg.rc_target_bitrate = 300;
             cfg.g_threads = 2;
           },
       .set_up =
           [](EncoderSession& s) {
             s.control(ZQ5_ENC_SET_TILE_COLUMNS, 1);
             s.control(ZQ5_ENC_SET_TILE_ROWS, 2);
             s.control(ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, 0);
           }});

  // Two tile columns in one row, which the decoder's tile workers share.
  add({.name = "tile_columns",
       .width = 512,
       .height = 64,
       .frames = 4,
       .configure =
           [](vek_codec_enc_cfg& cfg) {
             cfg.rc_target_bitrate = 300;
             cfg.g_threads = 2;
           },
       .set_up = [](EncoderSession& s) { s.control(ZQ5_ENC_SET_TILE_COLUMNS, 1); }});

  add({.name = "error_resilient", .frames = 8, .configure = [](vek_codec_enc_cfg& cfg) {
         cfg.g_resilience_flags = 1;
       }});

  // The adaptive quantizers that vary by segment and by superblock.
  for (const auto& [name, mode] :
       {std::pair{"aq_variance", AQ_VARIANCE}, std::pair{"aq_complexity", AQ_COMPLEXITY},
        std::pair{"aq_delta_q", AQ_DELTA_Q}}) {
    add({.name = name,
         .width = 128,
         .height = 64,
         .frames = 6,
         .configure = [](vek_codec_enc_cfg& cfg) { cfg.rc_target_bitrate = 300; },
         .set_up =
             [mode = mode](EncoderSession& s) {
               s.control(ZQ5_ENC_SET_AQ_MODE, mode);
               s.control(ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, 0);
             }});
  }

  // Superblocks skipped between coded ones, so that the delta q jumps by several steps.
  add({.name = "delta_q_jumps",
       .width = 512,
       .height = 256,
       .frames = 4,
       .content = Content::kSparseMotion,
       .configure = [](vek_codec_enc_cfg& cfg) { cfg.rc_target_bitrate = 300; },
       .set_up = [](EncoderSession& s) { s.control(ZQ5_ENC_SET_AQ_MODE, AQ_DELTA_Q); }});

  // Inactive blocks skipped by segment, with the map changed and then switched off.
  add({.name = "active_map",
       .width = 128,
       .height = 64,
       .frames = 7,
       .deadline = VEK_DEADLINE_REALTIME,
       .configure = [](vek_codec_enc_cfg& cfg) { cfg.rc_end_usage = VEK_CBR; },
       .set_up = [](EncoderSession& s) { s.control(ZQ5_ENC_SET_CPU_USED, 5); },
       .before_frame = [](EncoderSession& s) -> vek_enc_frame_flags {
         // One map for three frames, so that the segment map can be predicted, then one that
         // differs in a single macroblock, which the prediction misses.
         static uint8_t map[4 * 8];
         for (int i = 0; i < 32; ++i) map[i] = i % 3 != 0;
         if (s.frame >= 4) map[12] = 1;
         vek_active_map active = {s.frame < 5 ? map : nullptr, 4, 8};
         if (s.frame >= 1) s.control(ZQ5_ENC_SET_ACTIVE_MAP, &active);
         return 0;
       }});

  // Coded sizes that change under the references: scaled prediction down and up.
  add({.name = "scale_mode",
       .width = 128,
       .height = 96,
       .frames = 8,
       .before_frame = [](EncoderSession& s) -> vek_enc_frame_flags {
         static const vek_scale_mode modes[] = {VEK_SCALE_NORMAL, VEK_SCALE_NORMAL, VEK_SCALE_4_5,
                                                VEK_SCALE_3_5,    VEK_SCALE_1_2,    VEK_SCALE_4_5,
                                                VEK_SCALE_NORMAL, VEK_SCALE_NORMAL};
         vek_scale_mode_arg mode = {modes[s.frame], modes[(s.frame + 3) % 8]};
         s.control(ZQ5_ENC_SET_SCALE_MODE, &mode);
         return 0;
       }});

  // The input itself changes size, so frames state sizes that no reference has.
  add({.name = "frame_sizes",
       .width = 96,
       .height = 64,
       .frames = 7,
       .before_frame = [](EncoderSession& s) -> vek_enc_frame_flags {
         static const unsigned sizes[][2] = {{96, 64},  {96, 64},  {80, 48}, {72, 40},
                                             {112, 72}, {112, 72}, {64, 64}};
         if (s.frame > 0 && (sizes[s.frame][0] != s.cfg.g_w || sizes[s.frame][1] != s.cfg.g_h)) {
           s.cfg.g_w = sizes[s.frame][0];
           s.cfg.g_h = sizes[s.frame][1];
           s.reconfigure();
         }
         return 0;
       }});

  // The references chosen and refreshed frame by frame.
  add({.name = "refresh_patterns",
       .frames = 10,
       .set_up = [](EncoderSession& s) { s.control(ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, 0); },
       .before_frame = [](EncoderSession& s) -> vek_enc_frame_flags {
         static const vek_enc_frame_flags flags[] = {
             0,
             VEK_ENC_FORCE_GOLDEN,
             VEK_ENC_NO_UPD_LAST | VEK_ENC_NO_UPD_ENTROPY,
             VEK_ENC_FORCE_ALTREF | VEK_ENC_NO_UPD_LAST,
             VEK_ENC_NO_REF_LAST,
             VEK_ENC_NO_REF_LAST | VEK_ENC_NO_REF_GOLDEN,
             VEK_ENC_NO_UPD_GOLDEN | VEK_ENC_NO_UPD_ALTREF,
             VEK_ENC_FORCE_GOLDEN | VEK_ENC_FORCE_ALTREF | VEK_ENC_NO_UPD_LAST,
             VEK_ENC_NO_REF_GOLDEN | VEK_ENC_NO_REF_ALTREF | VEK_ENC_NO_UPD_ENTROPY,
             0};
         return flags[s.frame];
       }});

  // Sizes that leave partial blocks at every edge, down to a single sample.
  for (const auto& [name, width, height] :
       {std::tuple{"odd_size", 35u, 19u}, std::tuple{"tiny_size", 2u, 1u}}) {
    add({.name = name, .width = width, .height = height, .frames = 4});
  }

  // A coarse quantizer with a strong, less sharp loop filter.
  add({.name = "coarse_sharpness",
       .width = 200,
       .height = 120,
       .frames = 5,
       .configure =
           [](vek_codec_enc_cfg& cfg) {
             cfg.rc_target_bitrate = 40;
             cfg.rc_min_quantizer = 50;
           },
       .set_up = [](EncoderSession& s) { s.control(ZQ5_ENC_SET_SHARPNESS, 5); }});
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: make_corpus DIRECTORY");
  const std::string directory = argv[1];
  std::vector<std::string> lines;
  size_t total = 0;
  for (const StreamPlan& plan : plans()) {
    CodedStream stream = encode(plan);
    add_ending(plan, stream);
    const std::string file_name = plan.name + ".ivf";
    write_ivf(directory + "/" + file_name, stream);
    const std::vector<std::string> stream_lines = digests(file_name, stream);
    lines.insert(lines.end(), stream_lines.begin(), stream_lines.end());
    size_t bytes = 32;
    for (const Bytes& packet : stream.packets) bytes += 12 + packet.size();
    total += bytes;
    std::printf("%-28s %8zu bytes %3zu packets %3zu pictures\n", file_name.c_str(), bytes,
                stream.packets.size(), stream_lines.size());
  }
  const std::string path = directory + "/digests.txt";
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) fail("cannot write " + path);
  for (const std::string& line : lines) std::fprintf(file, "%s\n", line.c_str());
  if (std::fclose(file) != 0) fail("cannot write " + path);
  std::printf("%zu bytes in all\n", total);
  return EXIT_SUCCESS;
}
