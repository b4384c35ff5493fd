// Arrays that belong to an encoder instance. Each goes straight into the field that owns it, so
// nothing leaks when a later allocation raises.
#pragma once

#include <cstddef>

#include "codec_api/codec_internal.h"
#include "codec_api/vek_mem.h"
#include "runtime/typed_memory.h"

namespace vek {

// Replaces `array` by `count` uninitialised elements, or raises VEK_CODEC_NO_MEMORY on the armed
// `error` and leaves it null.
template <auto kAllocator = vek_memalign, typename T>
void allocate(InternalErrorInfo& error, T*& array, size_t count, const char* name) {
  release(array);
  array = static_cast<T*>(kAllocator(kRecordAlignment<T>, count * sizeof(T)));
  if (!array) vek_internal_error(error, VEK_CODEC_NO_MEMORY, "Failed to allocate %s", name);
}

template <typename T>
void allocate_zeroed(InternalErrorInfo& error, T*& array, size_t count, const char* name) {
  allocate<vek_memalign_zeroed>(error, array, count, name);
}

}  // namespace vek
