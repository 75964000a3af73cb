#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "BrensoTx.h"
#include "test_controller.h"

namespace {

constexpr uint64_t kT0 = 10000000;  // first call, 10 s after the sender started
constexpr uint32_t kSsrc = 7;
constexpr uint64_t kAllAcked = ~0ull;

// One stream; packets are sent with addTransmitted and reports come in through the field form.
// Reports in a test lie within 10 ms of the first one unless the window update is the point,
// so that the window update leaves the accumulated counters alone.
class Feedback : public ::testing::Test {
 protected:
  void SetUp() override { make(0.9f, false); }

  void make(float lossBeta, bool isL4s, const SenderLevers& levers = SenderLevers()) {
    ControllerParams p;
    p.lossBeta = lossBeta;
    p.cwnd = 100000;
    p.isL4s = isL4s;
    p.levers = levers;
    tx = makeController(p);
    tx->registerNewStream(&queue, kSsrc, 1.0f, 256000.0f, 1000000.0f, 8192000.0f);
    stream = tx->streams[0];
    tx->initialize(kT0);
  }
  void send(uint16_t seqNr, uint64_t time, int size = 100) {
    tx->addTransmitted(time, kSsrc, size, seqNr);
  }
  // One report of the stream, as the feedback reader hands it over.
  void report(uint64_t time, uint16_t highest, uint64_t vector, uint32_t timestamp = 0,
              uint16_t ce = 0) {
    tx->incomingFeedback(time, kSsrc, timestamp, highest, vector, ce);
  }

  // Packets 1 and 2 sent 60 and 30 ms before r with a settled 40 ms round trip, the last loss
  // event sinceLastEvent_us before r: a report at r of packet 2 alone then tells of one loss.
  void sendOneToBeLost(uint64_t r, uint64_t sinceLastEvent_us) {
    send(1, r - 60000);
    send(2, r - 30000);
    tx->sRtt_us = 40000;
    tx->sRttSh_us = 40000;
    tx->lastSRttUpdateT_us = r;
    tx->lastLossEventT_us = r - sinceLastEvent_us;
  }

