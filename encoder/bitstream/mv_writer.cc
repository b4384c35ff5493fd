/*
 * Codes motion vectors, counts them, and sends the probability updates that the counts support.
 * zq5_update_mv_count gathers the counts block by block, zq5_write_nmv_probs uses them to update
 * cm.fc, and zq5_encode_mv writes the vectors themselves. The updates change tree probabilities
 * while most symbols are written from CDFs, so the CDFs must be rebuilt between the two steps.
 */
#include "encoder/bitstream/mv_writer.h"

#include <algorithm>
#include <cstdlib>

#include "common/inter_mode_context.h"
#include "encoder/bitstream/prob_writer.h"
#include "encoder/encoder_instance.h"

namespace vek {

namespace {

TreeToken mv_joint_encodings[kMvJoints];
TreeToken mv_class_encodings[kMvClasses];
TreeToken mv_fp_encodings[kMvFractions];

// `value` must not be 0, since its magnitude is coded less one. For -12 the offset is 11: sign 1,
// class 0, integer part 1, and a remainder of 3 eighths for the fraction and the last bit. An even
// value has an odd offset, so without high precision the last bit is known to be 1 and can be left
// out.
void encode_mv_component(BoolWriter& writer, int value, const MvComponentProbs& probs,
                         bool high_precision) {
  int offset;
  const MvClass mv_class = zq5_get_mv_class(std::abs(value) - 1, &offset);
  const int pel = mv_offset_integer(offset);
  const bool class0 = mv_class == MVC_0;

  vek_write_bool(writer, value < 0, probs.sign);
  vek_write_cdf_symbol(writer, mv_class, probs.class_cdf, kMvClasses);
  if (class0) {
    vek_write_bool(writer, pel, probs.class0[0]);
  } else {
    // Class n has n integer bits, lowest first: in class 3 an integer part of 5 is written as 1,
    // 0, 1.
    for (int bit = 0; bit < mv_class; ++bit) {
      vek_write_bool(writer, pel >> bit & 1, probs.bits[bit]);
    }
  }
  vek_write_cdf_symbol(writer, mv_offset_fraction(offset),
                       class0 ? probs.class0_fp_cdf[pel] : probs.fp_cdf, kMvFractions);
  if (high_precision) {
    vek_write_bool(writer, mv_offset_high_precision(offset), class0 ? probs.class0_hp : probs.hp);
  }
}

// The separate loops fix the order in the stream: the coarse parts of both components, then both
// fractions, then the high-precision bits. Merging them would reorder the updates.
void update_mv_context(BoolWriter& writer, MvProbabilityContext& probs, const MvCounts& counts,
                       bool high_precision) {
  update_tree_probs(writer, zq5_mv_joint_tree, probs.joints, counts.joints);
  for (int i = 0; i < 2; ++i) {
    MvComponentProbs& comp = probs.comps[i];
    update_prob(writer, comp.sign, counts.comps[i].sign);
    update_tree_probs(writer, zq5_mv_class_tree, comp.classes, counts.comps[i].classes);
    update_tree_probs(writer, zq5_mv_class0_tree, comp.class0, counts.comps[i].class0);
    update_probs(writer, comp.bits, counts.comps[i].bits);
  }
  for (int i = 0; i < 2; ++i) {
    update_tree_probs(writer, zq5_mv_fp_tree, probs.comps[i].class0_fp, counts.comps[i].class0_fp);
    update_tree_probs(writer, zq5_mv_fp_tree, probs.comps[i].fp, counts.comps[i].fp);
  }
  if (!high_precision) return;
  for (int i = 0; i < 2; ++i) {
    update_prob(writer, probs.comps[i].class0_hp, counts.comps[i].class0_hp);
    update_prob(writer, probs.comps[i].hp, counts.comps[i].hp);
  }
}

void count_new_mvs(EncoderThreadData& td, const MotionVector (&mvs)[2],
                   const MotionVector (&predicted)[2], int ref_mv_index) {
  const BlockModeInfo& mi = mode_info_of(td.block);
  const BlockModeInfoExt& ext = *td.block.mode_info_ext;
  const RefTypeIndex type = ref_type_index(mi.ref_frames);
  // has_second_ref serves as the last index, so a compound block counts two vectors, each in its
  // own context.
  for (int ref = 0; ref <= has_second_ref(mi); ++ref) {
    const int context =
        mv_context(ext.ref_mv_count[type], ext.ref_mv_stack[type], ref, ref_mv_index);
    // A frame without high precision neither updates nor adapts those probabilities.
    zq5_inc_mv(mvs[ref] - predicted[ref], &td.counts->mv[context], /*use_high_precision=*/true);
  }
}

}  // namespace

void zq5_entropy_mv_init() {
  zq5_tokens_from_tree(mv_joint_encodings, zq5_mv_joint_tree);
  zq5_tokens_from_tree(mv_class_encodings, zq5_mv_class_tree);
  zq5_tokens_from_tree(mv_fp_encodings, zq5_mv_fp_tree);
}

// The joint tells which components differ from 0, and only those follow. This also keeps 0 away
// from encode_mv_component.
void zq5_encode_mv(EncoderInstance& cpi, BoolWriter& writer, MotionVector mv, MotionVector ref,
                   const MvProbabilityContext& probs, bool high_precision) {
  const MotionVector diff = mv - ref;
  vek_write_cdf_symbol(writer, get_mv_joint(diff), probs.joint_cdf, kMvJoints);
  if (diff.row != 0) encode_mv_component(writer, diff.row, probs.comps[0], high_precision);
  if (diff.col != 0) encode_mv_component(writer, diff.col, probs.comps[1], high_precision);

  if (cpi.sf.auto_first_step) {
    // Measures the vector itself, not the difference, and drops the eighths: row -37 and column 20
    // give 37 >> 3 = 4.
    const int full_pels = std::max(std::abs(mv.row), std::abs(mv.col)) >> 3;
    cpi.max_mv_magnitude = std::max(cpi.max_mv_magnitude, full_pels);
  }
}

void zq5_write_nmv_probs(CommonState& cm, bool high_precision, BoolWriter& writer,
                         const MvCounts (&counts)[kMvContexts]) {
  for (int context = 0; context < kMvContexts; ++context) {
    update_mv_context(writer, cm.fc->mv[context], counts[context], high_precision);
  }
}

void zq5_update_mv_count(EncoderThreadData& td) {
  const BlockModeInfo& mi = mode_info_of(td.block);
  // Below 8x8 the mode of each subblock decides, not luma_mode, and its vectors are counted with
  // reference index 0.
  if (mi.block_size < BSZ_8X8) {
    for_each_subblock(mi.block_size, [&](int subblock) {
      const SubBlockInfo& sub = mi.subblocks[subblock];
      if (sub.mode == PM_NEW_MV) count_new_mvs(td, sub.motion_vectors, sub.predicted_mvs, 0);
    });
  } else if (mi.luma_mode == PM_NEW_MV) {
    count_new_mvs(td, mi.motion_vectors, mi.predicted_mvs, mi.ref_mv_index);
  }
}

}  // namespace vek
