// Motion vectors, and how a vector difference is split into the symbols that code it.
#pragma once

#include <bit>
#include <cstdint>

#include "common/block_geometry.h"
#include "common/enums.h"

namespace vek {

// In 1/8 luma pixel unless its user says otherwise. Copied and compared as one 32-bit word.
struct alignas(4) MotionVector {
  int16_t row;
  int16_t col;

  friend constexpr bool operator==(MotionVector a, MotionVector b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
  }
};

// A vector from int components, each truncated to 16 bits.
constexpr MotionVector make_mv(int row, int col) { return {wrap16(row), wrap16(col)}; }

constexpr MotionVector operator+(MotionVector a, MotionVector b) {
  return make_mv(a.row + b.row, a.col + b.col);
}
constexpr MotionVector operator-(MotionVector a, MotionVector b) {
  return make_mv(a.row - b.row, a.col - b.col);
}

constexpr bool is_zero_mv(MotionVector mv) { return mv == MotionVector{}; }

// A nonzero component v is coded as its sign, the class of z = |v| - 1 and the offset of z in that
// class. From the top, the offset holds the integer bits (one in class 0, c in class c), two
// fraction bits and the high-precision bit.
inline constexpr int kMvClass0Size = 2;   // Integer parts in class 0.
inline constexpr int kMvOffsetBits = 10;  // Integer bits of the largest class.
inline constexpr int kMvFractions = 4;

constexpr MvJoint get_mv_joint(MotionVector mv) {
  return MvJoint((mv.row != 0) << 1 | (mv.col != 0));
}
constexpr bool mv_joint_has_row(MvJoint joint) { return joint & MVJ_ROW_ONLY; }
constexpr bool mv_joint_has_col(MvJoint joint) { return joint & MVJ_COL_ONLY; }

// The smallest z of a class.
constexpr int mv_class_base(int mv_class) { return mv_class == MVC_0 ? 0 : 2 << (mv_class + 2); }

inline constexpr auto log_in_base_2 =
    make_table<uint8_t, 1025>([](int i) { return i == 0 ? 0 : get_msb(i); });

// The class of z = |component| - 1; `offset`, if given, receives the place of z in that class.
constexpr MvClass zq5_get_mv_class(int z, int* offset = nullptr) {
  const MvClass mv_class = z >= mv_class_base(MVC_10) ? MVC_10 : MvClass(log_in_base_2[z >> 3]);
  if (offset) *offset = z - mv_class_base(mv_class);
  return mv_class;
}

constexpr int mv_offset_integer(int offset) { return offset >> 3; }
constexpr int mv_offset_fraction(int offset) { return (offset >> 1) & 3; }
constexpr int mv_offset_high_precision(int offset) { return offset & 1; }

}  // namespace vek
