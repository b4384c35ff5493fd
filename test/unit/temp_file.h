// Temporary files with given contents, for the checks of the media readers and writers.
#pragma once

#include <cstdio>
#include <string>

#include "test/test_data.h"

namespace libvek_test {

using TempFile = OwnedFile;

inline TempFile file_holding(const std::string& bytes) {
  TempFile file(std::tmpfile());
  std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  std::rewind(file.get());
  return file;
}

}  // namespace libvek_test
