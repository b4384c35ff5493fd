// Loads plugins, runs their round trips and unloads them again, for the programs of this folder.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace consumer {

inline const char* mode_name(int mode) { return mode & RTLD_GLOBAL ? "RTLD_GLOBAL" : "RTLD_LOCAL"; }

class Plugin {
 public:
  // Loads the plugin at `path` with RTLD_NOW and `mode`, or says why not in error().
  Plugin(const std::string& path, int mode) : path_(path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | mode);
    if (!handle_) {
      error_ = dlerror();
      return;
    }
    run_ = reinterpret_cast<RunFn*>(dlsym(handle_, "vek_plugin_round_trip"));
    if (!run_) error_ = path + " has no vek_plugin_round_trip";
  }
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
  ~Plugin() {
    if (handle_) dlclose(handle_);
  }

  const std::string& error() const { return error_; }

  // Runs one round trip; its digest must be `expected`, or the first one's when `expected` is 0.
  bool run(uint64_t& expected) {
    uint64_t digest = 0;
    char message[256] = "";
    if (!run_(&digest, message, sizeof(message))) {
      error_ = path_ + ": " + message;
      return false;
    }
    if (expected == 0) expected = digest;
    if (digest != expected) {
      error_ = path_ + " encoded or decoded other bytes than before";
      return false;
    }
    return true;
  }

  // Unloads the plugin.
  bool close() {
    const bool closed = dlclose(handle_) == 0;
    handle_ = nullptr;
    if (!closed) error_ = dlerror();
    return closed;
  }

  // Whether the plugin has left the process, once it is closed.
  bool gone() {
    void* still_loaded = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!still_loaded) return true;
    dlclose(still_loaded);
    error_ = path_ + " stayed loaded after dlclose";
    return false;
  }

 private:
  using RunFn = int(uint64_t*, char*, size_t);

  std::string path_;
  void* handle_ = nullptr;
  RunFn* run_ = nullptr;
  std::string error_;
};

inline int fail(const std::string& what, int mode, const std::string& error) {
  std::fprintf(stderr, "%s with %s: %s\n", what.c_str(), mode_name(mode), error.c_str());
  return 1;
}

}  // namespace consumer
