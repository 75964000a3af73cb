/*
 * Checks how the controller divides bitrate among several streams: the spaced-out cut of streams
 * that need less, the hand-over of rate from silent streams, and a priority change requested by
 * the caller. Tables of cases write stream fields and times, call one controller method and
 * compare the fields afterwards. A helper builds a new controller with fake queues for each case,
 * so no counters or targets carry over.
 */
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "BrensoTx.h"
#include "BrensoTxFakeQueue.h"

namespace {

// Times are in microseconds. The 60 s up to kNow leave room for the longest interval subtracted
// from it, 25 s.
constexpr uint64_t kT0 = 1000000;
constexpr uint64_t kNow = kT0 + 60000000;
constexpr float kMin = 256000.0f;
constexpr float kMax = 8192000.0f;

// A controller with n streams of the given priorities (SSRCs 1, 2, 3), each at 1 Mbit/s
// within [256 kbit/s, 8.192 Mbit/s].
class Streams {
 public:
  explicit Streams(int n, std::array<float, 3> priorities = {1.0f, 1.0f, 1.0f}) {
    tx.initialize(kT0);
    for (int i = 0; i < n; i++) {
      tx.registerNewStream(&queues[i], uint32_t(i + 1), priorities[i], kMin, 1000000.0f, kMax);
    }
  }
  BrensoTx::Stream& operator[](int i) { return *tx.streams[i]; }

