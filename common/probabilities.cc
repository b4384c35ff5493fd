/*
 * Holds the default probabilities and derives from them the CDFs that symbols are coded with.
 * Probabilities are the source and CDFs are a product: whoever changes a probability must have the
 * matching CDF rebuilt, for everything at once through zq5_rebuild_cdfs.
 * zq5_setup_past_independence returns a CommonState to its defaults, working on the current
 * context `cm.fc` first and then copying it into the saved contexts. The luma mode tables of intra
 * frames live outside `cm.fc`: one default CDF table is built once per process and copied into
 * each CommonState that asks for it.
 */
#include "common/probabilities.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "common/common_state.h"
#include "common/token_tails.h"
#include "vek_dsp/convolve.h"
#include "vek_dsp/prob.h"

namespace vek {

// Shared by the whole process and written only inside build_default_kf_y_mode_cdfs_once, so call
// that before reading it.
KfYModeCdfs zq5_kf_y_mode_cdf;

namespace {

constexpr uint8_t default_if_y_probs[kBlockSizeGroups][kIntraModes - 1] = {
    {65, 32, 18, 144, 162, 194, 41, 51, 98},    // Below 8x8
    {132, 68, 18, 165, 217, 196, 45, 40, 78},   // Below 16x16
    {173, 80, 19, 176, 240, 193, 64, 35, 46},   // Below 32x32
    {221, 135, 38, 194, 248, 121, 96, 85, 29},  // The rest
};

constexpr uint8_t default_uv_probs[kIntraModes][kIntraModes - 1] = {
    {120, 7, 76, 176, 208, 126, 28, 54, 103},    // PM_DC
    {48, 12, 154, 155, 139, 90, 34, 117, 119},   // PM_V
    {67, 6, 25, 204, 243, 158, 13, 21, 96},      // PM_H
    {97, 5, 44, 131, 176, 139, 48, 68, 97},      // PM_D45
    {83, 5, 42, 156, 111, 152, 26, 49, 152},     // PM_D135
    {80, 5, 58, 178, 74, 83, 33, 62, 145},       // PM_D117
    {86, 5, 32, 154, 192, 168, 14, 22, 163},     // PM_D153
    {85, 5, 32, 156, 216, 148, 19, 29, 73},      // PM_D207
    {77, 7, 64, 116, 132, 122, 37, 126, 120},    // PM_D63
    {101, 21, 107, 181, 192, 103, 19, 67, 125},  // PM_TM
};

// Indexed by get_partition_context, which is 4 * level + 2 * left + above. A 16x16 square (level
// 1) whose left neighbour alone was cut finer has context 4 + 2 + 0 = 6, which selects {82, 99,
// 50}.
constexpr uint8_t default_partition_probs[kPartitionContexts][kPartitionTypes - 1] = {
    {199, 122, 141}, {147, 63, 159}, {148, 133, 118}, {121, 104, 114},  // 8x8
    {174, 73, 87},   {92, 41, 83},   {82, 99, 50},    {53, 39, 39},     // 16x16
    {177, 58, 59},   {68, 26, 63},   {52, 79, 25},    {17, 14, 12},     // 32x32
    {222, 34, 30},   {72, 16, 44},   {58, 32, 12},    {10, 7, 6},       // 64x64
};

// The last row serves context 3, where no neighbour is inter or the two disagree on the filter.
constexpr uint8_t default_switchable_interp_prob[kSwitchableFilterContexts]
                                                [kSwitchableFilters - 1] = {
                                                    {235, 162}, {36, 255}, {34, 3}, {149, 144}};

constexpr uint8_t default_newmv_prob[kNewMvContexts] = {200, 180, 150, 150, 110, 70, 60};
constexpr uint8_t default_zeromv_prob[kZeroMvContexts] = {192, 64};
constexpr uint8_t default_refmv_prob[kRefMvContexts] = {220, 220, 200, 200, 180, 128, 30, 220, 30};
constexpr uint8_t default_drl_prob[kDrlContexts] = {128, 160, 180, 128, 160};

constexpr uint8_t default_inter_mode_probs[kInterModeContexts][kInterModes - 1] = {
    {2, 173, 34}, {7, 145, 85}, {7, 166, 63}, {7, 94, 66}, {8, 64, 46}, {17, 81, 31}, {25, 29, 30}};

constexpr uint8_t default_intra_inter_p[kIntraInterContexts] = {9, 102, 187, 225};
constexpr uint8_t default_comp_inter_p[kCompInterContexts] = {239, 183, 119, 96, 41};
constexpr uint8_t default_single_ref_p[kRefContexts][2] = {
    {33, 16}, {77, 74}, {142, 142}, {172, 170}, {238, 247}};
constexpr uint8_t default_comp_ref_p[kRefContexts] = {50, 126, 123, 221, 226};

// A smaller category has fewer sizes to tell apart and so needs fewer bits. Its trailing entries
// are zero, which is no usable probability: {100} leaves entries 1 and 2 unset.
constexpr uint8_t default_tx_size_prob[kTxSizeCategories][kTxSizeContexts][kSquareTxSizes - 1] = {
    {{100}, {66}},                // Up to 8x8
    {{20, 152}, {15, 101}},       // Up to 16x16
    {{3, 136, 37}, {5, 52, 13}},  // Up to 32x32
};

constexpr uint8_t default_skip_probs[kSkipContexts] = {192, 128, 64};

// There is no 32x32 row because tx_type_is_coded rejects that size.
constexpr uint8_t default_intra_ext_tx_prob[kExtTxSizes][kTxTypes][kTxTypes - 1] = {
    {{240, 85, 128}, {4, 1, 248}, {4, 1, 8}, {4, 248, 128}},     // 4x4
    {{244, 85, 128}, {8, 2, 248}, {8, 2, 8}, {8, 248, 128}},     // 8x8
    {{248, 85, 128}, {16, 4, 248}, {16, 4, 8}, {16, 248, 128}},  // 16x16
};

constexpr uint8_t default_inter_ext_tx_prob[kExtTxSizes][kTxTypes - 1] = {
    {160, 85, 128}, {176, 85, 128}, {192, 85, 128}};

constexpr uint8_t default_segment_tree_probs[kMaxSegments - 1] = {128, 128, 128, 128,
                                                                  128, 128, 128};
constexpr uint8_t default_segment_pred_probs[kSegmentPredContexts] = {128, 128, 128};
constexpr uint8_t default_delta_q_probs[kDeltaQContexts] = {220, 220, 220};

// Rows and columns differ only in their classes.
constexpr MvComponentProbs default_mv_component(const uint8_t (&classes)[kMvClasses - 1],
                                                uint8_t class0) {
  // The CDF members stay zero here. zq5_set_mv_cdfs must fill them before they are used.
  MvComponentProbs component = {
      .sign = 128,
      .classes = {},
      .class_cdf = {},
      .class0 = {class0},
      .bits = {136, 140, 148, 160, 176, 192, 224, 234, 234, 240},
      .class0_fp = {{128, 128, 64}, {96, 112, 64}},
      .fp = {64, 96, 64},
      .class0_fp_cdf = {},
      .fp_cdf = {},
      .class0_hp = 160,
      .hp = 128,
  };
  // An array member cannot be initialised from an array parameter, so the classes are copied in
  // afterwards.
  std::copy_n(classes, kMvClasses - 1, component.classes);
  return component;
}

constexpr MvProbabilityContext kDefaultMvContext = {
    .joints = {32, 64, 96},
    .joint_cdf = {},
    .comps = {default_mv_component({224, 144, 192, 168, 192, 176, 192, 198, 198, 245}, 216),
              default_mv_component({216, 128, 176, 160, 176, 176, 192, 198, 198, 208}, 208)},
};

// Compiles only for tables of the same shape.
template <typename Table>
void copy_table(Table& dst, const Table& src) {
  // `Table` is deduced from `dst` alone when `src` is a braced list, which is how
  // reset_loop_filter_deltas passes literals. A list that is too long does not compile, but a
  // shorter one is filled up with zeros.
  std::memcpy(&dst, &src, sizeof(Table));
}

// Builds the CDF of one tree, or of each of an array of any rank.
template <size_t Nodes>
void build_cdfs(const TreeIndex* tree, const uint8_t (&probs)[Nodes], uint16_t (&cdf)[Nodes + 1]) {
  // A binary tree with `Nodes` inner nodes has one leaf more, hence the extra CDF entry.
  tree_to_cdf(tree, probs, 0, cdf);
}

// Each call strips one dimension. At the innermost rank the two lengths differ by one, so `N`
// cannot match both and the overload for a single tree takes over.
template <typename Probs, typename Cdfs, size_t N>
void build_cdfs(const TreeIndex* tree, const Probs (&probs)[N], Cdfs (&cdfs)[N]) {
  for (size_t i = 0; i < N; ++i) build_cdfs(tree, probs[i], cdfs[i]);
}

// All mode CDFs but those of the segment id and of intra-frame luma modes.
void build_block_mode_cdfs(ProbabilityContext& fc) {
  // Both init_mode_probs and zq5_set_mode_cdfs come through here, so a tree added to this list is
  // covered at reset and at rebuild.
  build_cdfs(zq5_intra_mode_tree, fc.y_mode_probs, fc.y_mode_cdf);
  build_cdfs(zq5_intra_mode_tree, fc.uv_mode_probs, fc.uv_mode_cdf);
  build_cdfs(zq5_partition_tree, fc.partition_probs, fc.partition_cdf);
  build_cdfs(zq5_switchable_interp_tree, fc.switchable_interp_probs, fc.switchable_interp_cdf);
  build_cdfs(zq5_inter_mode_tree, fc.inter_mode_probs, fc.inter_mode_cdf);
  build_cdfs(zq5_ext_tx_tree, fc.intra_ext_tx_probs, fc.intra_ext_tx_cdf);
  build_cdfs(zq5_ext_tx_tree, fc.inter_ext_tx_probs, fc.inter_ext_tx_cdf);
}

// Concurrent callers are safe to race here: pthread_once makes the later ones wait until the table
// is complete. It takes a plain function pointer, so the lambda cannot capture anything.
void build_default_kf_y_mode_cdfs_once() {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once,
               [] { build_cdfs(zq5_intra_mode_tree, zq5_kf_y_mode_prob, zq5_kf_y_mode_cdf); });
}

void reset_segmentation(CommonState& cm) {
  zq5_clearall_segfeatures(cm.seg);
  cm.seg.absolute_delta = false;

  // The maps hold one byte per mode-info unit, packed without a stride.
  const int map_size = cm.mi_rows * cm.mi_cols;
  if (cm.last_frame_seg_map && !cm.frame_parallel_decode) {
    std::memset(cm.last_frame_seg_map, 0, map_size);
  }
  if (cm.current_frame_seg_map) std::memset(cm.current_frame_seg_map, 0, map_size);
}

void reset_loop_filter_deltas(LoopFilterParams& lf) {
  lf.deltas_enabled = true;
  lf.deltas_update = true;
  // Afterwards `ref_delta` differs from `ref_delta_sent` in three of four entries, while the mode
  // deltas equal their sent copies.
  copy_table(lf.ref_delta, {1, 0, -1, -1});
  copy_table(lf.ref_delta_sent, {0, 0, 0, 0});
  copy_table(lf.mode_delta, {0, 0});
  copy_table(lf.mode_delta_sent, {0, 0});
  lf.applied_sharpness = -1;  // Matches none, so the limits are computed again.
}

// Needs `cm.fc` to hold its defaults already, since it copies that context as it stands. When
// neither condition holds, the saved contexts keep what they have.
void reset_saved_contexts(CommonState& cm) {
  if (cm.frame_kind == FT_KEY || cm.error_resilient || cm.context_reset == FCR_ALL) {
    std::fill_n(cm.frame_contexts, kFrameContexts, *cm.fc);
  } else if (cm.context_reset == FCR_CURRENT) {
    // Only the selected slot is replaced: with index 2, the other slots survive.
    cm.frame_contexts[cm.frame_context_index] = *cm.fc;
  }
}

}  // namespace

