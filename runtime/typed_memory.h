// Typed allocation of the codec's plain records.
#pragma once

#include <algorithm>
#include <cstddef>

#include "codec_api/vek_mem.h"

namespace vek {

// Enough for the record and for the widest SIMD load.
template <typename Record>
inline constexpr size_t kRecordAlignment = std::max<size_t>(alignof(Record), 32);

// `count` zeroed records; null if memory runs out.
template <typename Record>
Record* allocate_zeroed(size_t count = 1) {
  return static_cast<Record*>(
      vek_memalign_zeroed(kRecordAlignment<Record>, count * sizeof(Record)));
}

// Frees the records, if any, and leaves the pointer null.
template <typename Record>
void release(Record*& records) {
  vek_free(records);
  records = nullptr;
}

}  // namespace vek
