// The staged inverse 1-D transforms undo the forward ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/staged_txfm.h"
#include "test/staged_txfm_tables.h"

using namespace vek;

namespace {

using namespace libvek_test;

TEST(zq5_inv_txfm1d, round_trip) {
  constexpr int max_error = 2;
  TestRandom random;
  for (int s = 0; s < kStagedSizes; ++s) {
    const int size = txfm_size_ls[s];
    // The forward and inverse transforms together scale the input by size / 2, which this shift
    // takes out again: for 8 points get_max_bit gives 3, so the shift is 2 and divides by 4.
    const int gain_bits = get_max_bit(size) - 1;
    std::vector<int32_t> output(size);
    std::vector<int32_t> round_trip(size);
    for (const TYPE_TXFM type : txfm_type_ls) {
      // Only the forward table is tested for null, so the inverse table must have a kernel
      // wherever the forward one does.
      if (fwd_txfm_func_ls[type][s] == nullptr) continue;
      int node_err = 0;
      for (int block = 0; block < 5000; ++block) {
        const std::vector<int32_t> input = draw_staged_input(random, size);
        fwd_txfm_func_ls[type][s](input.data(), output.data(), cos_bit, range_bit);
        inv_txfm_func_ls[type][s](output.data(), round_trip.data(), cos_bit, range_bit);
        for (int n = 0; n < size; ++n) {
          node_err = std::max(node_err, std::abs(input[n] - round_shift(round_trip[n], gain_bits)));
        }
      }
      EXPECT_LE(node_err, max_error) << size << " points, type " << type;
    }
  }
}

}  // namespace
