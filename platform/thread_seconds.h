// Work measured in the CPU time of the calling thread, for tests that
// compare the cost of one job at two sizes: time the machine gives to other
// work does not count, so a busy machine does not change the answer.
#pragma once

#include <time.h>

#include <algorithm>
#include <functional>

namespace plat {

// CPU seconds this thread spends in work, the least of `runs` runs: the
// least is the one that other work on the machine disturbed least.
inline double LeastThreadSeconds(const std::function<void()>& work, int runs = 3) {
  double least = 1e9;
  for (int run = 0; run < runs; ++run) {
    timespec began{};
    timespec ended{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &began);
    work();
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ended);
    least = std::min(least, static_cast<double>(ended.tv_sec - began.tv_sec) + (ended.tv_nsec - began.tv_nsec) / 1e9);
  }
  return least;
}

}  // namespace plat
