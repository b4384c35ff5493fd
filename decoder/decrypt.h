// Reading the parts of a packet that the caller may have encrypted.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "codec_api/zq5_decoder.h"

namespace vek {

// The clear form of the `size` bytes at `data`. Without a callback those are the bytes themselves;
// with one, as many as fit are decrypted into `buffer`.
inline std::span<const uint8_t> clear_bytes(vek_decrypt_cb decrypt, void* user, const uint8_t* data,
                                            size_t size, std::span<uint8_t> buffer) {
  if (!decrypt) return {data, size};
  const size_t count = std::min(size, buffer.size());
  decrypt(user, data, buffer.data(), static_cast<int>(count));
  return buffer.first(count);
}

// The little-endian number in 1 to 4 bytes.
inline uint32_t little_endian_value(std::span<const uint8_t> bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < bytes.size(); ++i) value |= uint32_t{bytes[i]} << (8 * i);
  return value;
}

inline uint32_t clear_number(vek_decrypt_cb decrypt, void* user, const uint8_t* data, int bytes) {
  uint8_t buffer[sizeof(uint32_t)];
  return little_endian_value(clear_bytes(decrypt, user, data, bytes, buffer));
}

}  // namespace vek
