/*
 * Checks the state of the send-side controller around its life cycle: the values after
 * construction, the clocks set by initialize or by the first call, the stream table, and the
 * queues after destruction. BrensoTx::Statistics is then fed directly, without a controller, since
 * its averages and loss blocks follow from the samples alone. The tests read the controller's
 * members instead of waiting for an effect on sending, so a changed start value fails here by
 * name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BrensoTx.h"
#include "test_controller.h"

namespace {

// Parameters the sender program passes, apart from the start window.
std::unique_ptr<BrensoTx> makeController(int cwnd, bool openWindow = false) {
  ControllerParams p;
  p.cwnd = cwnd;
  p.openWindow = openWindow;
  // The leading :: selects the global helper from the test header, not this function of the same
  // name.
  return ::makeController(p);
}

TEST(BrensoTxConstruction, StartWindow) {
  struct Case {
    const char* name;
    int cwndParam;
    bool openWindow;
    int cwnd;
    int cwndMin;
  };
  // The parameter moves only cwnd, while cwndMin stays at 200; an open window lifts both to
  // 10000000, whatever the parameter says.
  const std::vector<Case> cases = {
      {"zero selects 200", 0, false, 200, 200},
      {"given window", 12500, false, 12500, 200},
      {"open window overrides the parameter", 12500, true, 10000000, 10000000},
      {"open window from zero", 0, true, 10000000, 10000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tx = makeController(c.cwndParam, c.openWindow);
    EXPECT_EQ(tx->cwnd, c.cwnd);
    EXPECT_EQ(tx->cwndMin, c.cwndMin);
    EXPECT_EQ(tx->openWindow, c.openWindow);
  }
}

TEST(BrensoTxConstruction, StoresParametersAndStartValues) {
  // The float arguments all differ, so two of them swapped on their way into the members would
  // fail a check below.
  BrensoTx tx(0.7f, 0.85f, 0.15f, true, 1.5f, 3.0f, 5000, 0.25f, 7, true, false);
  EXPECT_EQ(tx.lossBeta, 0.7f);
  EXPECT_EQ(tx.ecnCeBeta, 0.85f);
  EXPECT_EQ(tx.queueDelayTargetMin, 0.15f);
  EXPECT_EQ(tx.queueDelayTarget, 0.15f);
  EXPECT_TRUE(tx.enableSbd);
  EXPECT_EQ(tx.gainUp, 1.5f);
  EXPECT_EQ(tx.gainDown, 3.0f);
  EXPECT_EQ(tx.blendFactor, 0.25f);
  EXPECT_EQ(tx.bytesInFlightHistSize, 7);
  EXPECT_TRUE(tx.isL4s);
  EXPECT_TRUE(tx.isInFastStart());
  EXPECT_FALSE(tx.isInitialized);
  EXPECT_EQ(tx.mss, kInitMss);
  EXPECT_EQ(tx.l4sAlpha, 0.1f);
  EXPECT_EQ(tx.queueDelayMin, 1000.0f);
  EXPECT_EQ(tx.baseOwd, 0xFFFFFFFFu);
  EXPECT_EQ(tx.baseOwdHistMin, 0xFFFFFFFFu);
  // ASSERT stops at the first wrong slot, and the streamed n names it; EXPECT would print a
  // failure for each slot.
  for (int n = 0; n < kBaseOwdHistSize; n++) ASSERT_EQ(tx.baseOwdHist[n], 0xFFFFFFFFu) << n;
  EXPECT_EQ(tx.nStreams, 0);
  EXPECT_EQ(tx.getStream(1), nullptr);
  EXPECT_FALSE(tx.isCompetingFlows());
  // Must be an ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(tx.statistics, nullptr);
  EXPECT_EQ(tx.statistics->avgRateTx, 0.0f);
}

TEST(BrensoTxConstruction, HistorySizeStaysWithinTheRings) {
  struct Case {
    int given;
    int kept;
  };
  // The size is clamped to 1..60: 61 is cut to 60, while 0 and -3 are raised to 1.
  const std::vector<Case> cases = {{0, 1}, {1, 1}, {5, 5}, {60, 60}, {61, 60}, {-3, 1}};
  for (const Case& c : cases) {
    BrensoTx tx(0.9f, 0.9f, 0.1f, false, 1.0f, 10.0f, 0, 0.0f, c.given);
    EXPECT_EQ(tx.bytesInFlightHistSize, c.kept) << c.given;
  }
}

// The constants are compared by name, so tuning one of them does not break this test. Only the
// window is a literal, the same 200 that a zero parameter selects in StartWindow.
TEST(BrensoTxConstruction, DefaultsAreTheStandardValues) {
  BrensoTx tx;
  EXPECT_EQ(tx.lossBeta, kLossBeta);
  EXPECT_EQ(tx.ecnCeBeta, kEcnCeBeta);
  EXPECT_EQ(tx.queueDelayTarget, kQueueDelayTargetMin);
  EXPECT_EQ(tx.enableSbd, kEnableSbd);
  EXPECT_EQ(tx.gainUp, kGainUp);
  EXPECT_EQ(tx.gainDown, kGainDown);
  EXPECT_EQ(tx.cwnd, 200);
}

TEST(BrensoTxConstruction, InitializeStartsTheClocks) {
  auto tx = makeController(12500);
  // Not zero, so that a clock which initialize leaves at 0 can be told from one it sets.
  const uint64_t t = 7000000;
  tx->initialize(t);
  EXPECT_TRUE(tx->isInitialized);
  // Each value is read after initialize and paired with its member's name, so a failure in the
  // loop says which clock was missed. A new clock that starts with the controller belongs in this
  // list.
  const std::vector<std::pair<const char*, uint64_t>> marks = {
      {"lastSRttUpdateT_us", tx->lastSRttUpdateT_us},
      {"lastBaseOwdAddT_us", tx->lastBaseOwdAddT_us},
      {"lastBaseDelayRefreshT_us", tx->lastBaseDelayRefreshT_us},
      {"lastQueueDelayFractionHistT_us", tx->lastQueueDelayFractionHistT_us},
      {"lastLossEventT_us", tx->lastLossEventT_us},
      {"lastTransmitT_us", tx->lastTransmitT_us},
      {"nextTransmitT_us", tx->nextTransmitT_us},
      {"lastRateUpdateT_us", tx->lastRateUpdateT_us},
      {"lastAdjustPrioritiesT_us", tx->lastAdjustPrioritiesT_us},
      {"lastLossEventRateT_us", tx->lastLossEventRateT_us},
      {"lastL4sAlphaUpdateT_us", tx->lastL4sAlphaUpdateT_us},
      {"initTime_us", tx->initTime_us},
  };
  for (const auto& m : marks) EXPECT_EQ(m.second, t) << m.first;
  EXPECT_EQ(tx->rtpQueueClearT_us, t + 1000000);
  // These wait for their own events.
  EXPECT_EQ(tx->lastCwndUpdateT_us, 0u);
  EXPECT_EQ(tx->lastBytesInFlightHistT_us, 0u);
  EXPECT_EQ(tx->lastCongestionDetectedT_us, 0u);
}

TEST(BrensoTxConstruction, FirstCallOfAnyKindInitialisesOnce) {
  struct Case {
    const char* name;
    void (*call)(BrensoTx& tx, uint64_t time);
  };
  // Lambdas without captures convert to the plain function pointer in Case. What the calls return
  // is ignored; only their effect on the clocks matters here.
  const std::vector<Case> cases = {
      {"newMediaFrame", [](BrensoTx& tx, uint64_t t) { tx.newMediaFrame(t, 1, 100); }},
      {"isOkToTransmit",
       [](BrensoTx& tx, uint64_t t) {
         uint32_t ssrc = 0;
         tx.isOkToTransmit(t, ssrc);
       }},
      {"addTransmitted", [](BrensoTx& tx, uint64_t t) { tx.addTransmitted(t, 1, 100, 1); }},
      {"incomingFeedback", [](BrensoTx& tx, uint64_t t) { tx.incomingFeedback(t, 1, 0, 0, 0, 0); }},
  };
  for (const Case& first : cases) {
    // All 16 ordered pairs run, including each call followed by itself. A second initialisation at
    // 3.5 s would move initTime_us to 3500000 and rtpQueueClearT_us to 4500000.
    for (const Case& later : cases) {
      SCOPED_TRACE(std::string(first.name) + " then " + later.name);
      // Declared before tx and therefore destroyed after it, so the controller's pointer to the
      // queue stays valid for the controller's whole life.
      RtpQueue queue;
      BrensoTx tx;
      tx.registerNewStream(&queue, 1, 1.0f, 256000.0f, 1000000.0f, 8192000.0f);
      first.call(tx, 3000000);
      EXPECT_TRUE(tx.isInitialized);
      EXPECT_EQ(tx.initTime_us, 3000000u);
      EXPECT_EQ(tx.rtpQueueClearT_us, 4000000u);
      later.call(tx, 3500000);
      EXPECT_EQ(tx.initTime_us, 3000000u);
      EXPECT_EQ(tx.rtpQueueClearT_us, 4000000u);
    }
  }
}

// ---- Stream registry ----

class BrensoTxRegistry : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so streams and SSRCs never carry over
  // from one test to the next.
  std::unique_ptr<BrensoTx> tx = makeController(12500);
  // Queues are only handed over, never used here, so small fakes would do; real ones keep
  // the test honest about ownership.
  std::vector<std::unique_ptr<RtpQueue>> queues;

  RtpQueue* newQueue() {
    // When the vector grows it moves the unique_ptrs, not the queues they own, so raw pointers
    // handed out earlier stay valid.
    queues.push_back(std::make_unique<RtpQueue>());
    return queues.back().get();
  }
  // Each call creates its own queue, even when registration is refused, so queues[n] belongs to
  // the n-th call of a test that registers only through add.
  bool add(uint32_t ssrc, float priority = 1.0f, float startBitrate = 1000000.0f) {
    return tx->registerNewStream(newQueue(), ssrc, priority, 256000.0f, startBitrate, 8192000.0f,
                                 50000000.0f, 0.5f, 0.1f, 0.05f, 0.9f, 0.9f);
  }
};

TEST_F(BrensoTxRegistry, StreamStartValues) {
  ASSERT_TRUE(add(0x1234, 0.5f));
  BrensoTx::Stream* s = tx->getStream(0x1234);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->parent, tx.get());
  EXPECT_EQ(s->rtpQueue, queues[0].get());
  EXPECT_EQ(tx->getStreamQueue(0x1234), queues[0].get());
  EXPECT_EQ(s->targetPriority, 0.5f);
  // The inverse of the priority: 1 / 0.5 = 2, exact in binary floating point, so EXPECT_EQ is
  // enough.
  EXPECT_EQ(s->targetPriorityInv, 2.0f);
  EXPECT_EQ(s->rampUpSpeed, 50000000.0f);
  EXPECT_EQ(s->maxRtpQueueDelay, 0.5f);
  EXPECT_EQ(s->txQueueSizeFactor, 0.1f);
  EXPECT_EQ(s->queueDelayGuard, 0.05f);
  EXPECT_EQ(s->lossEventRateScale, 0.9f);
  EXPECT_EQ(s->ecnCeEventRateScale, 0.9f);
  EXPECT_EQ(s->targetBitrate, 1000000.0f);
  EXPECT_EQ(s->targetBitrateI, 1.0f);
  EXPECT_EQ(s->targetRateScale, 1.0f);
  EXPECT_EQ(s->lossSweepStart, -1);
  EXPECT_FALSE(s->isActive);
  EXPECT_EQ(s->rateTransmitted, 0.0f);
  EXPECT_EQ(s->rateAcked, 0.0f);
  EXPECT_EQ(s->rateLost, 0.0f);
  EXPECT_EQ(s->rateRtp, 0.0f);
  EXPECT_EQ(s->credit, 0);
  EXPECT_EQ(s->hiSeqAck, 0);
  for (int n = 0; n < kMaxTxPackets; n++) ASSERT_FALSE(s->txPackets[n].isUsed) << n;
  // Registration starts no clock.
  EXPECT_FALSE(tx->isInitialized);
}

TEST_F(BrensoTxRegistry, StartBitrateIsClampedIntoTheLimits) {
  struct Case {
    const char* name;
    float start;
    float target;
  };
  const std::vector<Case> cases = {
      {"below the minimum", 100000.0f, 256000.0f},
      {"inside", 1000000.0f, 1000000.0f},
      {"above the maximum", 1e7f, 8192000.0f},
  };
  // Each case needs an SSRC of its own: lookup returns the first stream with a given SSRC, so a
  // reused one would show the first case's target again.
  uint32_t ssrc = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(add(ssrc, 1.0f, c.start));
    EXPECT_EQ(tx->getStream(ssrc)->targetBitrate, c.target);
    ssrc++;
  }
  // Crossed limits: the clamp yields the maximum.
  tx->registerNewStream(newQueue(), 99, 1.0f, 500000.0f, 100.0f, 300000.0f);
  // This fixes the order of the clamp: 100 is raised to the minimum 500000, then cut to the
  // maximum 300000. Applying the maximum first would end at 500000.
  EXPECT_EQ(tx->getStream(99)->targetBitrate, 300000.0f);
}

TEST_F(BrensoTxRegistry, HeaderDefaultsForTheStreamParameters) {
  tx->registerNewStream(newQueue(), 5, 1.0f, 256000.0f, 1000000.0f, 8192000.0f);
  BrensoTx::Stream* s = tx->getStream(5);
  EXPECT_EQ(s->rampUpSpeed, kRampUpSpeed);
  EXPECT_EQ(s->maxRtpQueueDelay, kMaxRtpQueueDelay);
  EXPECT_EQ(s->txQueueSizeFactor, kTxQueueSizeFactor);
  EXPECT_EQ(s->queueDelayGuard, kQueueDelayGuard);
  EXPECT_EQ(s->lossEventRateScale, kLossEventRateScale);
  EXPECT_EQ(s->ecnCeEventRateScale, kEcnCeEventRateScale);
}

TEST_F(BrensoTxRegistry, DuplicateSsrcReachesTheFirstStream) {
  ASSERT_TRUE(add(7, 1.0f));
  ASSERT_TRUE(add(7, 0.5f));
  EXPECT_EQ(tx->nStreams, 2);
  // Registration does not reject a repeated SSRC. Both streams take a slot, and lookup by SSRC
  // reaches only the one in the lower slot.
  EXPECT_EQ(tx->getStream(7), tx->streams[0]);
  EXPECT_EQ(tx->getStreamQueue(7), queues[0].get());
}

TEST_F(BrensoTxRegistry, TableHoldsAtMostMaxStreams) {
  // ASSERT, because the refusal checked next means something only once the table is full.
  for (int n = 0; n < kMaxStreams; n++) ASSERT_TRUE(add(100 + n)) << n;
  EXPECT_FALSE(add(999));
  EXPECT_EQ(tx->nStreams, kMaxStreams);
  EXPECT_EQ(tx->getStream(999), nullptr);
  for (int n = 0; n < kMaxStreams; n++) EXPECT_EQ(tx->streams[n]->ssrc, 100u + n);
}

TEST_F(BrensoTxRegistry, UnknownSsrcIsIgnored) {
  ASSERT_TRUE(add(1));
  EXPECT_EQ(tx->getStream(2), nullptr);
  EXPECT_EQ(tx->getStreamQueue(2), nullptr);
  tx->updateBitrateStream(2, 1.0f, 2.0f);
  // The call returns nothing to test, so the check is that the registered stream keeps its own
  // minimum instead of taking 1.0.
  EXPECT_EQ(tx->streams[0]->minBitrate, 256000.0f);
}

TEST_F(BrensoTxRegistry, UpdateBitrateStreamLeavesTheTarget) {
  ASSERT_TRUE(add(1));
  tx->updateBitrateStream(1, 2000000.0f, 4000000.0f);
  BrensoTx::Stream* s = tx->getStream(1);
  EXPECT_EQ(s->minBitrate, 2000000.0f);
  EXPECT_EQ(s->maxBitrate, 4000000.0f);
  // The target now lies below the new minimum of 2000000 and still stays: this call changes the
  // limits without clamping the target to them.
  EXPECT_EQ(s->targetBitrate, 1000000.0f);
}

TEST(BrensoTxLifetime, DestructionLeavesTheQueuesAlive) {
  std::vector<std::unique_ptr<RtpQueue>> queues;
  {
    // The inner block ends the controller's life while the queues live on outside it. Had its
    // destructor deleted them, the pushes below would use freed memory and the unique_ptrs would
    // delete them a second time.
    BrensoTx tx;
    for (uint32_t n = 0; n < 3; n++) {
      queues.push_back(std::make_unique<RtpQueue>());
      tx.registerNewStream(queues.back().get(), n, 1.0f, 1.0f, 1.0f, 1.0f);
    }
  }
  unsigned char packet[10] = {};
  for (auto& q : queues) {
    q->push(packet, 10, 1, 0.0f);
    EXPECT_EQ(q->sizeOfQueue(), 1);
  }
}

// ---- Statistics ----

TEST(BrensoTxStatistics, FirstSampleSeedsTheAverages) {
  BrensoTx::Statistics st;
  st.add(1000000.0f, 5000.0f, 0.05f, 0.01f);
  EXPECT_EQ(st.avgRateTx, 1000000.0f);
  EXPECT_EQ(st.avgRtt, 0.05f);
  EXPECT_EQ(st.avgQueueDelay, 0.01f);
  EXPECT_EQ(st.sumRateTx, 1000000.0f);
  EXPECT_EQ(st.sumRateLost, 5000.0f);
  EXPECT_EQ(st.rateLostAcc, 0.0f);  // the seeding sample's loss only enters the sums
  EXPECT_EQ(st.rateLostN, 0);

  st.add(2000000.0f, 0.0f, 0.15f, 0.11f);
  // b is written as 1.0f - 0.98f because that differs from 0.02f in the last bits, and the
  // comparisons are exact. The new rate average is about 0.98 x 1000000 + 0.02 x 2000000 =
  // 1020000.
  const float a = 0.98f, b = 1.0f - 0.98f;
  EXPECT_EQ(st.avgRateTx, a * 1000000.0f + b * 2000000.0f);
  EXPECT_EQ(st.avgRtt, a * 0.05f + b * 0.15f);
  EXPECT_EQ(st.avgQueueDelay, a * 0.01f + b * 0.11f);
  EXPECT_EQ(st.rateLostN, 1);
}

TEST(BrensoTxStatistics, ZeroRateSamplesOnlyReseed) {
  BrensoTx::Statistics st;
  // An average rate of 0 marks the statistics as unseeded, so each of these samples seeds again
  // and the averages equal the last one, n = 24. Counted normally, 25 samples would have closed
  // two loss blocks; only the sums grow, to 25 x 100 = 2500.
  for (int n = 0; n < 25; n++) st.add(0.0f, 100.0f, 0.01f * n, 0.002f * n);
  EXPECT_EQ(st.avgRateTx, 0.0f);
  EXPECT_EQ(st.avgRtt, 0.01f * 24);
  EXPECT_EQ(st.avgQueueDelay, 0.002f * 24);
  EXPECT_EQ(st.rateLostN, 0);
  EXPECT_EQ(st.lossRateHistPtr, 0);
  EXPECT_EQ(st.sumRateLost, 2500.0f);
}

TEST(BrensoTxStatistics, BlocksStartFromThePreviousBlockMean) {
  struct Case {
    const char* name;
    float lost;
    std::vector<float> blockRates;  // percent, per block
  };
  // 100000 bit/s transmitted, so a lost rate of L bit/s is L / 1000 percent.
  const std::vector<Case> cases = {
      {"constant loss", 1000.0f, {1.0f, 1.1f, 1.11f, 1.111f}},
      {"no loss", 0.0f, {0.0f, 0.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrensoTx::Statistics st;
    st.add(100000.0f, c.lost, 0.0f, 0.0f);  // seeds
    for (size_t block = 0; block < c.blockRates.size(); block++) {
      // The seeding sample is not part of a block, so ten further samples close each one.
      for (int n = 0; n < 10; n++) st.add(100000.0f, c.lost, 0.0f, 0.0f);
      EXPECT_NEAR(st.lossRateHist[block], c.blockRates[block], 1e-4f) << "block " << block;
      EXPECT_EQ(st.lossRateHistPtr, static_cast<int>(block + 1) % kLossRateHistSize);
      EXPECT_EQ(st.rateLostN, 0);
    }
  }
}

TEST(BrensoTxStatistics, ZeroRateAtTheEndOfABlockStoresZero) {
  BrensoTx::Statistics st;
  st.add(100000.0f, 1000.0f, 0.0f, 0.0f);
  for (int n = 0; n < 9; n++) st.add(100000.0f, 1000.0f, 0.0f, 0.0f);
  // The tenth sample closes the block with a transmit rate of 0, where a percentage would divide
  // by zero, so 0 is stored. The mean lost rate, 10 x 1000 / 10 = 1000, still carries into the
  // next block.
  st.add(0.0f, 1000.0f, 0.0f, 0.0f);
  EXPECT_EQ(st.lossRateHist[0], 0.0f);
  EXPECT_EQ(st.lossRateHistPtr, 1);
  EXPECT_FLOAT_EQ(st.rateLostAcc, 1000.0f);
}

TEST(BrensoTxStatistics, LossRingWrapsAfterTenBlocks) {
  BrensoTx::Statistics st;
  st.add(100000.0f, 0.0f, 0.0f, 0.0f);
  for (int n = 0; n < 10 * kLossRateHistSize; n++) st.add(100000.0f, 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(st.lossRateHistPtr, 0);
  // A planted value that no sample here could produce, so finding 2 % afterwards proves the slot
  // was written again. The earlier blocks had no loss, so nothing carries in: 2000 / 100000 = 2 %.
  st.lossRateHist[0] = 9.0f;
  for (int n = 0; n < 10; n++) st.add(100000.0f, 2000.0f, 0.0f, 0.0f);
  EXPECT_NEAR(st.lossRateHist[0], 2.0f, 1e-5f);  // the oldest block was overwritten
}

std::string summary(BrensoTx::Statistics& st, float time) {
  // Has to be an array, not a pointer: getSummary gets no separate size, and
  // SummaryIsCutToTheBuffer expects it to respect the array's length.
  char line[200];
  st.getSummary(time, line);
  return line;
}

TEST(BrensoTxStatistics, SummaryLine) {
  BrensoTx::Statistics st;
  st.avgRateTx = 1500000.0f;
  // The recent rate is the mean over all ten slots, so one block of 5 % gives 0.50. The whole-run
  // rate is 1000 / 400000 = 0.25 %.
  st.lossRateHist[3] = 5.0f;  // recent loss rate 0.5
  st.sumRateTx = 400000.0f;
  st.sumRateLost = 1000.0f;  // whole-run loss rate 0.25
  st.avgRtt = 0.05f;
  st.avgQueueDelay = 0.012f;
  EXPECT_EQ(summary(st, 12.5f),
            " 12.5  Transmit rate =  1500kbps, PLR =  0.50%( 0.25%), RTT = 0.050s, Queue delay "
            "= 0.012s");
}

TEST(BrensoTxStatistics, SummaryBeforeEnoughTraffic) {
  BrensoTx::Statistics st;
  st.lossRateHist[0] = 1.0f;
  // Slots not yet filled count as 0 in the mean, so the recent rate reads low until ten blocks are
  // in.
  st.lossRateHist[1] = 2.0f;  // two blocks so far: (1 + 2) / 10
  st.sumRateTx = 100000.0f;   // not above 100000: no whole-run rate yet
  // Without the threshold on sumRateTx this would print 50.00 % for the whole run.
  st.sumRateLost = 50000.0f;
  EXPECT_EQ(summary(st, 0.0f),
            "  0.0  Transmit rate =     0kbps, PLR =  0.30%( 0.00%), RTT = 0.000s, Queue delay "
            "= 0.000s");
}

TEST(BrensoTxStatistics, SummaryIsCutToTheBuffer) {
  BrensoTx::Statistics st;
  char small[12];
  // Filling with x leaves no zero byte beforehand, so the terminator must come from getSummary.
  // The 12 bytes hold 11 characters and that terminator.
  memset(small, 'x', sizeof(small));
  st.getSummary(1.0f, small);
  EXPECT_STREQ(small, "  1.0  Tran");
}

}  // namespace
