// The decoder's public behaviour on hand-made packets: peeking, the superframe index, controls,
// header errors and recovery from them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "codec_api/zq5_decoder.h"
#include "decoder/decoder_context.h"
#include "decoder/superframe.h"
#include "test/unit/round_trip.h"
#include "vek_dsp/bit_buffer.h"

using namespace vek;

namespace {

using libvek_test::PacketDecoder;
using Bytes = std::vector<uint8_t>;

// Builds small packets bit by bit and feeds them through the public decoder calls, checking
// statuses, error texts and the pictures that come out. A Frame describes one packet, `pack` turns
// it into bytes, and `first` and `join` cut or combine those bytes into damaged or multi-frame
// packets. Decoder submits them, collects the tag of each picture and tracks the frame storage it
// lends. With frame workers a packet's status arrives with the next call, so the tests that run
// both modes expect each answer one step later there.
constexpr unsigned kWidth = 20;
constexpr unsigned kHeight = 12;
constexpr int kTwoTileWidth = 512;  // Such a frame has two tile columns, and one tile row.

// A frame whose coded streams are all zero bytes. Those read as no updates and as one flat DC
// block; on an inter frame too, since a 0 means intra.
struct Frame {
  // The tests name only the fields that differ from a valid key frame. Designated initializers
  // have to follow the order of declaration, so moving a field can break them.
  enum Kind { kKey, kInter, kIntraOnly, kShowExisting } kind = kKey;
  int id = 0;  // Also the id that is shown, or one more than that of the references in `slot`.
  int slot = 0;
  int marker = 2;
  int profile = 0;
  int sync_code = 0x498343;
  int color_space = 1;
  int subsampling = 0;  // In profile 1: the x, y and reserved bits.
  int width = kWidth;
  // Bit n replaces reference slot n: 1 touches slot 0 alone, and 4 touches slot 2.
  int refresh_mask = 1;
  int context_index = 0;
  int log2_tile_rows = 0;
  // The size that the header claims. It is separate from the number of bytes that follow, so that
  // a packet can contradict itself.
  int compressed_size = 16;
  int compressed_bytes = 16;
  // The tile data as it stands in the packet, including the one-byte size before a tile when the
  // frame has more than one.
  Bytes tiles = Bytes(16);
};

// Collects header fields in bit order. `bits_` points into `buffer_` of the same object, so the
// writer has to be passed by reference; a copy would go on writing into the first object's buffer.
class HeaderWriter {
 public:
  void put(int value, int bits) { vek_wb_write_literal(bits_, value, bits); }
  Bytes bytes() const { return {buffer_, buffer_ + vek_wb_bytes_written(bits_)}; }

