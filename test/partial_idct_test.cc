// The reduced inverse DCTs of every instruction set against the portable full ones.

#include <gtest/gtest.h>

#include "test/reduced_txfm_fixtures.h"

namespace libvek_test {
namespace {

class PartialIDctTest : public PartialIDctFixture {};

TEST_P(PartialIDctTest, RunQuantCheck) { RunQuantCheck(); }
TEST_P(PartialIDctTest, ResultsMatch) { RunResultsMatchCheck(); }

constexpr PartialInvTxfmParam kSse2Rows[] = {
    {vek_fdct32x32_c, vek_idct32x32_1024_add_c, vek_idct32x32_34_add_sse2, TXS_32X32, 34},
    {vek_fdct32x32_c, vek_idct32x32_1024_add_c, vek_idct32x32_1_add_sse2, TXS_32X32, 1},
    {vek_fdct16x16_c, vek_idct16x16_256_add_c, vek_idct16x16_10_add_sse2, TXS_16X16, 10},
    {vek_fdct16x16_c, vek_idct16x16_256_add_c, vek_idct16x16_1_add_sse2, TXS_16X16, 1},
    {vek_fdct8x8_c, vek_idct8x8_64_add_c, vek_idct8x8_12_add_sse2, TXS_8X8, 12},
    {vek_fdct8x8_c, vek_idct8x8_64_add_c, vek_idct8x8_1_add_sse2, TXS_8X8, 1},
    {vek_fdct4x4_c, vek_idct4x4_16_add_c, vek_idct4x4_1_add_sse2, TXS_4X4, 1},
};

constexpr PartialInvTxfmParam kSsse3Rows[] = {
    {vek_fdct8x8_c, vek_idct8x8_64_add_c, vek_idct8x8_12_add_ssse3, TXS_8X8, 12},
};

INSTANTIATE_TEST_SUITE_P(C, PartialIDctTest, testing::ValuesIn(kPortablePartialIdcts));
INSTANTIATE_TEST_SUITE_P(SSE2, PartialIDctTest, testing::ValuesIn(kSse2Rows));
INSTANTIATE_TEST_SUITE_P(SSSE3_64, PartialIDctTest, testing::ValuesIn(kSsse3Rows));

}  // namespace
}  // namespace libvek_test
