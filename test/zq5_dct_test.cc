// The 16-bit 1-D forward DCTs against the double-precision DCT.
#include <gtest/gtest.h>

#include "common/fwd_txfm_1d.h"
#include "test/dct_1d_fixture.h"
#include "test/transform_reference.h"

using namespace vek;

namespace libvek_test {
namespace {

class ZQ5FwdTxfm : public TransTestBase {};

TEST_P(ZQ5FwdTxfm, RunFwdAccuracyCheck) { CheckAccuracy(); }

constexpr Dct1dParam kForwardDcts[] = {
    {fdct4, reference_dct_1d, 4, 1},
    {fdct8, reference_dct_1d, 8, 1},
    {fdct16, reference_dct_1d, 16, 2},
    {fdct32, reference_dct_1d, 32, 3},
};

INSTANTIATE_TEST_SUITE_P(C, ZQ5FwdTxfm, testing::ValuesIn(kForwardDcts));

}  // namespace
}  // namespace libvek_test
