// Views of one picture as the public vek_image and as the codec's Yv12Buffer. No pixel is copied
// and no ownership moves: a view is valid as long as the planes it points into.
#pragma once

#include "codec_api/vek_image.h"
#include "runtime/yv12_buffer.h"

namespace vek {

// Describes a caller's 8-bit planar image. The aligned sizes of the view equal the visible ones,
// both chroma planes get the stride of U, and `border` only reflects the padding of the rows: there
// need be no memory around the planes, so never extend the borders of such a view.
void image_to_yv12_buffer(const vek_image& image, Yv12Buffer& frame);

// Describes one of the codec's frames. `image.frame_buffer_private` is left as it was.
void yv12_buffer_to_image(vek_image& image, const Yv12Buffer& frame, void* user_data = nullptr);

}  // namespace vek