  // Declared before tx and therefore destroyed after it, because the controller is given pointers
  // to these queues.
  std::array<FakeRtpQueue, 3> queues;
  BrensoTx tx;
};

// adjustPriorities cuts when there are two active streams, a second has passed since the last run
// and the trend is rising. It lowers by a tenth the active streams whose lost credit is below the
// average and whose media rate falls short of the target. The minimum holds: 270000 x 0.9 = 243000
// becomes 256000. With a flat trend it clears the counters after 1.2 s but keeps them after 25 s.
TEST(BrensoTxPriority, AdjustPriorities) {
  struct Case {
    const char* name;
    int nStreams;
    std::array<bool, 3> active;
    // The sum has to be wider than int. Two INT_MAX counters add up to 4294967294, an average of
    // about 1.43e9 over three streams, so the stream with 0 is cut; a sum wrapped to -2 would give
    // an average near zero and cut none.
    std::array<int, 3> creditLost;
    std::array<float, 3> rateRtp;
    float target0;
    float trend;
    uint64_t sinceLast_us;
    std::array<float, 3> targetsAfter;
    std::array<int, 3> creditLostAfter;
    bool clockMoves;
  };
  const bool on = true, off = false;
  const float M = 1000000.0f;
  const std::array<float, 3> coderShort = {500000.0f, 500000.0f, 500000.0f};
  // clang-format off
  const std::vector<Case> cases = {
      // name, streams, active, creditLost, rateRtp, target 0, trend, since last, targets after,
      // creditLost after, clock moves
      {"one stream: never", 1, {on}, {8000}, coderShort, M, 0.05f, 1200000,
       {M}, {8000}, false},
      // Average lost credit 4000: the first stream lost less and its coder falls short.
      {"less lost than the average: cut by 10 %", 2, {on, on}, {0, 8000}, coderShort, M, 0.05f, 1200000,
       {900000.0f, M}, {0, 0}, true},
      {"coder at its target: not cut", 2, {on, on}, {0, 8000}, {M, M}, M, 0.05f, 1200000,
       {M, M}, {0, 0}, true},
      {"not below the minimum", 2, {on, on}, {0, 8000}, {200000.0f, 200000.0f}, 270000.0f, 0.05f, 1200000,
       {kMin, M}, {0, 0}, true},
      {"flat trend: counters cleared only", 2, {on, on}, {0, 8000}, coderShort, M, 0.01f, 1200000,
       {M, M}, {0, 0}, true},
      {"half a second after the last: nothing", 2, {on, on}, {0, 8000}, coderShort, M, 0.05f, 500000,
       {M, M}, {0, 8000}, false},
      {"just under a second: nothing", 2, {on, on}, {0, 8000}, coderShort, M, 0.05f, 999999,
       {M, M}, {0, 8000}, false},
      {"one second", 2, {on, on}, {0, 8000}, coderShort, M, 0.05f, 1000000,
       {900000.0f, M}, {0, 0}, true},
      {"rising trend, one active stream: nothing", 2, {on, off}, {0, 8000}, coderShort, M, 0.05f, 1200000,
       {M, M}, {0, 8000}, false},
      {"flat trend after 25 s: counters kept", 2, {on, on}, {0, 8000}, coderShort, M, 0.01f, 25000000,
       {M, M}, {0, 8000}, false},
      {"rising trend after 25 s: adjusted", 2, {on, on}, {0, 8000}, coderShort, M, 0.05f, 25000000,
       {900000.0f, M}, {0, 0}, true},
      // 12000 lost over two active streams: 6000 on average, so both lost less.
      {"the average counts active streams only", 3, {on, on, off}, {4000, 4000, 4000}, coderShort, M, 0.05f, 1200000,
       {900000.0f, 900000.0f, M}, {0, 0, 0}, true},
      {"saturated counters", 3, {on, on, on}, {INT_MAX, INT_MAX, 0}, coderShort, M, 0.05f, 1200000,
       {M, M, 900000.0f}, {0, 0, 0}, true},
  };
  // clang-format on

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Streams st(c.nStreams);
    for (int i = 0; i < c.nStreams; i++) {
      // An inactive stream is not cut, yet its counter is cleared along with the others.
      st[i].isActive = c.active[i];
      st[i].creditLost = c.creditLost[i];
      st[i].rateRtp = c.rateRtp[i];
    }
    st[0].targetBitrate = c.target0;
    st.tx.queueDelayTrend = c.trend;
    const uint64_t last = kNow - c.sinceLast_us;
    st.tx.lastAdjustPrioritiesT_us = last;
    st.tx.adjustPriorities(kNow);
    for (int i = 0; i < c.nStreams; i++) {
      SCOPED_TRACE(i);
      EXPECT_FLOAT_EQ(st[i].targetBitrate, c.targetsAfter[i]);
      EXPECT_EQ(st[i].creditLost, c.creditLostAfter[i]);
    }
    // A call that declines leaves the clock alone, so the waiting time keeps running from the last
    // real run.
    EXPECT_EQ(st.tx.lastAdjustPrioritiesT_us, c.clockMoves ? kNow : last);
  }
}

