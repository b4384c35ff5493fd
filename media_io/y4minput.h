// Reader of YUV4MPEG2 streams. Problems are reported by return value and on standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "codec_api/vek_export.h"
#include "codec_api/vek_image.h"

struct Y4mInput;

// Makes the chroma planes, which follow the luma plane in `dst`, from the file's planes in `aux`.
using Y4mConvertFn = void (*)(const Y4mInput* y4m, uint8_t* dst, uint8_t* aux);

// Owned by the caller and zero-filled before use.
struct Y4mInput {
  int pic_w, pic_h;
  int rate_num, rate_den;
  int aspect_num, aspect_den;  // 0:0 when the header gives none.
  char interlace;              // '?' when the header gives none.
  int src_dec_h, src_dec_v;    // Chroma decimation in the file; 0 when it has no chroma.
  int dst_dec_h, dst_dec_v;    // Chroma decimation of the delivered image.
  char chroma_type[16];
  size_t dst_buf_size;   // Luma and chroma samples of a delivered frame.
  size_t dst_read_size;  // Bytes of each frame that are read straight into dst_buf.
  size_t aux_buf_size;   // In bytes: the file's chroma planes and the converter's scratch plane.
  size_t aux_read_size;  // Bytes of each frame that are read into aux_buf.
  Y4mConvertFn convert;
  uint8_t* dst_buf;  // Owned.
  uint8_t* aux_buf;  // Owned; null when aux_buf_size is 0.
  vek_img_fmt vek_fmt;
  int bps;  // Bits per pixel of the delivered image.
  unsigned bit_depth;
};

// Parses the header line and allocates the frame buffers. `skip_buffer` holds `skip_count` bytes
// that a format probe has already taken from the file. With `only_420` every stream is delivered as
// 8-bit 4:2:0 and deeper ones are refused. Returns 0, or -1 with nothing allocated.
VEK_API int y4m_input_open(Y4mInput* y4m, FILE* file, const char* skip_buffer, int skip_count,
                           int only_420);

// Returns 1 with `image` pointing into the reader's buffer until the next fetch or close, 0 at the
// end of the stream and -1 on a damaged frame. The descriptor is only touched on 1.
VEK_API int y4m_input_fetch_frame(Y4mInput* y4m, FILE* file, vek_image* image);

VEK_API void y4m_input_close(Y4mInput* y4m);

// Returns 1 when exactly `size` bytes were read, retrying interrupted reads, and 0 otherwise.
VEK_API int file_read(void* buffer, size_t size, FILE* file);
