// A look at the start of a frame that needs no decoder: its kind and, if it states one, its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec_api/vek_decoder.h"

namespace vek {

// Sets the key-frame flag and the size in `info`. Only key and intra-only frames have a size; it is
// 0x0 for the others, and on failure. Gives VEK_CODEC_INVALID_PARAM for no bytes at all, and
// VEK_CODEC_UNSUP_BITSTREAM for bytes that are foreign or too few. On failure `*detail`, if given,
// names the fault; it is null otherwise.
vek_codec_err_t zq5_peek_frame(std::span<const uint8_t> bytes, vek_codec_stream_info& info,
                               const char** detail = nullptr);

// The length of a frame that only shows an existing one, as a decoder reads it; 0 for any other
// frame and for one that the bytes cut short.
size_t zq5_existing_frame_bytes(std::span<const uint8_t> bytes);

}  // namespace vek
