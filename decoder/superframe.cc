/*
 * Finds and decodes the index at the end of a packet, working back from the last byte.
 */
#include "decoder/superframe.h"

#include "decoder/decrypt.h"

namespace vek {

vek_codec_err_t zq5_parse_superframe_index(const uint8_t* data, size_t size, SuperframeIndex& index,
                                           vek_decrypt_cb decrypt, void* decrypt_user) {
  // Set before any return, so a packet without an index and a refused one both leave a count of 0.
  index.count = 0;
  index.fault = nullptr;
  const uint32_t marker = clear_number(decrypt, decrypt_user, data + size - 1, 1);
  if ((marker & kSuperframeMarkerMask) != kSuperframeMarkerBits) return VEK_CODEC_OK;

  const size_t stored_sizes = marker & 7;
  // Marker 11001010 has mm = 1 and nnn = 2: two stored sizes of 2 bytes each, an index of 2 + 4 =
  // 6 bytes and three frames.
  const size_t bytes_per_size = (marker >> kSuperframeSizeBytesShift & 3) + 1;
  const size_t index_size = 2 + bytes_per_size * stored_sizes;
  if (size < index_size) {
    index.fault = "Packet shorter than its superframe index";
    return VEK_CODEC_FRAME_CORRUPTED;
  }
  const size_t payload = size - index_size;
  if (clear_number(decrypt, decrypt_user, data + payload, 1) != marker) {
    index.fault = "Superframe index does not open with its marker";
    return VEK_CODEC_FRAME_CORRUPTED;
  }

  uint8_t buffer[(kMaxSuperframeFrames - 1) * sizeof(uint32_t)];
  const auto fields =
      clear_bytes(decrypt, decrypt_user, data + payload + 1, index_size - 2, buffer);
  uint64_t sum = 0;
  for (size_t i = 0; i < stored_sizes; ++i) {
    index.sizes[i] = little_endian_value(fields.subspan(i * bytes_per_size, bytes_per_size));
    sum += ++index.sizes[i];
  }
  // The guard keeps the unsigned subtraction from wrapping when the stated sizes exceed the
  // payload.
  index.sizes[stored_sizes] = sum <= payload ? payload - sum : UINT64_MAX;
  index.count = static_cast<int>(stored_sizes) + 1;
  return VEK_CODEC_OK;
}

}  // namespace vek
