// Reads a Y4M file to its end or its first error, and looks at every sample that is delivered.
#include <algorithm>

#include "media_io/y4minput.h"
#include "test/fuzz/allocation_limit.h"
#include "test/fuzz/fuzz_input.h"
#include "test/unit/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace libvek_test;
  constexpr size_t kMostFrameBytes = 1 << 20;
  if (size == 0) return 0;
  const AllocationLimit limit(kMostFrameBytes);
  const size_t probed = std::min<size_t>(data[0] & ~kOnly420, size - 1);
  const std::vector<char> probe(data + 1, data + 1 + probed);
  FILE* file = fmemopen(const_cast<uint8_t*>(data) + 1 + probed, size - 1 - probed, "rb");

  Y4mInput y4m = {};
  if (y4m_input_open(&y4m, file, probe.data(), static_cast<int>(probed), data[0] & kOnly420) == 0) {
    vek_image image;
    while (y4m_input_fetch_frame(&y4m, file, &image) == 1) picture_digest(image);
    y4m_input_close(&y4m);
  }
  std::fclose(file);
  return 0;
}
