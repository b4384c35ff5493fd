// Encodes a few pictures and decodes them again through the public calls, as a program or plugin of
// a caller's would.
#pragma once

#include <cstdint>
#include <string>

#include "codec_api/vek_codec.h"

namespace consumer {

struct RoundTrip {
  uint64_t digest = 0;  // Of every packet and every decoded picture.
  const CodecInterfaceRecord* encoder = nullptr;
  const CodecInterfaceRecord* decoder = nullptr;
  std::string error;  // Empty when every call succeeded and the pictures came back close enough.
};

RoundTrip round_trip();

}  // namespace consumer
