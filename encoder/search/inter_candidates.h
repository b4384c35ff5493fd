// What the inter mode decisions of whole and of sub-8x8 blocks have in common: the block's
// references and candidate vectors, the rates of naming them, and the record of the outcome.
#pragma once

#include <cstdint>

#include "common/inter_mode_context.h"
#include "encoder/encoder_instance.h"
#include "encoder/search/rd.h"
#include "encoder/search/search_tree.h"
#include "encoder/search/transform_rd.h"

namespace vek {

// The vector that each inter mode stands for, by PredictionMode and RefFrame.
using CandidateMvs = MotionVector[kPredictionModes][kRefFrames];

// A candidate's references, as in BlockModeInfo.
using RefPair = RefFrame[2];

constexpr bool is_compound(const RefPair& refs) { return refs[1] > RF_INTRA; }
constexpr int reference_count(const RefPair& refs) { return 1 + is_compound(refs); }

// Whether `mv` points between the pixels of some plane. Subsampled chroma needs whole pairs of
// pels.
constexpr bool needs_interpolation(MotionVector mv) { return (mv.row | mv.col) % (2 * 8) != 0; }

// ---- Rates ----

// The intra/inter flag plus the reference bits, by first reference.
struct ReferenceRates {
  int single_ref_rates[kRefFrames];
  int compound_ref_rates[kRefFrames];
  uint8_t compound_flag_prob;
};

ReferenceRates estimate_ref_frame_costs(const CommonState& cm, const BlockContext& xd, int segment);

// What naming `refs` costs in this frame, the compound flag included where the frame codes it.
int reference_rate(const CommonState& cm, const ReferenceRates& rates, const RefPair& refs);

// The rate of an inter mode under the mode-context word `word`.
inline int inter_mode_rate(const SymbolRates& rates, PredictionMode mode, int16_t word) {
  int rate = rates.new_mv_flag_rates[new_mv_context(word)][mode != PM_NEW_MV];
  if (mode == PM_NEW_MV || all_candidates_zero(word)) return rate;
  rate += rates.zero_mv_flag_rates[zero_mv_context(word)][mode != PM_ZERO_MV];
  if (mode == PM_ZERO_MV) return rate;
  return rate + rates.ref_mv_flag_rates[ref_mv_context(word)][mode != PM_NEAREST_MV];
}

// False for a mode without motion when another mode says the same more cheaply.
bool check_best_zero_mv(const SymbolRates& rates, int16_t word, const CandidateMvs& mvs,
                        PredictionMode mode, const RefPair& refs);

// ---- The block under decision ----

constexpr unsigned reference_bit(RefFrame ref) { return 1u << (ref > RF_INTRA ? ref : RF_INTRA); }

// Candidates that are not worth trying: those whose two references both have their bit set.
struct ReferenceMask {
  // The bit of RF_INTRA also stands for a missing second reference.
  static constexpr unsigned kAnySecond = reference_bit(RF_NONE) | reference_bit(RF_ALTREF);

  unsigned first;
  unsigned second;

  bool covers(const RefPair& refs) const {
    return (first & reference_bit(refs[0])) && (second & reference_bit(refs[1]));
  }

  // Covers every candidate whose first reference is `ref`.
  void add(RefFrame ref) {
    first |= reference_bit(ref);
    second |= ref == RF_INTRA ? reference_bit(RF_NONE) : kAnySecond;
  }

  // Turns away from the inter references other than `best`.
  void narrow_to(RefFrame best) {
    for (const RefFrame ref : kInterReferences) {
      if (ref != best) first |= reference_bit(ref);
    }
    if (best != RF_ALTREF) second |= kAnySecond;
  }
};

struct InterBlock {
  const EncoderInstance& cpi;
  EncoderBlock& block;
  BlockModeInfo& mi;
  BlockSize bsize;
  int mi_row;
  int mi_col;

  SkipFlagRates skip_rates{};
  ReferenceRates ref_rates{};
  ReferenceMask ref_mask{};
  CandidateMvs candidate_mvs{};
  PlaneView reference_views[kRefFrames][kPlanes]{};
  bool pair_is_set_up[kRefFrames]{};  // By first reference.

  // The lowest cost that the candidates so far would have had under each ReferenceMode.
  int64_t reference_mode_costs[kReferenceModes] = {INT64_MAX, INT64_MAX, INT64_MAX};
};

// Fills in the rates and sets up every reference that the frame may use. The others are masked.
void set_up_inter_block(InterBlock& inter);

// Finds the views and the candidate vectors of `ref`, and ranks the vectors where it can.
void setup_buffer_inter(InterBlock& inter, RefFrame ref);

// Builds the stack and the mode-context word of a compound pair, unless that has been done.
void set_up_compound_pair(InterBlock& inter, const RefPair& refs);

// Whether a block may be predicted from the pair at all.
bool compound_pair_is_usable(const InterBlock& inter, const RefPair& refs);

// Whether the frame's reference mode forbids the candidate. It is still measured, since its cost
// guides the reference mode of later frames.
bool excluded_by_reference_mode(const CommonState& cm, const RefPair& refs);

// The frame's filter; the regular one where blocks choose.
InterpFilterKind default_filter(const CommonState& cm);

// Points the block context at the references that the mode info names.
void select_references(InterBlock& inter);

// Enters the current candidate in `reference_mode_costs`.
void record_reference_mode_costs(InterBlock& inter, const RdCost& candidate);

// By ReferenceMode: by how much it would have beaten `best_cost`; INT_MIN where nothing is known.
struct ReferenceModeGains {
  int64_t gain[kReferenceModes];
};
ReferenceModeGains reference_mode_gains(const InterBlock& inter, int64_t best_cost);

// Keeps the block's mode info and skip decision as the outcome of the search.
void store_coding_context(const EncoderBlock& block, BlockChoiceContext& choice, int mode_index,
                          const ReferenceModeGains& gains, bool all_zero);

}  // namespace vek
