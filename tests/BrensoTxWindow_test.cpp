#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "BrensoTx.h"
#include "BrensoTxFakeQueue.h"
#include "test_controller.h"

namespace {

constexpr uint64_t kT0 = 1000000;
constexpr uint64_t kNow = kT0 + 3000000;  // past the trend's start-up wait

// lossBeta 0.9, ecnCeBeta 0.8 (so the two reductions differ), target 0.1 s, gains 1 and 10.
std::unique_ptr<BrensoTx> makeController(int cwnd, bool isL4s = false, bool enableSbd = false,
                                         float blendFactor = 0.0f, bool openWindow = false,
                                         const SenderLevers& levers = SenderLevers()) {
  ControllerParams p;
  p.levers = levers;
  p.ecnCeBeta = 0.8f;
  p.enableSbd = enableSbd;
  p.cwnd = cwnd;
  p.blendFactor = blendFactor;
  p.isL4s = isL4s;
  p.openWindow = openWindow;
  std::unique_ptr<BrensoTx> tx = ::makeController(p);
  tx->initialize(kT0);
  tx->cwndMin = 300;
  tx->mss = 1200;
  // A 50 ms round trip keeps the short-RTT floor out of the way.
  tx->sRtt = 0.05f;
  tx->sRtt_us = 50000;
  tx->lastCongestionDetectedT_us = kNow;
  tx->lastLossEventRateT_us = kNow;
  return tx;
}

std::unique_ptr<BrensoTx> makeController(int cwnd, const SenderLevers& levers) {
  return makeController(cwnd, false, false, 0.0f, false, levers);
}

// A window update 20 ms after the previous one, without the 50 ms block unless `periodic`.
void update(BrensoTx& tx, uint64_t time = kNow, bool periodic = false) {
  tx.lastCwndUpdateT_us = time - 20000;
  tx.lastQueueDelayFractionHistT_us = periodic ? time - 60000 : time;
  tx.updateCwnd(time);
}

enum Event { kNone, kLoss, kCe };

TEST(BrensoTxWindow, OneReactionPerUpdate) {
  struct Case {
    const char* name;
    bool inFastStart;
    Event event;
    bool isL4s;
    float queueDelay;
    float trend;
    int cwnd;
    int bytesInFlight;
    int bytesNewlyAcked;
    float sumMaxRate;
    int cwndAfter;
    bool inFastStartAfter;
  };
  const std::vector<Case> cases = {
      {"loss", true, kLoss, false, 0.0f, 0.0f, 20000, 0, 0, 0.0f, 18000, false},
      {"loss, floored at cwndMin", false, kLoss, false, 0.0f, 0.0f, 320, 0, 0, 0.0f, 300, false},
      {"CE, classic", true, kCe, false, 0.0f, 0.0f, 10000, 0, 0, 0.0f, 8000, false},
      {"CE, scalable with alpha 0.2", true, kCe, true, 0.0f, 0.0f, 10000, 0, 0, 0.0f, 9000, false},
      // I = min(2000 acked, 2e6 x 1.25 x 0.02 s / 8 = 6250); 6000 x 1.5 + 2000 > 10000.
      {"fast start grows by the acked bytes", true, kNone, false, 0.0f, 0.1f, 10000, 6000, 2000,
       2000000.0f, 12000, true},
      {"fast start, window not in use", true, kNone, false, 0.0f, 0.1f, 10000, 5000, 2000,
       2000000.0f, 10000, true},
      {"fast start at a low rate grows by 2 mss", true, kNone, false, 0.0f, 0.1f, 10000, 6000, 2000,
       50000.0f, 12400, true},
      {"fast start ends on a rising trend", true, kNone, false, 0.0f, 0.25f, 10000, 6000, 2000,
       2000000.0f, 10000, false},
      {"fast start ends at trend 0.2", true, kNone, false, 0.0f, 0.2f, 10000, 6000, 2000,
       2000000.0f, 10000, false},
      // o = 0.5: 1.0 x 0.5 x 1000 x 1200 / 20000 + 0.5 = 30.5.
      {"below target grows", false, kNone, false, 0.05f, 0.0f, 20000, 18000, 1000, 2000000.0f,
       20030, false},
      {"below target, window not in use", false, kNone, false, 0.05f, 0.0f, 20000, 10000, 1000,
       2000000.0f, 20000, false},
      // o = -1: 10 x 1 x 1000 x 1200 / 20000 = 600.
      {"above target shrinks", false, kNone, false, 0.2f, 0.0f, 20000, 18000, 1000, 2000000.0f,
       19400, false},
      // o = -2 asks for 6000, a quarter of the window is 5000.
      {"far above target, a quarter at most", false, kNone, false, 0.3f, 0.0f, 20000, 18000, 5000,
       2000000.0f, 15000, false},
      {"at the target", false, kNone, false, 0.1f, 0.0f, 20000, 18000, 5000, 2000000.0f, 20000,
       false},
      // A queue delay of 49.7 days (one wrapped sample) asks for about 1.3e14 bytes: still a
      // quarter, not a conversion overflow that empties the window.
      {"absurd queue delay, a quarter at most", false, kNone, false, 4294967.0f, 0.0f, 20000, 18000,
       5000, 2000000.0f, 15000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tx = makeController(c.cwnd, c.isL4s);
    tx->inFastStart = c.inFastStart;
    tx->lossEvent = c.event == kLoss;
    tx->ecnCeEvent = c.event == kCe;
    tx->l4sAlpha = 0.2f;
    tx->queueDelay = c.queueDelay;
    tx->queueDelayTrend = c.trend;
    tx->bytesInFlight = c.bytesInFlight;
    tx->bytesNewlyAcked = c.bytesNewlyAcked;
    tx->sumMaxRate = c.sumMaxRate;
    update(*tx);
    EXPECT_EQ(tx->cwnd, c.cwndAfter);
    EXPECT_EQ(tx->inFastStart, c.inFastStartAfter);
    EXPECT_FALSE(tx->lossEvent);
    EXPECT_FALSE(tx->ecnCeEvent);
    EXPECT_EQ(tx->wasLossEvent, c.event != kNone);
    EXPECT_EQ(tx->bytesNewlyAcked, 0);
    if (c.event != kNone || c.queueDelay >= 0.1f || c.trend > 0.2f) {
      EXPECT_EQ(tx->lastCongestionDetectedT_us, kNow);
    }
  }
}

TEST(BrensoTxWindow, FirstUpdateAssumesOneMillisecond) {
  auto tx = makeController(10000);
  tx->bytesInFlight = 6000;
  tx->bytesNewlyAcked = 2000;
  tx->sumMaxRate = 2000000.0f;
  tx->lastCwndUpdateT_us = 0;
  tx->lastQueueDelayFractionHistT_us = kNow;
  tx->updateCwnd(kNow);
  // 2e6 bit/s x 1.25 over 1 ms is 312.5 bytes.
  EXPECT_EQ(tx->cwnd, 10312);
  EXPECT_EQ(tx->lastCwndUpdateT_us, kNow);
}

TEST(BrensoTxWindow, LossBeforeCeThenOneSampleOfTheLossEventRate) {
  auto tx = makeController(20000);
  tx->lossEvent = true;
  tx->ecnCeEvent = true;
  update(*tx, kNow);
  EXPECT_EQ(tx->cwnd, 18000);
  EXPECT_TRUE(tx->ecnCeEvent);
  update(*tx, kNow + 60000);
  EXPECT_EQ(tx->cwnd, 14400);
  EXPECT_FALSE(tx->ecnCeEvent);
  EXPECT_FLOAT_EQ(tx->lossEventRate, 0.0f);  // reductions are not sampled
  update(*tx, kNow + 120000);
  EXPECT_FLOAT_EQ(tx->lossEventRate, 0.01f);
  EXPECT_FALSE(tx->wasLossEvent);
  // Within one round trip of the last sample nothing is sampled.
  update(*tx, kNow + 160000);
  EXPECT_FLOAT_EQ(tx->lossEventRate, 0.01f);
  update(*tx, kNow + 180000);
  EXPECT_FLOAT_EQ(tx->lossEventRate, 0.99f * 0.01f);
}

TEST(BrensoTxWindow, LowRateStreamsShareTheDecrease) {
  struct Case {
    const char* name;
    float rateAcked;  // of stream 0
    float target0, target1;
  };
  // The window falls from 20000 by 5000, so f = 5000 / 15000.
  const std::vector<Case> cases = {
      {"summed rate below 100 kbit/s", 0.0f, 1000000.0f * (1.0f - 5000.0f / 15000.0f), 256000.0f},
      {"summed rate at 100 kbit/s", 100000.0f, 1000000.0f, 300000.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRtpQueue q0, q1;
    auto tx = makeController(20000);
    tx->inFastStart = false;
    tx->registerNewStream(&q0, 1, 1.0f, 256000.0f, 1000000.0f, 8192000.0f);
    tx->registerNewStream(&q1, 2, 1.0f, 256000.0f, 300000.0f, 8192000.0f);
    tx->streams[0]->rateAcked = c.rateAcked;
    tx->queueDelay = 0.3f;
    tx->bytesInFlight = 18000;
    tx->bytesNewlyAcked = 5000;
    update(*tx);
    EXPECT_EQ(tx->cwnd, 15000);
    EXPECT_FLOAT_EQ(tx->streams[0]->targetBitrate, c.target0);
    EXPECT_FLOAT_EQ(tx->streams[1]->targetBitrate, c.target1);
  }
}

TEST(BrensoTxWindow, ValidationCapAndShortRttFloor) {
  struct Case {
    const char* name;
    float maxBytesInFlight;
    float sRtt;
    float trend;
    float rateTransmitted;
    int cwnd;
    int cwndAfter;
  };
  const std::vector<Case> cases = {
      {"cap of 4000 is not applied", 4000.0f, 0.05f, 0.0f, 0.0f, 20000, 20000},
      {"cap of 8000", 8000.0f, 0.05f, 0.0f, 0.0f, 20000, 8000},
      // 10 ms of 8 Mbit/s is 10000 bytes.
      {"short round trip: 10 ms of the rate", 4000.0f, 0.005f, 0.05f, 8000000.0f, 3000, 10000},
      {"short round trip: 1.5 x the cap", 8000.0f, 0.005f, 0.05f, 0.0f, 20000, 12000},
      {"short round trip, rising trend", 4000.0f, 0.005f, 0.15f, 8000000.0f, 3000, 3000},
      {"cwndMin still holds", 8000.0f, 0.05f, 0.0f, 0.0f, 200, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tx = makeController(c.cwnd);
    tx->inFastStart = false;
    tx->maxBytesInFlight = c.maxBytesInFlight;
    tx->sRtt = c.sRtt;
    tx->queueDelayTrend = c.trend;
    tx->rateTransmitted = c.rateTransmitted;
    update(*tx);
    EXPECT_EQ(tx->cwnd, c.cwndAfter);
  }
}

TEST(BrensoTxWindow, FloorAtTheLowestRatesOnlyWhenSet) {
  // Two active streams and an inactive one at 256 kbit/s each, 100 ms round trip: the floor is
  // 1.2 x 512000 x 0.1 / 8 = 7680 bytes.
  for (bool set : {false, true}) {
    SCOPED_TRACE(set ? "set" : "not set");
    SenderLevers levers;
    levers.minWindow = set;
    auto tx = makeController(3000, levers);
    FakeRtpQueue q[3];
    for (uint32_t i = 0; i < 3; ++i) {
      tx->registerNewStream(&q[i], i + 1, 1.0f, 256000.0f, 1000000.0f, 8000000.0f);
      tx->streams[i]->isActive = i < 2;
    }
    tx->inFastStart = false;
    tx->sRtt = 0.1f;
    update(*tx);
    if (set) {
      EXPECT_EQ(tx->cwnd, 7680);
    } else {
      EXPECT_LT(tx->cwnd, 7680);
    }
  }
}

TEST(BrensoTxWindow, ValidationCapFollowsPeaksUntilTheTrendRises) {
  struct Case {
    const char* name;
    float trend;
    float blendFactor;
    float cap;
  };
  // Peaks: max(9000 this second, 10000 remembered); averages: max(4000 now, 6000 remembered).
  const std::vector<Case> cases = {
      {"flat delay: the peak", 0.0f, 0.0f, 10000.0f * 1.1f},
      {"trend 0.5: halfway", 0.5f, 0.0f, (10000.0f * 0.5f + 6000.0f * 0.5f) * 1.1f},
      {"blend factor as lower bound", 0.0f, 0.25f, (10000.0f * 0.75f + 6000.0f * 0.25f) * 1.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tx = makeController(20000, false, false, c.blendFactor);
    tx->inFastStart = false;
    tx->initTime_us = kNow;  // keep the trend as set
    tx->queueDelayTrend = c.trend;
    tx->bytesInFlightMaxCur = 9000;
    tx->maxBytesInFlightHi = 10000;
    tx->bytesInFlight = 4000;
    tx->maxBytesInFlightLo = 6000;
    update(*tx, kNow, true);
    EXPECT_FLOAT_EQ(tx->maxBytesInFlight, c.cap);
  }
}

TEST(BrensoTxWindow, PacingInterval) {
  struct Case {
    const char* name;
    float fractionAvg;
    bool isL4s;
    float blendFactor;
    float rateTransmittedAvg;
    int cwnd;
    float sRtt;
    int mss;
    float interval;
    uint64_t interval_us;
  };
  // The fraction average is first decayed by 0.9 (the queue delay is 0 here).
  const std::vector<Case> cases = {
      {"low queue, classic: no pacing", 0.01f, false, 0.0f, 0.0f, 12500, 0.05f, 1200, 0.0f, 0},
      // 12500 bytes per 50 ms is 2 Mbit/s, paced at 3 Mbit/s: 9600 bits take 3.2 ms.
      {"window over a round trip", 0.05f, false, 0.0f, 0.0f, 12500, 0.05f, 1200, 0.0032f, 3200},
      {"scalable mode paces at any queue", 0.01f, true, 0.0f, 0.0f, 12500, 0.05f, 1200, 0.0032f,
       3200},
      // Half of 2 Mbit/s plus half of 1 Mbit/s, times 1.5.
      {"half blended with the sent rate", 0.05f, false, 0.5f, 1000000.0f, 12500, 0.05f, 1200,
       9600.0f / 2250000.0f, 4266},
      // 200 bytes per second is below 5000 bit/s; paced at 7500 bit/s 800 bits take 0.107 s.
      {"lowest bandwidth", 0.05f, false, 0.0f, 0.0f, 200, 1.0f, 100, 800.0f / 7500.0f, 106666},
      // The round trip counts as at least 1 ms: 12500 x 8 / 0.001 x 1.5 = 150 Mbit/s.
      {"short round trip", 0.05f, false, 0.0f, 0.0f, 12500, 0.0f, 1200, 9600.0f / 150000000.0f, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tx = makeController(c.cwnd, c.isL4s, false, c.blendFactor);
    tx->paceInterval = 1.0f;  // stale values never survive
    tx->paceInterval_us = 1;
    tx->queueDelayFractionAvg = c.fractionAvg;
    tx->rateTransmittedAvg = c.rateTransmittedAvg;
    tx->sRtt = c.sRtt;
    tx->mss = c.mss;
    update(*tx, kNow, true);
    EXPECT_FLOAT_EQ(tx->paceInterval, c.interval);
    EXPECT_EQ(tx->paceInterval_us, c.interval_us);
  }
}

TEST(BrensoTxWindow, PacingIsOnlyRecomputedEveryFiftyMilliseconds) {
  auto tx = makeController(12500);
  tx->queueDelayFractionAvg = 0.05f;
  update(*tx, kNow, false);
  EXPECT_EQ(tx->paceInterval_us, 0u);
  update(*tx, kNow + 20000, true);
  EXPECT_EQ(tx->paceInterval_us, 3200u);
  EXPECT_EQ(tx->lastQueueDelayFractionHistT_us, kNow + 20000);
}

TEST(BrensoTxWindow, FastStartRearmsAfterFiveQuietSeconds) {
  struct Case {
    const char* name;
    float trendAtThreeSeconds;
    bool rearmedAtFiveSeconds;
  };
  const std::vector<Case> cases = {
      {"quiet", 0.0f, true},
      {"rising trend restarts the wait", 0.25f, false},
      // 0.2 in single precision lies just above 0.2 in double.
      {"trend 0.2 restarts the wait", 0.2f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t ended = kNow;
    auto tx = makeController(20000);
    tx->inFastStart = false;
    tx->lastCongestionDetectedT_us = ended;
    tx->queueDelayTrend = c.trendAtThreeSeconds;
    update(*tx, ended + 3000000);
    tx->queueDelayTrend = 0.0f;
    update(*tx, ended + 5000000);
    EXPECT_FALSE(tx->inFastStart);
    update(*tx, ended + 5000001);
    EXPECT_EQ(tx->inFastStart, c.rearmedAtFiveSeconds);
    EXPECT_EQ(tx->lastCongestionDetectedT_us,
              c.rearmedAtFiveSeconds ? ended + 5000001 : ended + 3000000);
  }
}

TEST(BrensoTxWindow, FastStartAfterAFeedbackGapOnlyWhenSet) {
  struct Case {
    const char* name;
    bool set;
    uint64_t gap_us;  // since the previous window update
    bool rearmed;
  };
  const std::vector<Case> cases = {
      {"not set", false, 600000, false},
      {"gap of 0.6 s", true, 600000, true},
      {"0.5 s is no gap", true, 500000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SenderLevers levers;
    levers.gapStart = c.set;
    auto tx = makeController(20000, levers);
    tx->inFastStart = false;
    tx->lastCwndUpdateT_us = kNow - c.gap_us;
    tx->lastQueueDelayFractionHistT_us = kNow;
    tx->updateCwnd(kNow);
    EXPECT_EQ(tx->inFastStart, c.rearmed);
  }
}

TEST(BrensoTxWindow, OpenWindowStaysOpen) {
  for (Event event : {kNone, kLoss, kCe}) {
    SCOPED_TRACE(event);
    auto tx = makeController(12500, false, false, 0.0f, true);
    tx->cwndMin = 10000000;
    tx->lossEvent = event == kLoss;
    tx->ecnCeEvent = event == kCe;
    tx->bytesInFlight = 3000;
    update(*tx, kNow, true);
    EXPECT_EQ(tx->cwnd, 10000000);
  }
}

TEST(BrensoTxWindow, QueueDelayTargetAdaptsToCompetingFlows) {
  struct Case {
    const char* name;
    bool bimodal;  // else every normalised sample is `level`
    float level;
    float lossEventRate;
    float target;
    float targetAfter;
  };
  // Bimodal: the oldest 100 samples 0, the newest 100 at 2: mean 1, short mean 2, variance 1,
  // so the wanted target is 0.1 x (2 + 1) = 0.3 s.
  const std::vector<Case> cases = {
      {"competing: 1.5 x the wanted target", false, 1.2f, 0.01f, 0.1f, 0.18f},
      {"competing, at most 0.3 s", false, 3.0f, 0.01f, 0.1f, 0.3f},
      // 0.002 in single precision lies just above 0.002 in double.
      {"loss event rate 0.002 counts", false, 1.2f, 0.002f, 0.1f, 0.18f},
      {"competing needs a short mean above 0.5", false, 0.5f, 0.01f, 0.15f, 0.1f},
      {"steady without losses: the wanted target", false, 1.2f, 0.0f, 0.1f, 0.12f},
      {"steady and low: the minimum", false, 0.5f, 0.0f, 0.2f, 0.1f},
      {"noisy, above the wanted target: 1 % down", true, 2.0f, 0.0f, 0.35f, 0.99f * 0.35f},
      {"noisy, just above: down to the wanted target", true, 2.0f, 0.0f, 0.301f, 0.3f},
      {"noisy, below the wanted target: slow decay", true, 2.0f, 0.0f, 0.2f, 0.999f * 0.2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tx = makeController(20000, false, true);
    // The update writes the current sample into slot 0, the newest after the pointer moves.
    for (int i = 0; i < kQueueDelayNormHistSize; i++) {
      tx->queueDelayNormHist[i] = (c.bimodal && i >= 1 && i <= 100) ? 0.0f : c.level;
    }
    tx->queueDelayNormHistPtr = 0;
    tx->queueDelay = c.level * 0.1f;
    tx->lossEventRate = c.lossEventRate;
    tx->queueDelayTarget = c.target;
    update(*tx, kNow, true);
    EXPECT_NEAR(tx->queueDelayTarget, c.targetAfter, 1e-6);
  }
}

// Fast start ends at a queue delay above -startqueue's bound at any fast start, above
// -firststart's only before fast start was first re-armed; below both it grows as usual.
TEST(BrensoTxWindow, FastStartQueueBounds) {
  struct Case {
    const char* name;
    float startQueue;
    float firstStart;
    bool rearmed;
    float queueDelay;
    bool inFastStartAfter;
  };
  const std::vector<Case> cases = {
      {"no bound: the trend alone", 0.0f, 0.0f, false, 0.09f, true},
      {"start bound passed", 0.05f, 0.0f, false, 0.06f, false},
      {"start bound passed, re-armed", 0.05f, 0.0f, true, 0.06f, false},
      {"first-start bound passed", 0.0f, 0.05f, false, 0.06f, false},
      {"first-start bound after a re-arm: the trend alone", 0.0f, 0.05f, true, 0.09f, true},
      {"first-start bound after a re-arm: the start bound", 0.08f, 0.05f, true, 0.06f, true},
      {"below the first-start bound", 0.0f, 0.05f, false, 0.04f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SenderLevers levers;
    levers.startQueue = c.startQueue;
    levers.firstStart = c.firstStart;
    auto tx = makeController(10000, levers);
    tx->startLimit.rearmed = c.rearmed;
    tx->inFastStart = true;
    tx->queueDelay = c.queueDelay;
    tx->queueDelayTrend = 0.1f;
    tx->bytesInFlight = 6000;
    tx->bytesNewlyAcked = 2000;
    tx->sumMaxRate = 2000000.0f;
    update(*tx);
    EXPECT_EQ(tx->inFastStart, c.inFastStartAfter);
    EXPECT_EQ(tx->cwnd, c.inFastStartAfter ? 12000 : 10000);
  }
  // The re-arm after five quiet seconds is what lifts the first-start bound.
  SenderLevers levers;
  levers.firstStart = 0.05f;
  auto tx = makeController(20000, levers);
  tx->inFastStart = false;
  tx->queueDelayTrend = 0.0f;
  update(*tx, kNow + 5000001);
  EXPECT_TRUE(tx->inFastStart && tx->startLimit.rearmed);
}

// -steadyfloor: after 1 s of a steady link the target glides to the floor in 2 s; a loss, a
// CE mark, fast start, a new stream, a queue delay above 1.2 x the configured target, a sent
// rate a quarter away from the spell's or a queue below a quarter of the floor puts it back.
TEST(BrensoTxWindow, SteadyLinkLowersTheTarget) {
  auto steady = [](float floor) {
    SenderLevers levers;
    levers.steadyFloor = floor;
    auto tx = makeController(20000, levers);
    tx->inFastStart = false;
    tx->queueDelay = 0.06f;
    tx->rateTransmittedAvg = 1000000.0f;
    update(*tx, kNow);
    return tx;
  };
  {
    auto tx = steady(0.04f);
    EXPECT_NEAR(tx->queueDelayTarget, 0.1f, 1e-6);
    update(*tx, kNow + 900000);  // still within the hold
    EXPECT_NEAR(tx->queueDelayTarget, 0.1f, 1e-6);
    update(*tx, kNow + 1400000);  // 0.4 s of the glide
    EXPECT_NEAR(tx->queueDelayTarget, 0.088f, 1e-5);
    update(*tx, kNow + 5000000);
    EXPECT_NEAR(tx->queueDelayTarget, 0.04f, 1e-6);
  }
  // Off, or a floor above the target: the target stays.
  for (float floor : {0.0f, 0.15f}) {
    auto tx = steady(floor);
    update(*tx, kNow + 5000000);
    EXPECT_EQ(tx->queueDelayTarget, 0.1f);
  }
  struct Case {
    const char* name;
    void (*upset)(BrensoTx&);
    float targetAfter;
  };
  const std::vector<Case> cases = {
      {"steady: the glide goes on", [](BrensoTx&) {}, 0.0694f},
      {"queue up, within 1.2 x the target", [](BrensoTx& tx) { tx.queueDelay = 0.11f; }, 0.0694f},
      {"loss", [](BrensoTx& tx) { tx.lossEvent = true; }, 0.1f},
      {"CE mark", [](BrensoTx& tx) { tx.ecnCeEvent = true; }, 0.1f},
      {"fast start", [](BrensoTx& tx) { tx.inFastStart = true; }, 0.1f},
      {"new stream", [](BrensoTx& tx) { tx.steadyFloor.streams = 1; }, 0.1f},
      {"queue delay rise", [](BrensoTx& tx) { tx.queueDelay = 0.13f; }, 0.1f},
      {"rate up", [](BrensoTx& tx) { tx.rateTransmittedAvg = 1300000.0f; }, 0.1f},
      {"rate down", [](BrensoTx& tx) { tx.rateTransmittedAvg = 700000.0f; }, 0.1f},
      {"queue empty", [](BrensoTx& tx) { tx.queueDelay = 0.005f; }, 0.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tx = steady(0.04f);
    update(*tx, kNow + 2000000);
    ASSERT_NEAR(tx->queueDelayTarget, 0.07f, 1e-5);
    c.upset(*tx);
    update(*tx, kNow + 2020000);
    EXPECT_NEAR(tx->queueDelayTarget, c.targetAfter, 1e-5);
  }
}

}  // namespace
