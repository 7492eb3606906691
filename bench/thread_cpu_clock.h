// The CPU time of the calling thread as a std::chrono clock. Ratio
// benchmarks time both sides with it, so that other processes on a shared
// machine (which take the processor away from either side at random) do not
// move the ratio; only this thread's own work counts.
#pragma once

#include <time.h>

#include <chrono>

struct ThreadCpuClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ThreadCpuClock>;
  static constexpr bool is_steady = true;

  static time_point now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return time_point(duration(static_cast<rep>(t.tv_sec) * 1000000000 + t.tv_nsec));
  }
};
