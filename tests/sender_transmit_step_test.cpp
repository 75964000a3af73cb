#include <gtest/gtest.h>

#include <vector>

#include "sender/transmit_step.h"

namespace {

// A controller's grants from a script (pacing intervals, -1 for "nothing now") over one queue.
struct ScriptPort {
  std::vector<float> grants;
  size_t next = 0;
  int queued = 0;
  float isOkToTransmit(uint64_t, uint32_t& ssrc) {
    ssrc = 7;
    return next < grants.size() ? grants[next++] : -1.0f;
  }
  int sizeOfQueue(uint32_t) { return queued; }
  void popSendAndReport(uint64_t, uint32_t) {
    if (queued > 0) queued--;
  }
};

// How a burst ends decides the next one: a pacing stop sleeps in one piece and ignores events; an
// idle end (nothing granted, or the granted queue emptied) waits for an event or a timer.
TEST(TransmitStep, TheBurstsEndChoosesTheWakePlan) {
  const struct {
    const char* name;
    std::vector<float> grants;
    int queued;
    bool idle;
    uint32_t sleep_us;
  } cases[] = {
      {"nothing granted", {}, 3, true, kTxIdlePoll_us},
      // Two packets at 100 us each; the grant after the last one finds the queue empty.
      {"the queue emptied", {0.0001f, 0.0001f, 0.0001f}, 2, true, 200},
      // 600 us granted, then a second 600 us passes the 1 ms grain: the burst stops there.
      {"stopped by pacing", {0.0006f, 0.0006f, 0.0006f}, 5, false, 1200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrensoTx tx;
    ScriptPort port{c.grants, 0, c.queued};
    float paced = 0.0f;
    const TransmitStep step = runTransmitStep(5000, paced, port, tx);
    EXPECT_NEAR(step.sleep_us, c.sleep_us, 1);
    EXPECT_EQ(step.plan.onEvents, c.idle);
    EXPECT_EQ(step.plan.gridBase_us, 5000 + step.sleep_us);
    if (!c.idle) {
      EXPECT_EQ(step.plan.at_us, 5000 + step.sleep_us);
    }
  }
}

}  // namespace
