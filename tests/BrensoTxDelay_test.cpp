#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "BrensoTx.h"
#include "BrensoTxFakeQueue.h"
#include "test_controller.h"

namespace {

constexpr uint64_t kT0 = 1000000;  // the controller's first call, µs
constexpr uint64_t kSecond = 1000000;

// What feedback processing does with the newest acknowledged packet's one-way delay.
float queueDelayFor(BrensoTx& tx, uint32_t owd, uint64_t time) {
  tx.ackedOwd = owd;
  const uint32_t own = tx.estimateOwd(time);
  return queueDelayAboveBase(own, tx.getBaseOwd());
}

// One window update at `time` that skips the 50 ms block unless `periodic`.
void windowUpdate(BrensoTx& tx, uint64_t time, bool periodic) {
  tx.lastCwndUpdateT_us = time - 20000;
  if (!periodic) tx.lastQueueDelayFractionHistT_us = time;
  tx.updateCwnd(time);
}

class DelayTest : public ::testing::Test {
 protected:
  void SetUp() override { tx.initialize(kT0); }

  float queueDelayFor(uint32_t owd, uint64_t time) { return ::queueDelayFor(tx, owd, time); }

  void windowUpdate(uint64_t time, bool periodic) { ::windowUpdate(tx, time, periodic); }

