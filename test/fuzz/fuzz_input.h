// What the fuzz targets make of their input, and so what a seed has to look like.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace libvek_test {

using Bytes = std::vector<uint8_t>;

inline void append_le16(Bytes& bytes, size_t value) {
  bytes.insert(bytes.end(), {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}

// Ends the run as a finding unless `holds`.
inline void require(bool holds, const char* claim) {
  if (holds) return;
  std::fprintf(stderr, "Not true: %s\n", claim);
  std::abort();
}

// ---- The decoder: one byte of options, then packets ----

// The low two bits choose the DecodeMode.
inline constexpr uint8_t kDecodeModeMask = 0x03;
inline constexpr uint8_t kManyThreads = 0x04;
inline constexpr uint8_t kInvertTileOrder = 0x08;
inline constexpr uint8_t kSkipLoopFilter = 0x10;
inline constexpr uint8_t kAlignPlanes = 0x20;
inline constexpr uint8_t kUseDecryptor = 0x40;
inline constexpr uint8_t kOwnFrameMemory = 0x80;  // Or else the target lends it.

// Each packet follows a little-endian word of 16 bits: its size and this flag, which has the target
// append noise. Changed tile data usually runs out before the frame ends; with noise to go on
// reading, the frame survives and later ones can refer to it.
inline constexpr unsigned kAppendNoise = 0x8000;
inline constexpr size_t kPacketPrefixBytes = 2;

inline void append_packet(Bytes& input, const Bytes& packet, unsigned flags = 0) {
  require(packet.size() < kAppendNoise, "the packet's size fits its prefix");
  append_le16(input, packet.size() | flags);
  input.insert(input.end(), packet.begin(), packet.end());
}

// ---- The Y4M reader: one byte of options, then the file ----

// The other bits count the bytes that a format probe has taken from the file.
inline constexpr uint8_t kOnly420 = 0x80;

}  // namespace libvek_test
