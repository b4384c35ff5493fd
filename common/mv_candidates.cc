#include "common/mv_candidates.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "common/coding_order.h"

namespace vek {

namespace {

constexpr int kUnitWeight = 2;  // Of each mode-info unit that a neighbour shares with the block.
constexpr int kCloseMvDistance = 4;  // In 1/8 pel: vectors no further apart count as alike.
constexpr int kStillMvLimit = 16;    // In 1/8 pel: smaller components count as no motion.
constexpr int kColocatedStep = 2;    // The previous frame is sampled every so many units.

// A position relative to the block's top-left unit.
struct MiOffset {
  int row;
  int col;
};

// The block whose surroundings are searched, with what the scans read of it kept in values of their
// own: the stack's byte stores could otherwise alias the context and force it to be reloaded.
struct Neighborhood {
  const CommonState& cm;
  const BlockContext& xd;
  BlockSize size;
  int mi_row;
  int mi_col;
  BlockModeInfo* const* grid;  // At the block's top-left unit.
  int stride;
  int width;  // In units, as is everything below but the clamp bounds.
  int height;
  // The tile, relative to the block's top-left unit: first <= offset < past.
  int first_row;
  int past_row;
  int first_col;
  int past_col;
  // The units of the block that lie inside the frame.
  int visible_rows;
  int visible_cols;
  bool high_precision;
  // Where a candidate vector may point, in 1/8 pel.
  int min_row;
  int max_row;
  int min_col;
  int max_col;

  Neighborhood(const CommonState& cm, const BlockContext& xd, BlockSize size, int mi_row,
               int mi_col)
      : cm(cm),
        xd(xd),
        size(size),
        mi_row(mi_row),
        mi_col(mi_col),
        grid(xd.mode_info),
        stride(xd.mi_stride),
        width(xd.width_mi),
        height(xd.height_mi),
        first_row(xd.tile.mi_row_start - mi_row),
        past_row(xd.tile.mi_row_end - mi_row),
        first_col(xd.tile.mi_col_start - mi_col),
        past_col(xd.tile.mi_col_end - mi_col),
        visible_rows(std::min(height, past_row)),
        visible_cols(std::min(width, past_col)),
        high_precision(cm.high_precision_mv) {
    const int margin_x = (width + 1) * kMiEdgeDistance;
    const int margin_y = (height + 1) * kMiEdgeDistance;
    min_row = xd.to_top_edge - margin_y;
    max_row = xd.to_bottom_edge + margin_y;
    min_col = xd.to_left_edge - margin_x;
    max_col = xd.to_right_edge + margin_x;
  }

  bool inside_tile(MiOffset at) const {
    return at.row >= first_row && at.row < past_row && at.col >= first_col && at.col < past_col;
  }

  const BlockModeInfo* block_at(MiOffset at) const { return grid[at.row * stride + at.col]; }

  const FrameMvRef& previous_motion(MiOffset at) const {
    return cm.prev_frame->mvs[(mi_row + at.row) * cm.mi_cols + mi_col + at.col];
  }

  // The same as clamp_candidate_mv.
  MotionVector clamp(MotionVector mv) const {
    return make_mv(std::clamp<int>(mv.row, min_row, max_row),
                   std::clamp<int>(mv.col, min_col, max_col));
  }

  bool has_top_right() const {
    const bool lower_half = xd.is_second_rect && width > height;
    return !lower_half && top_right_is_coded(size, mi_row, mi_col);
  }
  bool has_bottom_left() const { return bottom_left_is_coded(size, mi_row, mi_col); }
};

// ---- The two-entry list: what fills in when the stack has fewer than two candidates ----

struct ListSearch {
  const Neighborhood& around;
  RefFrame ref;
  MotionVector list[2] = {};
  int count = 0;

  // These return true once the list is complete. `Motion` is a BlockModeInfo or a FrameMvRef.

