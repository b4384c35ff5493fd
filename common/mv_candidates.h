// The motion vectors that a block's neighbours and the previous frame suggest for it. Encoder and
// decoder must find the same ones in the same order: modes and vectors are coded against them.
#pragma once

#include <algorithm>
#include <cstdint>

#include "common/block_context.h"
#include "common/common_state.h"
#include "common/inter_mode_context.h"
#include "common/inter_pred.h"
#include "common/mode_info.h"
#include "common/mv.h"

namespace vek {

// Returns once the previous frame's motion records are final down to row `mi_row`, that row
// included.
using MotionSyncFn = void (*)(void* data, int mi_row);

// Keeps the current block, displaced by `mv`, within its own size plus 8 pixels of the frame.
inline MotionVector clamp_candidate_mv(MotionVector mv, const BlockContext& xd) {
  const int margin_x = (xd.width_mi + 1) * kMiEdgeDistance;
  const int margin_y = (xd.height_mi + 1) * kMiEdgeDistance;
  return make_mv(std::clamp<int>(mv.row, xd.to_top_edge - margin_y, xd.to_bottom_edge + margin_y),
                 std::clamp<int>(mv.col, xd.to_left_edge - margin_x, xd.to_right_edge + margin_x));
}

// The candidate's vector for a block's reference `ref` (0 or 1).
constexpr MotionVector candidate_mv(const RefMvCandidate& candidate, int ref) {
  return ref == 0 ? candidate.this_mv : candidate.comp_mv;
}

// Finds the candidates of one reference type for the block `mi`, on which `xd` has been placed.
//   `count`, `stack`  the weighted candidates, best first; clamped only for a compound pair. The
//                     entries past `count` are zero.
//   `list`            the two best vectors, clamped. A compound pair leaves it alone.
//   `words`           entry `type` receives the mode-context word.
// `sync` may be null. In frame-parallel decoding it is called before any motion record is read.
void zq5_find_mv_refs(const CommonState& cm, const BlockContext& xd, const BlockModeInfo& mi,
                      RefTypeIndex type, uint8_t& count, RefMvCandidate stack[kMaxRefMvStackSize],
                      MotionVector list[2], int mi_row, int mi_col, MotionSyncFn sync,
                      void* sync_data, int16_t words[kRefTypes]);

// Completes the word of a compound pair with `count` candidates. With fewer than two, the pair
// borrows from the lists of its two references, so it is all zero only if they are.
inline void refine_compound_word(int16_t& word, int count, const MotionVector first_list[2],
                                 const MotionVector second_list[2], bool high_precision) {
  if (count >= 2) return;
  for (const MotionVector mv : {first_list[0], first_list[1], second_list[0], second_list[1]}) {
    if (!is_zero_mv(mv_at_precision(mv, high_precision))) word &= ~kAllZeroCandidatesBit;
  }
}

// Brings `list` to the frame's precision, in place, and names its entries.
inline void zq5_find_best_ref_mvs(bool high_precision, MotionVector list[2], MotionVector& nearest,
                                  MotionVector& near) {
  nearest = list[0] = mv_at_precision(list[0], high_precision);
  near = list[1] = mv_at_precision(list[1], high_precision);
}

// The nearest and near vectors of one sub-block of the current block for its reference `ref` (0 or
// 1). The earlier sub-blocks must hold their final vectors. `stack` is scratch, not the block's own
// stack; its entries past `count` are zero. This never waits: zq5_find_mv_refs has done so for the
// same block.
void zq5_append_sub8x8_mvs_for_idx(const CommonState& cm, const BlockContext& xd, int subblock,
                                   int ref, int mi_row, int mi_col,
                                   RefMvCandidate stack[kMaxRefMvStackSize], uint8_t& count,
                                   MotionVector& nearest, MotionVector& near);

}  // namespace vek
