// The decoder's behaviour beyond a well-formed stream from start to end: damaged packets, the
// caller's frame buffers, and the stream features and controls that the encoder does not exercise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test/test_random.h"
#include "test/unit/round_trip.h"

namespace libvek_test {
namespace {

using Bytes = std::vector<uint8_t>;
using Pictures = std::vector<DecodedPicture>;

constexpr unsigned kWidth = 512, kHeight = 72;  // Just enough for 2 x 2 tiles.
constexpr int kFrames = 14;
// These three indices pick packets by what they hold, which depends on the encoder settings in
// make_stream. Its last two expectations check the choice of packets 1 and 3, and frame 10 is
// forced to be a key frame.
constexpr int kSuperframe = 1;  // The packet that carries the first alt-ref.
constexpr int kInterFrame = 3;
constexpr int kSecondKeyFrame = 10;

// One picture is expected from each packet, so the tests use the same index for a packet and for
// the picture that it yields.
struct Stream {
  std::vector<Bytes> packets;
  Pictures pictures;
};

// Encodes the synthetic frames and then decodes the packets with a default PacketDecoder. Those
// pictures become the reference that the tests compare every other way of decoding with.
Stream make_stream(bool adapts, int tile_rows_log2 = 1) {
  vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, kWidth, kHeight);
  // The encoder may hold frames back to look ahead, which an alt-ref needs. Packets therefore
  // trail the calls to encode, and the flush after the loop must come before encoder.packets is
  // read.
  cfg.g_lag_in_frames = 8;
  cfg.rc_target_bitrate = 400;
  PacketEncoder encoder(cfg);
  encoder.control(ZQ5_ENC_SET_CPU_USED, 5);
  encoder.control(ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, int{!adapts});
  encoder.control(ZQ5_ENC_SET_TILE_COLUMNS, 1);
  encoder.control(ZQ5_ENC_SET_TILE_ROWS, tile_rows_log2);
  encoder.control(ZQ5_ENC_SET_AQ_MODE, AQ_VARIANCE);
  // Equal limits fix the interval at 4, which keeps the position of the alt-ref, and so
  // kSuperframe and kInterFrame, predictable.
  encoder.control(ZQ5_ENC_SET_MIN_GF_INTERVAL, 4);
  encoder.control(ZQ5_ENC_SET_MAX_GF_INTERVAL, 4);
  for (int frame = 0; frame < kFrames; ++frame) {
    encoder.encode(SyntheticPicture(VEK_IMG_FMT_I420, kWidth, kHeight, frame).image(), frame,
                   frame == kSecondKeyFrame ? VEK_ENC_FORCE_KEY_FRAME : 0);
  }
  encoder.flush();

  Stream stream;
  PacketDecoder decoder;
  for (const CodedPacket& packet : encoder.packets) {
    stream.packets.push_back(packet.bytes);
    decoder.decode(packet.bytes);
  }
  stream.pictures = decoder.pictures;
  // If a change to the encoder moves or drops a packet, these expectations fail here instead of
  // letting the tests damage a packet of the wrong kind.
  EXPECT_EQ(std::ssize(stream.pictures), kFrames);
  EXPECT_EQ(stream.pictures.back().digest, encoder.packets.back().digest);
  EXPECT_EQ(encoder.packets[kSuperframe].hidden_frames(), 1);
  EXPECT_EQ(encoder.packets[kInterFrame].hidden_frames(), 0);
  return stream;
}

// Without adaptation, a frame worker lets the next frame start before it knows that its own is
// sound.
const Stream& test_stream(bool adapts = false) {
  // Both streams are made on the first call, whichever is asked for, and live until the program
  // ends. The tests share them, so a test must copy the packets before it damages them.
  static const Stream streams[] = {make_stream(false), make_stream(true)};
  return streams[adapts];
}

// Lends dirty memory, and frees it on return so that a sanitizer sees any later use.
class BufferLender {
 public:
  // The decoder has to be gone by now, since it may hold buffers until it is destroyed. Declare
  // the lender before the decoder, so that it is destroyed after it. The request count shows that
  // the decoder really used these functions.
  ~BufferLender() {
    EXPECT_GT(requests_, 0);
    EXPECT_EQ(lent_.size(), 0u) << "buffers were not given back";
  }