void zq5_default_coef_probs(CommonState& cm) {
  copy_table(cm.fc->coef_probs[TXS_4X4], default_coef_probs_4x4);
  copy_table(cm.fc->coef_probs[TXS_8X8], default_coef_probs_8x8);
  copy_table(cm.fc->coef_probs[TXS_16X16], default_coef_probs_16x16);
  copy_table(cm.fc->coef_probs[TXS_32X32], default_coef_probs_32x32);
  zq5_coef_pareto_cdfs(*cm.fc);
}

void init_mode_probs(ProbabilityContext& fc) {
  copy_table(fc.y_mode_probs, default_if_y_probs);
  copy_table(fc.uv_mode_probs, default_uv_probs);
  copy_table(fc.partition_probs, default_partition_probs);
  copy_table(fc.switchable_interp_probs, default_switchable_interp_prob);
  copy_table(fc.newmv_probs, default_newmv_prob);
  copy_table(fc.zeromv_probs, default_zeromv_prob);
  copy_table(fc.refmv_probs, default_refmv_prob);
  copy_table(fc.drl_probs, default_drl_prob);
  copy_table(fc.inter_mode_probs, default_inter_mode_probs);
  copy_table(fc.intra_inter_probs, default_intra_inter_p);
  copy_table(fc.comp_inter_probs, default_comp_inter_p);
  copy_table(fc.single_ref_probs, default_single_ref_p);
  copy_table(fc.comp_ref_probs, default_comp_ref_p);
  copy_table(fc.tx_size_probs, default_tx_size_prob);
  copy_table(fc.skip_probs, default_skip_probs);
  copy_table(fc.intra_ext_tx_probs, default_intra_ext_tx_prob);
  copy_table(fc.inter_ext_tx_probs, default_inter_ext_tx_prob);
  copy_table(fc.segment_tree_probs, default_segment_tree_probs);
  copy_table(fc.segment_pred_probs, default_segment_pred_probs);
  copy_table(fc.delta_q_probs, default_delta_q_probs);

  // The CDFs read the probabilities copied above, so this has to come after them.
  build_block_mode_cdfs(fc);
  build_cdfs(zq5_segment_tree, fc.segment_tree_probs, fc.segment_tree_cdf);
  build_default_kf_y_mode_cdfs_once();
}