 private:
  // Needs no clearing, because the bit writer zeroes the rest of a byte when it enters it. `put`
  // does not check for room; the longest header made here, an inter frame's, takes 22 bytes.
  uint8_t buffer_[64];
  WriteBitBuffer bits_ = {buffer_, 0};
};

// Writes the part of the header whose layout depends on the kind: key frames have sync code,
// colour and size; intra-only frames have the refresh mask before the size; inter frames have the
// mask and references but no colour.
void put_references_and_size(HeaderWriter& out, const Frame& frame) {
  if (frame.kind != Frame::kInter) {
    out.put(frame.sync_code, 24);
    out.put(frame.color_space, 3);
    // The bit after the colour space exists only outside sRGB, so writing it for sRGB would shift
    // the fields that follow.
    if (frame.color_space != VEK_CS_SRGB) out.put(0, 1);
    if (frame.profile == 1) out.put(frame.subsampling, 3);
  }
  if (frame.kind != Frame::kKey) out.put(frame.refresh_mask, 8);
  if (frame.kind == Frame::kInter) {
    // Three bits of slot, one of sign bias and fourteen of id distance less one. The zeros below
    // the slot thus name the frame whose id is one lower.
    for (int i = 0; i < 3; ++i) out.put(frame.slot << 15, 18);  // No sign bias, id delta 1.
    out.put(0, 3);                                              // The size is nobody else's.
  }
  // Sizes are stored less one, so a width of 65536 still fits in 16 bits.
  out.put(frame.width - 1, 16);
  out.put(kHeight - 1, 16);
  out.put(0, 1);                                   // No render size.
  if (frame.kind == Frame::kInter) out.put(1, 2);  // Quarter pel, switchable filter.
}

// Turns the description into a packet: header, compressed header, tiles. A default key frame has
// 130 header bits, hence 17 bytes, and 49 bytes in total, which is what the cut-off lengths in the
// tests are measured against.
Bytes pack(const Frame& frame) {
  HeaderWriter out;
  out.put(frame.marker, 2);
  // The low bit of the profile goes first, so profile 2 is written as 0, 1.
  out.put(frame.profile & 1, 1);
  out.put(frame.profile >> 1, 1);
  out.put(frame.kind == Frame::kShowExisting, 1);
  // A frame that is shown again ends after slot and id, 23 bits in all, with no data behind them.
  if (frame.kind == Frame::kShowExisting) {
    out.put(frame.slot, 3);
    out.put(frame.id, 15);
    return out.bytes();
  }
  out.put(frame.kind != Frame::kKey, 1);
  out.put(frame.kind != Frame::kIntraOnly, 1);  // Shown.
  out.put(0, 1);                                // Not error resilient.
  out.put(frame.id, 15);
  if (frame.kind == Frame::kIntraOnly) out.put(2, 2);  // Resets its own context only.
  if (frame.kind == Frame::kInter) out.put(0, 1);      // Resets none.
  put_references_and_size(out, frame);

  out.put(1, 1);  // No adaptation.
  out.put(frame.context_index, 2);
  out.put(8 << 4, 10);   // Filter level 8, no sharpness or deltas.
  out.put(40 << 5, 13);  // Base q index 40; no deltas, segments or superblock deltas.
  out.put(3, 3);         // Transforms up to 32x32.
  const bool two_columns = frame.width == kTwoTileWidth;
  // Asks for the second tile column. The 20-wide frame has no such bit, since it has no choice of
  // columns.
  if (two_columns) out.put(1, 1);
  // Writes a single 0 for one tile row, or the bits 1, 0 for two.
  out.put(frame.log2_tile_rows ? 2 : 0, frame.log2_tile_rows ? 2 : 1);
  if (two_columns || frame.log2_tile_rows) out.put(0, 2);  // One-byte sizes.
  out.put(frame.compressed_size, 16);

  Bytes packet = out.bytes();
  // These bytes follow `compressed_bytes`, not the size that was just written into the header.
  for (size_t i = 0; i < size_t(frame.compressed_bytes); ++i) packet.push_back(0);
  packet.insert(packet.end(), frame.tiles.begin(), frame.tiles.end());
  return packet;
}

// Meant for cutting: a count beyond the packet's length would append zeros instead.
Bytes first(size_t count, Bytes packet) {
  packet.resize(count);
  return packet;
}

Bytes join(std::initializer_list<Bytes> pieces) {
  Bytes packet;
  for (const Bytes& piece : pieces) packet.insert(packet.end(), piece.begin(), piece.end());
  return packet;
}

// Frame storage comes from the test, so that every case also checks that it all comes back once.
class Decoder {
 public:
  // The parallel-frames flag is passed in both cases, and the thread count, 3 or 1, makes the
  // difference. The library keeps `this` for the callbacks, so the object must stay where it was
  // built.
  explicit Decoder(bool parallel = false) {
    const vek_codec_dec_cfg cfg = {parallel ? 3u : 1u, 0, 0};
    EXPECT_EQ(VEK_CODEC_OK, vek_codec_dec_init_ver(&ctx, vek_codec_zq5_dx(), &cfg,
                                                   VEK_INIT_PARALLEL_FRAMES, VEK_DEC_INIT_VERSION));
    // Has to come before the first packet, after which the decoder refuses a new provider.
    EXPECT_EQ(VEK_CODEC_OK, vek_codec_set_frame_buffer_functions(&ctx, get, release, this));
  }

  ~Decoder() {
    // Destroying the context is what returns the last buffers, so it must come before the check
    // that none is still lent.
    vek_codec_destroy(&ctx);
    EXPECT_TRUE(lent_.empty());
  }

  // Submits the packet and then takes every picture that is ready, also after an error, since a
  // failed call can still have output from earlier work.
  vek_codec_err_t decode(const Bytes& packet, intptr_t tag = 0) {
    const vek_codec_err_t status = submit(packet, tag);
    CodecIterator iterator = nullptr;
    while (const vek_image* image = vek_codec_get_frame(&ctx, &iterator)) {
      shown.push_back(reinterpret_cast<intptr_t>(image->user_data));
    }
    return status;
  }

  // Without asking for the pictures.
  vek_codec_err_t submit(const Bytes& packet, intptr_t tag) {
    // A null pointer with size 0 is a flush. An empty vector may have a non-null data pointer, so
    // the null is passed explicitly.
    return vek_codec_decode(&ctx, packet.empty() ? nullptr : packet.data(), packet.size(),
                            reinterpret_cast<void*>(tag), 0);
  }

