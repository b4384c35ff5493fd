// A plugin that takes the library in as an archive, as each plugin of a media framework does. It
// exports one call, and the codec that it runs must be its own copy, whatever else is loaded.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

#include "round_trip.h"

namespace {

// Of internal linkage, so that its address lies in this plugin whatever else is loaded.
const char kInThisPlugin = 0;

// The object that holds `address`, or null.
const void* object_of(const void* address) {
  Dl_info info;
  return dladdr(address, &info) ? info.dli_fbase : nullptr;
}

}  // namespace

// Runs a round trip and stores its digest; on a failure, returns 0 and says why in `message`.
extern "C" __attribute__((visibility("default"))) int vek_plugin_round_trip(uint64_t* digest,
                                                                            char* message,
                                                                            size_t size) {
  const consumer::RoundTrip result = consumer::round_trip();
  const void* self = object_of(&kInThisPlugin);
  if (result.error.empty() &&
      (object_of(result.encoder) != self || object_of(result.decoder) != self)) {
    std::snprintf(message, size, "the plugin ran a codec of another object");
    return 0;
  }
  std::snprintf(message, size, "%s", result.error.c_str());
  *digest = result.digest;
  return result.error.empty();
}
