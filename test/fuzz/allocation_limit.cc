#include "test/fuzz/allocation_limit.h"

#include <atomic>
#include <cstdint>

namespace {

std::atomic<size_t> largest_allocation = SIZE_MAX;

}  // namespace

// The linker's --wrap option puts the second of these between each caller and malloc.
extern "C" void* __real_malloc(size_t size);
extern "C" void* __wrap_malloc(size_t size) {
  return size > largest_allocation ? nullptr : __real_malloc(size);
}

namespace libvek_test {

AllocationLimit::AllocationLimit(size_t bytes) { largest_allocation = bytes; }
AllocationLimit::~AllocationLimit() { largest_allocation = SIZE_MAX; }

}  // namespace libvek_test
