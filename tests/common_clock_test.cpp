#include <gtest/gtest.h>
#include <time.h>

#include "common/clock.h"

namespace {

uint64_t monotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

TEST(ProgramClock, IsTheMonotonicClock) {
  // Read between two readings of the monotonic clock, it lies between them; the wall clock
  // (decades since 1970, and settable) would not.
  const uint64_t before = monotonicUs();
  const uint64_t t = getTimeInUs();
  const uint64_t after = monotonicUs();
  EXPECT_LE(before, t);
  EXPECT_LE(t, after);
  // And it never goes back between two reads.
  uint64_t last = getTimeInUs();
  for (int i = 0; i < 1000; i++) {
    const uint64_t now = getTimeInUs();
    ASSERT_GE(now, last);
    last = now;
  }
}

}  // namespace
