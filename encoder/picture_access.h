// What a caller may read and replace between frames: the reference pictures and the active map.
#pragma once

#include <cstdint>

#include "codec_api/vek_image.h"
#include "encoder/encoder_instance.h"

namespace vek {

enum ReferenceCopyResult : uint8_t {
  kReferenceCopied,
  kReferenceMissing,
  kReferenceMismatch,  // The image has another size or format; nothing was copied.
};

// Both touch only the visible samples of `image`.
ReferenceCopyResult zq5_copy_reference_enc(const EncoderInstance& cpi, RefFrame ref,
                                           vek_image& image);
ReferenceCopyResult zq5_set_reference_enc(EncoderInstance& cpi, RefFrame ref,
                                          const vek_image& image);

// `map` has a byte per macroblock, nonzero where it is active. Both fail unless `rows` and `cols`
// are the frame's. Setting a null map switches the active map off; getting into one fails.
bool zq5_set_active_map(EncoderInstance& cpi, const uint8_t* map, unsigned rows, unsigned cols);
bool zq5_get_active_map(const EncoderInstance& cpi, uint8_t* map, unsigned rows, unsigned cols);

}  // namespace vek
