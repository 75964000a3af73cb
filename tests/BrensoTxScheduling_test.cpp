#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "BrensoTx.h"
#include "test_controller.h"

namespace {

constexpr uint64_t kT0 = 10000000;  // first call, 10 s after the sender started

// A controller with the sender program's parameters, initialised at kT0, with streams of
// real queues. The one-second bytes-in-flight history step is aligned with kT0 so that it
// stays out of the way unless a test goes more than a second further.
class Scheduling : public ::testing::Test {
 protected:
  std::unique_ptr<BrensoTx> tx = makeController();
  std::vector<std::unique_ptr<RtpQueue>> queues;

  BrensoTx::Stream* addStream(uint32_t ssrc, float priority) {
    queues.push_back(std::make_unique<RtpQueue>());
    tx->registerNewStream(queues.back().get(), ssrc, priority, 256000.0f, 1000000.0f, 8192000.0f,
                          50000000.0f, 0.5f, 0.1f, 0.05f, 0.9f, 0.9f);
    return tx->streams[tx->nStreams - 1];
  }
  void start() {
    tx->initialize(kT0);
    tx->lastBytesInFlightHistT_us = kT0;
  }
  void queuePacket(int stream, int size) {
    unsigned char packet[kRtpQueueItemBytes] = {};
    queues[stream]->push(packet, size, 0, 0.0f);
  }
  float ask(uint64_t time, uint32_t& ssrc) { return tx->isOkToTransmit(time, ssrc); }
};

TEST_F(Scheduling, SingleStreamWithEmptyQueue) {
  addStream(11, 1.0f);
  start();
  uint32_t ssrc = 0;
  EXPECT_EQ(ask(kT0 + 10, ssrc), -1.0f);
  EXPECT_EQ(ssrc, 11u);  // chosen, although it has nothing to send
  // With a single stream credits never move.
  queuePacket(0, 1000);
  tx->addTransmitted(kT0 + 20, 11, 1000, 1);
  EXPECT_EQ(tx->streams[0]->credit, 0);
  EXPECT_EQ(tx->streams[0]->creditLost, 0);
}

TEST_F(Scheduling, NoStreamChosen) {
  start();
  uint32_t ssrc = 77;
  EXPECT_EQ(ask(kT0 + 10, ssrc), -1.0f);  // no streams at all
  addStream(1, 1.0f);
  addStream(2, 1.0f);
  EXPECT_EQ(ask(kT0 + 20, ssrc), -1.0f);  // two streams, both empty
  EXPECT_EQ(ssrc, 77u);                   // not written when nobody was chosen
}

TEST_F(Scheduling, CreditSharesTheFlowByPriority) {
  BrensoTx::Stream* a = addStream(1, 1.0f);
  BrensoTx::Stream* b = addStream(2, 0.5f);
  start();
  queuePacket(0, 1000);
  queuePacket(1, 1000);
  // Every byte A sends earns B 0.5 bytes; every byte B sends earns A 2 bytes.
  tx->addTransmitted(kT0 + 10, 1, 1000, 1);
  EXPECT_EQ(b->credit, 500);
  EXPECT_EQ(a->credit, 0);
  tx->addTransmitted(kT0 + 20, 2, 1000, 1);
  EXPECT_EQ(a->credit, 2000);
  EXPECT_EQ(b->credit, 0);  // 500 - 1000, floored
  tx->addTransmitted(kT0 + 30, 1, 1200, 2);
  EXPECT_EQ(a->credit, 800);
  EXPECT_EQ(b->credit, 600);
  EXPECT_EQ(a->creditLost, 0);
  EXPECT_EQ(b->creditLost, 0);
}

TEST_F(Scheduling, GainIsTruncatedTowardZero) {
  addStream(1, 1.0f);
  BrensoTx::Stream* b = addStream(2, 0.3f);
  start();
  queuePacket(1, 100);
  tx->addTransmitted(kT0 + 10, 1, 1001, 1);  // 1001 x 0.3 = 300.3
  EXPECT_EQ(b->credit, 300);
}

TEST_F(Scheduling, IdleStreamCreditIsCapped) {
  struct Case {
    const char* name;
    int creditBefore;
    int creditLostBefore;
    int sent;
    int credit;
    int creditLost;
  };
  // mss is 1200 before each packet, so the cap is 12000 bytes, also when the packet itself
  // is larger.
  const std::vector<Case> cases = {
      {"below the cap", 10000, 0, 1000, 11000, 0},
      {"reaches the cap", 11000, 0, 1000, 12000, 0},
      {"excess is booked as lost", 11500, 0, 1000, 12000, 500},
      {"cap from the mss before the packet", 11500, 0, 1500, 12000, 1000},
      {"lost credit saturates", 12000, INT_MAX - 100, 1000, 12000, INT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tx = std::make_unique<BrensoTx>();
    queues.clear();
    addStream(1, 1.0f);
    BrensoTx::Stream* idle = addStream(2, 1.0f);
    start();
    tx->mss = 1200;
    idle->credit = c.creditBefore;
    idle->creditLost = c.creditLostBefore;
    tx->addTransmitted(kT0 + 10, 1, c.sent, 1);
    EXPECT_EQ(idle->credit, c.credit);
    EXPECT_EQ(idle->creditLost, c.creditLost);
  }
}

TEST_F(Scheduling, BackloggedStreamCreditIsNotCapped) {
  addStream(1, 1.0f);
  BrensoTx::Stream* b = addStream(2, 1.0f);
  start();
  queuePacket(1, 1000);
  tx->mss = 1200;
  b->credit = 20000;
  tx->addTransmitted(kT0 + 10, 1, 1000, 1);
  EXPECT_EQ(b->credit, 21000);
  EXPECT_EQ(b->creditLost, 0);
}

TEST_F(Scheduling, CreditGainOfExtremePrioritiesSaturates) {
  // A priority far outside the usage text's range makes the gain ratio overflow an int; the
  // credit then saturates instead of taking whatever the conversion happens to give.
  struct Case {
    const char* name;
    float servedPriority, otherPriority;
    int credit;
  };
  const std::vector<Case> cases = {
      {"served 1e-30", 1e-30f, 1.0f, INT_MAX},
      {"other 1e30", 1.0f, 1e30f, INT_MAX},
      {"both extreme, the other way: no gain", 1e30f, 1e-30f, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tx = std::make_unique<BrensoTx>();
    queues.clear();
    addStream(1, c.servedPriority);
    BrensoTx::Stream* other = addStream(2, c.otherPriority);
    start();
    queuePacket(1, 1000);
    other->credit = 5000;
    tx->addTransmitted(kT0 + 10, 1, 1000, 1);
    EXPECT_EQ(other->credit, c.credit);
  }
}

TEST_F(Scheduling, StreamChoice) {
  struct Case {
    const char* name;
    std::vector<float> priorities;
    std::vector<int> credits;
    std::vector<int> queued;  // size of the head packet, 0 = empty queue
    uint32_t chosen;          // SSRC = position + 1
  };
  const std::vector<Case> cases = {
      {"equal credit covering the packet: later one", {1.0f, 1.0f}, {5000, 5000}, {1000, 1000}, 2},
      {"richest first", {1.0f, 1.0f, 1.0f}, {3000, 5000, 4000}, {1000, 1000, 1000}, 2},
      {"no credit, equal priority: earlier one", {1.0f, 1.0f}, {0, 0}, {1000, 1000}, 1},
      {"no credit: higher priority", {0.5f, 1.0f}, {0, 0}, {1000, 1000}, 2},
      {"credit below the packet size counts as none", {1.0f, 0.5f}, {999, 0}, {1000, 1000}, 1},
      {"only the one with enough credit", {1.0f, 0.5f}, {999, 1000}, {1000, 1000}, 2},
      {"a credit of 1 covers nothing less than 1 byte", {1.0f, 0.5f}, {0, 1}, {1000, 1}, 2},
      {"an empty queue is skipped whatever its credit", {1.0f, 1.0f}, {900, 9000}, {1000, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tx = std::make_unique<BrensoTx>();
    queues.clear();
    for (size_t n = 0; n < c.priorities.size(); n++) {
      BrensoTx::Stream* s = addStream(static_cast<uint32_t>(n + 1), c.priorities[n]);
      s->credit = c.credits[n];
      if (c.queued[n] > 0) queuePacket(static_cast<int>(n), c.queued[n]);
    }
    start();
    uint32_t ssrc = 0;
    ask(kT0 + 10, ssrc);
    EXPECT_EQ(ssrc, c.chosen);
  }
}

TEST_F(Scheduling, WindowAdmitsOneMssMoreBelowTheDelayTargetAndWeighsTheWireOverhead) {
  struct Case {
    const char* name;
    float queueDelay;
    int bytesInFlight;
    bool admitted;
    int wireOverhead = 0;
  };
  // cwnd 10000, mss 1200, a 1200-byte packet waiting; the target is 0.1 s. With a wire overhead
  // (37 bytes here, about what a seal adds) the flight counts packets with it, so the one waiting
  // must fit with it too.
  const std::vector<Case> cases = {
      {"below target, within cwnd + mss", 0.05f, 9000, true},
      {"below target, exactly cwnd + mss", 0.05f, 10000, true},
      {"below target, one byte over cwnd + mss", 0.05f, 10001, false},
      {"at target, over cwnd", 0.1f, 9000, false},
      {"above target, exactly cwnd", 0.2f, 8800, true},
      {"above target, one byte over cwnd", 0.2f, 8801, false},
      {"sealed, below target, exactly cwnd + mss", 0.05f, 9963, true, 37},
      {"sealed, below target, what fits plain is over", 0.05f, 10000, false, 37},
      {"sealed, above target, exactly cwnd", 0.2f, 8763, true, 37},
      {"sealed, above target, one byte over", 0.2f, 8764, false, 37},
      {"a negative overhead counts as none", 0.2f, 8800, true, -37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tx = std::make_unique<BrensoTx>(0.9f, 0.9f, 0.1f);
    queues.clear();
    addStream(1, 1.0f);
    queuePacket(0, 1200);
    start();
    tx->setWireOverhead(c.wireOverhead);
    tx->cwnd = 10000;
    tx->mss = 1200;
    tx->bytesInFlight = c.bytesInFlight;
    tx->queueDelay = c.queueDelay;
    uint32_t ssrc = 0;
    EXPECT_EQ(ask(kT0 + 10, ssrc), c.admitted ? 0.0f : -1.0f);
    EXPECT_EQ(ssrc, 1u);
  }
}

TEST_F(Scheduling, PacingDelay) {
  addStream(1, 1.0f);
  queuePacket(0, 1200);
  start();
  tx->paceInterval_us = 3200;
  tx->paceInterval = 0.0032f;
  EXPECT_EQ(tx->addTransmitted(kT0 + 100, 1, 1200, 1), 0.0032f);
  EXPECT_EQ(tx->nextTransmitT_us, kT0 + 3300);
  uint32_t ssrc = 0;
  EXPECT_NEAR(ask(kT0 + 300, ssrc), 0.003f, 1e-7f);
  EXPECT_NEAR(ask(kT0 + 3299, ssrc), 0.000001f, 1e-9f);
  EXPECT_EQ(ask(kT0 + 3300, ssrc), 0.0f);
  EXPECT_EQ(ask(kT0 + 5000, ssrc), 0.0f);
}

TEST_F(Scheduling, IdleResetForgetsTheFlight) {
  struct Case {
    const char* name;
    uint64_t silence_us;
    bool reset;
  };
  const std::vector<Case> cases = {
      {"exactly 500 ms: still blocked", 500000, false},
      {"600 ms", 600000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tx = std::make_unique<BrensoTx>();
    queues.clear();
    BrensoTx::Stream* a = addStream(1, 1.0f);
    BrensoTx::Stream* b = addStream(2, 1.0f);
    start();
    tx->addTransmitted(kT0, 1, 1000, 10);
    tx->addTransmitted(kT0, 2, 1000, 20);
    tx->bytesInFlight = 50000;  // far beyond the window
    tx->nextTransmitT_us = kT0 + 2 * c.silence_us;
    queuePacket(0, 1000);
    uint32_t ssrc = 0;
    const float result = ask(kT0 + c.silence_us, ssrc);
    EXPECT_EQ(ssrc, 1u);
    EXPECT_EQ(result, c.reset ? 0.0f : -1.0f);
    EXPECT_EQ(tx->bytesInFlight, c.reset ? 0 : 50000);
    EXPECT_EQ(a->txPackets[10].isUsed, !c.reset);
    EXPECT_TRUE(b->txPackets[20].isUsed);  // only the chosen stream's ring is cleared
  }
}

TEST_F(Scheduling, TransmittedRecord) {
  BrensoTx::Stream* s = addStream(1, 1.0f);
  start();
  // 5000000123456 us: the millisecond timestamp 5000000123 keeps its low 32 bits.
  const uint64_t t = 5000000123456ull;
  tx->bytesInFlight = 3000;
  tx->bytesInFlightLog = 1000;
  tx->addTransmitted(t, 1, 900, 4097);
  const BrensoTx::Transmitted& r = s->txPackets[4097 % kMaxTxPackets];
  EXPECT_EQ(r.timestamp, 705032827u);
  EXPECT_EQ(r.timeTx_us, t);
  EXPECT_EQ(r.size, 900);
  EXPECT_EQ(r.seqNr, 4097);
  EXPECT_TRUE(r.isUsed);
  EXPECT_FALSE(r.isAcked);
  EXPECT_FALSE(r.isReleased);
  EXPECT_EQ(tx->bytesInFlight, 3900);
  EXPECT_EQ(tx->bytesInFlightLog, 3900);
  EXPECT_EQ(s->bytesTransmitted, 900);
  EXPECT_EQ(tx->lastTransmitT_us, t);
}

TEST_F(Scheduling, TransmissionRaisesMssAndWindowFloor) {
  struct Case {
    const char* name;
    bool openWindow;
    int cwndBefore;
    int size;
    int mss;
    int cwndMin;
    int cwnd;
  };
  const std::vector<Case> cases = {
      {"small packet keeps mss", false, 200, 80, 100, 200, 200},
      {"large packet raises the floor and the window", false, 200, 1500, 1500, 3000, 3000},
      {"window above the floor stays", false, 12500, 1500, 1500, 3000, 12500},
      {"open window keeps its floor", true, 0, 1500, 1500, 10000000, 10000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerParams p;
    p.cwnd = c.cwndBefore;
    p.openWindow = c.openWindow;
    tx = makeController(p);
    queues.clear();
    addStream(1, 1.0f);
    start();
    tx->addTransmitted(kT0 + 10, 1, c.size, 1);
    EXPECT_EQ(tx->mss, c.mss);
    EXPECT_EQ(tx->cwndMin, c.cwndMin);
    EXPECT_EQ(tx->cwnd, c.cwnd);
  }
}

TEST_F(Scheduling, RingOverrunResetsTheStream) {
  BrensoTx::Stream* s = addStream(1, 1.0f);
  start();
  tx->cwnd = 40000;
  tx->addTransmitted(kT0 + 10, 1, 1000, 5);
  tx->addTransmitted(kT0 + 20, 1, 1000, 6);
  s->targetBitrate = 3000000.0f;
  EXPECT_EQ(tx->bytesInFlight, 2000);
  // 5 + 2048 lands on the record of 5, which is still outstanding.
  tx->addTransmitted(kT0 + 30, 1, 700, 5 + kMaxTxPackets);
  EXPECT_EQ(tx->bytesInFlight, 700);  // forgotten, then this packet
  EXPECT_EQ(tx->cwnd, tx->cwndMin);
  EXPECT_EQ(tx->cwnd, 2000);  // floor from the 1000-byte packets
  EXPECT_EQ(s->targetBitrate, 256000.0f);
  EXPECT_FALSE(s->txPackets[6].isUsed);
  EXPECT_TRUE(s->txPackets[5].isUsed);
  EXPECT_EQ(s->txPackets[5].seqNr, 5 + kMaxTxPackets);
}

TEST_F(Scheduling, ReusingAResolvedRecordIsNoOverrun) {
  BrensoTx::Stream* s = addStream(1, 1.0f);
  start();
  tx->cwnd = 40000;
  tx->addTransmitted(kT0 + 10, 1, 1000, 5);
  s->txPackets[5].isUsed = false;  // resolved by feedback
  tx->addTransmitted(kT0 + 20, 1, 1000, 5 + kMaxTxPackets);
  EXPECT_EQ(tx->bytesInFlight, 2000);
  EXPECT_EQ(tx->cwnd, 40000);
  EXPECT_EQ(s->targetBitrate, 1000000.0f);
}

TEST_F(Scheduling, OpenWindowStaysOpen) {
  ControllerParams p;
  p.openWindow = true;
  tx = makeController(p);
  addStream(1, 1.0f);
  start();
  tx->addTransmitted(kT0 + 10, 1, 1200, 1);
  tx->addTransmitted(kT0 + 20, 1, 1200, 1 + kMaxTxPackets);  // ring overrun
  EXPECT_EQ(tx->cwnd, 10000000);
  uint32_t ssrc = 0;
  ask(kT0 + 1000001, ssrc);  // bytes-in-flight history step
  EXPECT_EQ(tx->mss, kInitMss);
  EXPECT_EQ(tx->cwndMin, 10000000);
  EXPECT_EQ(tx->cwnd, 10000000);
  queuePacket(0, 1200);
  tx->newMediaFrame(kT0 + 1000002, 1, 1200);
  EXPECT_EQ(tx->cwndMin, 10000000);
}

TEST_F(Scheduling, RateUpdateInterval) {
  struct Case {
    const char* name;
    float rateAcked;
    uint64_t after_us;
    bool updated;
  };
  // Below 50 kbit/s acknowledged the interval doubles from 50 ms to 100 ms.
  const std::vector<Case> cases = {
      {"slow, 60 ms", 40000.0f, 60000, false},  {"slow, 100 ms", 40000.0f, 100000, false},
      {"slow, 110 ms", 40000.0f, 110000, true}, {"fast, 50 ms", 60000.0f, 50000, false},
      {"fast, 60 ms", 60000.0f, 60000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tx = std::make_unique<BrensoTx>();
    queues.clear();
    addStream(1, 1.0f);
    start();
    tx->rateAcked = c.rateAcked;
    uint32_t ssrc = 0;
    ask(kT0 + c.after_us, ssrc);
    EXPECT_EQ(tx->lastRateUpdateT_us, c.updated ? kT0 + c.after_us : kT0);
  }
}

TEST_F(Scheduling, RateUpdateSumsTheStreams) {
  BrensoTx::Stream* a = addStream(1, 1.0f);
  BrensoTx::Stream* b = addStream(2, 1.0f);
  start();
  // 200 ms after the streams' previous rate update: 1250 bytes are 50 kbit/s, 2500 bytes
  // 100 kbit/s; one sample of four gives a quarter of that.
  a->lastRateUpdateT_us = kT0;
  b->lastRateUpdateT_us = kT0;
  a->bytesTransmitted = 1250;
  b->bytesTransmitted = 2500;
  uint32_t ssrc = 0;
  ask(kT0 + 200000, ssrc);
  EXPECT_FLOAT_EQ(a->rateTransmitted, 12500.0f);
  EXPECT_FLOAT_EQ(b->rateTransmitted, 25000.0f);
  EXPECT_EQ(tx->rateTransmitted, a->rateTransmitted + b->rateTransmitted);
  EXPECT_EQ(tx->sumMaxRate, a->getMaxRate() + b->getMaxRate());
  // The average is smoothed once per stream with the running sum: 0.9 x 1250 + 0.1 x 37500.
  EXPECT_FLOAT_EQ(tx->rateTransmittedAvg, 4875.0f);
  // The statistics describe stream 0 only.
  EXPECT_EQ(tx->statistics->avgRateTx, a->rateTransmitted);
  EXPECT_EQ(tx->statistics->sumRateTx, a->rateTransmitted);
}

TEST_F(Scheduling, BytesInFlightHistoryStep) {
  struct Case {
    const char* name;
    uint64_t after_us;
    bool step;
  };
  // The elapsed time is compared as a float with one second.
  const std::vector<Case> cases = {
      {"exactly one second", 1000000, false},
      {"one microsecond more", 1000001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerParams p;
    p.cwnd = 250;
    tx = makeController(p);
    queues.clear();
    addStream(1, 1.0f);
    start();
    tx->mss = 1200;
    tx->cwndMin = 2400;
    tx->bytesInFlight = 20000;
    tx->bytesInFlightMaxCur = 15000;
    tx->bytesInFlightSum = 30001;
    tx->bytesInFlightSamples = 3;
    uint32_t ssrc = 0;
    ask(kT0 + c.after_us, ssrc);
    if (!c.step) {
      EXPECT_EQ(tx->bytesInFlightMaxCur, 20000);  // the current flight is still folded in
      EXPECT_EQ(tx->mss, 1200);
      continue;
    }
    EXPECT_EQ(tx->bytesInFlightAvg, 10000);  // integer division
    EXPECT_EQ(tx->bytesInFlightHistLo[0], 10000);
    EXPECT_EQ(tx->bytesInFlightHistHi[0], 20000);
    EXPECT_EQ(tx->bytesInFlightHistPtr, 1);
    EXPECT_EQ(tx->maxBytesInFlightLo, 10000);
    EXPECT_EQ(tx->maxBytesInFlightHi, 20000);
    EXPECT_EQ(tx->bytesInFlightSum, 0);
    EXPECT_EQ(tx->bytesInFlightSamples, 0);
    EXPECT_EQ(tx->bytesInFlightMaxCur, 0);
    EXPECT_EQ(tx->lastBytesInFlightHistT_us, kT0 + c.after_us);
    EXPECT_EQ(tx->mss, kInitMss);
    EXPECT_EQ(tx->cwndMin, 300);
    EXPECT_EQ(tx->cwnd, 300);
  }
}

TEST_F(Scheduling, HistoryRingsKeepTheLastSeconds) {
  addStream(1, 1.0f);
  start();
  // Five remembered seconds; the maxima cover exactly those.
  const int peaks[] = {9000, 1000, 2000, 3000, 4000, 5000, 6000};
  uint64_t t = kT0;
  for (int peak : peaks) {
    t += 1000001;
    tx->bytesInFlight = peak;
    tx->bytesInFlightSum = peak / 2;
    tx->bytesInFlightSamples = 0;  // no report in that second: the average is 0
    uint32_t ssrc = 0;
    ask(t, ssrc);
  }
  EXPECT_EQ(tx->bytesInFlightHistPtr, 7 % 5);
  EXPECT_EQ(tx->maxBytesInFlightHi, 6000);  // 9000 has left the ring
  EXPECT_EQ(tx->maxBytesInFlightLo, 0);
}

TEST_F(Scheduling, QueueClearWindow) {
  struct Case {
    const char* name;
    int64_t fromMark_us;  // time of the frame relative to rtpQueueClearT_us
    bool cleared;
  };
  // sRtt_us is 50 ms, so the window lasts 100 ms from the mark.
  const std::vector<Case> cases = {
      {"before the mark: difference wraps, window shut", -500000, false},
      {"at the mark", 0, true},
      {"last microsecond of the window", 99999, true},
      {"window over", 100000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tx = std::make_unique<BrensoTx>();
    queues.clear();
    BrensoTx::Stream* s = addStream(1, 1.0f);
    start();
    tx->sRtt_us = 50000;
    queuePacket(0, 1500);
    const uint64_t t = tx->rtpQueueClearT_us + c.fromMark_us;
    tx->newMediaFrame(t, 1, 1500);
    EXPECT_TRUE(s->isActive);  // the rate control saw the frame either way
    EXPECT_EQ(queues[0]->sizeOfQueue(), c.cleared ? 0 : 1);
    EXPECT_EQ(s->bytesRtp, c.cleared ? 0 : 1500);
    EXPECT_EQ(tx->mss, c.cleared ? kInitMss : 1500);
  }
}

TEST_F(Scheduling, MediaFrameRaisesMssFromTheQueueHead) {
  BrensoTx::Stream* s = addStream(1, 1.0f);
  tx->cwnd = 200;
  queuePacket(0, 1400);
  queuePacket(0, 1500);
  tx->newMediaFrame(kT0, 1, 1500);  // initialises, opens no clear window (mark 1 s ahead)
  EXPECT_TRUE(tx->isInitialized);
  EXPECT_EQ(tx->initTime_us, kT0);
  EXPECT_EQ(s->bytesRtp, 1500);
  EXPECT_EQ(tx->mss, 1400);  // the head packet, not the one just pushed
  EXPECT_EQ(tx->cwndMin, 2800);
  EXPECT_EQ(tx->cwnd, 2800);
  tx->newMediaFrame(kT0 + 10, 1, 200);
  EXPECT_EQ(s->bytesRtp, 1700);
  EXPECT_EQ(tx->initTime_us, kT0);  // initialised once only
}

TEST_F(Scheduling, UnknownSsrcIsIgnored) {
  BrensoTx::Stream* s = addStream(1, 1.0f);
  queuePacket(0, 500);
  tx->newMediaFrame(kT0, 99, 500);
  EXPECT_TRUE(tx->isInitialized);  // the first call still initialises
  EXPECT_EQ(s->bytesRtp, 0);
  EXPECT_EQ(tx->mss, kInitMss);
  EXPECT_EQ(tx->addTransmitted(kT0 + 10, 99, 500, 1), 0.0f);
  EXPECT_EQ(tx->bytesInFlight, 0);
  EXPECT_EQ(tx->lastTransmitT_us, kT0);
  EXPECT_FALSE(s->txPackets[1].isUsed);
}

}  // namespace
