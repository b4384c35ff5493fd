// Asking early for memory that is about to be needed. Blocks walk down many rows at once, a pattern
// that the processor does not foresee by itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vek {

inline constexpr int kCacheLine = 64;

// The cache line `offset` bytes from `base`, and those below it in `rows` rows of `stride` bytes.
// Nothing is read, so they may lie outside any allocation.
[[gnu::always_inline]] inline void prefetch_column(const void* base, ptrdiff_t offset,
                                                   ptrdiff_t stride, int rows) {
  constexpr int kSecondLevelCache = 2;
  uintptr_t address = reinterpret_cast<uintptr_t>(base) + offset;
  for (int row = 0; row < rows; ++row, address += stride) {
    __builtin_prefetch(reinterpret_cast<const void*>(address), /*rw=*/0, kSecondLevelCache);
  }
}

}  // namespace vek