  bool add(MotionVector mv) {
    mv = around.clamp(mv);
    if (count == 0 || mv != list[0]) list[count++] = mv;
    return count == 2;
  }

  template <typename Motion>
  bool add_same_reference(const Motion& motion) {
    if (motion.ref_frames[0] == ref) return add(motion.motion_vectors[0]);
    return motion.ref_frames[1] == ref && add(motion.motion_vectors[1]);
  }

  // A vector into the other direction of time is reversed.
  template <typename Motion>
  bool add_other_references(const Motion& motion) {
    const int* sign_bias = around.cm.ref_sign_bias;
    for (const int k : {0, 1}) {
      const RefFrame other = motion.ref_frames[k];
      if (other <= RF_INTRA || other == ref) continue;
      const MotionVector mv = motion.motion_vectors[k];
      if (add(sign_bias[other] == sign_bias[ref] ? mv : MotionVector{} - mv)) return true;
    }
    return false;
  }

  // Finds the list's entries; missing ones stay zero.
  void run(const BlockModeInfo* const* neighbors, int neighbor_count, const FrameMvRef* previous) {
    for (int i = 0; i < neighbor_count; ++i) {
      if (add_same_reference(*neighbors[i])) return;
    }
    if (previous && add_same_reference(*previous)) return;
    for (int i = 0; i < neighbor_count; ++i) {
      if (add_other_references(*neighbors[i])) return;
    }
    if (previous) add_other_references(*previous);
  }
};

constexpr int kListPositions = 9;

// Collects the blocks that the list draws on, in order, and returns their number. The two corners
// go by coding order: in the encoder, the grid may point at trial blocks where the decoder has
// none.
int list_neighbors(const Neighborhood& around, bool top_right,
                   const BlockModeInfo* neighbors[kListPositions]) {
  const int width = mi_size_wide[around.size];
  const int height = mi_size_high[around.size];
  int count = 0;
  const auto collect = [&](MiOffset at) {
    if (!around.inside_tile(at)) return;
    const BlockModeInfo* neighbor = around.block_at(at);
    if (neighbor) neighbors[count++] = neighbor;
  };

  collect({height - 1, -1});
  collect({-1, width - 1});
  collect({-1, (width - 1) / 2});
  collect({(height - 1) / 2, -1});
  collect({-1, -1});
  const bool ends_superblock_columns = (around.mi_col + width) % kSuperblockMi == 0;
  if (!ends_superblock_columns && top_right) collect({-1, width});
  if (around.has_bottom_left()) collect({height, -1});
  collect({-1, -3});
  collect({height - 1, -3});
  return count;
}

// The first two different vectors around the block, those for `ref` before any others. Missing
// entries are zero. `top_right` is around.has_top_right().
[[gnu::noinline]] void find_mv_refs_idx(const Neighborhood& around, bool top_right, RefFrame ref,
                                        MotionVector list[2]) {
  const BlockModeInfo* neighbors[kListPositions];
  const int neighbor_count = list_neighbors(around, top_right, neighbors);
  const FrameMvRef* previous =
      around.cm.use_prev_frame_mvs ? &around.previous_motion({0, 0}) : nullptr;

  ListSearch search = {around, ref};
  search.run(neighbors, neighbor_count, previous);
  list[0] = search.list[0];
  list[1] = search.list[1];
}

// ---- The weighted stack ----

// Built in a local array, which nothing else can point at, and handed out at the end.
struct StackSearch {
  const Neighborhood& around;
  RefFrame refs[2];  // The second is RF_NONE for a single reference.
  int count = 0;
  int new_mv_neighbors = 0;                  // Entries that a block in PM_NEW_MV brought.
  RefMvCandidate stack[kMaxRefMvStackSize];  // Meaningful up to `count`.

  StackSearch(const Neighborhood& around, RefFrame first, RefFrame second = RF_NONE)
      : around(around), refs{first, second} {}

  bool compound() const { return refs[1] != RF_NONE; }
  bool full() const { return count == kMaxRefMvStackSize; }