// Copies the defaults with their CDFs still zero; zq5_set_mv_cdfs has to follow for each context.
void zq5_init_mv_probs(CommonState& cm) { std::fill_n(cm.fc->mv, kMvContexts, kDefaultMvContext); }

// zq5_setup_past_independence does not touch these two tables of `cm`, so a caller that wants them
// at their defaults calls this as well.
void zq5_reset_kf_y_mode_probs(CommonState& cm) {
  build_default_kf_y_mode_cdfs_once();
  copy_table(cm.kf_y_mode_probs, zq5_kf_y_mode_prob);
  copy_table(cm.kf_y_mode_cdf, zq5_kf_y_mode_cdf);
}

void zq5_setup_past_independence(CommonState& cm) {
  reset_segmentation(cm);
  reset_loop_filter_deltas(cm.lf);

  zq5_default_coef_probs(cm);
  init_mode_probs(*cm.fc);
  zq5_init_mv_probs(cm);
  zq5_convolve_init();
  // Set before the contexts are saved, so that the copies carry the flag too.
  cm.fc->initialized = true;
  reset_saved_contexts(cm);

  if (frame_is_intra(cm) && cm.prev_mi_array && !cm.frame_parallel_decode) {
    // Clears `mi_rows` + 1 full strides, so the array must be at least that large.
    std::fill_n(cm.prev_mi_array, cm.mi_stride * (cm.mi_rows + 1), BlockModeInfo{});
  }
  // Must stay behind reset_saved_contexts, which still needs the old index to pick its slot.
  cm.frame_context_index = 0;
}

