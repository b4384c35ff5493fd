// Temporary files with given contents, for the checks of the media readers and writers.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace libvek_test {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using TempFile = std::unique_ptr<FILE, FileCloser>;

inline TempFile file_holding(const std::string& bytes) {
  TempFile file(std::tmpfile());
  std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  std::rewind(file.get());
  return file;
}

}  // namespace libvek_test