  // Data of size 0, which is not a flush.
  vek_codec_err_t submit_empty() {
    // The pointer is valid and only the size is 0, which sets this call apart from a flush.
    static constexpr uint8_t kByte = 0;
    return vek_codec_decode(&ctx, &kByte, 0, nullptr, 0);
  }

  std::string detail() const {
    const char* text = vek_codec_error_detail(&ctx);
    // Turns a missing text into an empty string, so tests can compare it directly.
    return text ? text : "";
  }

  CodecContext ctx = {};
  std::vector<intptr_t> shown;  // The tags of the pictures so far.

 private:
  static int get(void* self, size_t size, CodecFrameBuffer* buffer) {
    // The storage is left uninitialised, so no test using this class may count on zeros in it.
    uint8_t* data = new uint8_t[size];
    *buffer = {data, size, data};
    static_cast<Decoder*>(self)->lent_.insert(data);
    return 0;
  }

  static int release(void* self, CodecFrameBuffer* buffer) {
    // `erase` returns how many entries it removed. A buffer returned twice, or one that was not
    // lent, gives 0, fails the check and is not deleted a second time.
    const bool was_lent = static_cast<Decoder*>(self)->lent_.erase(buffer->data);
    EXPECT_TRUE(was_lent);
    if (was_lent) delete[] buffer->data;
    return 0;
  }

