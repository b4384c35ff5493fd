// The adaptive probabilities of a frame, the cumulative distributions (CDFs) derived from them,
// and the reset to their defaults. A probability is the chance of the 0 branch in 1/256; a CDF is
// in Q15, in the leaf order of its tree.
#pragma once

#include <cstdint>

#include "common/coding_trees.h"
#include "common/enums.h"
#include "common/mv.h"
#include "common/token_tails.h"

namespace vek {

struct CommonState;

// The number of contexts of each symbol.
inline constexpr int kBlockSizeGroups = 4;
inline constexpr int kPartitionContexts = 16;
inline constexpr int kSwitchableFilterContexts = kSwitchableFilters + 1;
inline constexpr int kNewMvContexts = 7;
inline constexpr int kZeroMvContexts = 2;
inline constexpr int kRefMvContexts = 9;
inline constexpr int kDrlContexts = 5;  // Of the index into the reference-MV stack.
inline constexpr int kInterModeContexts = 7;
inline constexpr int kIntraInterContexts = 4;
inline constexpr int kCompInterContexts = 5;
inline constexpr int kRefContexts = 5;
inline constexpr int kTxSizeCategories = 3;  // The largest size is 8x8, 16x16 or 32x32.
inline constexpr int kTxSizeContexts = 2;
inline constexpr int kSkipContexts = 3;
inline constexpr int kMvContexts = 3;
inline constexpr int kExtTxSizes = 3;  // Transforms up to 16x16 code their type.
inline constexpr int kSegmentPredContexts = 3;
inline constexpr int kDeltaQContexts = 3;  // One for each unary bit of the magnitude.

// The dimensions of the coefficient model.
inline constexpr int kCoefRefClasses = 2;  // Intra, inter.
inline constexpr int kCoefBands = 6;
inline constexpr int kCoefContexts = 6;
constexpr int coef_contexts_in_band(int band) { return band == 0 ? 3 : kCoefContexts; }

// Calls visit(plane_type, ref_class, band, context) for the contexts of one transform size, in the
// order in which the compressed header codes them.
template <typename Visitor>
constexpr void for_each_coef_context(Visitor&& visit) {
  for (int type = 0; type < kPlaneTypes; ++type) {
    for (int ref = 0; ref < kCoefRefClasses; ++ref) {
      for (int band = 0; band < kCoefBands; ++band) {
        for (int context = 0; context < coef_contexts_in_band(band); ++context) {
          visit(type, ref, band, context);
        }
      }
    }
  }
}

// Only the first three nodes of zq5_coef_tree are stored; the pivot determines the others.
enum CoefNode : uint8_t { kEobNode, kZeroNode, kPivotNode };
static_assert(kPivotNode == kModelPivotNode);
inline constexpr int kCoefModelNodes = 3;
inline constexpr int kCoefTreeNodes = kTokenKinds - 1;

// For one transform size. A token CDF uses its first kNonzeroTokens entries, from TOK_ONE.
using CoefModelProbs =
    uint8_t[kPlaneTypes][kCoefRefClasses][kCoefBands][kCoefContexts][kCoefModelNodes];
using CoefTokenCdfs =
    uint16_t[kPlaneTypes][kCoefRefClasses][kCoefBands][kCoefContexts][kTokenKinds];

// By the mode above and the mode to the left.
using KfYModeProbs = uint8_t[kIntraModes][kIntraModes][kIntraModes - 1];
using KfYModeCdfs = uint16_t[kIntraModes][kIntraModes][kIntraModes];

struct MvComponentProbs {
  uint8_t sign;
  uint8_t classes[kMvClasses - 1];
  uint16_t class_cdf[kMvClasses];
  uint8_t class0[kMvClass0Size - 1];
  uint8_t bits[kMvOffsetBits];
  uint8_t class0_fp[kMvClass0Size][kMvFractions - 1];
  uint8_t fp[kMvFractions - 1];
  uint16_t class0_fp_cdf[kMvClass0Size][kMvFractions];
  uint16_t fp_cdf[kMvFractions];
  uint8_t class0_hp;
  uint8_t hp;
};

struct MvProbabilityContext {
  uint8_t joints[kMvJoints - 1];
  uint16_t joint_cdf[kMvJoints];
  MvComponentProbs comps[2];  // Row, column.
};

struct ProbabilityContext {
  uint8_t y_mode_probs[kBlockSizeGroups][kIntraModes - 1];
  uint8_t uv_mode_probs[kIntraModes][kIntraModes - 1];  // By luma mode.
  uint8_t partition_probs[kPartitionContexts][kPartitionTypes - 1];
  CoefModelProbs coef_probs[kSquareTxSizes];
  CoefTokenCdfs coef_cdfs[kSquareTxSizes];
  uint8_t switchable_interp_probs[kSwitchableFilterContexts][kSwitchableFilters - 1];
  uint8_t newmv_probs[kNewMvContexts];
  uint8_t zeromv_probs[kZeroMvContexts];
  uint8_t refmv_probs[kRefMvContexts];
  uint8_t drl_probs[kDrlContexts];
  uint8_t inter_mode_probs[kInterModeContexts][kInterModes - 1];
  uint8_t intra_inter_probs[kIntraInterContexts];
  uint8_t comp_inter_probs[kCompInterContexts];
  uint8_t single_ref_probs[kRefContexts][2];
  uint8_t comp_ref_probs[kRefContexts];
  uint8_t tx_size_probs[kTxSizeCategories][kTxSizeContexts][kSquareTxSizes - 1];
  uint8_t skip_probs[kSkipContexts];
  MvProbabilityContext mv[kMvContexts];
  bool initialized;
  uint8_t intra_ext_tx_probs[kExtTxSizes][kTxTypes][kTxTypes - 1];
  uint8_t inter_ext_tx_probs[kExtTxSizes][kTxTypes - 1];
  uint8_t segment_tree_probs[kMaxSegments - 1];
  uint16_t segment_tree_cdf[kMaxSegments];
  uint8_t segment_pred_probs[kSegmentPredContexts];
  uint16_t y_mode_cdf[kBlockSizeGroups][kIntraModes];
  uint16_t uv_mode_cdf[kIntraModes][kIntraModes];
  uint16_t partition_cdf[kPartitionContexts][kPartitionTypes];
  uint16_t switchable_interp_cdf[kSwitchableFilterContexts][kSwitchableFilters];
  uint16_t inter_mode_cdf[kInterModeContexts][kInterModes];
  uint16_t intra_ext_tx_cdf[kExtTxSizes][kTxTypes][kTxTypes];
  uint16_t inter_ext_tx_cdf[kExtTxSizes][kTxTypes];
  uint8_t delta_q_probs[kDeltaQContexts];
};

// Trained defaults, each in a source file of its own.
extern const CoefModelProbs default_coef_probs_4x4;
extern const CoefModelProbs default_coef_probs_8x8;
extern const CoefModelProbs default_coef_probs_16x16;
extern const CoefModelProbs default_coef_probs_32x32;
extern const KfYModeProbs zq5_kf_y_mode_prob;

// The CDFs of zq5_kf_y_mode_prob; built once per process, by the first reset that needs them.
extern KfYModeCdfs zq5_kf_y_mode_cdf;

// Install the defaults in `cm.fc`. The MV CDFs stay zero until zq5_set_mv_cdfs.
void zq5_default_coef_probs(CommonState& cm);
void init_mode_probs(ProbabilityContext& fc);
void zq5_init_mv_probs(CommonState& cm);

// Every intra frame starts from the default luma-mode probabilities and CDFs.
void zq5_reset_kf_y_mode_probs(CommonState& cm);

// Forgets all that earlier frames taught: segment features and maps, loop-filter deltas and
// probabilities, including the saved contexts that the frame header names.
void zq5_setup_past_independence(CommonState& cm);

// Rebuild CDFs from the probabilities in force. The last one calls the other three, as the end of
// a compressed header requires.
void zq5_coef_pareto_cdfs(ProbabilityContext& fc);
void zq5_set_mv_cdfs(MvProbabilityContext& mv);
void zq5_set_mode_cdfs(CommonState& cm);
void zq5_rebuild_cdfs(CommonState& cm);

// Expands the stored nodes to the whole of zq5_coef_tree. `model` may be `full`.
void zq5_model_to_full_probs(const uint8_t model[kCoefModelNodes], uint8_t full[kCoefTreeNodes]);

}  // namespace vek
