// The programs' clock: the only place where either program reads the wall clock. Everything
// below the threads (the controller, the queues, the feedback generator) is handed the time.
#pragma once

#include <sys/time.h>

#include <cstdint>

// Wall-clock time in microseconds: seconds x 1000000 + microseconds.
inline uint64_t getTimeInUs() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}
