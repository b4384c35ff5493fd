// Arrays that belong to an encoder instance. Each goes straight into the field that owns it, so
// nothing leaks when a later allocation raises.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "codec_api/codec_internal.h"
#include "codec_api/vek_mem.h"

template <typename T>
void release(T*& array) {
  vek_free(array);
  array = nullptr;
}

// Replaces `array` by `count` uninitialised elements, or raises VEK_CODEC_NO_MEMORY on the armed
// `error` and leaves it null.
template <typename T>
void allocate(InternalErrorInfo& error, T*& array, size_t count, const char* name) {
  constexpr size_t kAlignment = std::max<size_t>(alignof(T), 32);
  release(array);
  array = static_cast<T*>(vek_memalign(kAlignment, count * sizeof(T)));
  if (!array) vek_internal_error(error, VEK_CODEC_NO_MEMORY, "Failed to allocate %s", name);
}

template <typename T>
void allocate_zeroed(InternalErrorInfo& error, T*& array, size_t count, const char* name) {
  allocate(error, array, count, name);
  if (array) std::memset(array, 0, count * sizeof(T));
}