  std::set<uint8_t*> lent_;
};

TEST(DecoderInterface, PeekReportsKindAndSizeWithinTheBytesGiven) {
  constexpr vek_codec_err_t kForeign = VEK_CODEC_UNSUP_BITSTREAM;
  // A key frame's size ends at bit 83, so 11 bytes are enough and 10 are not. The key flag is read
  // well before that and is reported even when the rest fails. One byte suffices for a frame shown
  // again, whose flag is the fifth bit, while eight bytes of an inter frame are refused.
  const struct {
    const char* name;
    Bytes packet;
    vek_codec_err_t status;
    bool key = false;
    unsigned width = 0;
  } cases[] = {
      {"key", first(11, pack({})), VEK_CODEC_OK, true, kWidth},
      {"key 4:4:4", pack({.profile = 1, .width = 65536}), VEK_CODEC_OK, true, 65536},
      {"intra only", pack({.kind = Frame::kIntraOnly}), VEK_CODEC_OK, false, kWidth},
      {"inter", pack({.kind = Frame::kInter}), VEK_CODEC_OK},
      {"show existing", first(1, pack({.kind = Frame::kShowExisting})), VEK_CODEC_OK},
      {"size cut off", first(10, pack({})), kForeign, true},
      {"eight bytes", first(8, pack({.kind = Frame::kInter})), kForeign},
      {"marker", pack({.marker = 1}), kForeign},
      {"sync code", pack({.sync_code = 0x498342}), kForeign, true},
      {"sRGB in profile 0", pack({.color_space = VEK_CS_SRGB}), kForeign, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fields start at 1, so an answer of 0 has to be written by the call.
    vek_codec_stream_info info = {sizeof(info), 1, 1, 1};
    EXPECT_EQ(c.status, vek_codec_peek_stream_info(vek_codec_zq5_dx(), c.packet.data(),
                                                   c.packet.size(), &info));
    EXPECT_EQ(c.key, info.is_key_frame != 0);
    EXPECT_EQ(c.width, info.width);
    EXPECT_EQ(c.width ? kHeight : 0, info.height);
  }
}

TEST(DecoderInterface, SuperframeIndexGivesTheFrameSizes) {
  // The marker's top bits are 110, then come two bits of bytes per size less one and three of
  // frames less one. Sizes are stored less one, and the last frame has none: it gets the rest.
  // 0xca means two-byte sizes and three frames: 257 + 1, 9 + 1, and 306 - 6 - 268 = 32. In the
  // wrapping case 0xffffffff + 1 must stay 2^32, and the last frame, for which nothing is left,
  // gets the largest value.
  const struct {
    const char* name;
    Bytes packet;
    vek_codec_err_t status;
    std::vector<uint64_t> sizes = {};
    std::string fault = {};
  } cases[] = {
      {"no index", {1, 2, 0xe1}, VEK_CODEC_OK},
      {"one frame", {1, 2, 0xc0, 0xc0}, VEK_CODEC_OK, {2}},
      {"two frames", {1, 2, 3, 4, 5, 0xc1, 1, 0xc1}, VEK_CODEC_OK, {2, 3}},
      {"wide sizes", join({Bytes(300), {0xca, 1, 1, 9, 0, 0xca}}), VEK_CODEC_OK, {258, 10, 32}},
      {"sum wraps 32 bits",
       {1, 2, 0xda, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0xda},
       VEK_CODEC_OK,
       {uint64_t{1} << 32, 1, UINT64_MAX}},
      {"markers differ",
       {1, 2, 0xc0, 0, 0xc1},
       VEK_CODEC_FRAME_CORRUPTED,
       {},
       "Superframe index does not open with its marker"},
      {"shorter than its index",
       {0, 0xda},
       VEK_CODEC_FRAME_CORRUPTED,
       {},
       "Packet shorter than its superframe index"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SuperframeIndex index;
    EXPECT_EQ(c.status, zq5_parse_superframe_index(c.packet.data(), c.packet.size(), index, nullptr,
                                                   nullptr));
    // After a fault the count has to be 0, so no half-read sizes are handed on.
    EXPECT_EQ(c.sizes, std::vector<uint64_t>(index.sizes, index.sizes + index.count));
    EXPECT_EQ(c.fault, index.fault ? index.fault : "");
  }
}

// Refusals found before a frame reaches a decoder instance. Frame workers answer for a packet in
// the call after it. Data of size 0 is no packet: it is refused at once in either mode, and the
// answer that is due comes with the next call, without the refusal's text.
TEST(DecoderInterface, RefusedPacketsNameTheirFault) {
  // The packets cut to 2 and 10 bytes end before the frame size does. In the seventh, 0xc9 asks
  // for a four-byte index, which would open at byte 17, where there is a zero. In the last, the
  // index claims 255 + 1 bytes for a frame of 49.
  const struct {
    Bytes packet;
    vek_codec_err_t status;
    const char* detail;
  } cases[] = {
      {pack({.kind = Frame::kInter, .id = 1}), VEK_CODEC_ERROR,
       "The stream must begin with a key frame or an intra-only frame"},
      {pack({.kind = Frame::kShowExisting, .id = 1}), VEK_CODEC_ERROR,
       "The stream must begin with a key frame or an intra-only frame"},
      {first(2, pack({})), VEK_CODEC_UNSUP_BITSTREAM, "Truncated packet"},
      {first(10, pack({})), VEK_CODEC_UNSUP_BITSTREAM, "Truncated packet"},
      {pack({.marker = 1}), VEK_CODEC_UNSUP_BITSTREAM, "Invalid frame marker"},
      {pack({.sync_code = 0}), VEK_CODEC_UNSUP_BITSTREAM, "Invalid frame sync code"},
      {join({first(20, pack({})), {0xc9}}), VEK_CODEC_FRAME_CORRUPTED,
       "Superframe index does not open with its marker"},
      {join({pack({}), {0xc1, 0xff, 0xc1}}), VEK_CODEC_FRAME_CORRUPTED,
       "Invalid frame size in index"},
  };
  for (const bool parallel : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.detail << (parallel ? ", in parallel" : ""));
      Decoder decoder(parallel);
      EXPECT_EQ(parallel ? VEK_CODEC_OK : c.status, decoder.decode(c.packet));
      EXPECT_EQ(parallel ? "" : c.detail, decoder.detail());
      // Sent while the workers' answer is still due, to show that the refusal neither replaces nor
      // swallows it.
      EXPECT_EQ(VEK_CODEC_INVALID_PARAM, decoder.submit_empty());
      EXPECT_EQ("Data of size 0", decoder.detail());
      EXPECT_EQ(parallel ? c.status : VEK_CODEC_OK, decoder.decode({}));
      EXPECT_EQ(parallel ? c.detail : "", decoder.detail());
      // The fault is reported once, so a second flush has nothing left to say.
      EXPECT_EQ(VEK_CODEC_OK, decoder.decode({}));
      EXPECT_EQ("", decoder.detail());
    }
  }
}

TEST(DecoderInterface, ControlsBeforeTheFirstFrame) {
  for (const bool parallel : {false, true}) {
    Decoder decoder(parallel);
    const auto control = [&](int id, auto argument) {
      return vek_codec_control_(&decoder.ctx, id, argument);
    };
    ZQ5RefFrame room = {};
    for (const int id : {1, 2, 128, 192, 256, 260, 261}) {
      SCOPED_TRACE(id);
      // With frame workers the mode is refused before the argument is looked at, so a valid
      // pointer and a null one get the same answer.
      EXPECT_EQ(parallel ? VEK_CODEC_NOT_CAPABLE : VEK_CODEC_ERROR, control(id, &room));
      EXPECT_EQ(parallel ? VEK_CODEC_NOT_CAPABLE : VEK_CODEC_INVALID_PARAM, control(id, nullptr));
      EXPECT_EQ(
          parallel ? "Not supported in frame parallel decode" : "The control's argument is null",
          decoder.detail());
    }
    // These two answer alike in both modes, and only the absence of a decoded packet stops them.
    for (const int id : {257, 262}) {
      EXPECT_EQ(VEK_CODEC_ERROR, control(id, &room)) << id;
      EXPECT_EQ("No packet has been decoded yet", decoder.detail());
    }
    for (const int id : {3, 4, 5, 6, 7, 266}) {
      EXPECT_EQ(VEK_CODEC_NOT_CAPABLE, control(id, 0)) << id;
      EXPECT_EQ("Not supported by this decoder", decoder.detail());
    }
    // 16 is a power of two but too small, 48 lies in the range but is no power of two, and 2048 is
    // too large.
    for (const int alignment : {-32, 0, 16, 32, 48, 1024, 2048}) {
      const bool valid = alignment == 0 || alignment == 32 || alignment == 1024;
      EXPECT_EQ(valid ? VEK_CODEC_OK : VEK_CODEC_INVALID_PARAM,
                control(ZQ5_DEC_SET_BYTE_ALIGNMENT, alignment));
      if (!valid) {
        EXPECT_EQ("Byte alignment must be 0 or a power of two from 32 to 1024", decoder.detail());
      }
    }
  }
}

TEST(DecoderInterface, FrameBufferFunctionsCanOnlyBeSetBeforeTheFirstPacket) {
  Decoder decoder;
  // This provider fails each time it is asked, so if it had been accepted, the last decode would
  // have no storage.
  const auto get = [](void*, size_t, CodecFrameBuffer*) { return -1; };
  const auto release = [](void*, CodecFrameBuffer*) { return 0; };
  EXPECT_EQ(VEK_CODEC_INVALID_PARAM,
            vek_codec_set_frame_buffer_functions(&decoder.ctx, nullptr, release, nullptr));
  ASSERT_EQ(VEK_CODEC_OK, decoder.decode(pack({})));
  EXPECT_EQ(VEK_CODEC_ERROR,
            vek_codec_set_frame_buffer_functions(&decoder.ctx, get, release, nullptr));
  EXPECT_EQ("Frame-buffer callbacks must be set before the first packet", decoder.detail());
  EXPECT_EQ(VEK_CODEC_OK, decoder.decode(pack({})));  // Still from the first provider.
}

// Frame workers keep finished pictures that the caller has not asked for, in the order of their
// packets, until the cache is full.
TEST(DecoderInterface, FrameWorkersCachePicturesInOrder) {
  // Three workers each hold a picture and the cache holds six, so nine packets pass and the tenth,
  // with tag 0, is the one that finds no room. `kWorkers` has to match the thread count that
  // Decoder asks for.
  constexpr int kWorkers = 3, kCached = 6;
  Decoder decoder(/*parallel=*/true);
  std::vector<intptr_t> expected;
  for (intptr_t tag = 1; tag <= kWorkers + kCached; ++tag) {
    EXPECT_EQ(VEK_CODEC_OK, decoder.submit(pack({}), tag));
    expected.push_back(tag);
  }
  // Each call answers for the packet before.
  EXPECT_EQ(VEK_CODEC_OK, decoder.submit(pack({}), 0));
  // The flush brings the tenth packet's error, and `decode` then drains the nine pictures that
  // were kept; tag 0 is lost.
  EXPECT_EQ(VEK_CODEC_ERROR, decoder.decode({}));
  EXPECT_EQ("Frame output cache is full.", decoder.detail());
  EXPECT_EQ(expected, decoder.shown);
  EXPECT_EQ(VEK_CODEC_OK, decoder.decode(pack({}), 10));
  EXPECT_EQ(VEK_CODEC_OK, decoder.decode({}));
  expected.push_back(10);
  EXPECT_EQ(expected, decoder.shown);
}

TEST(DecoderInterface, ReferenceControlsTouchVisibleSamplesOnly) {
  Decoder decoder;
  ASSERT_EQ(VEK_CODEC_OK, decoder.decode(pack({})));
  ZQ5RefFrame own = {.selector = ZQ5_REFERENCE_LAST, .img = {}};
  ASSERT_TRUE(vek_img_alloc(&own.img, VEK_IMG_FMT_I420, kWidth, kHeight, 64));
  uint8_t* const last_row = own.img.planes[0] + (kHeight - 1) * own.img.strides[0];
  // The first sample past the visible width, still inside the row because of the alignment of 64.
  // It must survive the copy below.
  last_row[kWidth] = 7;

  EXPECT_EQ(VEK_CODEC_OK, vek_codec_control_(&decoder.ctx, ZQ5_COPY_REFERENCE, &own));
  EXPECT_EQ(128, last_row[kWidth - 1]);
  EXPECT_EQ(7, last_row[kWidth]);

  own.img.planes[0][0] = 9;
  // Makes the image one sample narrower than the reference, which is enough for a refusal; the
  // width is put back before the valid call.
  --own.img.d_w;
  EXPECT_EQ(VEK_CODEC_ERROR, vek_codec_control_(&decoder.ctx, ZQ5_SET_REFERENCE, &own));
  EXPECT_EQ("Incorrect buffer dimensions", decoder.detail());
  ++own.img.d_w;
  EXPECT_EQ(VEK_CODEC_OK, vek_codec_control_(&decoder.ctx, ZQ5_SET_REFERENCE, &own));
  // Freed before the slot is read, so the 9 found there has to come from the decoder's own copy.
  vek_img_free(&own.img);

  ZQ5RefFrame slot = {.selector = 0, .img = {}};
  ASSERT_EQ(VEK_CODEC_OK, vek_codec_control_(&decoder.ctx, ZQ5_GET_REFERENCE, &slot));
  EXPECT_EQ(9, slot.img.planes[0][0]);
  slot.selector = -1;
  EXPECT_EQ(VEK_CODEC_ERROR, vek_codec_control_(&decoder.ctx, ZQ5_GET_REFERENCE, &slot));
  EXPECT_EQ("No frame in that reference slot", decoder.detail());
}

TEST(DecoderInterface, DamagedFramesAreReportedAndOutputResumesAtAKeyFrame) {
  constexpr vek_codec_err_t kForeign = VEK_CODEC_UNSUP_BITSTREAM;
  constexpr vek_codec_err_t kCorrupt = VEK_CODEC_FRAME_CORRUPTED;
  constexpr Frame::Kind kInter = Frame::kInter;
  // Each case follows a key frame with id 0. Ids must move forward by less than half of the 15-bit
  // range, so 0 and 1 << 14 fail, and id 2 refers to an id 1 that no slot has. A reference may be
  // at most twice as wide: 20 is too much for 9. Subsampling 6 sets both directions, which is
  // 4:2:0. A compressed size of 33 exceeds the 16 + 16 bytes left, and a tile size of 3 exceeds
  // the 2 after it.
  const struct {
    Bytes packet;
    vek_codec_err_t status;
    const char* detail;
  } cases[] = {
      {first(12, pack({})), kCorrupt, "Truncated packet"},
      {pack({.marker = 3}), kForeign, "Invalid frame marker"},
      {pack({.profile = 2}), kForeign, "Unsupported bitstream profile"},
      {pack({.sync_code = 0}), kForeign, "Invalid frame sync code"},
      {pack({.color_space = VEK_CS_SRGB}), kForeign, "4:4:4 color not supported in profile 0 or 2"},
      {pack({.profile = 1, .subsampling = 6}), kForeign,
       "4:2:0 color not supported in profile 1 or 3"},
      {pack({.profile = 1, .subsampling = 1}), kForeign, "Reserved bit set"},
      {pack({.kind = kInter, .id = 0}), kCorrupt, "Invalid value of current_frame_id"},
      {pack({.kind = kInter, .id = 1 << 14}), kCorrupt, "Invalid value of current_frame_id"},
      {pack({.kind = kInter, .id = 2}), kCorrupt, "Reference buffer frame ID mismatch"},
      {pack({.kind = Frame::kShowExisting, .id = 1}), kCorrupt,
       "Reference buffer frame ID mismatch"},
      {pack({.kind = kInter, .id = 1, .width = kWidth / 2 - 1}), kCorrupt,
       "Referenced frame has invalid size"},
      {pack({.compressed_size = 0}), kCorrupt, "Invalid header size"},
      {pack({.compressed_size = 33}), kCorrupt, "Truncated packet or corrupt header length"},
      {pack({.compressed_size = 1}), kCorrupt, "Decode failed. Frame data header is corrupted."},
      {pack({.kind = kInter, .id = 1, .tiles = {}}), kCorrupt,
       "Truncated packet or corrupt tile length"},
      {pack({.log2_tile_rows = 1, .tiles = {3, 0, 0}}), kCorrupt,
       "Truncated packet or corrupt tile size"},
      {pack({.kind = kInter, .id = 1, .tiles = {0}}), kCorrupt, "Failed to decode tile data"},
  };
  for (const bool parallel : {false, true}) {
    // One decoder serves all the cases of a mode, so each case also starts from the recovery of
    // the one before.
    Decoder decoder(parallel);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.detail);
      decoder.shown.clear();
      // Frame workers answer for each packet in the call after it.
      EXPECT_EQ(VEK_CODEC_OK, decoder.decode(pack({}), 1));
      EXPECT_EQ(parallel ? VEK_CODEC_OK : c.status, decoder.decode(c.packet, 2));
      if (!parallel) {
        EXPECT_EQ(c.detail, decoder.detail());
        int refreshed = -1;
        EXPECT_EQ(VEK_CODEC_OK,
                  vek_codec_control_(&decoder.ctx, ZQ5_DEC_GET_LAST_REF_UPDATES, &refreshed));
        EXPECT_EQ(0, refreshed);  // The failed frame replaced no reference.
      }
      // Refused at once, while the damaged frame may still be decoding.
      EXPECT_EQ(VEK_CODEC_INVALID_PARAM, decoder.submit_empty());
      // Its references should have id 1, but slot 0 still holds the key frame's 0, so this frame
      // fails as well. With workers the status seen here is the damaged packet's.
      EXPECT_EQ(parallel ? c.status : kCorrupt, decoder.decode(pack({.kind = kInter, .id = 2}), 3));
      if (parallel) {
        EXPECT_EQ(c.detail, decoder.detail());
      }
      // A key frame needs no reference, so it decodes at once; with workers the call returns the
      // failure of tag 3.
      EXPECT_EQ(parallel ? kCorrupt : VEK_CODEC_OK, decoder.decode(pack({}), 4));
      EXPECT_EQ(VEK_CODEC_OK, decoder.decode(pack({.kind = kInter, .id = 1}), 5));
      EXPECT_EQ(VEK_CODEC_OK, decoder.decode({}));
      // Neither the damaged frame nor the inter frame after it may produce a picture.
      EXPECT_EQ((std::vector<intptr_t>{1, 4, 5}), decoder.shown);
    }
  }
}

