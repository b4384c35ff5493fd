/*
 * Lays out IVF headers byte by byte in local arrays and writes each array with a single call, so
 * the fields do not depend on the host's struct padding.
 */
#include "media_io/ivfenc.h"

#include "media_io/little_endian.h"

// The public calls are defined at global scope, where the interface declares them.
using namespace vek;

namespace {

constexpr int kVersion = 0;
constexpr int kFileHeaderSize = 32;
constexpr int kFrameHeaderSize = 12;
constexpr int kSizeFieldSize = 4;

template <size_t N>
bool write_all(FILE* file, const uint8_t (&bytes)[N]) {
  return std::fwrite(bytes, 1, N, file) == N;
}

}  // namespace

bool ivf_write_file_header(FILE* file, const vek_codec_enc_cfg* cfg, uint32_t fourcc,
                           uint32_t frame_count) {
  // The initializer zeroes the rest, so bytes 28 to 31, which no field below fills, are written as
  // zeros.
  uint8_t header[kFileHeaderSize] = {'D', 'K', 'I', 'F'};
  put_le(header + 4, kVersion, 2);
  put_le(header + 6, kFileHeaderSize, 2);
  put_le(header + 8, fourcc, 4);
  put_le(header + 12, cfg->g_w, 2);
  put_le(header + 14, cfg->g_h, 2);
  put_le(header + 16, cfg->g_timebase.den, 4);
  put_le(header + 20, cfg->g_timebase.num, 4);
  put_le(header + 24, frame_count, 4);
  return write_all(file, header);
}

bool ivf_write_frame_header(FILE* file, int64_t pts, size_t frame_size) {
  uint8_t header[kFrameHeaderSize];
  put_le(header, frame_size, kSizeFieldSize);
  // The time stamp takes the remaining 12 - 4 = 8 bytes; a negative one is stored in two's
  // complement.
  put_le(header + kSizeFieldSize, pts, kFrameHeaderSize - kSizeFieldSize);
  return write_all(file, header);
}

bool ivf_write_frame_size(FILE* file, size_t frame_size) {
  uint8_t field[kSizeFieldSize];
  put_le(field, frame_size, kSizeFieldSize);
  return write_all(file, field);
}