  BrensoTx tx;
};

TEST_F(DelayTest, QueueDelayIsTheOneWayDelayAboveTheBase) {
  // The raw delays carry the receiver's clock offset; only their differences matter, modulo
  // 2^32, as long as they stay on one side of the wrap.
  struct Case {
    const char* name;
    std::vector<uint32_t> owd;
    std::vector<float> queueDelay;
  };
  const uint32_t behind = 4294960000u;  // receiver clock about 7 s behind ours
  const std::vector<Case> cases = {
      {"no offset", {5000, 5080, 5020, 4990, 5000}, {0.0f, 0.08f, 0.02f, 0.0f, 0.01f}},
      {"receiver clock behind",
       {behind + 5000, behind + 5080, behind + 5020, behind + 4990, behind + 5000},
       {0.0f, 0.08f, 0.02f, 0.0f, 0.01f}},
      {"receiver clock ahead",
       {3000000000u, 3000000080u, 3000000020u, 2999999990u, 3000000000u},
       {0.0f, 0.08f, 0.02f, 0.0f, 0.01f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrensoTx fresh;
    fresh.initialize(kT0);
    for (size_t i = 0; i < c.owd.size(); i++) {
      EXPECT_FLOAT_EQ(::queueDelayFor(fresh, c.owd[i], kT0 + 1000 * (i + 1)), c.queueDelay[i]) << i;
    }
  }
}

TEST_F(DelayTest, FirstPacketDefinesTheBase) {
  EXPECT_EQ(tx.getBaseOwd(), 0xFFFFFFFFu);
  EXPECT_FLOAT_EQ(queueDelayFor(5000, kT0 + 1000), 0.0f);
  EXPECT_EQ(tx.baseOwd, 5000u);
  EXPECT_EQ(tx.getBaseOwd(), 5000u);
  EXPECT_FLOAT_EQ(queueDelayFor(5080, kT0 + 2000), 0.08f);
}

TEST_F(DelayTest, DelaysEitherSideOfTheWrap) {
  // 4294967290 and 74 lie 80 ms apart across 2^32. Compared as plain unsigned numbers the
  // minimum would pick 74 and the later delay just below 2^32 would read as 49.7 days of queue.
  struct Step {
    uint32_t owd;
    float queueDelay;
    uint32_t base;
  };
  const Step steps[] = {
      {4294967290u, 0.0f, 4294967290u},
      {74u, 0.08f, 4294967290u},
      {4294967290u, 0.0f, 4294967290u},
      // A receiver clock step back: the smaller delay becomes the base, across the wrap too.
      {4294967280u, 0.0f, 4294967280u},
      {4u, 0.02f, 4294967280u},
  };
  uint64_t time = kT0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.owd);
    time += 1000;
    EXPECT_FLOAT_EQ(queueDelayFor(s.owd, time), s.queueDelay);
    EXPECT_EQ(tx.getBaseOwd(), s.base);
  }
  // The history's minimum is wrap-aware as well once the interval closes.
  queueDelayFor(10u, time + 10 * kSecond);
  EXPECT_EQ(tx.baseOwdHistMin, 4294967280u);
  EXPECT_EQ(tx.getBaseOwd(), 4294967280u);
}

TEST_F(DelayTest, BaseIntervalClosesAtTheFirstAckTenSecondsOn) {
  queueDelayFor(5000, kT0 + kSecond);
  queueDelayFor(5200, kT0 + 10 * kSecond - 1);
  EXPECT_EQ(tx.baseOwdHistPtr, 0);
  EXPECT_EQ(tx.baseOwd, 5000u);

  // The closing packet's own delay is folded into the closed interval, not the new one.
  EXPECT_FLOAT_EQ(queueDelayFor(5300, kT0 + 10 * kSecond), 0.3f);
  EXPECT_EQ(tx.baseOwdHist[0], 5000u);
  EXPECT_EQ(tx.baseOwdHistPtr, 1);
  EXPECT_EQ(tx.baseOwd, 0xFFFFFFFFu);
  EXPECT_EQ(tx.baseOwdHistMin, 5000u);
  EXPECT_EQ(tx.getBaseOwd(), 5000u);
  EXPECT_EQ(tx.lastBaseOwdAddT_us, kT0 + 10 * kSecond);

  // A long silence makes one long interval, closed by the next acknowledgement.
  queueDelayFor(5100, kT0 + 45 * kSecond);
  EXPECT_EQ(tx.baseOwdHist[1], 5100u);
  EXPECT_EQ(tx.baseOwdHistPtr, 2);
  EXPECT_EQ(tx.lastBaseOwdAddT_us, kT0 + 45 * kSecond);
  EXPECT_EQ(tx.getBaseOwd(), 5000u);
}

TEST_F(DelayTest, BaseHistoryForgetsAfterFiftyIntervals) {
  for (int k = 1; k <= 51; k++) {
    queueDelayFor(k == 1 ? 100 : 200, kT0 + k * 10 * kSecond);
    if (k == 50) {
      EXPECT_EQ(tx.baseOwdHistMin, 100u);
    }
  }
  EXPECT_EQ(tx.baseOwdHistPtr, 1);
  EXPECT_EQ(tx.baseOwdHistMin, 200u);
  EXPECT_EQ(tx.getBaseOwd(), 200u);
}

TEST_F(DelayTest, QueueClearMarkMovesAboutEveryFiveHundredSeconds) {
  struct Case {
    const char* name;
    uint64_t sinceMark_us;
    bool moves;
  };
  const std::vector<Case> cases = {
      {"first interval after start", 9 * kSecond, false},
      {"exactly 490 s", 490 * kSecond, false},
      {"just over 490 s", 490 * kSecond + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t mark = kT0 + kSecond;
    const uint64_t time = mark + c.sinceMark_us;
    tx.rtpQueueClearT_us = mark;
    tx.lastBaseOwdAddT_us = time - 10 * kSecond;
    queueDelayFor(5000, time);
    EXPECT_EQ(tx.rtpQueueClearT_us, c.moves ? time : mark);
  }
}

TEST_F(DelayTest, QueueDelayTrend) {
  struct Case {
    const char* name;
    std::vector<float> oldestFirst;
    int ptr;  // slot of the oldest entry
    float fractionAvg;
    float trend;
  };
  std::vector<float> rising, alternating, quarters(20, 0.25f), tenths(20, 0.3f);
  for (int i = 0; i < 20; i++) {
    rising.push_back(0.1f * i);
    alternating.push_back(i % 2 ? 1.0f : 0.0f);
  }
  // A line has a lag-1 autocorrelation R1 / R0 of 0.85 over 20 samples.
  const std::vector<Case> cases = {
      {"equal values", quarters, 0, 0.5f, 0.0f},
      // In single precision the mean of twenty 0.3 is not exactly 0.3: every deviation is the
      // same tiny number, so R0 > 0 and R1 / R0 = 19 / 20.
      {"equal values with an inexact mean", tenths, 0, 0.5f, 0.475f},
      {"rising line", rising, 0, 0.5f, 0.425f},
      {"rising line, ring turned", rising, 7, 0.5f, 0.425f},
      {"alternating is clamped to 0", alternating, 0, 0.5f, 0.0f},
      {"steep average is clamped to 1", rising, 3, 2.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 20; i++) tx.queueDelayFractionHist[(c.ptr + i) % 20] = c.oldestFirst[i];
    tx.queueDelayFractionHistPtr = c.ptr;
    tx.queueDelayFractionAvg = c.fractionAvg;
    tx.queueDelayTrend = 0.7f;  // a previous value never survives
    tx.computeQueueDelayTrend();
    EXPECT_NEAR(tx.queueDelayTrend, c.trend, 1e-6);
    EXPECT_EQ(tx.getQueueDelayTrend(), tx.queueDelayTrend);
  }
}

TEST_F(DelayTest, SharedBottleneckStatistics) {
  struct Case {
    const char* name;
    int ptr;               // slot of the oldest entry
    int onesFrom, onesTo;  // reading positions (oldest = 0) that hold 1.0, the rest 0
    float avg, avgSh, var, skew;
  };
  const std::vector<Case> cases = {
      {"all zero", 0, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f},
      {"newest 50 are ones", 0, 150, 200, 0.25f, 1.0f, 0.1875f, 0.09375f},
      {"newest 50 are ones, ring turned", 30, 150, 200, 0.25f, 1.0f, 0.1875f, 0.09375f},
      {"oldest 50 are ones", 0, 0, 50, 0.25f, 0.0f, 0.1875f, 0.09375f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 200; i++) {
      tx.queueDelayNormHist[(c.ptr + i) % 200] = (i >= c.onesFrom && i < c.onesTo) ? 1.0f : 0.0f;
    }
    tx.queueDelayNormHistPtr = c.ptr;
    tx.computeSbd();
    EXPECT_FLOAT_EQ(tx.queueDelayNormAvg, c.avg);
    EXPECT_FLOAT_EQ(tx.queueDelayNormAvgSh, c.avgSh);
    EXPECT_FLOAT_EQ(tx.queueDelayNormVar, c.var);
    EXPECT_FLOAT_EQ(tx.queueDelayNormSkew, c.skew);
  }
}

TEST_F(DelayTest, CompetingFlowsWhileTheTargetIsRaised) {
  EXPECT_FALSE(tx.isCompetingFlows());
  tx.queueDelayTarget = 0.15f;
  EXPECT_TRUE(tx.isCompetingFlows());
}

TEST_F(DelayTest, WindowUpdateKeepsExtremesAndFractionAverage) {
  tx.queueDelay = 0.05f;
  windowUpdate(kT0 + kSecond, false);
  EXPECT_FLOAT_EQ(tx.queueDelayMin, 0.05f);
  EXPECT_FLOAT_EQ(tx.queueDelayMax, 0.05f);
  EXPECT_FLOAT_EQ(tx.queueDelayFractionAvg, 0.05f);  // 0.1 x 0.5
  tx.queueDelay = 0.02f;
  windowUpdate(kT0 + kSecond + 20000, false);
  EXPECT_FLOAT_EQ(tx.queueDelayMin, 0.02f);
  EXPECT_FLOAT_EQ(tx.queueDelayMax, 0.05f);
  EXPECT_FLOAT_EQ(tx.queueDelayFractionAvg, 0.9f * 0.05f + 0.1f * 0.2f);
}

TEST_F(DelayTest, BaseDelayRefresh) {
  struct Case {
    const char* name;
    float minAvg;
    uint64_t sinceRefresh_us;
    bool hold;            // the low-delay setting: no refresh while the window is full
    float inFlightShare;  // of the window
    bool refresh;
  };
  // The target is 0.1 s, so the smallest delays must stay above 0.025 s.
  const std::vector<Case> cases = {
      {"high minimum", 0.03f, 20 * kSecond + 1, false, 0.0f, true},
      {"low minimum", 0.02f, 20 * kSecond + 1, false, 0.0f, false},
      {"refreshed 20 s ago", 0.03f, 20 * kSecond, false, 0.0f, false},
      {"full window without the setting", 0.03f, 20 * kSecond + 1, false, 1.0f, true},
      {"held while 80 % of the window is in flight", 0.03f, 20 * kSecond + 1, true, 0.8f, false},
      {"not held with room in the window", 0.03f, 20 * kSecond + 1, true, 0.7f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SenderLevers levers;
    levers.noRefresh = c.hold;
    const std::unique_ptr<BrensoTx> held = makeStandardController(levers);
    BrensoTx& ctl = *held;
    ctl.initialize(kT0);
    const uint64_t time = kT0 + 100 * kSecond;
    for (int i = 0; i < kBaseOwdHistSize; i++) ctl.baseOwdHist[i] = 5000 + i;
    ctl.baseOwd = 4000;
    ctl.baseOwdHistMin = 5000;
    ctl.baseOwdHistPtr = 7;
    ctl.lastBaseOwdAddT_us = kT0 + 95 * kSecond;
    ctl.queueDelay = 0.04f;
    ctl.queueDelayMinAvg = c.minAvg;
    ctl.lastBaseDelayRefreshT_us = time - c.sinceRefresh_us;
    ctl.queueDelayFractionAvg = 0.0f;  // each case starts from the same average
    ctl.bytesInFlight = static_cast<int>(c.inFlightShare * ctl.cwnd);
    ::windowUpdate(ctl, time, false);
    if (c.refresh) {
      EXPECT_EQ(ctl.queueDelay, 0.0f);
      EXPECT_EQ(ctl.queueDelayMinAvg, 0.0f);
      for (int i = 0; i < kBaseOwdHistSize; i++) ASSERT_EQ(ctl.baseOwdHist[i], 0xFFFFFFFFu) << i;
      EXPECT_EQ(ctl.baseOwd, 0xFFFFFFFFu);
      EXPECT_EQ(ctl.baseOwdHistMin, 0xFFFFFFFFu);
      EXPECT_EQ(ctl.lastBaseDelayRefreshT_us, time);
      EXPECT_FLOAT_EQ(ctl.queueDelayFractionAvg, 0.0f);
    } else {
      EXPECT_FLOAT_EQ(ctl.queueDelay, 0.04f);
      EXPECT_EQ(ctl.baseOwd, 4000u);
      EXPECT_EQ(ctl.baseOwdHist[0], 5000u);
      EXPECT_EQ(ctl.lastBaseDelayRefreshT_us, time - c.sinceRefresh_us);
    }
    // The history's position and interval clock are kept either way.
    EXPECT_EQ(ctl.baseOwdHistPtr, 7);
    EXPECT_EQ(ctl.lastBaseOwdAddT_us, kT0 + 95 * kSecond);
  }
}

TEST_F(DelayTest, MinimumAverageInThePeriodicBlock) {
  struct Case {
    const char* name;
    float min, avg, expected;
  };
  const std::vector<Case> cases = {
      {"lower minimum is taken at once", 0.02f, 0.05f, 0.02f},
      {"higher minimum moves the average slowly", 0.08f, 0.05f, 0.001f * 0.08f + 0.999f * 0.05f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tx.queueDelay = c.min;
    tx.queueDelayMin = 1000.0f;
    tx.queueDelayMinAvg = c.avg;
    tx.lastBaseDelayRefreshT_us = kT0 + 5 * kSecond;  // no refresh
    const uint64_t time = kT0 + 10 * kSecond;
    tx.lastQueueDelayFractionHistT_us = time - 60000;
    windowUpdate(time, true);
    EXPECT_FLOAT_EQ(tx.queueDelayMinAvg, c.expected);
    EXPECT_EQ(tx.queueDelayMin, 1000.0f);
    EXPECT_EQ(tx.lastQueueDelayFractionHistT_us, time);
  }
}

TEST_F(DelayTest, FractionSamplesOnePerFiftyMilliseconds) {
  struct Case {
    const char* name;
    uint64_t gap_us;
    int written;  // slots that get the new sample
    int ptrAdvance;
  };
  const std::vector<Case> cases = {
      {"60 ms", 60000, 1, 1},
      {"120 ms", 120000, 2, 2},
      {"one second fills the ring", 1000000, 20, 0},
      {"2.05 s", 2050000, 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t time = kT0 + kSecond + c.gap_us;
    for (int i = 0; i < 20; i++) tx.queueDelayFractionHist[i] = -1.0f;
    tx.queueDelayFractionHistPtr = 5;
    tx.queueDelay = 0.03f;
    tx.lastQueueDelayFractionHistT_us = time - c.gap_us;
    windowUpdate(time, true);
    const float sample = 0.03f / 0.1f;
    int written = 0;
    for (int i = 0; i < 20; i++) {
      if (tx.queueDelayFractionHist[i] == sample) written++;
    }
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(tx.queueDelayFractionHist[5], sample);
    EXPECT_EQ(tx.queueDelayFractionHistPtr, (5 + c.ptrAdvance) % 20);
  }
}

TEST_F(DelayTest, TrendWaitsTwoSecondsAfterStart) {
  // A flat history gives a trend of 0; a stale value of 0.7 shows whether it was computed.
  struct Case {
    const char* name;
    uint64_t sinceInit_us;
    float trend;
  };
  const std::vector<Case> cases = {
      {"at 2 s", 2 * kSecond, 0.7f},
      {"after 2 s", 2 * kSecond + 1, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tx.queueDelayTrend = 0.7f;
    const uint64_t time = kT0 + c.sinceInit_us;
    tx.lastQueueDelayFractionHistT_us = time - 60000;
    windowUpdate(time, true);
    EXPECT_FLOAT_EQ(tx.queueDelayTrend, c.trend);
  }
}

TEST(BrensoTxDelay, NormalisedHistoryOnlyWithSharedBottleneckDetection) {
  for (bool enableSbd : {false, true}) {
    SCOPED_TRACE(enableSbd ? "enabled" : "disabled");
    ControllerParams p;
    p.enableSbd = enableSbd;
    std::unique_ptr<BrensoTx> tx = makeController(p);
    tx->initialize(kT0);
    tx->queueDelay = 0.05f;
    tx->lastCwndUpdateT_us = kT0 + 40000;
    tx->updateCwnd(kT0 + 60000);
    EXPECT_EQ(tx->queueDelayNormHist[0], enableSbd ? 0.5f : 0.0f);
    EXPECT_EQ(tx->queueDelayNormHistPtr, enableSbd ? 1 : 0);
    EXPECT_FLOAT_EQ(tx->queueDelayNormAvg, enableSbd ? 0.5f / 200 : 0.0f);
  }
}

TEST(BrensoTxDelay, QueueDelayThroughFeedbackWhateverTheClockOffset) {
  // Packets 10 ms apart wait 0, 30, 10, 50 and 20 ms in the path's queue; the receiver
  // stamps their arrival with its own clock, `offset` ms away from ours (modulo 2^32).
  struct Case {
    const char* name;
    uint32_t offset_ms;
  };
  const std::vector<Case> cases = {
      {"same clock", 0},
      {"receiver behind by 7 s", 4294960296u},
      {"receiver ahead by 35 days", 3000000000u},
      // The raw one-way delays run from 2^32 - 15 over the wrap to 35.
      {"delays straddle the 2^32 wrap", 4294967256u},
  };
  const uint32_t wait_ms[] = {0, 30, 10, 50, 20};
  const float queueDelay[] = {0.0f, 0.03f, 0.01f, 0.05f, 0.02f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRtpQueue q;
    BrensoTx tx;
    tx.registerNewStream(&q, 7, 1.0f, 256000.0f, 1000000.0f, 8192000.0f);
    for (uint16_t n = 0; n < 5; n++) {
      const uint64_t sent = kT0 + 10 * kSecond + n * 10000;
      tx.addTransmitted(sent, 7, 1000, n);
      const uint32_t arrival = uint32_t(sent / 1000) + 25 + wait_ms[n] + c.offset_ms;
      tx.incomingFeedback(sent + 5000 + wait_ms[n] * 1000, 7, arrival, n, ~0ull, 0);
      EXPECT_FLOAT_EQ(tx.queueDelay, queueDelay[n]) << "packet " << n;
    }
  }
}

}  // namespace
