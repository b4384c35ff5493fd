// Staying awake through a short wait. The threads of a frame meet several times a millisecond, and
// putting one to sleep and waking it again can take longer than the work in between.
#pragma once

#include <sched.h>

#include <chrono>

namespace vek {

inline constexpr std::chrono::microseconds kLongestSpin{1000};

// Polls `ready`, leaving the processor to any thread that wants it. False if the wait turns out to
// be a long one, for which the caller should sleep.
template <typename Condition>
bool spin_until(Condition ready) {
  if (ready()) return true;
  const auto deadline = std::chrono::steady_clock::now() + kLongestSpin;
  do {
    sched_yield();
    if (ready()) return true;
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace vek
