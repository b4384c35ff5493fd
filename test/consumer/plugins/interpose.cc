// A program that defines calls of the same names and types as public calls that the shared
// libraries also make themselves. The libraries must go on calling their own: a program's
// definitions serve the program alone.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "codec_api/vek_codec.h"
#include "media_io/md5_utils.h"
#include "media_io/y4minput.h"

namespace {

int own_calls = 0;
const char* const kOwnText = "the program's own text";

}  // namespace

void MD5Transform(uint32_t chain[4], const uint8_t[kMd5BlockSize]) {
  ++own_calls;
  chain[0] = 0;
}

int file_read(void*, size_t, FILE*) {
  ++own_calls;
  return 0;
}

const char* vek_codec_err_to_string(vek_codec_err_t) {
  ++own_calls;
  return kOwnText;
}

namespace {

// The digest of "abc" that RFC 1321 gives.
bool md5_holds() {
  static const uint8_t kExpected[kMd5DigestSize] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                                    0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  MD5State state;
  uint8_t digest[kMd5DigestSize];
  MD5Init(&state);
  MD5Update(&state, reinterpret_cast<const uint8_t*>("abc"), 3);
  MD5Final(digest, &state);
  return std::memcmp(digest, kExpected, sizeof(digest)) == 0;
}

// Reads back a Y4M file of one 4x2 frame.
bool y4m_holds() {
  FILE* file = std::tmpfile();
  if (!file) return false;
  const char kFile[] = "YUV4MPEG2 W4 H2 F30:1 Ip C420jpeg\nFRAME\nabcdefghijkl";
  std::fwrite(kFile, 1, sizeof(kFile) - 1, file);
  std::rewind(file);
  Y4mInput input{};
  vek_image image{};
  bool read = false;
  if (y4m_input_open(&input, file, nullptr, 0, 1) == 0) {
    read = y4m_input_fetch_frame(&input, file, &image) == 1 && image.d_w == 4 &&
           std::memcmp(image.planes[0], "abcd", 4) == 0 && image.planes[2][0] == 'k';
    y4m_input_close(&input);
  }
  std::fclose(file);
  return read;
}

}  // namespace

int main() {
  const bool md5 = md5_holds();
  const bool y4m = y4m_holds();
  const bool text = std::strcmp(vek_codec_error(nullptr), kOwnText) != 0;
  if (md5 && y4m && text && own_calls == 0) return 0;
  std::fprintf(stderr, "The shared libraries called the program's own functions %d times.%s%s%s\n",
               own_calls, md5 ? "" : " MD5 of \"abc\" gave a wrong digest.",
               y4m ? "" : " A Y4M file could not be read.",
               text ? "" : " vek_codec_error gave the program's text.");
  return 1;
}