  RtpQueue queue;
  std::unique_ptr<BrensoTx> tx;
  BrensoTx::Stream* stream = nullptr;
};

TEST_F(Feedback, UnknownSsrcOnlyInitialises) {
  BrensoTx fresh;
  fresh.registerNewStream(&queue, kSsrc, 1.0f, 1.0f, 1.0f, 1.0f);
  fresh.incomingFeedback(kT0, 99, 1234, 10, kAllAcked, 5);
  EXPECT_TRUE(fresh.isInitialized);
  EXPECT_EQ(fresh.initTime_us, kT0);
  EXPECT_EQ(fresh.bytesInFlightSamples, 0);
  EXPECT_EQ(fresh.lastCwndUpdateT_us, 0u);
  EXPECT_EQ(fresh.streams[0]->hiSeqAck, 0);
  EXPECT_EQ(fresh.streams[0]->lastEcnCeMarkedBytes, 0);
}

TEST_F(Feedback, StaleReports) {
  struct Case {
    const char* name;
    uint16_t hiSeqAck;
    uint64_t timeTxAck_us;
    uint16_t highest;
    bool processed;
  };
  const std::vector<Case> cases = {
      {"100 behind", 1000, kT0, 900, false},
      {"500 behind (d = 65036)", 1000, kT0, 500, false},
      {"600 behind (d = 64936)", 1000, kT0, 400, true},
      {"repeat", 1000, kT0, 1000, true},
      {"ahead", 1000, kT0, 1001, true},
      {"nothing acknowledged yet", 1000, 0, 900, true},
      {"first report of the stream", 0, 0, 65100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(0.9f, false);
    stream->hiSeqAck = c.hiSeqAck;
    stream->timeTxAck_us = c.timeTxAck_us;
    report(kT0 + 1000, c.highest, 0, 0, 33);
    EXPECT_EQ(tx->bytesInFlightSamples, c.processed ? 1 : 0);
    EXPECT_EQ(stream->hiSeqAck, c.processed ? c.highest : c.hiSeqAck);
    EXPECT_EQ(stream->lastEcnCeMarkedBytes, c.processed ? 33 : 0);
    EXPECT_EQ(tx->lastCwndUpdateT_us, c.processed ? kT0 + 1000 : 0u);
  }
}

TEST_F(Feedback, FullyAcknowledgedReport) {
  for (uint16_t n = 1; n <= 10; n++) send(n, kT0 + n * 1000);
  tx->bytesInFlightSum = 0;
  EXPECT_EQ(tx->bytesInFlight, 1000);
  // Packet 10 left at 10010 ms and arrived 25 ms later by the receiver's clock; the report
  // reaches the sender 50 ms after packet 10 left.
  report(kT0 + 60000, 10, 0x1FF, 10035);
  EXPECT_EQ(tx->bytesInFlightSum, 1000);  // sampled before the report
  EXPECT_EQ(tx->bytesInFlightSamples, 1);
  EXPECT_EQ(tx->bytesInFlight, 0);
  EXPECT_EQ(tx->bytesNewlyAcked, 1000);
  EXPECT_EQ(stream->bytesAcked, 1000);
  EXPECT_EQ(stream->bytesLost, 0);
  EXPECT_FALSE(stream->lossDetected);
  for (int n = 1; n <= 10; n++) EXPECT_FALSE(stream->txPackets[n].isUsed) << n;
  // Delay and round-trip samples come from packet 10 alone.
  EXPECT_EQ(tx->ackedOwd, 25u);
  EXPECT_EQ(tx->queueDelay, 0.0f);  // the first packet defines the base delay
  EXPECT_EQ(tx->sRttSh_us, 50000u / 8);
  EXPECT_EQ(tx->sRtt_us, 50000u / 8 / 8);
  EXPECT_EQ(tx->lastSRttUpdateT_us, kT0 + 60000);
  EXPECT_FLOAT_EQ(tx->sRtt, 781e-6f);
  EXPECT_EQ(stream->timeTxAck_us, kT0 + 10000);
  EXPECT_EQ(stream->hiSeqAck, 10);
  EXPECT_EQ(stream->lossSweepStart, 1);

  // Packet 11 takes 80 ms longer through the path: 0.08 s of queue delay.
  send(11, kT0 + 61000);
  report(kT0 + 65000, 11, kAllAcked, 10061 + 105);
  EXPECT_EQ(tx->ackedOwd, 105u);
  EXPECT_FLOAT_EQ(tx->queueDelay, 0.08f);
}

TEST_F(Feedback, RoundTripSmoothing) {
  struct Case {
    const char* name;
    uint64_t sinceUpdate_us;
    uint64_t sRtt_us;
  };
  // sRttSh_us goes from 40000 to (7 x 40000 + 48000) / 8 = 41000 µs; sRtt_us follows only
  // when more than that has passed since its last update.
  const std::vector<Case> cases = {
      {"recently updated", 10000, 40000},
      {"exactly sRttSh_us ago", 41000, 40000},
      {"longer ago", 50000, (7 * 40000 + 41000) / 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(0.9f, false);
    const uint64_t r = kT0 + 100000;
    send(1, r - 48000);
    tx->sRttSh_us = 40000;
    tx->sRtt_us = 40000;
    tx->sRtt = 0.04f;
    tx->lastSRttUpdateT_us = r - c.sinceUpdate_us;
    report(r, 1, 0);
    EXPECT_EQ(tx->sRttSh_us, 41000u);
    EXPECT_EQ(tx->sRtt_us, c.sRtt_us);
    EXPECT_FLOAT_EQ(tx->sRtt, static_cast<float>(c.sRtt_us) * 1e-6f);
  }
}

TEST_F(Feedback, RoundTripSamplesFromTheFutureOrFarPastAreIgnored) {
  // Only the sample's age decides; the one-way delay and the acknowledgement still count.
  struct Case {
    const char* name;
    uint64_t sent_us;  // the packet's send time
    bool taken;
  };
  const uint64_t r = kT0 + 20000000;
  const std::vector<Case> cases = {
      {"48 ms", r - 48000, true},
      {"sent at the report's time", r, true},
      {"10 s, the longest sample", r - 10000000, true},
      {"after the report (the clock went back 1 s)", r + 1000000, false},
      {"10 s and 1 us", r - 10000001, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(0.9f, false);
    send(1, c.sent_us);
    tx->sRttSh_us = 40000;
    tx->sRtt_us = 40000;
    tx->lastSRttUpdateT_us = 0;
    report(r, 1, 0, 1234);
    const uint64_t sample = r - c.sent_us;
    EXPECT_EQ(tx->sRttSh_us, c.taken ? (7 * 40000 + sample) / 8 : 40000u);
    EXPECT_EQ(tx->lastSRttUpdateT_us, c.taken ? r : 0u);
    EXPECT_EQ(tx->ackedOwd, 1234u - uint32_t(c.sent_us / 1000));
    EXPECT_EQ(stream->timeTxAck_us, c.sent_us);
    EXPECT_EQ(tx->bytesInFlight, 0);
  }
}

TEST_F(Feedback, LossAfterReorderingAllowance) {
  struct Case {
    const char* name;
    uint64_t earlier_us;  // how long before packet 10 packet 5 left
    bool lostAtOnce;
  };
  const std::vector<Case> cases = {
      {"within the allowance: open until the next report", 4000, false},
      {"exactly 20 ms", 20000, false},
      {"30 ms: lost by the first report", 30000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(0.9f, false);
    const uint64_t t10 = kT0 + 40000;
    send(5, t10 - c.earlier_us);
    for (uint16_t n = 1; n <= 10; n++) {
      if (n != 5) send(n, t10 - (10 - n) * 100);
    }
    // Bit 4 (10 - 1 - 5) clear: packet 5 missing.
    report(t10 + 30000, 10, 0x1FF & ~(1ull << 4));
    EXPECT_EQ(tx->bytesInFlight, 0);  // every packet at or below 10 left the flight
    EXPECT_EQ(stream->bytesAcked, 1000);
    EXPECT_EQ(stream->txPackets[5].isUsed, !c.lostAtOnce);
    EXPECT_EQ(stream->lossDetected, c.lostAtOnce);
    EXPECT_EQ(stream->bytesLost, c.lostAtOnce ? 100 : 0);
    EXPECT_EQ(tx->lossEvent, c.lostAtOnce);

    // The next report declares whatever the previous walk left open lost, even if it now
    // acknowledges it.
    send(11, t10 + 31000);
    report(t10 + 35000, 11, kAllAcked);
    EXPECT_FALSE(stream->txPackets[5].isUsed);
    EXPECT_TRUE(stream->lossDetected);
    EXPECT_EQ(stream->bytesLost, 100);
    EXPECT_TRUE(tx->lossEvent);
    EXPECT_TRUE(stream->lossEvent);
    EXPECT_EQ(tx->bytesInFlight, 0);  // not subtracted a second time
  }
}

TEST_F(Feedback, LossEventNeedsSpacingAndLossBeta) {
  struct Case {
    const char* name;
    float lossBeta;
    uint64_t sinceLastEvent_us;
    bool event;
  };
  // sRtt_us is 40 ms.
  const std::vector<Case> cases = {
      {"spaced", 0.9f, 50000, true},
      {"within one round trip", 0.9f, 40000, false},
      {"loss events switched off", 1.0f, 50000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.lossBeta, false);
    const uint64_t r = kT0 + 200000;
    sendOneToBeLost(r, c.sinceLastEvent_us);
    report(r, 2, 0);  // packet 1 missing, sent 30 ms before packet 2
    EXPECT_EQ(stream->bytesLost, 100);
    EXPECT_TRUE(stream->lossDetected);
    EXPECT_EQ(tx->lossEvent, c.event);
    EXPECT_EQ(stream->lossEvent, c.event);
    // Loss detection itself never moves the mark; the hand-over does.
    EXPECT_EQ(tx->lastLossEventT_us, c.event ? r : r - c.sinceLastEvent_us);
  }
}

// The random-loss setting: a loss on a short, flat queue while most of what is sent arrives and
// no more is sent than arrived without loss raises no event; any sign of congestion, or the
// setting off, still does.
TEST_F(Feedback, RandomLossSettingRaisesEventsOnlyForCongestionLoss) {
  struct Case {
    const char* name;
    bool setting;
    float fractionAvg;  // the usual queue delay fraction average
    float slowDelay;    // s, the half-second average
    float trend;
    float lost, sent, lossFree;  // bit/s: lost of the 1 Mbit/s passed, sent (averaged), reference
    bool event;
  };
  const std::vector<Case> cases = {
      {"radio loss", true, 0.1f, 0.01f, 0.0f, 1e5f, 1e6f, 1e6f, false},
      {"the setting off", false, 0.1f, 0.01f, 0.0f, 1e5f, 1e6f, 1e6f, true},
      {"a queue on both averages", true, 0.3f, 0.03f, 0.0f, 1e5f, 1e6f, 1e6f, true},
      {"the brief queue of a key frame", true, 0.5f, 0.01f, 0.0f, 1e5f, 1e6f, 1e6f, false},
      {"a queue that has just drained", true, 0.1f, 0.05f, 0.0f, 1e5f, 1e6f, 1e6f, false},
      {"a rising queue delay", true, 0.1f, 0.01f, 0.3f, 1e5f, 1e6f, 1e6f, true},
      {"more than a fifth lost", true, 0.1f, 0.01f, 0.0f, 3e5f, 1e6f, 1e6f, true},
      {"no loss-free rate known yet", true, 0.1f, 0.01f, 0.0f, 1e5f, 1e6f, 0.0f, true},
      {"more sent than arrived without loss", true, 0.1f, 0.01f, 0.0f, 1e5f, 1.1e6f, 1e6f, true},
      // 0.9 Mbit/s delivered of the 3 Mbit/s before: the path lost capacity.
      {"far less arrives than before", true, 0.1f, 0.01f, 0.0f, 1e5f, 1e6f, 3e6f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SenderLevers levers;
    levers.randomLoss = c.setting;
    make(0.9f, false, levers);
    const uint64_t r = kT0 + 200000;
    sendOneToBeLost(r, 50000);
    tx->queueDelayFractionAvg = c.fractionAvg;
    tx->randomLoss.slowQueueDelay = c.slowDelay;
    tx->queueDelayTrend = c.trend;
    stream->rateAcked = 1e6f;
    stream->rateLost = c.lost;
    tx->randomLoss.sentRateAvg = c.sent;
    tx->randomLoss.lossFreeDelivered = c.lossFree;
    report(r, 2, 0);                    // packet 1 missing, sent 30 ms before packet 2
    EXPECT_EQ(stream->bytesLost, 100);  // lost either way, and reported to the application
    EXPECT_TRUE(stream->lossDetected);
    EXPECT_EQ(tx->lossEvent, c.event);
    EXPECT_EQ(stream->lossEvent, c.event);
  }
}

// The random-loss test judges a queue short by the configured target even where the steady-link
// lever has lowered the controller's (to 0.04 s here): a 15 ms queue is short against a quarter
// of 0.1 s, not against a quarter of 0.04 s; 30 ms is long against either.
TEST_F(Feedback, RandomLossJudgesTheQueueByTheTargetBeforeTheSteadyLowering) {
  const struct {
    const char* name;
    float slowDelay;  // s
    bool event;
  } cases[] = {
      {"15 ms", 0.015f, false},
      {"30 ms", 0.03f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SenderLevers levers;
    levers.randomLoss = true;
    levers.steadyFloor = 0.04f;
    make(0.9f, false, levers);
    const uint64_t r = kT0 + 200000;
    sendOneToBeLost(r, 50000);
    tx->queueDelayTarget = 0.04f;
    tx->queueDelayFractionAvg = 1.0f;
    tx->randomLoss.slowQueueDelay = c.slowDelay;
    stream->rateAcked = 1e6f;
    stream->rateLost = 1e5f;
    tx->randomLoss.sentRateAvg = 1e6f;
    tx->randomLoss.lossFreeDelivered = 1e6f;
    report(r, 2, 0);  // packet 1 missing
    EXPECT_EQ(tx->lossEvent, c.event);
  }
}

TEST_F(Feedback, LateLossesAcrossTheSequenceWrap) {
  // Earlier reports acknowledged everything up to 65519.
  stream->hiSeqAck = 65519;
  stream->lossSweepStart = 65510;
  stream->timeTxAck_us = kT0;
  uint16_t seq = 65520;
  for (int n = 0; n < 32; n++, seq++) send(seq, kT0 + 1000 + n * 1000);  // 65520 .. 15

  report(kT0 + 40000, 65534, kAllAcked);
  EXPECT_EQ(tx->bytesInFlight, 17 * 100);  // 65535 and 0 .. 15 still in flight

  // Packet 1 missing (bit 3 - 1 - 1), sent 2 ms before packet 3: left open.
  report(kT0 + 45000, 3, kAllAcked & ~(1ull << 1));
  EXPECT_TRUE(stream->txPackets[1].isUsed);
  EXPECT_FALSE(stream->lossDetected);
  EXPECT_EQ(tx->bytesInFlight, 12 * 100);
  EXPECT_EQ(stream->lossSweepStart, 65535);

  // The sweep of this report runs from 65535 across the wrap to 3.
  report(kT0 + 50000, 5, kAllAcked);
  EXPECT_FALSE(stream->txPackets[1].isUsed);
  EXPECT_TRUE(stream->lossDetected);
  EXPECT_EQ(stream->bytesLost, 100);
  EXPECT_TRUE(tx->lossEvent);
  EXPECT_EQ(stream->lossSweepStart, 4);

  // The slot of packet 1 is free again, so reusing it is no ring overrun.
  const int window = tx->cwnd;
  send(1 + kMaxTxPackets, kT0 + 51000);
  EXPECT_EQ(tx->cwnd, window);
  EXPECT_EQ(tx->bytesInFlight, 11 * 100);
}

TEST_F(Feedback, RepeatedReportWalksTheWholeRing) {
  for (uint16_t n = 1; n <= 11; n++) send(n, kT0 + n * 1000);
  report(kT0 + 20000, 10, 0x1FF);
  EXPECT_EQ(tx->bytesInFlight, 100);  // packet 11
  const int newlyAcked = tx->bytesNewlyAcked;
  for (uint64_t t = kT0 + 20001; t <= kT0 + 20002; t++) {
    report(t, 10, 0x1FF);
    EXPECT_EQ(tx->bytesInFlight, 100);
    EXPECT_EQ(tx->bytesNewlyAcked, newlyAcked);
    // Packet 11 lies beyond the reported number: visited, but neither released nor lost.
    EXPECT_TRUE(stream->txPackets[11].isUsed);
    EXPECT_FALSE(stream->txPackets[11].isReleased);
    EXPECT_FALSE(stream->lossDetected);
  }
  EXPECT_EQ(stream->lossSweepStart, 11);
}

TEST_F(Feedback, ReportFarAheadWalksOneTurn) {
  send(100, kT0 + 1000);
  send(3000, kT0 + 2000);  // slot 952
  // 5000 is slot 904: the walk runs from 1 to 904 and leaves slot 952 alone.
  report(kT0 + 5000, 5000, 0);
  EXPECT_TRUE(stream->txPackets[100].isReleased);
  EXPECT_TRUE(stream->txPackets[952].isUsed);
  EXPECT_FALSE(stream->txPackets[952].isReleased);
  EXPECT_EQ(tx->bytesInFlight, 100);
}

// A camera whose numbers came back 3000 further on: the first report after it walks more than
// the ring and passes the slots of packets sent after its highest number. The next report's
// sweep must leave those alone; they are still on their way.
TEST_F(Feedback, WalkLongerThanTheRingLeavesLaterPacketsOpen) {
  for (uint16_t n = 1; n <= 10; n++) send(n, kT0 + n * 1000);
  report(kT0 + 12000, 10, kAllAcked);
  for (int n = 0; n < 20; n++) send(static_cast<uint16_t>(3010 + n), kT0 + 20000 + n * 1000);
  report(kT0 + 70000, 3014, kAllAcked);  // walks 11 .. 3014
  EXPECT_EQ(tx->bytesInFlight, 15 * 100);
  report(kT0 + 75000, 3019, kAllAcked);  // sweeps 11 .. 3014, one turn of the ring
  EXPECT_FALSE(stream->lossDetected);
  EXPECT_EQ(stream->bytesLost, 0);
  EXPECT_EQ(tx->bytesInFlight, 10 * 100);
  for (uint16_t n = 3020; n < 3030; n++) EXPECT_TRUE(stream->txPackets[n % kMaxTxPackets].isUsed);
  // What the vector left open is still lost at the next report.
  report(kT0 + 80000, 3029, kAllAcked & ~(1ull << 4));  // 3024 missing, sent 4 ms before
  report(kT0 + 85000, 3029, kAllAcked);
  EXPECT_EQ(stream->bytesLost, 100);
}

// Cameras start their sequence numbers anywhere. The first report then lies far ahead of the
// initial hiSeqAck of 0; the next sweep must not reach packets that were still in flight.
TEST_F(Feedback, FirstReportFarFromZeroDeclaresNothingLost) {
  struct Case {
    const char* name;
    uint16_t first;
  };
  const std::vector<Case> cases = {
      {"near zero", 5}, {"middle", 30000}, {"just below the wrap", 65530}, {"one ring", 2049}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(0.9f, false);
    for (int n = 0; n < 10; n++) send(static_cast<uint16_t>(c.first + n), kT0 + n * 1000);
    report(kT0 + 20000, static_cast<uint16_t>(c.first + 4), kAllAcked);
    report(kT0 + 25000, static_cast<uint16_t>(c.first + 9), kAllAcked);
    EXPECT_FALSE(stream->lossDetected);
    EXPECT_EQ(stream->bytesLost, 0);
    EXPECT_EQ(tx->bytesInFlight, 0);
  }
  // A packet the first report left open is still declared lost at the next one.
  make(0.9f, false);
  for (int n = 0; n < 10; n++) send(static_cast<uint16_t>(30000 + n), kT0 + n * 1000);
  report(kT0 + 20000, 30004, kAllAcked & ~(1ull << 1));  // 30002 missing, sent 2 ms before
  report(kT0 + 25000, 30009, kAllAcked);
  EXPECT_EQ(stream->bytesLost, 100);
}

TEST_F(Feedback, BytesInFlightNeverNegative) {
  send(1, kT0 + 1000, 1200);
  tx->bytesInFlight = 500;  // forgotten in part, as after an idle reset
  report(kT0 + 5000, 1, 0);
  EXPECT_EQ(tx->bytesInFlight, 0);
  EXPECT_EQ(tx->bytesNewlyAcked, 1200);
}

TEST_F(Feedback, EcnCeEventsAreSpaced) {
  send(1, kT0 + 1000);
  report(kT0 + 5000, 1, 0);
  tx->sRtt_us = 40000;
  const uint64_t lossEventT = kT0 + 100000;
  tx->lastLossEventT_us = lossEventT;
  struct Step {
    const char* name;
    uint64_t after_us;  // since the loss event
    uint16_t ce;
    bool event;
  };
  // The window update would consume the controller's flag; the streams' flag and the mark
  // show the event.
  const std::vector<Step> steps = {
      {"5 ms after a loss event", 5000, 1200, false},
      {"same count later", 60000, 1200, false},
      {"new count after a round trip", 70000, 1300, true},
      {"count wraps back: still a change", 200000, 10, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    stream->ecnCeEvent = false;
    const uint64_t before = tx->lastLossEventT_us;
    report(lossEventT + s.after_us, 1, 0, 0, s.ce);
    EXPECT_EQ(stream->lastEcnCeMarkedBytes, s.ce);
    EXPECT_EQ(stream->ecnCeEvent, s.event);
    EXPECT_EQ(tx->lastLossEventT_us, s.event ? lossEventT + s.after_us : before);
  }
}

TEST_F(Feedback, EventHandOverToEveryStream) {
  struct Case {
    const char* name;
    bool loss;
    bool ecn;
  };
  const std::vector<Case> cases = {
      {"loss", true, false},
      {"ECN-CE", false, true},
      {"both: only the loss flag this time", true, true},
      {"none", false, false},
  };
  RtpQueue second;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(0.9f, false);
    tx->registerNewStream(&second, 8, 1.0f, 1.0f, 1.0f, 1.0f);
    tx->lossEvent = c.loss;
    tx->ecnCeEvent = c.ecn;
    report(kT0 + 5000, 0, 0);
    for (int n = 0; n < 2; n++) {
      EXPECT_EQ(tx->streams[n]->lossEvent, c.loss) << n;
      EXPECT_EQ(tx->streams[n]->ecnCeEvent, c.ecn && !c.loss) << n;
    }
    EXPECT_EQ(tx->lastLossEventT_us, c.loss || c.ecn ? kT0 + 5000 : kT0);
    EXPECT_EQ(tx->lossEvent, c.loss);  // kept until the window update consumes it
  }
}

TEST_F(Feedback, WindowUpdateAtMostEvery10ms) {
  struct Step {
    uint64_t at_us;
    uint64_t lastUpdate_us;
  };
  // The first report only sets the mark.
  const std::vector<Step> steps = {
      {1000, 1000},   {5000, 1000},   {9000, 1000},   {11000, 1000},
      {11001, 11001}, {15001, 11001}, {21002, 21002},
  };
  for (const Step& s : steps) {
    report(kT0 + s.at_us, 0, 0);
    EXPECT_EQ(tx->lastCwndUpdateT_us, kT0 + s.lastUpdate_us) << s.at_us;
  }
}

TEST_F(Feedback, ScalableEcnFraction) {
  make(0.9f, true);
  for (uint16_t n = 1; n <= 10; n++) send(n, kT0 + n * 1000);
  // 250 of 1000 acknowledged bytes were CE-marked.
  report(kT0 + 15000, 10, kAllAcked, 0, 250);
  EXPECT_FLOAT_EQ(tx->l4sAlpha, 0.125f * 0.25f + 0.875f * 0.1f);
  EXPECT_EQ(tx->ceBytesAcc, 0);
  EXPECT_EQ(tx->ackedBytesAcc, 0);
  EXPECT_EQ(tx->lastL4sAlphaUpdateT_us, kT0 + 15000);
}

TEST_F(Feedback, ScalableEcnWithoutAcknowledgedBytes) {
  make(0.9f, true);
  // The counter wraps from 65500 to 100: 136 new CE bytes.
  stream->lastEcnCeMarkedBytes = 65500;
  report(kT0 + 5000, 0, 0, 0, 100);
  EXPECT_EQ(tx->ceBytesAcc, 136);
  EXPECT_EQ(tx->ackedBytesAcc, 0);
  EXPECT_EQ(tx->l4sAlpha, 0.1f);
  EXPECT_EQ(tx->lastL4sAlphaUpdateT_us, kT0 + 5000);  // the mark moves all the same
}

TEST_F(Feedback, ClassicModeKeepsNoCeFraction) {
  for (uint16_t n = 1; n <= 10; n++) send(n, kT0 + n * 1000);
  report(kT0 + 15000, 10, kAllAcked, 0, 250);
  EXPECT_EQ(tx->ceBytesAcc, 0);
  EXPECT_EQ(tx->l4sAlpha, 0.1f);
  EXPECT_EQ(tx->lastL4sAlphaUpdateT_us, kT0);
}

}  // namespace
