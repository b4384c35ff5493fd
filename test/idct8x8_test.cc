// The portable 8x8 inverse DCT against a double-precision forward DCT.

#include <gtest/gtest.h>

#include "test/square_txfm_suite.h"

namespace libvek_test {
namespace {

TEST(ZQ5Idct8x8Test, AccuracyCheck) {
  const ReferenceBlockTxfm reference(8, 8, TXT_DCT_DCT);
  TestRandom random;
  RoundTripBlock<8> block;
  for (int i = 0; i < 10000; ++i) {
    block.Draw(random);
    reference.Forward(block.input, block.coeffs);
    vek_idct8x8_64_add_c(block.coeffs, block.dst, 8);
    ASSERT_TRUE(near_block(block.dst, block.src, block.kCount, 1))
        << "Error: 8x8 FDCT/IDCT has error in block " << i;
  }
}

}  // namespace
}  // namespace libvek_test
