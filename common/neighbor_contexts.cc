// The contexts of the reference bits. Every rule treats the two neighbours alike, so they are
// taken in order of how much they tell, which halves the cases.
#include "common/neighbor_contexts.h"

namespace vek {

namespace {

enum NeighborKind : uint8_t { kMissing, kIntra, kSingle, kCompound };

struct Neighbor {
  NeighborKind kind;
  RefFrame refs[2];

  bool uses(RefFrame ref) const { return refs[0] == ref || refs[1] == ref; }
};

// `first.kind` is at least `second.kind`.
struct NeighborPair {
  Neighbor first;
  Neighbor second;
};

Neighbor describe(const BlockModeInfo* mi) {
  if (!mi) return {kMissing, {RF_NONE, RF_NONE}};
  const NeighborKind kind = has_second_ref(*mi)   ? kCompound
                            : is_inter_block(*mi) ? kSingle
                                                  : kIntra;
  return {kind, {mi->ref_frames[0], mi->ref_frames[1]}};
}

NeighborPair neighbors_of(const BlockContext& xd) {
  const Neighbor above = describe(xd.above_mode_info);
  const Neighbor left = describe(xd.left_mode_info);
  return above.kind >= left.kind ? NeighborPair{above, left} : NeighborPair{left, above};
}

// The middle of the five contexts, for when no neighbour is inter.
constexpr int kNoEvidence = 2;

}  // namespace

int zq5_get_reference_mode_context(const CommonState& cm, const BlockContext& xd) {
  const auto [first, second] = neighbors_of(xd);
  const RefFrame fixed = cm.comp_fixed_ref;
  if (first.kind == kMissing) return 1;
  if (first.kind != kCompound) return (first.refs[0] == fixed) != (second.refs[0] == fixed);
  if (second.kind == kCompound) return 4;
  return second.kind == kSingle && second.refs[0] != fixed ? 2 : 3;
}

int zq5_get_pred_context_comp_ref_p(const CommonState& cm, const BlockContext& xd) {
  const auto [first, second] = neighbors_of(xd);
  if (first.kind <= kIntra) return kNoEvidence;

  // The reference of a neighbour that competes for the variable place of a pair.
  const int variable_index = !cm.ref_sign_bias[cm.comp_fixed_ref];
  const auto variable_ref = [variable_index](const Neighbor& neighbor) {
    return neighbor.refs[neighbor.kind == kCompound ? variable_index : 0];
  };
  const RefFrame first_ref = variable_ref(first);
  const bool first_agrees = first_ref == cm.comp_var_ref[1];
  if (second.kind == kMissing) return first_agrees ? 0 : first.kind == kCompound ? 4 : 3;
  if (second.kind == kIntra) return first_agrees ? 1 : 3;

  const RefFrame second_ref = variable_ref(second);
  const bool second_agrees = second_ref == cm.comp_var_ref[1];
  if (first_agrees && second_agrees) return 0;
  if (second.kind == kCompound) return first_ref == second_ref ? 4 : 2;
  if (first.kind == kCompound) return first_agrees ? 1 : second_agrees ? 2 : 4;
  if (first_agrees || second_agrees) return 1;
  // Two single neighbours on the fixed and the other variable reference: both the same, or one
  // each.
  return first_ref == second_ref ? 3 : 4;
}

int zq5_get_pred_context_single_ref_p1(const BlockContext& xd) {
  const auto [first, second] = neighbors_of(xd);
  if (first.kind <= kIntra) return kNoEvidence;

  const bool first_last = first.uses(RF_LAST);
  const bool second_last = second.uses(RF_LAST);
  if (first.kind == kSingle) {
    return second.kind == kSingle ? 2 * first_last + 2 * second_last : 4 * first_last;
  }
  if (second.kind == kSingle) return 3 * second_last + first_last;
  return 1 + (first_last || second_last);
}

int zq5_get_pred_context_single_ref_p2(const BlockContext& xd) {
  const auto [first, second] = neighbors_of(xd);
  if (first.kind <= kIntra) return kNoEvidence;

  const bool first_golden = first.uses(RF_GOLDEN);
  const bool second_golden = second.uses(RF_GOLDEN);
  if (first.kind == kCompound) {
    if (second.kind == kMissing) return 3 * first_golden;
    if (second.kind == kCompound) {
      const bool same_pair = first.refs[0] == second.refs[0] && first.refs[1] == second.refs[1];
      return same_pair ? 3 * first_golden : kNoEvidence;
    }
    if (second.kind == kIntra || second.uses(RF_LAST)) return 1 + 2 * first_golden;
    return 3 * second_golden + first_golden;
  }

  // A neighbour on LAST says nothing about GOLDEN against ALTREF.
  const bool first_votes = !first.uses(RF_LAST);
  const bool second_votes = second.kind == kSingle && !second.uses(RF_LAST);
  if (first_votes && second_votes) return 2 * first_golden + 2 * second_golden;
  if (first_votes || second_votes) return 4 * (first_golden || second_golden);
  return second.kind == kMissing ? kNoEvidence : 3;
}

}  // namespace vek
