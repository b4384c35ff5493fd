// Loads two plugins that each take the library in, with RTLD_LOCAL and with RTLD_GLOBAL, in
// either order; each must encode and decode the same bytes twice, and unload at its own dlclose.
#include <cstdint>
#include <cstdio>
#include <utility>

#include "plugin_runner.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PLUGIN PLUGIN\n", argv[0]);
    return 2;
  }
  uint64_t expected = 0;
  for (const int mode : {RTLD_LOCAL, RTLD_GLOBAL}) {
    for (const auto& [first, second] : {std::pair{argv[1], argv[2]}, std::pair{argv[2], argv[1]}}) {
      const std::string what = std::string(first) + " and then " + second;
      consumer::Plugin plugins[] = {{first, mode}, {second, mode}};
      for (consumer::Plugin& plugin : plugins) {
        if (!plugin.error().empty()) return consumer::fail(what, mode, plugin.error());
      }
      for (int pass = 0; pass < 2; ++pass) {
        for (consumer::Plugin& plugin : plugins) {
          if (!plugin.run(expected)) return consumer::fail(what, mode, plugin.error());
        }
      }
      // Each leaves at its own dlclose, the first while the second is still loaded.
      for (consumer::Plugin& plugin : plugins) {
        if (!plugin.close() || !plugin.gone()) return consumer::fail(what, mode, plugin.error());
      }
    }
  }
}
