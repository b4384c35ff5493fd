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
                               << "\". Run the tests with scripts/selftest, or build the target "
                                  "`clips` and set "
                               << kTestDataVariable << " to build/<preset>/clips.";
}

}  // namespace libvek_test