// In 4:4:0 the first block of each tile, a top half, has no chroma size. The error is raised on the
// calling thread and on another one, and each must unwind its own stack.
TEST(DecoderInterface, ErrorsInsideTilesAreReportedByTileWorkersToo) {
  // A one-byte size of 64 for the first tile, its 64 bytes, and 64 more for the second tile.
  const Bytes tiles = join({{64}, Bytes(128)});
  const Bytes bad = pack({.profile = 1, .subsampling = 2, .width = kTwoTileWidth, .tiles = tiles});
  // The same tiles in 4:2:0, so the chroma layout alone makes the difference, and the decoder has
  // to work again after the error.
  const Bytes good = pack({.width = kTwoTileWidth, .tiles = tiles});
  for (const bool workers : {false, true}) {
    PacketDecoder decoder(workers ? libvek_test::kTileWorkers : libvek_test::kSerialDecoding);
    EXPECT_EQ(VEK_CODEC_FRAME_CORRUPTED, decoder.decode(bad));
    // With workers the caller gets a general text; the block's own fault is named only in serial
    // decoding.
    EXPECT_EQ(workers ? "Decode failed. Frame data is corrupted." : "Invalid block size.",
              decoder.error_detail());
    EXPECT_EQ(VEK_CODEC_OK, decoder.decode(good)) << decoder.error_detail();
    EXPECT_EQ(1u, decoder.pictures.size());
  }
}

