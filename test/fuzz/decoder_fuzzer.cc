// Decodes a sequence of packets twice: serially into the decoder's own frames, and in the mode that
// the input picks into dirty borrowed memory. Besides what the sanitizers find, the two must give
// the same pictures and every borrowed buffer must come back once.
#include <algorithm>
#include <cstring>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "test/fuzz/allocation_limit.h"
#include "test/fuzz/fuzz_input.h"
#include "test/test_random.h"
#include "test/unit/round_trip.h"

namespace libvek_test {
namespace {

// With its borders, a frame of 4160x8, which must have two tile columns, just fits.
constexpr size_t kMostFrameBytes = 2300 << 10;
constexpr size_t kMostPackets = 32;

const Bytes& noise() {
  static const Bytes bytes = [] {
    constexpr size_t kNoiseBytes = 24 << 10;
    Bytes drawn(kNoiseBytes);
    std::ranges::generate(drawn, [random = TestRandom()]() mutable { return random.Draw8(); });
    drawn.back() = 0;  // No superframe marker.
    return drawn;
  }();
  return bytes;
}

// Each packet is allocated at its exact size, so that a sanitizer sees reads beyond it.
std::vector<Bytes> split_packets(std::span<const uint8_t> input) {
  std::vector<Bytes> packets;
  while (input.size() >= kPacketPrefixBytes && packets.size() < kMostPackets) {
    const unsigned prefix = input[0] | input[1] << 8;
    input = input.subspan(kPacketPrefixBytes);
    const size_t size = std::min<size_t>(prefix & ~kAppendNoise, input.size());
    Bytes& packet = packets.emplace_back();
    packet.reserve(size + (prefix & kAppendNoise ? noise().size() : 0));
    packet.assign(input.begin(), input.begin() + size);
    if (prefix & kAppendNoise) packet.insert(packet.end(), noise().begin(), noise().end());
    input = input.subspan(size);
  }
  return packets;
}

int lend_buffer(void* loans, size_t size, CodecFrameBuffer* buffer) {
  void* memory = std::malloc(size);
  if (!memory) return -1;
  std::memset(memory, 0xa5, size);
  *buffer = {static_cast<uint8_t*>(memory), size, memory};
  static_cast<std::set<void*>*>(loans)->insert(memory);
  return 0;
}

int take_buffer_back(void* loans, CodecFrameBuffer* buffer) {
  require(static_cast<std::set<void*>*>(loans)->erase(buffer->priv), "the buffer is on loan");
  std::free(buffer->priv);
  return 0;
}

void apply_options(PacketDecoder& decoder, uint8_t options) {
  constexpr int kAlignment = 128;
  ZQ5DecryptInit identity = {[](void*, const uint8_t* input, uint8_t* output, int count) {
                               std::copy_n(input, count, output);
                             },
                             nullptr};
  decoder.control(ZQ5_DEC_SET_INVERT_TILE_ORDER, options & kInvertTileOrder);
  decoder.control(ZQ5_DEC_SET_SKIP_LOOP_FILTER, options & kSkipLoopFilter);
  decoder.control(ZQ5_DEC_SET_BYTE_ALIGNMENT, options & kAlignPlanes ? kAlignment : 0);
  decoder.control(ZQ5_DEC_SET_DECRYPTOR, options & kUseDecryptor ? &identity : nullptr);
}

// Whatever a packet has done to the decoder, the pictures that it describes must be readable.
void call_getters(PacketDecoder& decoder, int slot) {
  int values[2];
  for (const int id : {ZQ5_DEC_GET_LAST_REF_UPDATES, ZQ5_DEC_GET_FRAME_CORRUPTED,
                       ZQ5_DEC_GET_FRAME_SIZE, ZQ5_DEC_GET_RENDER_SIZE, ZQ5_DEC_GET_BIT_DEPTH}) {
    decoder.control(id, values);
  }
  ZQ5RefFrame frame = {slot, {}};
  if (decoder.control(ZQ5_GET_NEW_FRAME_IMAGE, &frame.img) == VEK_CODEC_OK) {
    picture_digest(frame.img);
  }
  if (decoder.control(ZQ5_GET_REFERENCE, &frame) == VEK_CODEC_OK) picture_digest(frame.img);
}

struct Outcome {
  std::vector<vek_codec_err_t> statuses;
  std::vector<DecodedPicture> pictures;
};

// `loans` is null for the decoder's own frame memory.
Outcome decode_all(const std::vector<Bytes>& packets, DecodeMode mode, uint8_t options,
                   std::set<void*>* loans) {
  constexpr int kSlots = 8;
  PacketDecoder decoder(mode, options & kManyThreads ? 5 : 2);
  apply_options(decoder, options);
  if (loans) {
    vek_codec_set_frame_buffer_functions(decoder.context(), lend_buffer, take_buffer_back, loans);
  }
  Outcome outcome;
  for (const Bytes& packet : packets) {
    vek_codec_stream_info info = {sizeof(info), 0, 0, 0};
    vek_codec_peek_stream_info(vek_codec_zq5_dx(), packet.data(), packet.size(), &info);
    outcome.statuses.push_back(decoder.decode(packet));
    if (loans) call_getters(decoder, outcome.statuses.size() % kSlots);
  }
  decoder.flush();
  outcome.pictures = std::move(decoder.pictures);
  return outcome;
}

// Frame workers learn of damage late, may lose a frame that serial decoding accepts, and hand out
// every picture of a superframe where serial decoding keeps the last. So only their pictures of
// single frames are compared, up to the first packet that is refused.
void compare_with_frame_workers(const std::vector<Bytes>& packets, const Outcome& serial,
                                const Outcome& parallel) {
  for (const DecodedPicture& picture : parallel.pictures) {
    const auto so_far = std::span(serial.statuses).first(picture.packet + 1);
    if (std::ranges::count(so_far, VEK_CODEC_OK) != std::ssize(so_far)) return;
    if (CodedPacket{.bytes = packets[picture.packet], .digest = {}}.hidden_frames()) continue;
    require(std::ranges::count(serial.pictures, picture), "frame workers give serial pictures");
  }
}

void fuzz_decoder(uint8_t options, const std::vector<Bytes>& packets) {
  const AllocationLimit limit(kMostFrameBytes);
  const DecodeMode mode = kDecodeModes[(options & kDecodeModeMask) % std::size(kDecodeModes)];
  const uint8_t shared_options = options & (kSkipLoopFilter | kAlignPlanes);
  const Outcome serial = decode_all(packets, kSerialDecoding, shared_options, nullptr);
  std::set<void*> loans;
  const Outcome other = decode_all(packets, mode, options, &loans);

  require(loans.empty(), "every buffer has come back");
  if (mode == kFrameWorkers) {
    compare_with_frame_workers(packets, serial, other);
  } else {
    require(serial.pictures == other.pictures, "both decoders give the same pictures");
  }
}

}  // namespace
}  // namespace libvek_test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0)
    libvek_test::fuzz_decoder(data[0], libvek_test::split_packets({data + 1, size - 1}));
  return 0;
}