// A stream silent for more than a second becomes inactive and drops to its minimum. It hands over
// its whole former target, not the difference to the minimum: 1000000 split by equal priorities
// gives the two others 500000 each, and priorities 1 and 0.5 give 666667 and 333333. The maximum
// still holds, so 8000000 + 500000 becomes 8192000.
TEST(BrensoTxPriority, SilentStreamsHandTheirRateToTheOthers) {
  struct Case {
    const char* name;
    std::array<float, 3> priorities;
    std::array<float, 3> targets;
    std::array<bool, 3> active;
    std::array<uint64_t, 3> silence_us;
    std::array<float, 3> targetsAfter;
    std::array<bool, 3> activeAfter;
  };
  const bool on = true, off = false;
  const float M = 1000000.0f;
  // clang-format off
  const std::vector<Case> cases = {
      // name, priorities, targets, active, silent for, targets after, active after
      {"first silent for 1.5 s", {1, 1, 1}, {M, M, M}, {on, on, on}, {1500000, 0, 0},
       {kMin, 1500000.0f, 1500000.0f}, {off, on, on}},
      {"silent for exactly 1 s", {1, 1, 1}, {M, M, M}, {on, on, on}, {1000000, 0, 0},
       {M, M, M}, {on, on, on}},
      {"shares follow priority", {1, 1, 0.5f}, {M, M, M}, {on, on, on}, {1500000, 0, 0},
       {kMin, M + M / 1.5f, M + 0.5f * M / 1.5f}, {off, on, on}},
      // A stream that was already inactive gets no share but its priority still counts.
      {"inactive stream dilutes the shares", {1, 1, 1}, {M, M, M}, {on, on, off}, {1500000, 0, 5000000},
       {kMin, 1500000.0f, M}, {off, on, off}},
      {"at most the maximum", {1, 1, 1}, {M, 8000000.0f, M}, {on, on, on}, {1500000, 0, 0},
       {kMin, kMax, 1500000.0f}, {off, on, on}},
      {"all silent: nothing to share", {1, 1, 1}, {M, M, M}, {on, on, on}, {1500000, 2000000, 3000000},
       {kMin, kMin, kMin}, {off, off, off}},
  };
  // clang-format on

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Streams st(3, c.priorities);
    for (int i = 0; i < 3; i++) {
      st[i].targetBitrate = c.targets[i];
      st[i].isActive = c.active[i];
      st[i].lastFrameT_us = kNow - c.silence_us[i];
    }
    st.tx.determineActiveStreams(kNow);
    for (int i = 0; i < 3; i++) {
      SCOPED_TRACE(i);
      EXPECT_FLOAT_EQ(st[i].targetBitrate, c.targetsAfter[i]);
      EXPECT_EQ(st[i].isActive, c.activeAfter[i]);
    }
  }
}

// With a rising trend the target is scaled by new over old priority: 1000000 x 0.5 / 1.0 = 500000.
// The limits apply afterwards, so 100000 is raised to 256000 and 6000000 x 2 is held at 8192000.
TEST(BrensoTxPriority, SetTargetPriority) {
  struct Case {
    const char* name;
    float priority;
    float target;
    float trend;
    float newPriority;
    float targetAfter;
    float priorityAfter;
  };
  const std::vector<Case> cases = {
      {"rising trend moves the target", 1.0f, 1000000.0f, 0.1f, 0.5f, 500000.0f, 0.5f},
      {"flat trend: only the priority", 1.0f, 1000000.0f, 0.0f, 0.5f, 1000000.0f, 0.5f},
      {"not below the minimum", 1.0f, 1000000.0f, 0.1f, 0.1f, kMin, 0.1f},
      {"not above the maximum", 0.5f, 6000000.0f, 0.1f, 1.0f, kMax, 1.0f},
      {"zero is refused", 1.0f, 1000000.0f, 0.1f, 0.0f, 1000000.0f, 1.0f},
      {"negative is refused", 1.0f, 1000000.0f, 0.1f, -0.5f, 1000000.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Streams st(2, {c.priority, 1.0f, 1.0f});
    st[0].targetBitrate = c.target;
    st.tx.queueDelayTrend = c.trend;
    st.tx.setTargetPriority(1, c.newPriority);
    EXPECT_FLOAT_EQ(st[0].targetBitrate, c.targetAfter);
    EXPECT_FLOAT_EQ(st[0].targetPriority, c.priorityAfter);
    // The stored inverse has to change together with the priority; a zero priority would have no
    // finite inverse.
    EXPECT_FLOAT_EQ(st[0].targetPriorityInv, 1.0f / c.priorityAfter);
    EXPECT_FLOAT_EQ(st[1].targetPriority, 1.0f);
  }
}

TEST(BrensoTxPriority, UnknownStreamIsIgnored) {
  Streams st(1);
  // With a rising trend, a wrongly matched stream would show in its target as well as in its
  // priority.
  st.tx.queueDelayTrend = 0.1f;
  st.tx.setTargetPriority(99, 0.5f);
  EXPECT_FLOAT_EQ(st[0].targetPriority, 1.0f);
  EXPECT_FLOAT_EQ(st[0].targetBitrate, 1000000.0f);
}

}  // namespace
