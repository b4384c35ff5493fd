// Access to the clips, which tools/make_clips generates.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace libvek_test {

inline constexpr char kTestDataVariable[] = "LIBVEK_TEST_DATA_PATH";

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<FILE, FileCloser>;

// Replaces `file` with the named clip, or fails the test fatally and leaves it null.
inline void open_test_data(const std::string& file_name, OwnedFile& file) {
  const char* variable = std::getenv(kTestDataVariable);
  const std::string directory = variable ? variable : ".";
  file.reset(std::fopen((directory + "/" + file_name).c_str(), "rb"));
  ASSERT_TRUE(file != nullptr) << "Input file open failed. Filename: " << file_name
                               << "\nIt is not in \"" << directory
                               << "\". The build writes the clips into build/<preset>/clips: set "
                               << kTestDataVariable
                               << " to that folder, or leave it unset and run scripts/selftest "
                                  "or ctest. If a clip is missing there, delete the folder and "
                                  "build again.";
}

}  // namespace libvek_test
