// Run-time kernel dispatch. A kernel with forms beyond SSE2 is called through a process-wide
// pointer, declared with its family, which is null until its set-up has run.
#pragma once

#include "vek_dsp/cpu_features.h"

namespace vek {

// The set-ups. Each runs once per process, whichever thread calls first; call all three, in this
// order, before using any kernel.
void zq5_rtcd();        // The pointers named zq5_*.
void vek_dsp_rtcd();    // The pointers named vek_*.
void vek_scale_rtcd();  // Frame scaling, which has portable forms only and so no pointer.

// What the first two do: store in each pointer the best form that `caps` allows. SSE2 is taken for
// granted. No other thread may be using a kernel meanwhile.
void zq5_bind_kernels(SimdCaps caps);
void vek_dsp_bind_kernels(SimdCaps caps);

}  // namespace vek
