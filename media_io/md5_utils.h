// The MD5 message digest of RFC 1321, used to compare frames and packets.
#pragma once

#include <cstdint>

#include "codec_api/vek_export.h"

inline constexpr int kMd5BlockSize = 64;
inline constexpr int kMd5DigestSize = 16;

struct MD5State {
  uint32_t chain[4];
  uint64_t byte_count;
  uint8_t block[kMd5BlockSize];  // The byte_count % 64 bytes that await a full block.
};

VEK_API void MD5Init(MD5State* state);
VEK_API void MD5Update(MD5State* state, const uint8_t* data, uint32_t length);

// Pads the message, writes its digest and zero-fills the state.
VEK_API void MD5Final(uint8_t digest[kMd5DigestSize], MD5State* state);

// Compresses one block into the chaining words.
VEK_API void MD5Transform(uint32_t chain[4], const uint8_t block[kMd5BlockSize]);
