// Decodes a sequence of packets twice: serially, and in the mode that the input picks. Besides what
// the sanitizers find, the two must give the same pictures although their borrowed memory starts
// out different, and every borrowed buffer must come back once.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "test/fuzz/allocation_limit.h"
#include "test/fuzz/fuzz_input.h"
#include "test/image_planes.h"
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

// Lends the same memory run after run: fresh pages would cost more than the decoding does. What is
// not on loan is poisoned.
class BufferLender {
 public:
  void serve(PacketDecoder& decoder, uint8_t dirt) {
    dirt_ = dirt;
    vek_codec_set_frame_buffer_functions(decoder.context(), lend, take_back, this);
  }

  bool has_all_back() const { return std::ranges::none_of(slabs_, &Slab::lent_bytes); }

 private:
  struct Slab {
    Slab() { ASAN_POISON_MEMORY_REGION(memory.data(), memory.size()); }
    Bytes memory = Bytes(kMostFrameBytes);
    size_t lent_bytes = 0;
  };

  static int lend(void* self, size_t size, CodecFrameBuffer* buffer) {
    if (size > kMostFrameBytes) return -1;
    auto& lender = *static_cast<BufferLender*>(self);
    Slab* slab = std::ranges::find(lender.slabs_, size_t{0}, &Slab::lent_bytes);
    require(slab != std::end(lender.slabs_), "the decoder holds no more buffers than its pool has");
    slab->lent_bytes = size;
    ASAN_UNPOISON_MEMORY_REGION(slab->memory.data(), size);
    std::memset(slab->memory.data(), lender.dirt_, size);
    *buffer = {slab->memory.data(), size, slab};
    return 0;
  }

  static int take_back(void*, CodecFrameBuffer* buffer) {
    Slab& slab = *static_cast<Slab*>(buffer->priv);
    require(slab.lent_bytes > 0, "the buffer is on loan");
    ASAN_POISON_MEMORY_REGION(slab.memory.data(), slab.lent_bytes);
    slab.lent_bytes = 0;
    return 0;
  }

  static constexpr int kPoolFrames = 15;
  Slab slabs_[kPoolFrames];
  uint8_t dirt_ = 0;
};

BufferLender lender;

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

// The planes share one buffer, so the last sample stands for all.
void require_readable(const vek_image& image) {
  [[maybe_unused]] const volatile uint8_t sample =
      plane_row(image, VEK_PLANE_V, plane_height(image, VEK_PLANE_V) - 1).back();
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
    require_readable(frame.img);
  }
  if (decoder.control(ZQ5_GET_REFERENCE, &frame) == VEK_CODEC_OK) require_readable(frame.img);
}

struct Outcome {
  std::vector<vek_codec_err_t> statuses;
  std::vector<DecodedPicture> pictures;
};

Outcome decode_all(const std::vector<Bytes>& packets, DecodeMode mode, uint8_t options,
                   uint8_t dirt) {
  constexpr int kSlots = 8;
  PacketDecoder decoder(mode, options & kManyThreads ? 5 : 2);
  apply_options(decoder, options);
  if (!(options & kOwnFrameMemory)) lender.serve(decoder, dirt);
  Outcome outcome;
  for (const Bytes& packet : packets) {
    vek_codec_stream_info info = {sizeof(info), 0, 0, 0};
    vek_codec_peek_stream_info(vek_codec_zq5_dx(), packet.data(), packet.size(), &info);
    outcome.statuses.push_back(decoder.decode(packet));
    call_getters(decoder, outcome.statuses.size() % kSlots);
  }
  decoder.flush();
  outcome.pictures = std::move(decoder.pictures);
  return outcome;
}

// Frame workers answer for a packet one call late, and after a frame that fails they may lose one
// that serial decoding accepts. So the comparison ends at the first refusal or the first picture
// that only one side has.
void compare_with_frame_workers(const Outcome& serial, const Outcome& parallel) {
  const auto first_refusal = [](const Outcome& outcome) {
    return std::ranges::find_if(outcome.statuses, std::identity()) - outcome.statuses.begin();
  };
  const auto end = std::min(first_refusal(serial), first_refusal(parallel));
  for (size_t i = 0; i < std::min(serial.pictures.size(), parallel.pictures.size()); ++i) {
    const int packet = serial.pictures[i].packet;
    if (packet >= end || packet != parallel.pictures[i].packet) return;
    require(serial.pictures[i] == parallel.pictures[i], "frame workers give the same pictures");
  }
}

void fuzz_decoder(uint8_t options, const std::vector<Bytes>& packets) {
  constexpr size_t kHugePageSlack = 2 << 20;  // What aligning so large a block adds to it.
  const AllocationLimit limit(kMostFrameBytes + kHugePageSlack);
  const DecodeMode mode = kDecodeModes[(options & kDecodeModeMask) % std::size(kDecodeModes)];
  // The last two decide which frames are too large.
  const uint8_t shared_options = options & (kSkipLoopFilter | kAlignPlanes | kOwnFrameMemory);
  const Outcome serial = decode_all(packets, kSerialDecoding, shared_options, 0x5a);
  const Outcome other = decode_all(packets, mode, options, 0xa5);

  require(lender.has_all_back(), "every buffer has come back");
  if (mode == kFrameWorkers) {
    compare_with_frame_workers(serial, other);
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
