/*
 * Reads the motion of an inter block: its references, how its vectors are coded, and the vectors
 * themselves. The references come first, because they decide which candidates are searched; the
 * candidates then supply contexts and predictions for the modes and vectors. Blocks of 8x8 or more
 * read one mode, smaller ones a mode for each sub-block. The order of the reads is part of the
 * stream's syntax, as each one advances the shared reader. Results go into `block.mi`; a vector
 * out of range marks the block corrupted, while an unusable reference raises an error.
 */
#include "decoder/read_inter_info.h"

#include <algorithm>

#include "common/coding_trees.h"
#include "common/inter_mode_context.h"
#include "common/inter_pred.h"
#include "common/mv_candidates.h"
#include "common/neighbor_contexts.h"
#include "decoder/frame_worker.h"

namespace vek {

namespace {

// What a coded vector's components may come to, in 1/8 pel.
constexpr int kMinMvComponent = -16383;
constexpr int kMaxMvComponent = 16382;

// ---- References ----

bool read_is_compound(const BlockSyntax& block) {
  // A frame that fixes the mode codes no bit for it, and nothing is counted.
  const ReferenceMode mode = block.cm.frame_reference_mode;
  if (mode != RMODE_SELECT) return mode == RMODE_COMPOUND;
  const int context = zq5_get_reference_mode_context(block.cm, block.xd);
  const int compound = vek_read_(block.reader, block.fc.comp_inter_probs[context]);
  if (block.counts) ++block.counts->comp_inter[context][compound];
  return compound;
}

void read_compound_references(const BlockSyntax& block) {
  const CommonState& cm = block.cm;
  const int context = zq5_get_pred_context_comp_ref_p(cm, block.xd);
  const int choice = vek_read_(block.reader, block.fc.comp_ref_probs[context]);
  if (block.counts) ++block.counts->comp_ref[context][choice];
  // The sign bias, 0 or 1, is also the fixed reference's place in the pair: with a bias of 1 it
  // goes second and the variable one first.
  const int fixed_place = cm.ref_sign_bias[cm.comp_fixed_ref];
  block.mi.ref_frames[fixed_place] = cm.comp_fixed_ref;
  block.mi.ref_frames[1 - fixed_place] = cm.comp_var_ref[choice];
}

RefFrame read_single_reference(const BlockSyntax& block) {
  const auto read = [&](int node, int context) {
    const int bit = vek_read_(block.reader, block.fc.single_ref_probs[context][node]);
    if (block.counts) ++block.counts->single_ref[context][node][bit];
    return bit;
  };
  // The bits 0, 10 and 11 stand for LAST, GOLDEN and ALTREF. The second context is worked out only
  // if it is needed.
  if (!read(0, zq5_get_pred_context_single_ref_p1(block.xd))) return RF_LAST;
  return read(1, zq5_get_pred_context_single_ref_p2(block.xd)) ? RF_ALTREF : RF_GOLDEN;
}

void read_references(const BlockSyntax& block) {
  BlockModeInfo& mi = block.mi;
  mi.ref_frames[1] = RF_NONE;
  if (block.has_feature(SEGF_REF_FRAME)) {
    // The segment dictates a single reference, so no symbol is read.
    mi.ref_frames[0] = static_cast<RefFrame>(get_segdata(block.cm.seg, mi.segment, SEGF_REF_FRAME));
  } else if (read_is_compound(block)) {
    read_compound_references(block);
  } else {
    mi.ref_frames[0] = read_single_reference(block);
  }
}

void point_at_reference(const BlockSyntax& block, int ref) {
  const FrameReference& reference = block.cm.frame_references[block.mi.ref_frames[ref] - RF_LAST];
  if (!is_valid_scale(reference.scale)) {
    vek_internal_error(*block.xd.error_info, VEK_CODEC_UNSUP_BITSTREAM,
                       "Reference frame has invalid dimensions");
  }
  block.xd.block_references[ref] = &reference;
  zq5_setup_pre_planes(block.xd, ref, reference.buf, block.mi_row, block.mi_col, &reference.scale);
}

bool is_codable_mv(MotionVector mv) {
  // Testing the smaller and the larger component covers both: row 16383 with column 0 fails, as
  // 16383 is above 16382.
  return std::min(mv.row, mv.col) >= kMinMvComponent && std::max(mv.row, mv.col) <= kMaxMvComponent;
}

// ---- Candidates ----

// What the surroundings suggest for the block's references.
struct Candidates {
  int references;  // 1 or 2.
  // Of the block's own reference type: the single reference, or the pair.
  int count;
  // Points into the `ref_mv_stack` of the block's context, so a new search of the same type would
  // change it.
  const RefMvCandidate* stack;
  // By reference, at the frame's precision. Left unset for a pair that has no use for them.
  MotionVector nearest[2];
  MotionVector near[2];
  int16_t words[kRefTypes];
};

void find_candidates(const BlockSyntax& block, Candidates& found) {
  BlockContext& xd = block.xd;
  const BlockModeInfo& mi = block.mi;
  const bool high_precision = block.cm.high_precision_mv;
  const auto search = [&](RefTypeIndex type, MotionVector list[2]) {
    zq5_find_mv_refs(block.cm, xd, mi, type, xd.ref_mv_count[type], xd.ref_mv_stack[type], list,
                     block.mi_row, block.mi_col, fpm_sync, &block.pbi, found.words);
  };

  found.references = 1 + has_second_ref(mi);
  for (int ref = 0; ref < found.references; ++ref) point_at_reference(block, ref);

  // A pair writes a list only if unusual sign biases give it the index of a single reference.
  const RefTypeIndex type = ref_type_index(mi.ref_frames);
  MotionVector lists[2][2];
  // For a single reference this is the only search, and lists[0] is its list. For a pair it fills
  // the stack, and both lists come from the searches below.
  search(type, lists[0]);
  found.count = xd.ref_mv_count[type];
  found.stack = xd.ref_mv_stack[type];

  if (found.references == 2) {
    // With two candidates or more, predicted_mv() serves every mode of a pair from the stack or
    // with zero, so it does not read the unset vectors. A smaller block goes on, to have its
    // context word refined.
    if (found.count >= 2 && mi.block_size >= BSZ_8X8)
      return;  // It needs nothing of its two halves.
    for (const int ref : {0, 1}) search(static_cast<RefTypeIndex>(mi.ref_frames[ref]), lists[ref]);
    refine_compound_word(found.words[type], found.count, lists[0], lists[1], high_precision);
  }
  for (int ref = 0; ref < found.references; ++ref) {
    zq5_find_best_ref_mvs(high_precision, lists[ref], found.nearest[ref], found.near[ref]);
  }
}

// The vector of a block of 8x8 or more for one reference, or what its new vector is coded against.
MotionVector predicted_mv(const BlockSyntax& block, const Candidates& found, int ref) {
  const int index = block.mi.ref_mv_index;
  const bool compound = found.references == 2;
  switch (block.mi.luma_mode) {
    case PM_NEAREST_MV:
      // A pair without candidates falls back on the lists. A lone candidate is brought to the
      // frame's precision first; with more, the first is taken as it is.
      if (!compound || found.count == 0) return found.nearest[ref];
      if (found.count > 1) return candidate_mv(found.stack[0], ref);
      return mv_at_precision(candidate_mv(found.stack[0], ref), block.cm.high_precision_mv);
    case PM_NEAR_MV:
      // The near vectors begin at entry 1 of the stack, so index 1 means entry 2. At index 0, a
      // single reference uses its list instead.
      if (compound ? found.count < 2 : index == 0) return found.near[ref];
      return candidate_mv(found.stack[index + 1], ref);
    case PM_NEW_MV:
      // Below two candidates find_candidates() has set `nearest`, for a pair as well.
      if (found.count < 2) return found.nearest[ref];
      return clamp_candidate_mv(candidate_mv(found.stack[index], ref), block.xd);
    default:
      return {};
  }
}

// The same for a sub-block.
MotionVector predicted_subblock_mv(const BlockSyntax& block, PredictionMode mode, int subblock,
                                   int ref) {
  if (mode == PM_ZERO_MV) return {};
  // The block's own stack must survive: it supplies the context of new vectors.
  RefMvCandidate scratch[kMaxRefMvStackSize];
  uint8_t count;
  MotionVector nearest, near;
  zq5_append_sub8x8_mvs_for_idx(block.cm, block.xd, subblock, ref, block.mi_row, block.mi_col,
                                scratch, count, nearest, near);
  // A new vector is coded against the nearest one at the frame's precision; the other two modes
  // use their vectors as found.
  if (mode == PM_NEW_MV) return mv_at_precision(nearest, block.cm.high_precision_mv);
  return mode == PM_NEAREST_MV ? nearest : near;
}

// ---- Symbols ----

PredictionMode read_inter_mode(const BlockSyntax& block, int16_t word) {
  // The bits 0, 10, 110 and 111 stand for NEW, ZERO, NEAREST and NEAR.
  const int new_context = new_mv_context(word);
  const int not_new = vek_read_(block.reader, block.fc.newmv_probs[new_context]);
  if (block.counts) ++block.counts->newmv[new_context][not_new];
  if (!not_new) return PM_NEW_MV;
  // No bit is coded in this case; reading one would put every later symbol out of step.
  if (all_candidates_zero(word)) return PM_ZERO_MV;

  const int zero_context = zero_mv_context(word);
  const int not_zero = vek_read_(block.reader, block.fc.zeromv_probs[zero_context]);
  if (block.counts) ++block.counts->zeromv[zero_context][not_zero];
  if (!not_zero) return PM_ZERO_MV;

  const int ref_context = ref_mv_context(word);
  const int not_nearest = vek_read_(block.reader, block.fc.refmv_probs[ref_context]);
  if (block.counts) ++block.counts->refmv[ref_context][not_nearest];
  return not_nearest ? PM_NEAR_MV : PM_NEAREST_MV;
}

int read_ref_mv_index(const BlockSyntax& block, const Candidates& found) {
  const PredictionMode mode = block.mi.luma_mode;
  const int max_index = max_ref_mv_index(mode, found.count);
  int index = 0;
  // The index is coded in unary up to its limit: with a limit of 2, the bits 0, 10 and 11 give 0,
  // 1 and 2. A limit of 0 reads nothing.
  for (; index < max_index; ++index) {
    const int context = drl_context(found.stack, first_ref_mv_entry(mode) + index);
    const int later = vek_read_(block.reader, block.fc.drl_probs[context]);
    if (block.counts) ++block.counts->drl[context][later];
    if (!later) break;
  }
  return index;
}

InterpFilterKind read_filter(const BlockSyntax& block) {
  if (block.cm.frame_filter_kind != FILT_SWITCHABLE) return block.cm.frame_filter_kind;
  const int context = zq5_get_pred_context_switchable_interp(block.xd);
  // The table translates the coded symbol into a filter, and the counts go by the filter, not by
  // the symbol.
  const InterpFilterKind filter = zq5_switchable_interp_inv[vek_read_cdf_symbol(
      block.reader, block.fc.switchable_interp_cdf[context], kSwitchableFilters)];
  if (block.counts) ++block.counts->switchable_interp[context][filter];
  return filter;
}

// A nonzero difference in 1/8 pel.
int read_mv_component(BoolReader& reader, const MvComponentProbs& probs, bool high_precision) {
  const int negative = vek_read_(reader, probs.sign);
  const int mv_class = vek_read_cdf_symbol(reader, probs.class_cdf, kMvClasses);
  const bool smallest = mv_class == MVC_0;

  // The first class has one integer bit with a probability of its own; a higher class n has n
  // bits, lowest first.
  int integer = smallest ? vek_read_(reader, probs.class0[0]) : 0;
  for (int bit = 0; bit < mv_class; ++bit) integer |= vek_read_(reader, probs.bits[bit]) << bit;
  const int fraction = vek_read_cdf_symbol(
      reader, smallest ? probs.class0_fp_cdf[integer] : probs.fp_cdf, kMvFractions);
  // Without high precision this bit counts as 1. With the final + 1 that makes the offset even, a
  // whole number of quarter pels.
  const int eighth = high_precision ? vek_read_(reader, smallest ? probs.class0_hp : probs.hp) : 1;

  // An integer of 1, a fraction of 2 and an eighth of 1 give (8 | 4 | 1) + 1 = 14 above the class
  // base. The + 1 keeps the difference from being zero, which the joint expresses instead.
  const int magnitude = mv_class_base(mv_class) + (integer << 3 | fraction << 1 | eighth) + 1;
  return negative ? -magnitude : magnitude;
}

MotionVector read_new_mv(const BlockSyntax& block, const Candidates& found, int ref,
                         MotionVector predicted) {
  const bool high_precision = block.cm.high_precision_mv;
  const int context = mv_context(found.count, found.stack, ref, block.mi.ref_mv_index);
  const MvProbabilityContext& probs = block.fc.mv[context];
  BoolReader& reader = block.reader;

  // The joint tells which components differ from zero; only those are coded, row before column.
  const auto joint = static_cast<MvJoint>(vek_read_cdf_symbol(reader, probs.joint_cdf, kMvJoints));
  const int row =
      mv_joint_has_row(joint) ? read_mv_component(reader, probs.comps[0], high_precision) : 0;
  const int col =
      mv_joint_has_col(joint) ? read_mv_component(reader, probs.comps[1], high_precision) : 0;
  const MotionVector difference = make_mv(row, col);
  if (block.counts) zq5_inc_mv(difference, &block.counts->mv[context], high_precision);

  // Prediction clamps any vector, so it is safe to go on to the end of the superblock row.
  const MotionVector mv = predicted + difference;
  if (!is_codable_mv(mv)) block.xd.corrupted = true;
  return mv;
}

// ---- Blocks ----

void read_whole_block_motion(const BlockSyntax& block, const Candidates& found) {
  BlockModeInfo& mi = block.mi;
  mi.luma_mode =
      block.has_feature(SEGF_SKIP)
          ? PM_ZERO_MV
          : read_inter_mode(block, mode_context_word(found.words, mi.ref_frames, mi.block_size));
  // Must be set before the vectors: predicted_mv() picks its candidate by it, and read_new_mv()
  // its context.
  mi.ref_mv_index = static_cast<uint8_t>(read_ref_mv_index(block, found));
  mi.filter_kind = read_filter(block);

  // With a single reference this one stays zero and keeps nothing from earlier use.
  mi.motion_vectors[1] = {};
  for (int ref = 0; ref < found.references; ++ref) {
    const MotionVector predicted = mi.predicted_mvs[ref] = predicted_mv(block, found, ref);
    mi.motion_vectors[ref] =
        mi.luma_mode == PM_NEW_MV ? read_new_mv(block, found, ref, predicted) : predicted;
  }
}

// What the reading of one sub-block found.
struct SubBlockOutcome {
  PredictionMode mode;
  bool valid;  // Otherwise the record has received its predicted vectors only.
};

SubBlockOutcome read_subblock(const BlockSyntax& block, const Candidates& found, int subblock) {
  SubBlockInfo& record = block.mi.subblocks[subblock];
  const PredictionMode mode = read_inter_mode(
      block, mode_context_word(found.words, block.mi.ref_frames, block.mi.block_size, subblock));
  // The zeros stand for a missing second reference, and they pass the range test below.
  MotionVector predicted[2] = {}, mvs[2] = {};
  for (int ref = 0; ref < found.references; ++ref) {
    predicted[ref] = predicted_subblock_mv(block, mode, subblock, ref);
  }
  std::copy_n(predicted, 2, record.predicted_mvs);
  for (int ref = 0; ref < found.references; ++ref) {
    mvs[ref] = mode == PM_NEW_MV ? read_new_mv(block, found, ref, predicted[ref]) : predicted[ref];
  }
  if (!std::ranges::all_of(mvs, is_codable_mv)) return {mode, false};
  record.mode = mode;
  std::copy_n(mvs, 2, record.motion_vectors);
  return {mode, true};
}

void read_subblock_motion(const BlockSyntax& block, const Candidates& found) {
  BlockModeInfo& mi = block.mi;
  // A skip segment codes no mode, but a block this small codes one for each sub-block, so the two
  // cannot be combined.
  if (block.has_feature(SEGF_SKIP)) {
    vek_internal_error(*block.xd.error_info, VEK_CODEC_UNSUP_BITSTREAM,
                       "Invalid usage of segement feature on small blocks");
  }
  // No index is coded for small blocks, yet read_new_mv() uses it for its context.
  mi.ref_mv_index = 0;
  // The filter comes before the modes here, but after the mode and index in larger blocks.
  mi.filter_kind = read_filter(block);
  // A vector out of range has marked the block corrupted; the rest of its row is not read.
  PredictionMode last_mode = PM_ZERO_MV;
  for_each_subblock(block, [&](int subblock) {
    const SubBlockOutcome outcome = read_subblock(block, found, subblock);
    last_mode = outcome.mode;
    return outcome.valid;
  });

  // The last quarter stands for the block towards its neighbours.
  const SubBlockInfo& last = mi.subblocks[3];
  // Not taken from the record, because a sub-block with a vector out of range does not store its
  // mode there.
  mi.luma_mode = last_mode;
  std::copy_n(last.motion_vectors, 2, mi.motion_vectors);
  std::copy_n(last.predicted_mvs, 2, mi.predicted_mvs);
}

}  // namespace

void read_inter_block_mode_info(const BlockSyntax& block) {
  // The block's size and segment must already be in `block.mi`, since the steps below rely on
  // them.
  read_references(block);
  Candidates found;
  find_candidates(block, found);
  if (block.mi.block_size >= BSZ_8X8) {
    read_whole_block_motion(block, found);
  } else {
    read_subblock_motion(block, found);
  }
}

}  // namespace vek
