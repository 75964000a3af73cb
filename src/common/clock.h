// The programs' clock: every elapsed time either program measures is read here. Everything below
// the threads (the controller, the queues, the feedback generator) is handed the time. The one
// other clock read is the wall clock's second at start with -keyfile, which names the sealed
// flow's run and is never used for an elapsed time.
#pragma once

#include <time.h>

#include <cstdint>

// Monotonic time in microseconds (CLOCK_MONOTONIC: seconds x 1000000 + microseconds). Not the
// wall clock: a wall clock set back (by hand, by NTP, by a device without a clock battery
// getting its time) would make every elapsed time read as some 584000 years and stop the
// video for good; set forward, it would look like a long silence. The 32-bit millisecond
// timestamps on the wire come from this clock too; they only ever need to agree with
// themselves.
inline uint64_t getTimeInUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}