TEST(DecoderInterface, AFullPoolIsReportedAndDecodingCanResume) {
  Decoder decoder;
  ASSERT_EQ(VEK_CODEC_OK, decoder.decode(pack({}), 1));
  FrameBufferPool& pool = *decoder_context(decoder.ctx.priv).pool;
  // One extra reference on each frame leaves none free. Changing the counts directly relies on
  // serial decoding, with no worker touching the pool.
  for (RefCountedFrame& frame : pool.frames) ++frame.ref_count;
  EXPECT_EQ(VEK_CODEC_NO_MEMORY, decoder.decode(pack({}), 2));
  // Gives the extra references back; otherwise the next packet would find the pool full too.
  for (RefCountedFrame& frame : pool.frames) --frame.ref_count;
  EXPECT_EQ(VEK_CODEC_OK, decoder.decode(pack({}), 3));
  EXPECT_EQ((std::vector<intptr_t>{1, 3}), decoder.shown);
}

// Scaled prediction can reach past the inner border, though the encoder's vectors seldom do.
TEST(DecoderInterface, AScaledReferenceHasItsWholeBorderFilled) {
  PacketDecoder decoder;  // Its storage starts as zeros.
  ASSERT_EQ(VEK_CODEC_OK, decoder.decode(pack({})));
  // Half the width is the strongest reduction allowed. The frame predicts from slot 1 but
  // refreshes slot 0 alone, so the key frame can still be fetched from slot 1 afterwards.
  ASSERT_EQ(VEK_CODEC_OK,
            decoder.decode(pack({.kind = Frame::kInter, .id = 1, .slot = 1, .width = kWidth / 2})));
  ZQ5RefFrame slot = {.selector = 1, .img = {}};
  ASSERT_EQ(VEK_CODEC_OK, decoder.control(ZQ5_GET_REFERENCE, &slot));
  // `int{kHeight}` keeps the comparison signed. Against an unsigned bound the negative start would
  // turn into a huge number, and the loop would end without checking a row.
  for (int y = -VEK_ENC_BORDER; y < int{kHeight} + VEK_ENC_BORDER; ++y) {
    const uint8_t* row = slot.img.planes[0] + y * slot.img.strides[0];
    ASSERT_TRUE(std::all_of(row - VEK_ENC_BORDER, row + kWidth + VEK_ENC_BORDER,
                            [](uint8_t sample) { return sample == 128; }))
        << "row " << y;
  }
}