  // The decoder keeps the address of this object, so the lender must neither move nor die before
  // the decoder does. The callers here install it before the first packet.
  void serve(PacketDecoder& decoder) {
    EXPECT_EQ(vek_codec_set_frame_buffer_functions(decoder.context(), get, release, this),
              VEK_CODEC_OK);
  }

  // Counts from zero: 4 refuses the fifth request. The default of -1 matches no request, as
  // requests_ starts at 0 and only grows.
  int refused_request = -1;

 private:
  static int get(void* self, size_t size, CodecFrameBuffer* buffer) {
    constexpr size_t kMostBytes = 16 << 20;  // A damaged header can ask for gigabytes.
    auto& lender = *static_cast<BufferLender*>(self);
    // The increment stands in the first operand, so each request is counted, including those
    // refused for their size.
    if (lender.requests_++ == lender.refused_request || size > kMostBytes) return -1;
    Bytes memory(size, 0xa5);
    *buffer = {memory.data(), size, memory.data()};
    // Moving a vector hands over its heap block without relocating it, so the pointers already
    // written to *buffer stay valid. The block's address doubles as the key that release looks up.
    lender.lent_[buffer->priv] = std::move(memory);
    return 0;
  }

  // Erasing the entry frees the memory. A buffer returned twice, or one that was never lent,
  // erases nothing and fails the expectation.
  static int release(void* self, CodecFrameBuffer* buffer) {
    EXPECT_EQ(static_cast<BufferLender*>(self)->lent_.erase(buffer->priv), 1u) << "not on loan";
    return 0;
  }

