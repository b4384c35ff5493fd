// Digests of images and byte buffers, for comparing clips, packets and decoded pictures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec_api/vek_image.h"
#include "media_io/md5_utils.h"

namespace libvek_test {

class MD5 {
 public:
  MD5() { MD5Init(&state_); }

  // Feeds the displayed samples of Y, U and V; never stride padding or an alpha plane.
  void AddImage(const vek_image* image) {
    const size_t sample_size = image->fmt & VEK_IMG_FMT_FLAG_16BIT ? 2 : 1;
    for (int plane = 0; plane < 3; ++plane) {
      const unsigned x_shift = plane ? image->x_chroma_shift : 0;
      const unsigned y_shift = plane ? image->y_chroma_shift : 0;
      const size_t width = (image->d_w + x_shift) >> x_shift;
      const ptrdiff_t height = (image->d_h + y_shift) >> y_shift;
      for (ptrdiff_t y = 0; y < height; ++y) {
        AddBytes(image->planes[plane] + y * image->strides[plane], width * sample_size);
      }
    }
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
