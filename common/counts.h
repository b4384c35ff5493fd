// The symbols counted while a frame is coded, and the backward adaptation that moves the
// probabilities towards them. Both sides count alike, so they stay in step without signalling.
#pragma once

#include <cstdint>

#include "common/enums.h"
#include "common/mv.h"
#include "common/probabilities.h"

namespace vek {

struct CommonState;

// Coefficient tokens are counted in four classes.
enum CoefCountClass : uint8_t { kCountZero, kCountOne, kCountTwoOrMore, kCountEob };
inline constexpr int kCoefCountClasses = 4;

struct MvComponentCounts {
  uint32_t sign[2];
  uint32_t classes[kMvClasses];
  uint32_t class0[kMvClass0Size];
  uint32_t bits[kMvOffsetBits][2];
  uint32_t class0_fp[kMvClass0Size][kMvFractions];
  uint32_t fp[kMvFractions];
  uint32_t class0_hp[2];
  uint32_t hp[2];
};

struct MvCounts {
  uint32_t joints[kMvJoints];
  MvComponentCounts comps[2];  // Row, column.
};

// Indexed like the probabilities of the same name, then by value (not by CDF symbol).
struct SymbolCounts {
  uint32_t kf_y_mode[kIntraModes][kIntraModes][kIntraModes];  // The encoder's statistics only.
  uint32_t y_mode[kBlockSizeGroups][kIntraModes];
  uint32_t uv_mode[kIntraModes][kIntraModes];
  uint32_t partition[kPartitionContexts][kPartitionTypes];
  uint32_t coef[kSquareTxSizes][kPlaneTypes][kCoefRefClasses][kCoefBands][kCoefContexts]
               [kCoefCountClasses];
  // How often the end-of-block decision was coded: it is left out after a zero.
  uint32_t eob_branch[kSquareTxSizes][kPlaneTypes][kCoefRefClasses][kCoefBands][kCoefContexts];
  uint32_t switchable_interp[kSwitchableFilterContexts][kSwitchableFilters];
  uint32_t newmv[kNewMvContexts][2];
  uint32_t zeromv[kZeroMvContexts][2];
  uint32_t refmv[kRefMvContexts][2];
  uint32_t drl[kDrlContexts][2];
  uint32_t inter_mode[kInterModeContexts][kInterModes];
  uint32_t intra_inter[kIntraInterContexts][2];
  uint32_t comp_inter[kCompInterContexts][2];
  uint32_t single_ref[kRefContexts][2][2];
  uint32_t comp_ref[kRefContexts][2];
  uint32_t tx_size_totals[kSquareTxSizes];
  uint32_t tx_size[kTxSizeCategories][kTxSizeContexts][kSquareTxSizes];
  uint32_t skip[kSkipContexts][2];
  MvCounts mv[kMvContexts];
  uint32_t delta_q[kDeltaQContexts][2];
  uint32_t intra_ext_tx[kExtTxSizes][kTxTypes][kTxTypes];
  uint32_t inter_ext_tx[kExtTxSizes][kTxTypes];
  uint32_t segment_tree_total[kMaxSegments];         // Ids coded without prediction.
  uint32_t segment_tree_mispredicted[kMaxSegments];  // Ids coded after a failed prediction.
  uint32_t segment_pred[kSegmentPredContexts][2];
};

void zq5_accumulate_frame_counts(SymbolCounts& sum, const SymbolCounts& part);

// Counts one coded vector difference. `counts` may be null.
void zq5_inc_mv(MotionVector diff, MvCounts* counts, bool use_high_precision);

// Each merges `cm.counts` with the saved context that the frame started from, into `cm.fc`. The
// CDFs are stale afterwards.
void zq5_adapt_coef_probs(CommonState& cm);
void zq5_adapt_intra_frame_probs(CommonState& cm);  // The symbols that every frame codes.
void zq5_adapt_inter_frame_probs(CommonState& cm);
void zq5_adapt_mv_probs(CommonState& cm, bool allow_high_precision);

// Those of the four that apply to the frame just coded; for kRefreshBackward frames.
void zq5_adapt_frame_probs(CommonState& cm);

}  // namespace vek