  std::map<void*, Bytes> lent_;
  int requests_ = 0;
};

// The statuses and details have one entry for each packet plus one for the flush: 14 packets give
// 15. The pictures and corrupted flags run in step with each other, but not with the statuses,
// since a failed call may yield no picture.
struct Outcome {
  std::vector<vek_codec_err_t> statuses;  // Of each decode call, the flush last.
  std::vector<std::string> details;
  Pictures pictures;
  std::vector<int> corrupted;  // The flag of each picture.
};

// Decodes the packets with lent buffers and records what each call answered. The lender is
// declared before the decoder, so on return the decoder gives its buffers back first and the
// lender then checks that none is missing.
Outcome decode_all(DecodeMode mode, const std::vector<Bytes>& packets, int refused_request = -1) {
  BufferLender lender;
  lender.refused_request = refused_request;
  PacketDecoder decoder(mode);
  lender.serve(decoder);
  Outcome outcome;
  // The control is a call of its own, so the decode call's detail is read before it.
  std::optional<std::string> detail;
  decoder.on_picture = [&](int, const vek_image&) {
    // Only the first picture of a call stores the detail. By the second one, the control below has
    // already been called and the detail may no longer be that of the decode call.
    if (!detail) detail = decoder.error_detail();
    // Starts at a value that is no flag, so a control that reports success without writing an
    // answer shows up in the comparison.
    int corrupted = -1;
    EXPECT_EQ(decoder.control(ZQ5_DEC_GET_FRAME_CORRUPTED, &corrupted), VEK_CODEC_OK);
    outcome.corrupted.push_back(corrupted);
  };
  // Its argument is the finished decode or flush call, so the picture callback has run by the time
  // this body does. Without a picture, detail is empty and the decoder is asked directly. The
  // reset keeps one call's detail out of the next.
  const auto answer = [&](vek_codec_err_t status) {
    outcome.statuses.push_back(status);
    outcome.details.push_back(detail.value_or(decoder.error_detail()));
    detail.reset();
  };
  for (const Bytes& packet : packets) answer(decoder.decode(packet));
  // Frame workers still owe the result of the last packet at this point. The flush collects it and
  // adds the extra final status.
  answer(decoder.flush());
  outcome.pictures = decoder.pictures;
  return outcome;
}

// The pictures without those of the packets from `damaged` up to the next key frame.
Pictures unaffected(Pictures pictures, int damaged) {
  // With damaged = 3, the pictures of packets 3 to 9 go, and those of 0 to 2 and 10 to 13 stay.
  // With damaged = 0, only 10 to 13 stay.
  std::erase_if(pictures, [damaged](const DecodedPicture& picture) {
    return picture.packet >= damaged && picture.packet < kSecondKeyFrame;
  });
  return pictures;
}

// ---- In every mode ----

class DecoderRobustnessTest : public ::testing::TestWithParam<DecodeMode> {};

// One way to spoil a packet and the answer expected for it. An entry that gives no
// tile_worker_detail gets the same text as detail, through the default initializer.
struct Damage {
  int packet;
  void (*apply)(Bytes&);
  vek_codec_err_t status;
  const char* detail;
  const char* tile_worker_detail = detail;
};

// The last byte is zero, so that it is not taken for the marker of a superframe index.
void cut(Bytes& packet, size_t size) {
  // The size must be at least 1, because back() needs a byte to overwrite, and at most the
  // packet's own size.
  packet = Bytes(packet.begin(), packet.begin() + size);
  packet.back() = 0;
}

// A frame opens with its marker and profile in two bits each, four flags and a 15-bit id.
const Damage kDamages[] = {
    {kInterFrame, [](Bytes& b) { b[0] ^= 0x40; }, VEK_CODEC_UNSUP_BITSTREAM,
     "Invalid frame marker"},
    {kInterFrame, [](Bytes& b) { b[0] ^= 0x10; }, VEK_CODEC_UNSUP_BITSTREAM,
     "Unsupported bitstream profile"},
    {kInterFrame, [](Bytes& b) { b[0] ^= 0x04; }, VEK_CODEC_UNSUP_BITSTREAM,
     "Invalid frame sync code"},
    {kInterFrame, [](Bytes& b) { b[1] ^= 0x80; }, VEK_CODEC_FRAME_CORRUPTED,
     "Invalid value of current_frame_id"},
    {kInterFrame, [](Bytes& b) { cut(b, 4); }, VEK_CODEC_FRAME_CORRUPTED, "Truncated packet"},
    {kInterFrame, [](Bytes& b) { cut(b, b.size() / 2); }, VEK_CODEC_FRAME_CORRUPTED,
     "Truncated packet or corrupt tile size"},
    // Only the last tile is short.
    {0, [](Bytes& b) { cut(b, b.size() - 12); }, VEK_CODEC_FRAME_CORRUPTED,
     "Failed to decode tile data", "Decode failed. Frame data is corrupted."},
    // The index ends with the hidden frame's size in two bytes, and the marker.
    {kSuperframe, [](Bytes& b) { b.end()[-2] = 0xff; }, VEK_CODEC_FRAME_CORRUPTED,
     "Invalid frame size in index"},
};

TEST_P(DecoderRobustnessTest, ReportsDamageAndResumesAtTheNextKeyFrame) {
  for (const bool adapts : {false, true}) {
    const Stream& stream = test_stream(adapts);
    for (const Damage& damage : kDamages) {
      SCOPED_TRACE(testing::Message() << damage.detail << (adapts ? ", adapting" : ""));
      std::vector<Bytes> packets = stream.packets;
      damage.apply(packets[damage.packet]);
      const Outcome outcome = decode_all(GetParam(), packets);
      // Only the reference is filtered, so this also demands that the decoder hands out no picture
      // at all between the damage and the key frame.
      EXPECT_EQ(outcome.pictures, unaffected(stream.pictures, damage.packet));

      // The comparison adds 1 for frame workers, whose answer comes with the following call.
      // Damage to packet 3 is reported at index 3 in the other modes and at index 4 with frame
      // workers. The entry for the flush keeps the later index in range.
      const int answer = damage.packet + (GetParam() == kFrameWorkers);
      EXPECT_EQ(outcome.statuses[answer], damage.status);
      EXPECT_EQ(outcome.details[answer],
                GetParam() == kTileWorkers ? damage.tile_worker_detail : damage.detail);
    }
  }
}

// Damage need not be noticed, but it must not reach back or past a key frame.
TEST_P(DecoderRobustnessTest, ContainsRandomDamage) {
  constexpr int kTrials = 60;
  constexpr uint32_t kHeaderBytes = 24;
  TestRandom random;
  for (int trial = 0; trial < kTrials && !HasFailure(); ++trial) {
    const Stream& stream = test_stream(random.Coin());
    std::vector<Bytes> packets = stream.packets;
    // Stays below the second key frame, so that the packet where decoding must recover is intact.
    const int damaged = random.Below(kSecondKeyFrame);
    Bytes& packet = packets[damaged];
    const uint32_t size = packet.size();
    // The trials take turns: a cut, a flipped bit among the first 24 bytes, where the headers are,
    // and a flipped bit anywhere in the packet.
    if (trial % 3 == 0) {
      cut(packet, 1 + random.Below(size - 1));
    } else {
      packet[random.Below(trial % 3 == 1 ? kHeaderBytes : size)] ^= 1 << random.Below(8);
    }
    // Both sides are filtered here. The decoder may or may not show pictures between the damage
    // and the key frame, and their content is not judged.
    EXPECT_EQ(unaffected(decode_all(GetParam(), packets).pictures, damaged),
              unaffected(stream.pictures, damaged))
        << "trial " << trial;
  }
}

// Shows what `slot` holds, provided that it is the frame at the start of `coded`.
Bytes show_existing_packet(int slot, const Bytes& coded) {
  // In binary 10 00 1 000: the marker, profile 0, the flag for showing an existing frame, and
  // three bits for the slot. Slot 7 gives 0x8f.
  constexpr uint8_t kShowExisting = 0x88;
  // The frame id fills the second byte and the upper seven bits of the third, so the mask drops
  // the one bit that belongs to the next field. The id must match the frame in the slot, or the
  // decoder refuses the packet. The zero at the end cannot pass for an index marker.
  return {static_cast<uint8_t>(kShowExisting | slot), coded[1],
          static_cast<uint8_t>(coded[2] & 0xfe), 0};
}

// A frame worker learns how a frame ends only after the call that submitted it, so its answers come
// one call later; otherwise every mode answers alike.
TEST_P(DecoderRobustnessTest, AnswersDamagedPacketsAsSerialDecodingDoes) {
  // Serial decoding is the yardstick here and has nothing to be compared with.
  if (GetParam() == kSerialDecoding) return;
  // Changes a copy of one stream, with the other stream at hand as a source of foreign bytes. The
  // refused flag says whether serial decoding must report an error somewhere.
  struct Splice {
    const char* name;
    void (*apply)(std::vector<Bytes>& packets, const std::vector<Bytes>& other);
    bool refused = true;
  };
  const Splice kSplices[] = {
      {"frame id bit flipped",
       [](std::vector<Bytes>& p, const std::vector<Bytes>&) { p[kInterFrame + 2][2] ^= 0x08; }},
      {"header of the other stream",
       [](std::vector<Bytes>& p, const std::vector<Bytes>& other) {
         std::copy_n(other[kInterFrame].begin(), 12, p[kInterFrame + 2].begin());
       }},
      {"two frames without an index",
       [](std::vector<Bytes>& p, const std::vector<Bytes>&) {
         // Packets 3 and 4 become one, and the erase removes the second copy. The stream is then
         // one packet shorter, and later packets move down by one.
         p[kInterFrame].insert(p[kInterFrame].end(), p[kInterFrame + 1].begin(),
                               p[kInterFrame + 1].end());
         p.erase(p.begin() + kInterFrame + 1);
       }},
      {"cut tile data",
       [](std::vector<Bytes>& p, const std::vector<Bytes>&) { cut(p[kInterFrame + 1], 40); }},
      {"a frame shown again, then the next frame",
       [](std::vector<Bytes>& p, const std::vector<Bytes>&) {
         // The new packet is built aside because it still needs the old contents of packet 4. Slot
         // 0 holds frame 3 at that point, which is why the id is taken from that packet.
         Bytes both = show_existing_packet(0, p[kInterFrame]);
         both.insert(both.end(), p[kInterFrame + 1].begin(), p[kInterFrame + 1].end());
         p[kInterFrame + 1] = both;
       },
       false},
  };
  const bool delayed = GetParam() == kFrameWorkers;
  for (const bool adapts : {false, true}) {
    for (const Splice& splice : kSplices) {
      SCOPED_TRACE(testing::Message() << splice.name << (adapts ? ", adapting" : ""));
      std::vector<Bytes> packets = test_stream(adapts).packets;
      splice.apply(packets, test_stream(!adapts).packets);
      const Outcome serial = decode_all(kSerialDecoding, packets);
      const Outcome outcome = decode_all(GetParam(), packets);
      const auto refused = std::ranges::find_if(
          serial.statuses, [](vek_codec_err_t status) { return status != VEK_CODEC_OK; });
      // Must stop the test on a mismatch: without a refusal, first_refusal is the number of
      // statuses and would index past the end below.
      ASSERT_EQ(refused != serial.statuses.end(), splice.refused);
      const auto first_refusal = refused - serial.statuses.begin();

      std::vector<vek_codec_err_t> expected = serial.statuses;
      // Delays the serial answers by one call: {OK, error, OK} becomes {OK, OK, error}. Dropping
      // the last entry, that of the serial flush, keeps the length equal.
      if (delayed) expected.insert(expected.begin(), VEK_CODEC_OK), expected.pop_back();
      EXPECT_EQ(outcome.statuses, expected);
      // Tile workers name a tile failure in their own words.
      if (delayed && splice.refused) {
        EXPECT_EQ(outcome.details[first_refusal + 1], serial.details[first_refusal]);
      }
      // A call hands out the last picture that it decoded.
      if (!splice.refused) {
        EXPECT_EQ(serial.pictures, test_stream(adapts).pictures);
      }
      EXPECT_EQ(outcome.pictures, serial.pictures);
      EXPECT_EQ(outcome.corrupted, serial.corrupted);
    }
  }
}

TEST_P(DecoderRobustnessTest, SurvivesARefusedFrameBuffer) {
  const Stream& stream = test_stream();
  // Requests count from zero. Packets 0 to 2 hold four frames, as packet 1 carries a hidden one,
  // and use requests 0 to 3. Request 4 is thus the one for packet 3.
  const Outcome outcome = decode_all(GetParam(), stream.packets, kInterFrame + 1);
  EXPECT_EQ(outcome.pictures, unaffected(stream.pictures, kInterFrame));
  const int answer = kInterFrame + (GetParam() == kFrameWorkers);
  EXPECT_EQ(outcome.statuses[answer], VEK_CODEC_NO_MEMORY);
  EXPECT_EQ(outcome.details[answer], "Failed to allocate frame buffer");
}

// There is no flush, so frame workers may still be busy when the decoder is destroyed. The check
// itself is in the lender's destructor, which runs after the decoder's.
TEST_P(DecoderRobustnessTest, GivesBuffersBackWhenDestroyedInMidStream) {
  BufferLender lender;
  PacketDecoder decoder(GetParam());
  lender.serve(decoder);
  for (int i = 0; i <= kInterFrame; ++i) decoder.decode(test_stream().packets[i]);
}

TEST_P(DecoderRobustnessTest, ShowsExistingFramesWithoutDisturbingTheStream) {
  // Slot 0 holds the frame decoded last at the points where it is shown below. Slot 7 keeps the
  // latest key frame, because the frames after it leave that slot alone.
  constexpr int kLastSlot = 0, kUnusedSlot = 7;
  for (const bool adapts : {false, true}) {
    const Stream& stream = test_stream(adapts);
    std::vector<Bytes> packets;
    Pictures expected;
    const auto add = [&](const Bytes& packet, int picture) {
      // Reads the packet count before the packet is appended, which makes it the index of the new
      // packet. Swapping the two lines would number every expected picture one too high.
      expected.push_back({static_cast<int>(packets.size()), stream.pictures[picture].digest});
      packets.push_back(packet);
    };
    for (int i = 0; i < kFrames; ++i) {
      add(stream.packets[i], i);
      // Slot 7 holds frame 0 until packet 10 replaces it, so both the id and the expected picture
      // change there.
      const int key = i < kSecondKeyFrame ? 0 : kSecondKeyFrame;
      if (i == key || i == kInterFrame) add(show_existing_packet(kLastSlot, stream.packets[i]), i);
      add(show_existing_packet(kUnusedSlot, stream.packets[key]), key);
    }
    // Slot 7 holds frame 10, but the id is that of frame 13. The decoder must refuse this, so no
    // picture is added to the expected ones.
    packets.push_back(show_existing_packet(kUnusedSlot, stream.packets[kFrames - 1]));

    const Outcome outcome = decode_all(GetParam(), packets);
    EXPECT_EQ(outcome.pictures, expected);
    // The last entry belongs to the flush and the one before it to the last packet. With frame
    // workers the packet's answer arrives with the flush.
    EXPECT_EQ(outcome.details.end()[GetParam() == kFrameWorkers ? -1 : -2],
              "Reference buffer frame ID mismatch");
  }
}

TEST_P(DecoderRobustnessTest, InvertedTileOrderGivesTheSamePictures) {
  const Stream& stream = test_stream(/*adapts=*/true);
  PacketDecoder decoder(GetParam());
  ASSERT_EQ(decoder.control(ZQ5_DEC_SET_INVERT_TILE_ORDER, 1), VEK_CODEC_OK);
  for (const Bytes& packet : stream.packets) decoder.decode(packet);
  // Frame workers hand out the last picture only now, so the comparison has to come after the
  // flush.
  decoder.flush();
  EXPECT_EQ(decoder.pictures, stream.pictures);
}

// Runs each TEST_P of the suite once per decode mode, and names the run after the mode.
INSTANTIATE_TEST_SUITE_P(, DecoderRobustnessTest, ::testing::ValuesIn(kDecodeModes),
                         [](const auto& info) { return decode_mode_name(info.param); });

// ---- Tile workers only ----

// In a frame of one tile row, the tile workers go on to filter superblock rows behind the tiles.
// A tile that gives up must not leave them waiting, and the frame fails as with two tile rows.
TEST(DecoderTileWorkerTest, FilterBehindTheTilesOfOneTileRow) {
  static const Stream stream = make_stream(/*adapts=*/true, /*tile_rows_log2=*/0);
  // The whole stream must decode correctly first, or the failures below would prove nothing about
  // the damage.
  EXPECT_EQ(decode_all(kTileWorkers, stream.packets).pictures, stream.pictures);
  for (const int damaged : {0, kInterFrame}) {
    SCOPED_TRACE(testing::Message() << "last tile of packet " << damaged << " short");
    std::vector<Bytes> packets = stream.packets;
    cut(packets[damaged], packets[damaged].size() - 12);
    // Tile workers answer within the same call, so the statuses and details are indexed by the
    // packet without an offset.
    const Outcome outcome = decode_all(kTileWorkers, packets);
    EXPECT_EQ(outcome.pictures, unaffected(stream.pictures, damaged));
    EXPECT_EQ(outcome.statuses[damaged], VEK_CODEC_FRAME_CORRUPTED);
    EXPECT_EQ(outcome.details[damaged], "Decode failed. Frame data is corrupted.");
  }
}

// ---- Serial decoding only ----

TEST(DecoderControlTest, ReadsHeadersAndTheIndexThroughTheDecryptor) {
  constexpr int kHiddenHeaderBytes = 12, kIndexBytes = 4;
  // The sealed bytes are what the decoder is given, and clear points to the original packet that
  // the callback reads from.
  struct Cipher {
    const Bytes* clear;
    Bytes sealed;
  } cipher;
  ZQ5DecryptInit init = {[](void* user, const uint8_t* input, uint8_t* output, int count) {
                           const auto& c = *static_cast<Cipher*>(user);
                           // The offset of input within the sealed packet locates the same bytes
                           // in the original: a request for 5 bytes at offset 2 yields original
                           // bytes 2 to 6. This needs the decoder to pass pointers into the sealed
                           // buffer itself.
                           std::memcpy(output, c.clear->data() + (input - c.sealed.data()), count);
                         },
                         &cipher};
  PacketDecoder decoder;
  ASSERT_EQ(decoder.control(ZQ5_DEC_SET_DECRYPTOR, &init), VEK_CODEC_OK);

  const Stream& stream = test_stream();
  for (int i = 0; i < kFrames; ++i) {
    // The decoder was given the address of cipher, so new contents in the same object are enough
    // for each packet. They must be in place before decode is called.
    cipher = {&stream.packets[i], stream.packets[i]};
    // The zeros wipe out the frame marker, so a header read past the decryptor fails. Bytes beyond
    // the header and the index stay as they were, so the test says nothing about how those are
    // read.
    std::fill_n(cipher.sealed.begin(), kHiddenHeaderBytes, 0);
    if (i == kSuperframe) std::fill_n(cipher.sealed.rbegin(), kIndexBytes, 0);
    EXPECT_EQ(decoder.decode(cipher.sealed), VEK_CODEC_OK) << decoder.error_detail();
  }
  EXPECT_EQ(decoder.pictures, stream.pictures);
}

TEST(DecoderControlTest, BothSidesStayInStepWhenAReferenceIsReplaced) {
  // With odd sizes the chroma planes round up to 38 x 22, so copying a reference must handle the
  // extra column and row.
  constexpr unsigned kOddWidth = 75, kOddHeight = 43;
  const auto picture = [](int frame) {
    return SyntheticPicture(VEK_IMG_FMT_I420, kOddWidth, kOddHeight, frame);
  };
  PacketEncoder encoder(encoder_config_for(VEK_IMG_FMT_I420, kOddWidth, kOddHeight));
  encoder.control(ZQ5_ENC_SET_CPU_USED, 2);
  PacketDecoder decoder;
  // Sends one frame through both sides and compares the results. A failed ASSERT leaves only this
  // lambda, and the test goes on after it. The encoder must deliver a packet for each call, or
  // back() would be an older one.
  const auto code = [&](int frame) {
    ASSERT_EQ(encoder.encode(picture(frame).image(), frame), VEK_CODEC_OK);
    ASSERT_EQ(decoder.decode(encoder.packets.back().bytes), VEK_CODEC_OK);
    EXPECT_EQ(decoder.pictures.back().digest, encoder.packets.back().digest) << "frame " << frame;
  };

  // The copy starts out as another picture than the replacement and is overwritten by the copy
  // controls, so a control that does nothing is caught by the digests.
  const SyntheticPicture replacement = picture(20), copy = picture(0);
  const SyntheticPicture too_wide(VEK_IMG_FMT_I420, kOddWidth + 1, kOddHeight, 0);
  // The meaning of selector depends on the control: a reference name for setting and copying, a
  // slot number for ZQ5_GET_REFERENCE.
  const auto to_decoder = [&](int id, int selector, const SyntheticPicture& argument) {
    ZQ5RefFrame reference = {selector, argument.image()};
    return decoder.control(id, &reference);
  };
  const auto to_encoder = [&](int id, const SyntheticPicture& argument) {
    vek_reference_arg reference = {ZQ5_REFERENCE_LAST, argument.image()};
    return encoder.control(id, &reference);
  };

  // Nothing has been decoded yet, so there is no reference to set, copy or get.
  for (const int id : {ZQ5_SET_REFERENCE, ZQ5_COPY_REFERENCE, ZQ5_GET_REFERENCE}) {
    EXPECT_EQ(to_decoder(id, ZQ5_REFERENCE_LAST, copy), VEK_CODEC_ERROR) << "control " << id;
  }
  code(0);
  code(1);
  for (const int id : {ZQ5_SET_REFERENCE, ZQ5_COPY_REFERENCE}) {
    EXPECT_EQ(to_decoder(id, ZQ5_REFERENCE_LAST, too_wide), VEK_CODEC_ERROR);
    EXPECT_EQ(to_encoder(id, too_wide), VEK_CODEC_INVALID_PARAM);
  }
  // The values just outside the valid slots, 0 to 7.
  for (const int slot : {-1, 8}) {
    EXPECT_EQ(to_decoder(ZQ5_GET_REFERENCE, slot, copy), VEK_CODEC_ERROR);
  }

  // Both sides must get the same replacement before the next frame is coded. If only one did, they
  // would predict from different pictures and the digests in code(21) would part.
  EXPECT_EQ(to_encoder(ZQ5_SET_REFERENCE, replacement), VEK_CODEC_OK);
  EXPECT_EQ(to_decoder(ZQ5_SET_REFERENCE, ZQ5_REFERENCE_LAST, replacement), VEK_CODEC_OK);
  EXPECT_EQ(to_decoder(ZQ5_COPY_REFERENCE, ZQ5_REFERENCE_LAST, copy), VEK_CODEC_OK);
  EXPECT_EQ(picture_digest(copy.image()), picture_digest(replacement.image()));
  code(21);

  // Zero-initialized, so it asks for slot 0, which holds the frame just decoded. The control fills
  // in img, and no picture has to be supplied.
  ZQ5RefFrame last = {};
  ASSERT_EQ(decoder.control(ZQ5_GET_REFERENCE, &last), VEK_CODEC_OK);
  EXPECT_EQ(picture_digest(last.img), decoder.pictures.back().digest);
  EXPECT_EQ(to_encoder(ZQ5_COPY_REFERENCE, copy), VEK_CODEC_OK);
  EXPECT_EQ(picture_digest(copy.image()), decoder.pictures.back().digest);
}

}  // namespace
}  // namespace libvek_test
