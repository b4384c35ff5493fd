// Measures one inter candidate of a block of 8x8 or more: finds its vectors, chooses its
// interpolation filter and prices its residual.
#pragma once

#include <climits>
#include <cstdint>

#include "encoder/search/inter_candidates.h"

namespace vek {

// A measured candidate, before the rates of its references and of its skip flag.
struct ModeRd {
  ResidualRd total;  // Its rate includes mode, vectors and filter.
  int luma_rate;     // The parts of that rate that skipping the residual would save.
  int chroma_rate;
  bool exact;  // The prediction equals the source; the rate then includes a set skip flag.

  bool valid() const { return total.rate != INT_MAX; }
};

inline constexpr ModeRd kUnusableMode{kInvalidResidualRd, 0, 0, false};

// What the single-reference candidates of a block hand on to the compound ones, by RefFrame.
using SingleNewMvs = MotionVector[kRefFrames];
using SingleFilters = InterpFilterKind[kInterModes][kRefFrames];  // FILT_SWITCHABLE: not known.

// The mode info names the mode, the references and the ref-MV index, and the references have been
// selected. Fills in its vectors, its filter and its transform. Returns kUnusableMode for a
// candidate that cannot be coded or is not going to beat `budget`.
ModeRd handle_inter_mode(InterBlock& inter, SingleNewMvs& new_mvs, SingleFilters& filters,
                         int64_t budget);

// Limits a vector to the furthest reach of a prediction beyond the frame.
MotionVector clamp_to_prediction_window(MotionVector mv, const BlockContext& xd);

struct PredictionModel {
  int rate;
  int64_t distortion;
  bool exact;
};

// Estimates from its energy alone what the residual of the current prediction will cost, in all
// planes. Leaves the luma error in block.last_pred_sse.
PredictionModel model_rd_for_sb(const EncoderInstance& cpi, EncoderBlock& block, BlockSize bsize);

}  // namespace vek