TEST(DecoderInterface, AStreamMayStartAtAnIntraOnlyFrameButNotAtAnInterFrame) {
  Decoder decoder;
  EXPECT_EQ(VEK_CODEC_ERROR, decoder.decode(pack({.kind = Frame::kInter, .id = 1})));
  // Its refresh mask is the default 1, so it claims slot 0 before it fails on the entropy context.
  decoder.decode(pack({.kind = Frame::kIntraOnly, .id = 1, .context_index = 1}));
  EXPECT_EQ("Uninitialized entropy context.", decoder.detail());

  // Only slot 2 is filled, whatever the failed frame claimed for slot 0.
  const Frame intra_only = {.kind = Frame::kIntraOnly, .id = 2, .refresh_mask = 4};
  EXPECT_EQ(VEK_CODEC_OK, decoder.decode(pack(intra_only)));
  EXPECT_EQ(VEK_CODEC_OK,
            decoder.decode(pack({.kind = Frame::kShowExisting, .id = 2, .slot = 2}), 1));
  // The id matches the failed frame's, so success here would mean that its claim on slot 0 had
  // gone through.
  EXPECT_EQ(VEK_CODEC_FRAME_CORRUPTED,
            decoder.decode(pack({.kind = Frame::kShowExisting, .id = 1})));
  // The intra-only frame is not marked as shown, so its picture comes out only when slot 2 is
  // shown, under that packet's tag.
  EXPECT_EQ(std::vector<intptr_t>{1}, decoder.shown);
}

