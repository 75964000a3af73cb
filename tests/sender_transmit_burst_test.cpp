#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sender/transmit_burst.h"

namespace {

// A scripted controller: answers isOkToTransmit from a list of grants (pacing intervals, -1 for
// "nothing now") and keeps a queue length per call, recording every packet sent.
struct ScriptedPort {
  std::vector<float> grants;  // answers, in order; -1 once the script runs out
  size_t next = 0;
  int queued = 0;  // packets in the granted stream's queue
  uint32_t grantSsrc = 7;
  std::vector<std::string> log;

  float isOkToTransmit(uint64_t, uint32_t& ssrc) {
    float r = next < grants.size() ? grants[next++] : -1.0f;
    if (r != -1.0f) ssrc = grantSsrc;
    log.push_back("ask");
    return r;
  }
  int sizeOfQueue(uint32_t ssrc) {
    EXPECT_EQ(ssrc, grantSsrc);
    return queued;
  }
  void popSendAndReport(uint64_t time_us, uint32_t ssrc) {
    EXPECT_EQ(ssrc, grantSsrc);
    EXPECT_EQ(time_us, 5000u);  // one clock reading for the whole burst
    if (queued > 0) {
      queued--;
      log.push_back("send");
    } else {
      log.push_back("empty");
    }
  }
  int sent() const {
    int n = 0;
    for (const auto& s : log) n += s == "send";
    return n;
  }
};

struct BurstCase {
  const char* name;
  std::vector<float> grants;
  int queued;
  float accBefore;
  int sent;
  uint32_t sleep_us;
  float accAfter;
};

TEST(RunTransmitBurst, Cases) {
  const BurstCase cases[] = {
      {"nothing granted: poll again after 10 us", {}, 5, 0.0f, 0, 10, 0.0f},
      // 0.0004 + 0.0004 stay within 1 ms; the third grant pushes the sum to 1.2 ms, so that
      // packet waits and the thread sleeps the whole 1200 us.
      {"three grants of 0.4 ms", {0.0004f, 0.0004f, 0.0004f}, 5, 0.0f, 2, 1200, 0.0f},
      {"one grant of 2 ms sends nothing now", {0.002f}, 5, 0.0f, 0, 2000, 0.0f},
      // 0.001f is a hair above 1 ms in double precision.
      {"one grant of exactly 0.001f waits", {0.001f}, 5, 0.0f, 0, 1000, 0.0f},
      {"grants of 0 until -1", {0.0f, 0.0f, 0.0f}, 10, 0.0f, 3, 10, 0.0f},
      {"grants of 0 until the queue is empty",
       {0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
       2,
       0.0f,
       2,
       10,
       0.0f},
      {"granted but the queue is empty", {0.0f}, 0, 0.0f, 0, 10, 0.0f},
      {"leftover pacing time is slept after the burst", {0.0005f}, 3, 0.0f, 1, 500, 0.0f},
  };
  for (const BurstCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPort port;
    port.grants = c.grants;
    port.queued = c.queued;
    float acc = c.accBefore;
    EXPECT_EQ(runTransmitBurst(5000, acc, port), c.sleep_us);
    EXPECT_EQ(port.sent(), c.sent);
    EXPECT_EQ(acc, c.accAfter);
  }
}

TEST(RunTransmitBurst, EmptyQueueAtFirstGrantStillTriesOnePop) {
  // The queue length is only looked at to decide whether to go on; the first pop of a granted
  // burst happens regardless and finds nothing.
  ScriptedPort port;
  port.grants = {0.0f, 0.0f};
  port.queued = 0;
  float acc = 0.0f;
  runTransmitBurst(5000, acc, port);
  EXPECT_EQ(port.log, (std::vector<std::string>{"ask", "empty", "ask"}));
}

}  // namespace
