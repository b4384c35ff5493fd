// Aligned memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "codec_api/vek_mem.h"

using namespace vek;

namespace {

TEST(AlignedMemory, ResizingKeepsContentsWhateverTheAlignment) {
  std::vector<uint8_t> pattern(40);
  std::iota(pattern.begin(), pattern.end(), 1);
  for (const size_t alignment : {1, 16, 32, 4096}) {
    SCOPED_TRACE(alignment);
    auto* block = static_cast<uint8_t*>(vek_memalign(alignment, 100));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
    std::iota(block, block + 100, 1);
    // First shrinks to the 40 bytes that are compared, then grows to 1 MiB. Only 16-byte alignment
    // is expected afterwards, even for a block that began at 4096.
    for (const size_t size : {40, 1 << 20}) {
      block = static_cast<uint8_t*>(vek_realloc(block, size));
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
      EXPECT_EQ(std::vector(block, block + 40), pattern);
    }
    // Size 0 ends the block's life, so nothing is freed after it.
    EXPECT_EQ(vek_realloc(block, 0), nullptr);
  }
}

TEST(AlignedMemory, WorkingSetsAreZeroedAndResizable) {
  constexpr size_t kHugePage = 2 << 20;
  for (const size_t size :
       {size_t{100}, kHugePage / 8, kHugePage - 16, kHugePage, 17 * kHugePage}) {
    for (const char* use : {"first", "second"}) {
      auto* block = static_cast<uint8_t*>(vek_calloc_working_set(size, 1));
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
      EXPECT_EQ(static_cast<size_t>(std::count(block, block + size, 0)), size) << use << " use";
      // Dirties the block before it is freed, so that the second use fails if it gets the same
      // memory back without clearing.
      std::fill_n(block, size, 0xff);
      block = static_cast<uint8_t*>(vek_realloc(block, size + kHugePage));
      ASSERT_NE(block, nullptr);
      // Only the old bytes are counted; the added 2 MiB may hold anything.
      EXPECT_EQ(static_cast<size_t>(std::count(block, block + size, 0xff)), size);
      vek_free(block);
    }
  }
}

TEST(AlignedMemory, RefusesSizesThatWrap) {
  // The product is 2^64, which wraps to 0 and would pass for a tiny request.
  EXPECT_EQ(vek_calloc_working_set(size_t{1} << 32, size_t{1} << 32), nullptr);
  EXPECT_EQ(vek_malloc(SIZE_MAX - 8), nullptr);
  // Rounding up to the alignment would add as much as 4095 and wrap.
  EXPECT_EQ(vek_memalign(4096, SIZE_MAX - 4000), nullptr);
  EXPECT_EQ(vek_calloc(size_t{1} << 32, size_t{1} << 32), nullptr);

  auto* block = static_cast<uint8_t*>(vek_calloc(3, 5));
  ASSERT_NE(block, nullptr);
  // A refused resize leaves the old block valid and still owned by the caller, so its 15 zeros are
  // checked and it is freed here.
  EXPECT_EQ(vek_realloc(block, SIZE_MAX - 8), nullptr);
  EXPECT_EQ(std::vector(block, block + 15), std::vector<uint8_t>(15));
  vek_free(block);
}

}  // namespace