TEST(DecoderInterface, PacketsOfSeveralFrames) {
  // The second tile row is empty, so only one byte follows its neighbour's.
  const Bytes key = pack({.log2_tile_rows = 1, .tiles = join({{16}, Bytes(17)})});
  const Bytes inter = pack({.kind = Frame::kInter, .id = 1});
  const Bytes show = pack({.kind = Frame::kShowExisting, .id = 1});
  // An index for two frames that stores the first size in one byte, so it serves sizes up to 256.
  const auto index = [](size_t first_size) { return Bytes{0xc1, uint8_t(first_size - 1), 0xc1}; };

  Decoder decoder;
  // Key and inter frame are both marked as shown, yet the packet yields one picture.
  EXPECT_EQ(VEK_CODEC_OK, decoder.decode(join({key, inter, index(key.size())}), 1));
  const Bytes next = pack({.kind = Frame::kInter, .id = 2});
  // This packet has no index: the frames are found one after the other, past the five zero bytes
  // between them.
  EXPECT_EQ(VEK_CODEC_OK, decoder.decode(join({show, Bytes(5), next}), 2));
  // The first size is one byte too large. The packet is reported as corrupt but still yields a
  // picture, under the default tag 0.
  EXPECT_EQ(VEK_CODEC_FRAME_CORRUPTED, decoder.decode(join({key, index(key.size() + 1)})));
  EXPECT_EQ("Invalid frame size in index", decoder.detail());
  EXPECT_EQ((std::vector<intptr_t>{1, 2, 0}), decoder.shown);
}

}  // namespace