  MotionVector at_frame_precision(MotionVector mv) const {
    return mv_at_precision(mv, around.high_precision);
  }

  // Adds the candidate's weight to its equal, or else appends it; true if it was appended. A single
  // reference's entries all have a zero compound vector, so its vector alone decides.
  bool merge(const RefMvCandidate& candidate) {
    const bool pair = compound();
    for (int i = 0; i < count; ++i) {
      if (stack[i].this_mv == candidate.this_mv &&
          (!pair || stack[i].comp_mv == candidate.comp_mv)) {
        stack[i].weight += candidate.weight;
        return false;
      }
    }
    if (full()) return false;
    stack[count++] = candidate;
    return true;
  }

  // The candidates, and zero entries after them: each entry of `out` is written once.
  void hand_out(RefMvCandidate out[kMaxRefMvStackSize]) const {
    std::copy_n(stack, count, out);
    std::fill(out + count, out + kMaxRefMvStackSize, RefMvCandidate{});
  }
};

// The difference classes, which double as MV probability contexts.
constexpr uint8_t kFarClass = 1;
constexpr uint8_t kCloseClass = 2;

inline uint8_t difference_class(MotionVector a, MotionVector b) {
  const bool close =
      std::abs(a.row - b.row) <= kCloseMvDistance && std::abs(a.col - b.col) <= kCloseMvDistance;
  return close ? kCloseClass : kFarClass;
}

// Offers a neighbour's vectors. They are classed against themselves, and so are always close.
inline void add_ref_mv_candidate(StackSearch& search, const BlockModeInfo& neighbor, int weight) {
  const auto mv = [&](int k) { return search.at_frame_precision(neighbor.motion_vectors[k]); };
  const auto offer = [&](const RefMvCandidate& candidate) {
    if (search.merge(candidate) && neighbor.luma_mode == PM_NEW_MV) ++search.new_mv_neighbors;
  };

  const RefFrame first = neighbor.ref_frames[0];
  const RefFrame second = neighbor.ref_frames[1];
  if (!search.compound()) {
    if (first == search.refs[0]) offer({mv(0), {}, {kCloseClass, 0}, weight});
    if (second == search.refs[0]) offer({mv(1), {}, {kCloseClass, 0}, weight});
  } else if (first == search.refs[0] && second == search.refs[1]) {
    offer({mv(0), mv(1), {kCloseClass, kCloseClass}, weight});
  }
}

// How many units of the block's side a neighbour stands for. Along a whole superblock side only
// every second unit is visited.
inline int shared_units(int neighbor_side, int block_side) {
  return std::clamp(neighbor_side, block_side >= kSuperblockMi ? 2 : 1, block_side);
}

// Offers the blocks along the block's width, in the row at a negative offset.
void scan_row_mbmi(StackSearch& search, int row) {
  const Neighborhood& around = search.around;
  if (row < around.first_row) return;
  const int end = around.visible_cols;
  for (int col = 0; col < end && !search.full();) {
    const BlockModeInfo& neighbor = *around.block_at({row, col});
    const int units = shared_units(mi_size_wide[neighbor.block_size], around.width);
    add_ref_mv_candidate(search, neighbor, kUnitWeight * units);
    col += units;
  }
}

// Offers the blocks along the block's height, in the column at a negative offset.
void scan_col_mbmi(StackSearch& search, int col) {
  const Neighborhood& around = search.around;
  if (col < around.first_col) return;
  const int end = around.visible_rows;
  for (int row = 0; row < end && !search.full();) {
    const BlockModeInfo& neighbor = *around.block_at({row, col});
    const int units = shared_units(mi_size_high[neighbor.block_size], around.height);
    add_ref_mv_candidate(search, neighbor, kUnitWeight * units);
    row += units;
  }
}

// Offers the block at one position. A sub-block gives more weight to a neighbour that is split too.
void scan_blk_mbmi(StackSearch& search, MiOffset at, bool for_subblock = false) {
  if (!search.around.inside_tile(at) || search.full()) return;
  const BlockModeInfo& neighbor = *search.around.block_at(at);
  const int split_bonus = for_subblock && neighbor.block_size < BSZ_8X8;
  add_ref_mv_candidate(search, neighbor, kUnitWeight + split_bonus);
}

void scan_adjoining_blocks(StackSearch& search, bool top_right) {
  scan_row_mbmi(search, -1);
  scan_col_mbmi(search, -1);
  if (top_right) scan_blk_mbmi(search, {-1, search.around.width});
}

// Offers the previous frame's vectors under the block. True if there are some and all are small.
bool scan_colocated_motion(StackSearch& search) {
  const Neighborhood& around = search.around;
  const CommonState& cm = around.cm;
  if (!cm.use_prev_frame_mvs || !cm.frame_shown || !cm.last_frame_shown || search.compound()) {
    return false;
  }

  bool found = false;
  bool moving = false;
  const int rows = around.visible_rows;
  const int cols = around.visible_cols;
  for (int row = 0; row < rows; row += kColocatedStep) {
    for (int col = 0; col < cols; col += kColocatedStep) {
      const FrameMvRef& motion = around.previous_motion({row, col});
      for (const int k : {0, 1}) {
        if (motion.ref_frames[k] != search.refs[0]) continue;
        const MotionVector mv = search.at_frame_precision(motion.motion_vectors[k]);
        found = true;
        moving |= std::abs(mv.row) >= kStillMvLimit || std::abs(mv.col) >= kStillMvLimit;
        search.merge({mv, {}, {difference_class(mv, motion.predicted_mvs[k]), 0}, kUnitWeight});
      }
    }
  }
  return found && !moving;
}

void scan_outer_blocks(StackSearch& search) {
  scan_blk_mbmi(search, {-1, -1});
  scan_row_mbmi(search, -2);
  scan_col_mbmi(search, -2);
  scan_row_mbmi(search, -3);
  scan_col_mbmi(search, -3);
  scan_col_mbmi(search, -4);
}

// The new-MV and ref-MV contexts. Of `count` candidates, `nearest` came from adjoining blocks and
// `new_mvs` of those from blocks in PM_NEW_MV.
int count_contexts(int count, int nearest, int new_mvs) {
  const auto word = [](int new_mv, int ref_mv) { return new_mv | ref_mv << kRefMvContextShift; };
  if (nearest == 0) return word(std::min(count, 1), std::min(count, 2));
  if (nearest == 1) return word(new_mvs == 0 ? 3 : 2, count == 1 ? 3 : 4);
  return word(6 - std::min(new_mvs, 2), 5);
}

// Heaviest first; equal weights keep their order.
void sort_by_weight(RefMvCandidate* first, RefMvCandidate* last) {
  for (RefMvCandidate* next = first; next != last; ++next) {
    for (RefMvCandidate* at = next; at != first && at[-1].weight < at->weight; --at) {
      std::swap(at[-1], *at);
    }
  }
}

void clamp_stack(StackSearch& search) {
  for (int i = 0; i < search.count; ++i) {
    RefMvCandidate& candidate = search.stack[i];
    candidate.this_mv = search.around.clamp(candidate.this_mv);
    candidate.comp_mv = search.around.clamp(candidate.comp_mv);
  }
}

// The two best vectors of a single reference: the stack's, as far as it has any.
void best_two_mvs(const StackSearch& search, bool top_right, MotionVector list[2]) {
  if (search.count < 2) find_mv_refs_idx(search.around, top_right, search.refs[0], list);
  for (int i = 0; i < std::min(search.count, 2); ++i) {
    list[i] = search.around.clamp(search.stack[i].this_mv);
  }
}

bool candidates_are_zero(const StackSearch& search, const MotionVector list[2]) {
  if (search.count < 2) return search.compound() || (is_zero_mv(list[0]) && is_zero_mv(list[1]));
  return std::all_of(search.stack, search.stack + std::min(search.count, kMaxRefMvIndex + 1),
                     [](const RefMvCandidate& candidate) {
                       return is_zero_mv(candidate.this_mv) && is_zero_mv(candidate.comp_mv);
                     });
}

// Zero if there is none.
MotionVector first_different(MotionVector from, std::initializer_list<MotionVector> candidates) {
  for (const MotionVector mv : candidates) {
    if (mv != from) return mv;
  }
  return {};
}

}  // namespace

// The row and column scans stay out of line, one copy of each: that keeps the search small enough
// to stay in the instruction cache beside the rest of the decoder's work on a block.
void zq5_find_mv_refs(const CommonState& cm, const BlockContext& xd, const BlockModeInfo& mi,
                      RefTypeIndex type, uint8_t& count, RefMvCandidate stack[kMaxRefMvStackSize],
                      MotionVector list[2], int mi_row, int mi_col, MotionSyncFn sync,
                      void* sync_data, int16_t words[kRefTypes]) {
  const Neighborhood around(cm, xd, mi.block_size, mi_row, mi_col);
  StackSearch search(around, RefFrame(type));
  if (type >= RTI_LAST_ALTREF) {
    std::copy_n(ref_frame_map[type - RTI_LAST_ALTREF], 2, search.refs);
  } else if (sync && cm.frame_parallel_decode && cm.use_prev_frame_mvs) {
    const int lowest_row = (around.visible_rows - 1) / kColocatedStep * kColocatedStep;
    sync(sync_data, mi_row + lowest_row);
  }

  const bool top_right = around.has_top_right();
  scan_adjoining_blocks(search, top_right);
  const int nearest = search.count;
  const int new_mvs = search.new_mv_neighbors;
  for (int i = 0; i < nearest; ++i) search.stack[i].weight += kNearestCandidateWeight;
  const bool was_still = scan_colocated_motion(search);
  scan_outer_blocks(search);

  sort_by_weight(search.stack, search.stack + nearest);
  sort_by_weight(search.stack + nearest, search.stack + search.count);
  if (search.compound()) {
    clamp_stack(search);
  } else {
    best_two_mvs(search, top_right, list);
  }

  search.hand_out(stack);
  count = static_cast<uint8_t>(search.count);
  words[type] = static_cast<int16_t>(
      count_contexts(search.count, nearest, new_mvs) | (was_still ? 0 : kZeroMvContextBit) |
      (candidates_are_zero(search, list) ? kAllZeroCandidatesBit : 0));
}

void zq5_append_sub8x8_mvs_for_idx(const CommonState& cm, const BlockContext& xd, int subblock,
                                   int ref, int mi_row, int mi_col,
                                   RefMvCandidate stack[kMaxRefMvStackSize], uint8_t& count,
                                   MotionVector& nearest, MotionVector& near) {
  const BlockModeInfo& mi = *xd.mode_info[0];
  const Neighborhood around(cm, xd, mi.block_size, mi_row, mi_col);
  StackSearch search(around, mi.ref_frames[ref]);
  scan_blk_mbmi(search, {-1, 0}, /*for_subblock=*/true);
  scan_blk_mbmi(search, {0, -1}, /*for_subblock=*/true);
  clamp_stack(search);
  search.hand_out(stack);
  count = static_cast<uint8_t>(search.count);

  MotionVector list[2];
  best_two_mvs(search, search.count < 2 && around.has_top_right(), list);

  const auto earlier = [&](int index) { return mi.subblocks[index].motion_vectors[ref]; };
  if (subblock == 0) {
    nearest = list[0];
    near = list[1];
  } else if (subblock < 3) {
    nearest = earlier(0);
    near = first_different(nearest, {list[0], list[1]});
  } else {
    nearest = earlier(2);
    near = first_different(nearest, {earlier(1), earlier(0), list[0], list[1]});
  }
}

}  // namespace vek
