// The reduced inverse DCTs of every instruction set against the portable full ones.

#include <gtest/gtest.h>

#include "test/reduced_txfm_fixtures.h"

namespace libvek_test {
namespace {

class PartialIDctTest : public PartialIDctFixture {};

TEST_P(PartialIDctTest, RunQuantCheck) { RunQuantCheck(); }
TEST_P(PartialIDctTest, ResultsMatch) { RunResultsMatchCheck(); }

INSTANTIATE_TEST_SUITE_P(C, PartialIDctTest, testing::ValuesIn(kPortablePartialIdcts));
INSTANTIATE_TEST_SUITE_P(SSE2, PartialIDctTest, testing::ValuesIn(partial_idcts_of(Isa::kSse2)));
INSTANTIATE_TEST_SUITE_P(SSSE3_64, PartialIDctTest,
                         testing::ValuesIn(partial_idcts_of(Isa::kSsse3)));

}  // namespace
}  // namespace libvek_test
