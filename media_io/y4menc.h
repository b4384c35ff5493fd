// The header line and the frame line of a YUV4MPEG2 stream. The caller writes the text and then
// the planes, row by row without padding. Like snprintf, both functions store at most `size`
// bytes, the terminating zero included, and return the length of the full text.
#pragma once

#include <cstddef>

#include "codec_api/vek_codec.h"
#include "codec_api/vek_export.h"
#include "codec_api/vek_image.h"

// Enough for either line.
inline constexpr size_t kY4mLineBufferSize = 128;

// Returns -1 and stores nothing unless `bit_depth` is 8, 9, 10, 12, 14 or 16. A format that has no
// colour tag at that depth is tagged 4:2:0.
VEK_API int y4m_write_file_header(char* buffer, size_t size, unsigned width, unsigned height,
                                  const CodecRational* frame_rate, vek_img_fmt format,
                                  unsigned bit_depth);

VEK_API int y4m_write_frame_header(char* buffer, size_t size);