void zq5_coef_pareto_cdfs(ProbabilityContext& fc) {
  for (int tx = 0; tx < kSquareTxSizes; ++tx) {
    for_each_coef_context([&](int type, int ref, int band, int context) {
      // These CDFs depend on the pivot node alone. Its probability must be 1..255, as row `pivot`
      // - 1 is read: 128 uses row 127, and 0 would index before the table.
      const int pivot = fc.coef_probs[tx][type][ref][band][context][kPivotNode];
      const auto& masses = zq5_pareto8_token_probs[pivot - 1];
      // Turns the mass of each token into a running total: masses 10, 20, 30 would become 10, 30,
      // 60.
      std::partial_sum(masses.begin(), masses.end(), fc.coef_cdfs[tx][type][ref][band][context]);
    });
  }
}

// Signs, integer bits and the high-precision flags have no tree and are left as plain
// probabilities.
void zq5_set_mv_cdfs(MvProbabilityContext& mv) {
  build_cdfs(zq5_mv_joint_tree, mv.joints, mv.joint_cdf);
  for (MvComponentProbs& component : mv.comps) {
    build_cdfs(zq5_mv_class_tree, component.classes, component.class_cdf);
    build_cdfs(zq5_mv_fp_tree, component.class0_fp, component.class0_fp_cdf);
    build_cdfs(zq5_mv_fp_tree, component.fp, component.fp_cdf);
  }
}

void zq5_set_mode_cdfs(CommonState& cm) {
  // Without a map update the segment CDF keeps its earlier contents, even if the segment
  // probabilities have changed.
  if (cm.seg.enabled && cm.seg.update_map) {
    build_cdfs(zq5_segment_tree, cm.fc->segment_tree_probs, cm.fc->segment_tree_cdf);
  }
  // Works from this CommonState's own probabilities, which may have moved away from the defaults;
  // the shared table is not altered.
  build_cdfs(zq5_intra_mode_tree, cm.kf_y_mode_probs, cm.kf_y_mode_cdf);
  build_block_mode_cdfs(*cm.fc);
}

void zq5_rebuild_cdfs(CommonState& cm) {
  zq5_coef_pareto_cdfs(*cm.fc);
  for (MvProbabilityContext& mv : cm.fc->mv) zq5_set_mv_cdfs(mv);
  zq5_set_mode_cdfs(cm);
}

void zq5_model_to_full_probs(const uint8_t model[kCoefModelNodes], uint8_t full[kCoefTreeNodes]) {
  // memmove lets `full` and `model` be the same array, expanding it in place. The pivot is still
  // intact when read below, because the tail is written only behind the model nodes.
  std::memmove(full, model, kCoefModelNodes);
  // As in zq5_coef_pareto_cdfs, a pivot probability of 0 is not allowed.
  const auto& tail = zq5_pareto8_full[model[kPivotNode] - 1];
  std::copy(tail.begin(), tail.end(), full + kCoefModelNodes);
}

}  // namespace vek
