// The controls that the ZQ5 encoder and decoder both answer through vek_codec_control_. Each
// comment opens with the type of the argument; a null pointer is VEK_CODEC_INVALID_PARAM.
#pragma once

#include <cstdint>

#include "codec_api/vek_codec.h"

// The three references of an inter frame, as selectors and as the bits of a mask.
enum zq5_reference_kind : int32_t {
  ZQ5_REFERENCE_LAST = 1,
  ZQ5_REFERENCE_GOLDEN = 2,
  ZQ5_REFERENCE_ALTREF = 4,
};

// An image that a control describes points into the codec's own frame: read it before the next
// encode or decode call, and do not free it.
//
// Setting or copying a reference with an image that does not match it is VEK_CODEC_INVALID_PARAM in
// the encoder and VEK_CODEC_ERROR in the decoder. While there is no such reference, the encoder
// does nothing and succeeds, and the decoder gives VEK_CODEC_ERROR.
enum zq5_common_control : int32_t {
  // vek_reference_arg* (encoder), ZQ5RefFrame* (decoder). Overwrites the selected reference with
  // the caller's image, which must have its size and subsampling. An unknown selector means last.
  ZQ5_SET_REFERENCE = 1,
  // vek_reference_arg* (encoder), ZQ5RefFrame* (decoder). Copies the selected reference into the
  // caller's image, which must have its size and subsampling. The decoder offers only last.
  ZQ5_COPY_REFERENCE = 2,
  // Any argument. There is no post-processing: always VEK_CODEC_NOT_CAPABLE.
  ZQ5_SET_POSTPROC = 3,
  // zq5_reference_arg* (encoder), ZQ5RefFrame* (decoder). Describes the frame in one of the
  // reference slots 0..7. Any other slot, or an empty one, is VEK_CODEC_ERROR.
  ZQ5_GET_REFERENCE = 128,
  // vek_image*. Describes the last shown frame, or gives VEK_CODEC_ERROR when there is none. In
  // the decoder that is the frame that the last frame decoded showed: after a hidden frame, or one
  // that failed, there is none.
  ZQ5_GET_NEW_FRAME_IMAGE = 192,
};
