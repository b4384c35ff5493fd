// The SAD and variance kernels of each block size, gathered in one table.
#pragma once

#include "common/enums.h"
#include "vek_dsp/sad.h"
#include "vek_dsp/variance.h"

namespace vek {

struct BlockMetricFns {
  SadFn sad;
  SadAvgFn sad_avg;
  VarianceFn variance;
  SubpelVarianceFn subpel_variance;
  SubpelAvgVarianceFn subpel_avg_variance;
  SadMultiFn sad_x3;  // Null where the size has no such kernel, as is sad_x8.
  SadMultiFn sad_x8;
  SadMultiRefFn sad_x4d;
};

// Copies the dispatch pointers, so the dispatch set-up must have run.
void fill_block_metrics(BlockMetricFns (&metric_fns)[kBlockSizes]);

}  // namespace vek
