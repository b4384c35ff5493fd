// Writes and counts motion vectors, and writes the updates of their probabilities.
#pragma once

#include "common/counts.h"
#include "common/mv.h"
#include "common/probabilities.h"
#include "vek_dsp/merthboolwriter.h"

namespace vek {

struct EncoderInstance;
struct EncoderThreadData;

// Builds the leaf codes of the vector trees, once per process.
void zq5_entropy_mv_init();

// Writes `mv` as its difference from `ref`, and keeps the frame's largest magnitude up to date.
// Without `high_precision` both components of the difference must be even.
void zq5_encode_mv(EncoderInstance& cpi, BoolWriter& writer, MotionVector mv, MotionVector ref,
                   const MvProbabilityContext& probs, bool high_precision);

// Writes the updates that pay, and applies them to `cm.fc`.
void zq5_write_nmv_probs(CommonState& cm, bool high_precision, BoolWriter& writer,
                         const MvCounts (&counts)[kMvContexts]);

// Counts the new vectors of the block that `td` has just coded.
void zq5_update_mv_count(EncoderThreadData& td);

}  // namespace vek
