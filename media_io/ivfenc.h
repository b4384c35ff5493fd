// Writer of the IVF container: a 32-byte file header, then a 12-byte header before each frame.
// Every function returns whether all of its bytes were written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "codec_api/vek_encoder.h"
#include "codec_api/vek_export.h"

// Takes the picture size (low 16 bits) and the time base from `cfg`. The first character of
// `fourcc` is its lowest byte; a ZQ5 stream is "ZQ05", which is 0x3530515a.
VEK_API bool ivf_write_file_header(FILE* file, const vek_codec_enc_cfg* cfg, uint32_t fourcc,
                                   uint32_t frame_count);

VEK_API bool ivf_write_frame_header(FILE* file, int64_t pts, size_t frame_size);

// Writes the size field alone, to patch a frame header at which the caller has positioned `file`.
VEK_API bool ivf_write_frame_size(FILE* file, size_t frame_size);
