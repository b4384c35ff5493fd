// Digests of images and byte buffers, for comparing clips, packets and decoded pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec_api/vek_image.h"
#include "media_io/md5_utils.h"
#include "test/image_planes.h"

namespace libvek_test {

class MD5 {
 public:
  MD5() { MD5Init(&state_); }

  // Feeds the displayed samples of Y, U and V; never stride padding or an alpha plane.
  void AddImage(const vek_image* image) {
    for_each_row(*image, [&](std::span<const uint8_t> row) { AddBytes(row.data(), row.size()); });
  }

  void AddBytes(const void* data, size_t size) {
    MD5Update(&state_, static_cast<const uint8_t*>(data), static_cast<uint32_t>(size));
  }

  // The digest of everything added so far in lowercase hexadecimal, valid until the next call.
  // Adding may go on afterwards.
  const char* Get() {
    static constexpr char kDigits[] = "0123456789abcdef";
    MD5State finished = state_;
    uint8_t digest[kMd5DigestSize];
    MD5Final(digest, &finished);
    for (int i = 0; i < kMd5DigestSize; ++i) {
      text_[2 * i] = kDigits[digest[i] >> 4];
      text_[2 * i + 1] = kDigits[digest[i] & 15];
    }
    return text_;
  }

 private:
  MD5State state_;
  char text_[2 * kMd5DigestSize + 1] = {};
};

}  // namespace libvek_test
