// The reduced inverse DCTs of every instruction set against the portable full ones.

#include <gtest/gtest.h>

#include <string_view>

#include "test/reduced_txfm_fixtures.h"

namespace libvek_test {
namespace {

class PartialIDctTest : public PartialIDctFixture {};

TEST_P(PartialIDctTest, RunQuantCheck) { RunQuantCheck(); }
TEST_P(PartialIDctTest, ResultsMatch) { RunResultsMatchCheck(); }

INSTANTIATE_TEST_SUITE_P(C, PartialIDctTest, testing::ValuesIn(kPortablePartialIdcts));
INSTANTIATE_TEST_SUITE_P(SSE2, PartialIDctTest, testing::ValuesIn(partial_idcts_of(Isa::kSse2)));
// The SSSE3 8x8 one leads its instance.
constexpr std::string_view kSsse3_64[] = {"vek_idct8x8_12_add"};
INSTANTIATE_TEST_SUITE_P(SSSE3_64, PartialIDctTest,
                         testing::ValuesIn(partial_idcts_of(Isa::kSsse3, kSsse3_64)));

}  // namespace
}  // namespace libvek_test
