// The portable 8x8 inverse DCT against a double-precision forward DCT.

#include <gtest/gtest.h>

#include "test/transform_test_base.h"

namespace libvek_test {
namespace {

TEST(ZQ5Idct8x8Test, AccuracyCheck) {
  const ReferenceBlockTxfm reference(8, 8, TXT_DCT_DCT);
  TestRandom random;
  RoundTripBlock block(8 * 8);
  for (int i = 0; i < 10000; ++i) {
    block.Draw(random);
    reference.Forward(block.input.data(), 8, block.coeffs.data());
    vek_idct8x8_64_add_c(block.coeffs.data(), block.dst.data(), 8);
    ASSERT_TRUE(near_block(block.dst.data(), block.src.data(), block.count, 1))
        << "Error: 8x8 FDCT/IDCT has error in block " << i;
  }
}

}  // namespace
}  // namespace libvek_test
