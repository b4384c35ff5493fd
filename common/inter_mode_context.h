// The contexts of an inter block's mode flags, ref-MV index and vectors, as they follow from the
// candidate search. Writer, reader and rate estimation all call these.
#pragma once

#include <algorithm>
#include <cstdint>

#include "common/enums.h"
#include "common/mode_info.h"

namespace vek {

// The mode-context word of a reference type. Bits 0-2 are the new-MV context.
inline constexpr int kNewMvContextMask = 7;
inline constexpr int kZeroMvContextBit = 0x008;  // The previous frame does not suggest stillness.
inline constexpr int kRefMvContextShift = 4;     // Bits 4-7.
inline constexpr int kRefMvContextMask = 15;
inline constexpr int kAllZeroCandidatesBit = 0x100;  // A mode other than PM_NEW_MV is PM_ZERO_MV.
// These replace the ref-MV context; the highest wins. The search sets none of them.
inline constexpr int kRefMvContext6Bit = 0x200;
inline constexpr int kRefMvContext7Bit = 0x400;
inline constexpr int kRefMvContext8Bit = 0x800;

// Of the flag "not PM_NEW_MV", 0..6.
constexpr int new_mv_context(int16_t word) { return word & kNewMvContextMask; }

// If so, the two flags below are not coded.
constexpr bool all_candidates_zero(int16_t word) { return word & kAllZeroCandidatesBit; }

// Of the flag "not PM_ZERO_MV", 0..1.
constexpr int zero_mv_context(int16_t word) { return (word & kZeroMvContextBit) != 0; }

// Of the flag "not PM_NEAREST_MV", 0..8.
constexpr int ref_mv_context(int16_t word) {
  if (word & kRefMvContext8Bit) return 8;
  if (word & kRefMvContext7Bit) return 7;
  if (word & kRefMvContext6Bit) return 6;
  return word >> kRefMvContextShift & kRefMvContextMask;
}

// The word that codes the mode of `subblock` of a block below 8x8, or of the whole block if
// `subblock` is negative. Sub-blocks go by the first reference even in a compound block.
constexpr int16_t mode_context_word(const int16_t words[kRefTypes], const RefFrame ref_frames[2],
                                    BlockSize size, int subblock = -1) {
  if (subblock < 0) return words[ref_type_index(ref_frames)];
  const bool second_half = subblock > 0 && (size == BSZ_4X8 || size == BSZ_8X4);
  return static_cast<int16_t>((words[ref_frames[0]] & (kAllZeroCandidatesBit - 1)) |
                              (second_half ? kRefMvContext8Bit : 0));
}

// Added to the weight of the candidates that come from the adjoining blocks. No other candidate
// gathers as much.
inline constexpr int kNearestCandidateWeight = 255;

constexpr bool is_nearest_candidate(const RefMvCandidate& candidate) {
  return candidate.weight >= kNearestCandidateWeight;
}

// Of the ref-MV index flag that chooses between stack entry `position` and those after it.
constexpr int drl_context(const RefMvCandidate* stack, int position) {
  if (is_nearest_candidate(stack[position + 1])) return 0;
  return is_nearest_candidate(stack[position]) ? 2 : 3;
}

inline constexpr int kMaxRefMvIndex = 2;

// The stack entry that ref-MV index 0 stands for in PM_NEW_MV or PM_NEAR_MV.
constexpr int first_ref_mv_entry(PredictionMode mode) { return mode == PM_NEAR_MV ? 1 : 0; }

// The highest ref-MV index that `mode` can code with `count` candidates. The index is unary: flag k
// says "more than k", at stack position first_ref_mv_entry(mode) + k.
constexpr int max_ref_mv_index(PredictionMode mode, int count) {
  if (mode != PM_NEW_MV && mode != PM_NEAR_MV) return 0;
  return std::clamp(count - 1 - first_ref_mv_entry(mode), 0, kMaxRefMvIndex);
}

// The MV probability context, 0..2, of a block's vector `ref` (0 or 1) when it is coded against
// stack entry `ref_mv_index`.
constexpr int mv_context(int count, const RefMvCandidate* stack, int ref, int ref_mv_index) {
  const RefMvCandidate& candidate = stack[ref_mv_index];
  return ref_mv_index < count && is_nearest_candidate(candidate) ? candidate.diff_class[ref] : 0;
}

}  // namespace vek
