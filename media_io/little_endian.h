// Little-endian integers in byte buffers, whatever the host's byte order and alignment rules.
#pragma once

#include <cstdint>

namespace vek {

// Stores the low `bytes` bytes of `value`.
inline void put_le(uint8_t* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t get_le32(const uint8_t* in) {
  return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

}  // namespace vek
