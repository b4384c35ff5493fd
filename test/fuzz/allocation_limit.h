// The formats allow pictures of gigabytes, and a few bytes of header can ask for one. A fuzz target
// keeps them out by having large allocations fail, which the code under test must report.
#pragma once

#include <cstddef>

namespace libvek_test {

// While one exists, malloc refuses more than `bytes` on every thread. Operator new is not affected.
class AllocationLimit {
 public:
  explicit AllocationLimit(size_t bytes);
  ~AllocationLimit();
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
};

}  // namespace libvek_test
