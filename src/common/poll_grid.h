// The times at which a thread that polls every step_us would look: base_us + k * step_us. A
// thread that sleeps instead of polling wakes at the first of them at or after the moment
// something can have changed, and so decides exactly as the poller.
#pragma once

#include <cstdint>

constexpr uint64_t kPollNever_us = UINT64_MAX;

// The first poll at or after t (base_us itself when t lies before it); kPollNever_us when that
// would lie beyond the clock's range.
inline uint64_t firstPollAtOrAfter(uint64_t base_us, uint64_t step_us, uint64_t t) {
  if (t <= base_us) return base_us;
  const uint64_t steps = (t - base_us + step_us - 1) / step_us;
  if (t == kPollNever_us || steps > (kPollNever_us - base_us) / step_us) return kPollNever_us;
  return base_us + steps * step_us;
}
