// The message that the codec wrappers attach to a failed expectation.
#pragma once

#include "codec_api/vek_codec.h"

namespace libvek_test {

// The detail of the context's last failure or, without one, the text of its status.
inline const char* codec_error_text(const CodecContext& context) {
  const char* detail = vek_codec_error_detail(&context);
  return detail ? detail : vek_codec_error(&context);
}

}  // namespace libvek_test
