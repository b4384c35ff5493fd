// Typed allocation of the decoder's plain records.
#pragma once

#include <cstddef>
#include <cstring>

#include "codec_api/vek_mem.h"

// `count` zeroed records, aligned for the widest SIMD load; null if memory runs out.
template <typename Record>
Record* allocate_zeroed(size_t count = 1) {
  constexpr size_t kAlignment = 32;
  void* block = vek_memalign(kAlignment, count * sizeof(Record));
  if (block) std::memset(block, 0, count * sizeof(Record));
  return static_cast<Record*>(block);
}

template <typename Record>
void free_and_forget(Record*& block) {
  vek_free(block);
  block = nullptr;
}
