#include "test/fuzz/allocation_limit.h"

#include <atomic>
#include <cstdint>

namespace {

std::atomic<size_t> largest_allocation = SIZE_MAX;

}  // namespace

// The linker's --wrap option puts the second of each pair between the callers and the allocator.
extern "C" void* __real_malloc(size_t size);
extern "C" void* __wrap_malloc(size_t size) {
  return size > largest_allocation ? nullptr : __real_malloc(size);
}

extern "C" void* __real_calloc(size_t count, size_t size);
extern "C" void* __wrap_calloc(size_t count, size_t size) {
  return count * size > largest_allocation ? nullptr : __real_calloc(count, size);
}

namespace libvek_test {

AllocationLimit::AllocationLimit(size_t bytes) { largest_allocation = bytes; }
AllocationLimit::~AllocationLimit() { largest_allocation = SIZE_MAX; }

}  // namespace libvek_test
