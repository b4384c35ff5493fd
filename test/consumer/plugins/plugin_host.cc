// A program that links the shared library and loads a plugin that takes the library in as an
// archive. Each runs its own copy and gets the same bytes, before, beside and after the other.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "plugin_runner.h"
#include "round_trip.h"

namespace {

// Runs the host's own round trip, which must be the shared library's.
bool host_round_trip(uint64_t& expected, std::string& error) {
  const consumer::RoundTrip result = consumer::round_trip();
  Dl_info info;
  if (!result.error.empty()) {
    error = "the host: " + result.error;
  } else if (!dladdr(result.encoder, &info) || !std::strstr(info.dli_fname, "/libvek.so")) {
    error = "the host ran a codec of another object than libvek.so";
  } else if (expected != 0 && result.digest != expected) {
    error = "the host encoded or decoded other bytes than the plugin";
  }
  if (expected == 0) expected = result.digest;
  return error.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PLUGIN\n", argv[0]);
    return 2;
  }
  uint64_t expected = 0;
  std::string error;
  const std::string what = std::string(argv[1]) + " beside libvek.so";
  if (!host_round_trip(expected, error)) return consumer::fail(what, RTLD_LOCAL, error);
  for (const int mode : {RTLD_LOCAL, RTLD_GLOBAL}) {
    consumer::Plugin plugin(argv[1], mode);
    for (int pass = 0; pass < 2; ++pass) {
      if (!plugin.error().empty() || !plugin.run(expected)) {
        return consumer::fail(what, mode, plugin.error());
      }
      if (!host_round_trip(expected, error)) return consumer::fail(what, mode, error);
    }
    if (!plugin.close() || !plugin.gone()) return consumer::fail(what, mode, plugin.error());
    if (!host_round_trip(expected, error)) return consumer::fail(what, mode, error);
  }
}
