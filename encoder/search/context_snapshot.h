// A copy of the contexts along the top and left of a square, so that each way of partitioning it
// can be tried from the same start.
#pragma once

#include <cstring>

#include "encoder/search/block_coding.h"

namespace vek {

class ContextSnapshot {
 public:
  ContextSnapshot(BlockContext& xd, Square square) : xd_(xd), square_(square) {
    for_each_run([](uint8_t* live, uint8_t* saved, int count) { copy_run(saved, live, count); });
  }

  void restore() {
    for_each_run([](uint8_t* live, uint8_t* saved, int count) { copy_run(live, saved, count); });
  }

 private:
  static constexpr int kMaxFlags = 2 * kSuperblockMi;

  // The short runs take one move in place of a call.
  static void copy_run(uint8_t* to, const uint8_t* from, int count) {
    if (count == 1) {
      *to = *from;
    } else if (count == 2) {
      std::memcpy(to, from, 2);
    } else if (count == 4) {
      std::memcpy(to, from, 4);
    } else if (count == 8) {
      std::memcpy(to, from, 8);
    } else {
      std::memcpy(to, from, count);
    }
  }

  template <typename Visitor>
  void for_each_run(Visitor&& visit) {
    const int side = mi_size_wide[square_.size];
    const int col = square_.mi_col;
    const int row = square_.mi_row & kSuperblockMiMask;
    for (int plane = 0; plane < kPlanes; ++plane) {
      const int sub_x = xd_.planes[plane].sub_x;
      const int sub_y = xd_.planes[plane].sub_y;
      visit(xd_.above_context[plane] + (2 * col >> sub_x), above_[plane], 2 * side >> sub_x);
      visit(xd_.left_context[plane] + (2 * row >> sub_y), left_[plane], 2 * side >> sub_y);
    }
    visit(xd_.above_partition_context + col, above_[kPlanes], side);
    visit(xd_.left_partition_context + row, left_[kPlanes], side);
  }

  BlockContext& xd_;
  const Square square_;

  // The nonzero flags of each plane, then the partition contexts.
  uint8_t above_[kPlanes + 1][kMaxFlags];
  uint8_t left_[kPlanes + 1][kMaxFlags];
};

}  // namespace vek
