// The coefficient scans. Encoder and decoder share them, so no round trip would notice a change.
#include "common/scan.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vek;

namespace {

// The parent positions matter because a coefficient's context comes from neighbours that must
// already be coded, so each must have a smaller scan index than the coefficient itself.
TEST(Scan, VisitsEveryPositionAfterItsNeighbours) {
  for (int size = 0; size < kSquareTxSizes; ++size) {
    const int width = 4 << size, count = width * width;
    // Compares addresses: the default order and the DCT_DCT order must be one table, not two equal
    // ones.
    EXPECT_EQ(zq5_default_scan_orders[size].scan, zq5_intra_scan_orders[size][TXT_DCT_DCT].scan);
    for (int type = 0; type < kTxTypes; ++type) {
      SCOPED_TRACE(testing::Message() << "width " << width << ", type " << type);
      const auto& [scan, iscan, neighbors] = zq5_intra_scan_orders[size][type];
      EXPECT_EQ(reinterpret_cast<uintptr_t>(iscan) % 16, 0u);
      for (int position = 0; position < count; ++position) {
        // Holding at each position, this rules out duplicates, since one scan entry cannot equal
        // two positions.
        ASSERT_EQ(scan[iscan[position]], position);
      }
      // Entries 2i and 2i + 1 belong to scan index i. Entries 6 and 7, for example, must name
      // positions with scan index 0, 1 or 2. The pair of index 0 is left out because nothing
      // precedes it.
      for (int i = 2; i < 2 * count; ++i) ASSERT_LT(iscan[neighbors[i]], i / 2);
      // One zero pair follows the last coefficient's.
      EXPECT_EQ(neighbors[2 * count] | neighbors[2 * count + 1], 0);
    }
  }
}

TEST(Scan, KnownStretches) {
  const struct {
    int size;
    TX_TYPE type;
    int first;
    std::vector<int16_t> positions;
  } kCases[] = {
      {0, TXT_DCT_DCT, 0, {0, 4, 1, 8, 5, 2, 12, 9, 6, 3, 13, 10, 7, 14, 11, 15}},
      {0, TXT_ADST_DCT, 0, {0, 1, 2, 4, 3, 5, 6, 8, 7, 9, 10, 12, 11, 13, 14, 15}},
      {0, TXT_DCT_ADST, 0, {0, 4, 8, 1, 12, 5, 9, 2, 13, 6, 10, 3, 14, 7, 11, 15}},
      {1, TXT_ADST_ADST, 9, {3, 18, 25, 32, 11, 4, 40}},
      {3, TXT_DCT_DCT, 32, {2 * 32 + 5, 7 * 32 + 1, 8 * 32, 6, 32 + 6, 7, 6 * 32 + 2}},
      {3, TXT_ADST_DCT, 134, {32 + 14, 16 * 32, 15, 15 * 32 + 1}},
  };
  for (const auto& test : kCases) {
    const int16_t* stretch = zq5_intra_scan_orders[test.size][test.type].scan + test.first;
    EXPECT_EQ(std::vector(stretch, stretch + test.positions.size()), test.positions);
  }

  // Those of the 4x4 positions 8 (left edge), 5 and 2 (top edge).
  const int16_t* neighbors = zq5_default_scan_orders[0].neighbors + 2 * 3;
  // An edge position repeats its only neighbour: 8 has 4 twice, 2 has 1 twice, while 5 has 1 and
  // 4.
  EXPECT_EQ(std::vector(neighbors, neighbors + 6), (std::vector<int16_t>{4, 4, 1, 4, 1, 1}));
}

}  // namespace
