// Comparisons of whole blocks that name the first difference.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "test/uninstrumented.h"

namespace libvek_test {

// Compares the first `width` elements of each row.
template <typename T>
testing::AssertionResult same_block(const T* actual, const T* expected, int stride, int rows,
                                    int width) {
  for (int y = 0; y < rows; ++y, actual += stride, expected += stride) {
    if (std::equal(actual, actual + width, expected)) continue;
    const auto [found, wanted] = std::mismatch(actual, actual + width, expected);
    const auto x = found - actual;
    return testing::AssertionFailure()
           << "Error: not bit-exact result at index: " << y * stride + x << " (row " << y
           << ", column " << x << "): " << +*found << " instead of " << +*wanted;
  }
  return testing::AssertionSuccess();
}

// Compares whole rows, so that a write beside a narrower block shows too.
template <typename T>
testing::AssertionResult same_block(const T* actual, const T* expected, int stride, int rows) {
  if (std::equal(actual, actual + stride * rows, expected)) return testing::AssertionSuccess();
  return same_block(actual, expected, stride, rows, stride);
}

// Whether each of `count` elements is within `tolerance` of the expected one.
template <typename T>
VEK_UNINSTRUMENTED testing::AssertionResult near_block(const T* actual, const T* expected,
                                                       int count, int tolerance) {
  for (int i = 0; i < count; ++i) {
    const int difference = actual[i] - expected[i];
    if (difference >= -tolerance && difference <= tolerance) continue;
    return testing::AssertionFailure() << "at index " << +i << ", " << +actual[i]
                                       << " is not within " << +tolerance << " of " << +expected[i];
  }
  return testing::AssertionSuccess();
}

}  // namespace libvek_test
