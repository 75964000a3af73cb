// Time rules of the receiver program, as pure functions of time_us values (the monotonic
// microseconds of common/clock.h) so that tests and the simulator apply exactly the same
// boundaries.
#pragma once

#include <cstdint>

// After this long without media the feedback generator is replaced: the sender has restarted or
// the link was down, and old sequence numbers and rate estimates would only mislead.
constexpr uint64_t kIdleReset_us = 2000000;
// A keep-alive goes to the sender when nothing has been sent to it for this long, so that address
// translators on the path keep their mapping.
constexpr uint64_t kKeepAliveInterval_us = 500000;
// Polling step of the feedback thread; the feedback timing has this granularity.
constexpr uint64_t kFeedbackPollInterval_us = 500;

// Both differences are unsigned 64-bit and strictly greater: exactly the limit does not trigger.
inline bool isIdleReset(uint64_t now_us, uint64_t lastMediaT_us) {
  return now_us - lastMediaT_us > kIdleReset_us;
}
inline bool isKeepAliveDue(uint64_t now_us, uint64_t lastPunchNatT_us) {
  return now_us - lastPunchNatT_us > kKeepAliveInterval_us;
}
