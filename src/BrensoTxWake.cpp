// When the transmit loop has to ask again: the timers behind isOkToTransmit's periodic work.
#include <cstdint>

#include "BrensoTx.h"

uint64_t BrensoTx::nextTransmitChangeTime_us(uint64_t time_us) const {
  // Every question records the bytes in flight in the current second's maximum, so after the
  // history step has restarted that maximum the very next question changes it again.
  if (bytesInFlightMaxCur < bytesInFlight) return time_us + 1;
  // Each mark is the first time at which the test in isOkToTransmit comes out true. A mark that
  // has already passed belongs to a step that waits for a queued packet (the history step and
  // the idle reset run only when a stream is chosen), and only a push can bring that about.
  // The history test converts the elapsed time to float; below 2^24 us that is exact, so the
  // first elapsed time that passes is the interval plus one.
  const uint64_t marks[] = {
      lastRateUpdateT_us + rateUpdateInterval_us() + 1,
      lastBytesInFlightHistT_us + static_cast<uint64_t>(kBytesInFlightHistInterval_us) + 1,
      lastTransmitT_us + kIdleResetTime_us + 1,
  };
  uint64_t next = UINT64_MAX;
  for (uint64_t mark : marks) {
    if (mark > time_us && mark < next) next = mark;
  }
  return next;
}
