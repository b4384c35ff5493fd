// Keeps the sanitizers out of the checks' own inner loops, which draw input, compute references and
// compare. Instrumented, those take far longer than the kernels under test, which stay checked.
#pragma once

// Such a function should call little: under a sanitizer, only always_inline callees are inlined.
#define VEK_UNINSTRUMENTED __attribute__((no_sanitize("address", "thread", "undefined")))
