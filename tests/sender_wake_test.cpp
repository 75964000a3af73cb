#include <gtest/gtest.h>

#include "sender/wake.h"

namespace {

struct WakeRuleCase {
  const char* name;
  uint32_t sleep_us;
  bool idle;
  uint64_t controllerChange_us;  // relative to the burst; kTxNever_us: only events
  uint64_t expectAt_us;          // relative to the burst; kTxNever_us: wait for an event
  uint64_t event_us;             // an event this long after the burst ...
  uint64_t expectBurst_us;       // ... brings the burst to this time (relative)
};

TEST(TxWakeRule, Cases) {
  const uint64_t b = 5000000;  // burst time
  const WakeRuleCase cases[] = {
      // A pacing sleep is slept in one piece: an event changes nothing.
      {"pacing sleep", 1200, false, 30, 1200, 5, 1200},
      // Idle: the polls fall every 10 us from the end of the sleep; a timer of the controller
      // is met by the first poll at or after it, an event likewise.
      {"idle, timer between polls", 10, true, 4001, 4010, kTxNever_us, 4010},
      {"idle, timer on a poll", 10, true, 4000, 4000, 3995, 4000},
      {"idle, event before the timer", 10, true, 4000, 4000, 1234, 1240},
      {"idle, event on a poll", 10, true, 4000, 4000, 1240, 1240},
      {"idle, event during the first sleep", 10, true, 4000, 4000, 3, 10},
      // An idle end after pacing time was granted: the first poll comes after that time.
      {"idle after pacing", 700, true, 200, 700, 100, 700},
      {"idle after pacing, timer later", 700, true, 705, 710, 701, 710},
      {"idle, only events", 10, true, kTxNever_us, kTxNever_us, 77777, 77780},
      {"idle, timer right away", 10, true, 1, 10, kTxNever_us, 10},
  };
  auto abs = [b](uint64_t rel) { return rel == kTxNever_us ? kTxNever_us : b + rel; };
  for (const WakeRuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TxWakePlan plan = planTxWake(b, c.sleep_us, c.idle, abs(c.controllerChange_us));
    EXPECT_EQ(plan.at_us, abs(c.expectAt_us));
    EXPECT_EQ(plan.onEvents, c.idle);
    EXPECT_EQ(txBurstTimeAfterEvent(plan, abs(c.event_us)), abs(c.expectBurst_us));
  }
}

// Times near the end of the clock do not wrap around to the past.
TEST(TxWakeRule, FarFutureStaysInTheFuture) {
  const TxWakePlan plan = planTxWake(1000, 10, true, kTxNever_us - 3);
  EXPECT_EQ(plan.at_us, kTxNever_us);
  EXPECT_EQ(txBurstTimeAfterEvent(plan, kTxNever_us - 3), kTxNever_us);
}

}  // namespace
