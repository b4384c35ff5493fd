// Runs code that reports failure through vek_internal_error, and turns the jump into a status.
#pragma once

#include <csetjmp>

#include "codec_api/codec_internal.h"
#include "codec_api/vek_mem.h"

namespace vek {

// `error` is armed while `step` runs and disarmed afterwards, so calls cannot nest.
template <typename Step>
vek_codec_err_t run_armed(InternalErrorInfo& error, const Step& step) {
  if (setjmp(error.jump_target)) {
    error.armed = 0;
    vek_reset_mmx_state();
    return error.error_code;
  }
  error.armed = 1;
  step();
  error.armed = 0;
  return VEK_CODEC_OK;
}

}  // namespace vek
