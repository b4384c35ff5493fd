// Holds a 16-bit 1-D DCT, forward or inverse, to its definition in double precision.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "test/block_compare.h"
#include "test/random_blocks.h"
#include "vek_dsp/arith.h"

using namespace vek;

namespace libvek_test {

// The kernel is given no length, so `size` must match the number of points it reads and writes:
// the buffers in CheckAccuracy are allocated from it.
struct Dct1dParam {
  void (*kernel)(const tran_low_t* input, tran_low_t* output);
  void (*reference)(const double* input, double* output, int size);
  int size;
  int max_error;

  friend void PrintTo(const Dct1dParam& row, std::ostream* out) { *out << row.size << " points"; }
};

class TransTestBase : public testing::TestWithParam<Dct1dParam> {
 protected:
  void CheckAccuracy() const {
    TestRandom random;
    std::vector<tran_low_t> input(points_), output(points_), expected(points_);
    std::vector<double> ref_input(points_), ref_output(points_);
    for (int i = 0; i < 5000; ++i) {
      draw_differences(random, kHighByte, input.data(), points_);
      // The reference gets the same samples, widened to double.
      ref_input.assign(input.begin(), input.end());
      dct_kernel_(input.data(), output.data());
      dct_ref_(ref_input.data(), ref_output.data(), points_);
      // The exact result is rounded to nearest and then wrapped as 16-bit arithmetic would, so an
      // overflow is not counted as an error: 40000 is expected as -25536.
      for (int n = 0; n < points_; ++n) expected[n] = wrap16(std::lround(ref_output[n]));
      ASSERT_TRUE(near_block(output.data(), expected.data(), points_, max_error_))
          << "at test block: " << i;
    }
  }

 private:
  // GoogleTest sets the parameter before it constructs the fixture, so these initialisers may call
  // GetParam.
  const int max_error_ = GetParam().max_error;
  const int points_ = GetParam().size;
  const decltype(Dct1dParam::kernel) dct_kernel_ = GetParam().kernel;
  const decltype(Dct1dParam::reference) dct_ref_ = GetParam().reference;
};

}  // namespace libvek_test
