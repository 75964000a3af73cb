/*
 * Checks how one stream measures its rates and turns them into a target bitrate, and what the
 * controller then reports. updateRate turns byte counters into four-sample means;
 * updateTargetBitrate reads those means, the queue and the controller's congestion state to move
 * the target; getTargetBitrate returns it scaled, or -1 as a one-time repair signal. Many tests
 * write the means by hand, call updateTargetBitrate once to start the stream's clocks and again
 * 200 ms later for the adjustment. Fake queues supply delays and sizes and count the calls made to
 * them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "BrensoTx.h"
#include "BrensoTxFakeQueue.h"

namespace {

constexpr uint64_t kT0 = 1000000;
constexpr uint64_t kStart = 5000000;           // the stream's first frame
constexpr uint64_t kAdjust = kStart + 200000;  // its first event-free adjustment
constexpr uint32_t kSsrc = 0x1234;

// The stream as the sender program registers it, with a CE factor that differs from the loss
// factor. Fast start is off unless a test turns it on.
class RateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tx.initialize(kT0);
    // The expected values below rest on these arguments: minimum, start and maximum bitrate, the
    // cap on the ramp-up speed, 0.5 s as the longest wait before queued media is discarded, 0.1 as
    // the weight of queued bits, and the factors 0.9 for a loss and 0.95 for a CE mark.
    tx.registerNewStream(&queue, kSsrc, 1.0f, 256000.0f, 1000000.0f, 8192000.0f, 50000000.0f, 0.5f,
                         0.1f, 0.05f, 0.9f, 0.95f);
    s = tx.getStream(kSsrc);
    tx.inFastStart = false;
  }

  void raiseCompetingFlows() { tx.queueDelayTarget = 0.15f; }

  BrensoTx tx;
  FakeRtpQueue queue;
  BrensoTx::Stream* s = nullptr;
};

// Bytes counted before the first call cover no known interval, so they are dropped instead of
// becoming a sample, and the write position stays at 0.
TEST_F(RateTest, FirstRateUpdateOnlyStartsTheClock) {
  s->bytesTransmitted = 1000;
  s->bytesAcked = 1000;
  s->bytesLost = 1000;
  s->bytesRtp = 1000;
  s->updateRate(kStart);
  EXPECT_EQ(s->lastRateUpdateT_us, kStart);
  EXPECT_EQ(s->rateUpdateHistPtr, 0);
  EXPECT_EQ(s->rateRtpHist[0], 0.0f);
  EXPECT_EQ(s->rateRtp, 0.0f);
  EXPECT_EQ(s->bytesTransmitted + s->bytesAcked + s->bytesLost + s->bytesRtp, 0);
}

TEST_F(RateTest, RatesAreMeansOfFourSamples) {
  s->updateRate(kStart);
  // Over 100 ms: 1250 bytes is 100 kbit/s, 2500 bytes 200 kbit/s, 125 bytes 10 kbit/s and
  // 12500 bytes 1 Mbit/s; each is one of four samples.
  s->bytesTransmitted = 1250;
  s->bytesAcked = 2500;
  s->bytesLost = 125;
  s->bytesRtp = 12500;
  s->updateRate(kStart + 100000);
  EXPECT_FLOAT_EQ(s->rateTransmittedHist[0], 100000.0f);
  EXPECT_FLOAT_EQ(s->rateRtpHist[0], 1000000.0f);
  EXPECT_FLOAT_EQ(s->rateTransmitted, 25000.0f);
  EXPECT_FLOAT_EQ(s->rateAcked, 50000.0f);
  EXPECT_FLOAT_EQ(s->rateLost, 2500.0f);
  EXPECT_FLOAT_EQ(s->rateRtp, 250000.0f);
  // The larger of the transmitted and acknowledged rates, 25000 and 50000; the media rate of
  // 250000 does not take part.
  EXPECT_FLOAT_EQ(s->getMaxRate(), 50000.0f);
  EXPECT_EQ(s->rateUpdateHistPtr, 1);
  EXPECT_EQ(s->bytesTransmitted + s->bytesAcked + s->bytesLost + s->bytesRtp, 0);
  EXPECT_EQ(s->lastRateUpdateT_us, kStart + 100000);
}

TEST_F(RateTest, MeanAddsSlotZeroFirst) {
  // 2^24 + 1 is not a float: added from slot 0 the two ones are lost, added oldest first
  // (slots 2, 3, 0, 1) they survive as 2.
  s->updateRate(kStart);
  s->rateRtpHist[0] = 16777216.0f;
  s->rateRtpHist[2] = 1.0f;
  s->rateRtpHist[3] = 1.0f;
  s->rateUpdateHistPtr = 1;
  s->updateRate(kStart + 100000);
  // Compared exactly: the other order gives 16777218 / 4 = 4194304.5, one float step away, which
  // EXPECT_FLOAT_EQ would accept.
  EXPECT_EQ(s->rateRtp, 4194304.0f);
}

// The scale is 0.995 of its old value plus 0.005 of target over media rate: 0.995 x 1 + 0.005 x 4
// = 1.015. One byte in 100 ms is a mean of 20 bit/s, whose ratio of 50000 would push the scale to
// about 251, hence the limit of 1.25. Without media the scale is kept, as the ratio would divide
// by zero.
TEST_F(RateTest, TargetRateScaleCorrectsTheCoder) {
  struct Case {
    const char* name;
    float scaleBefore;
    int bytesRtp;  // over 100 ms, the only sample of four
    float scaleAfter;
  };
  const std::vector<Case> cases = {
      // rateRtp 250 kbit/s against a 1 Mbit/s target.
      {"coder short of its target", 1.0f, 12500, 0.995f + 0.005f * 1000000.0f / 250000.0f},
      {"at most 1.25", 1.24f, 1, 1.25f},
      {"at least 0.8", 0.8f, 1250000, 0.8f},
      {"no media: unchanged", 1.1f, 0, 1.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The write position advances from case to case, so all slots are emptied to leave a single
    // sample in the mean.
    for (float& v : s->rateRtpHist) v = 0.0f;
    s->targetRateScale = c.scaleBefore;
    s->updateRate(kStart);
    s->bytesRtp = c.bytesRtp;
    s->updateRate(kStart + 100000);
    EXPECT_FLOAT_EQ(s->targetRateScale, c.scaleAfter);
    // Zero stops the clock, so the first updateRate of the next case starts it anew instead of
    // taking a sample.
    s->lastRateUpdateT_us = 0;
  }
}

// A 5 s queue delay would cause a discard and fast start would raise the target, but the first
// frame returns before either. The second frame moves lastFrameT_us and leaves firstFrameT_us
// alone.
TEST_F(RateTest, FirstFrameStartsTheClocksOnly) {
  queue.delay = 5.0f;
  tx.inFastStart = true;
  s->updateTargetBitrate(kStart);
  EXPECT_TRUE(s->isActive);
  EXPECT_EQ(s->lastFrameT_us, kStart);
  EXPECT_EQ(s->firstFrameT_us, kStart);
  EXPECT_EQ(s->lastBitrateAdjustT_us, kStart);
  EXPECT_EQ(s->lastRtpQueueDiscardT_us, kStart);
  EXPECT_FLOAT_EQ(s->targetBitrate, 1000000.0f);
  EXPECT_EQ(queue.delayQueries + queue.bytesQueries + queue.clears, 0);
  s->updateTargetBitrate(kStart + 100000);
  EXPECT_EQ(s->firstFrameT_us, kStart);
  EXPECT_EQ(s->lastFrameT_us, kStart + 100000);
}

// The first frame also sets the discard clock, so the one-second spacing between discards covers
// the start: 1000000 microseconds is still too early, 1000001 is enough.
TEST_F(RateTest, NoQueueDiscardWithinTheFirstSecond) {
  struct Case {
    const char* name;
    uint64_t sinceFirstFrame_us;
    bool discard;
  };
  const std::vector<Case> cases = {
      {"one second", 1000000, false},
      {"just over one second", 1000001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRtpQueue q;
    BrensoTx fresh;
    fresh.initialize(kT0);
    fresh.registerNewStream(&q, kSsrc, 1.0f, 256000.0f, 1000000.0f, 8192000.0f, 50000000.0f, 0.5f);
    BrensoTx::Stream* st = fresh.getStream(kSsrc);
    q.delay = 0.6f;
    st->updateTargetBitrate(kStart);
    st->updateTargetBitrate(kStart + c.sinceFirstFrame_us);
    EXPECT_EQ(q.clears, c.discard ? 1 : 0);
    EXPECT_EQ(st->rtpQueueDiscarded, c.discard);
  }
}

// Loss multiplies the target by 0.9 and a classic CE mark by 0.95, while a scalable mark with
// alpha 0.4 takes off a tenth. Both events together make one cut, to 900000 and not to 810000. The
// minimum holds: 270000 x 0.9 = 243000 becomes 256000.
TEST_F(RateTest, CongestionEventsCutTheTargetAtOnce) {
  struct Case {
    const char* name;
    bool loss, ce, isL4s;
    float l4sAlpha;
    float target;
    float targetAfter;
  };
  const std::vector<Case> cases = {
      {"loss", true, false, false, 0.0f, 1000000.0f, 900000.0f},
      {"loss, not below the minimum", true, false, false, 0.0f, 270000.0f, 256000.0f},
      {"CE, classic", false, true, false, 0.0f, 1000000.0f, 950000.0f},
      {"CE, scalable with alpha 0.4", false, true, true, 0.4f, 1000000.0f, 900000.0f},
      {"loss wins over CE", true, true, true, 0.4f, 1000000.0f, 900000.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s->lastTargetBitrateIUpdateT_us = 0;
    s->targetBitrateI = 1.0f;
    // The inflection point is the largest of three samples; without clearing, the 800000 of the
    // first case would hide the 270000 of the second.
    for (float& v : s->targetBitrateHist) v = 0.0f;
    s->rateAcked = 800000.0f;
    s->targetBitrate = c.target;
    s->lossEvent = c.loss;
    s->ecnCeEvent = c.ce;
    tx.isL4s = c.isL4s;
    tx.l4sAlpha = c.l4sAlpha;
    // 1 ms after the previous frame: events do not wait for the 200 ms spacing.
    s->updateTargetBitrate(kStart + 1000);
    EXPECT_FLOAT_EQ(s->targetBitrate, c.targetAfter);
    EXPECT_FALSE(s->lossEvent);
    EXPECT_FALSE(s->ecnCeEvent);
    EXPECT_EQ(s->lastBitrateAdjustT_us, kStart + 1000);
    // The inflection point is sampled before the cut.
    EXPECT_FLOAT_EQ(s->targetBitrateI, std::min(800000.0f, c.target));
    EXPECT_EQ(s->lastTargetBitrateIUpdateT_us, kStart + 1000);
  }
}

TEST_F(RateTest, EventFreeAdjustmentsAreTwoHundredMillisecondsApart) {
  tx.inFastStart = true;
  s->rateAcked = 800000.0f;
  s->updateTargetBitrate(kStart);
  s->updateTargetBitrate(kStart + 199999);
  // One microsecond short of the spacing. The adjustment clock must stay put as well, or frames
  // arriving faster than every 200 ms would put off the adjustment for good.
  EXPECT_FLOAT_EQ(s->targetBitrate, 1000000.0f);
  EXPECT_EQ(s->lastBitrateAdjustT_us, kStart);
  // The common path does not even ask the queue.
  EXPECT_EQ(queue.delayQueries + queue.bytesQueries, 0);
  s->updateTargetBitrate(kAdjust);
  EXPECT_FLOAT_EQ(s->targetBitrate, 1100000.0f);
  EXPECT_EQ(s->lastBitrateAdjustT_us, kAdjust);
  EXPECT_EQ(queue.delayQueries, 1);
  EXPECT_FLOAT_EQ(queue.lastDelayNow, 5.2f);  // seconds on the queues' clock
}

TEST_F(RateTest, FastStartRampUp) {
  struct Case {
    const char* name;
    float maxRate;
    float priority;
    bool competing;
    float targetI;
    float queueDelay;
    float targetAfter;
  };
  // Target 1 Mbit/s: the ramp speed is min(50 Mbit/s, half the target) = 500 kbit/s and a step
  // is a fifth of it.
  const std::vector<Case> cases = {
      {"full step", 800000.0f, 1.0f, false, 1.0f, 0.0f, 1100000.0f},
      {"target far above the throughput", 600000.0f, 1.0f, false, 1.0f, 0.0f, 1000000.0f},
      {"priority 0.25 takes half a step", 800000.0f, 0.25f, false, 1.0f, 0.0f, 1050000.0f},
      {"competing flows double the speed", 800000.0f, 1.0f, true, 1.0f, 0.0f, 1200000.0f},
      {"at the inflection point a fifth of a step", 800000.0f, 1.0f, false, 1000000.0f, 0.0f,
       1020000.0f},
      // 100 ms of queued media ends the ramp-up: the normal adjustment moves the target down
      // to 1.0025 x the throughput.
      {"queue delay 0.1 s", 800000.0f, 1.0f, false, 1.0f, 0.1f, 802000.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRtpQueue q;
    BrensoTx fresh;
    fresh.initialize(kT0);
    fresh.registerNewStream(&q, kSsrc, c.priority, 256000.0f, 1000000.0f, 8192000.0f, 50000000.0f,
                            0.5f, 0.1f, 0.05f, 0.9f, 0.95f);
    if (c.competing) fresh.queueDelayTarget = 0.15f;
    BrensoTx::Stream* st = fresh.getStream(kSsrc);
    st->updateTargetBitrate(kStart);
    st->rateAcked = c.maxRate;
    st->rateRtp = 1000000.0f;
    // The value 1 lies far from the target and leaves the step whole; 1000000 equals the target
    // and shrinks the step from 100000 to 20000.
    st->targetBitrateI = c.targetI;
    q.delay = c.queueDelay;
    st->updateTargetBitrate(kAdjust);
    EXPECT_NEAR(st->targetBitrate, c.targetAfter, 0.5);
    // The flag tells that the ramp-up branch ran, not that the target rose: it is also set in the
    // case that stays at 1000000.
    EXPECT_EQ(st->wasRampUp, c.queueDelay < 0.1f);
  }
}

// The normal adjustment aims at throughput x headroom, lowered by a tenth of the smoothed queued
// bits and, on a rising trend, by a guard of 1 - 0.05 x trend. An increase is limited to a step of
// 100000, so a throughput of 2000000 moves the target to 1100000. A decrease also needs a media
// rate near the target: 900000 passes, 500000 and 2500000 do not. Competing flows lift the step
// limit and weaken the guard from 0.95 to 0.9975.
TEST_F(RateTest, NormalAdjustment) {
  struct Case {
    const char* name;
    float maxRate;
    float rateRtp;
    int queuedBytes;  // bytes in the queue, of which the last frame holds 1000
    float trend;
    bool competing;
    bool isL4s;
    float l4sAlpha;
    float targetAfter;
  };
  // From 1 Mbit/s; the headroom above the throughput is 1 + 0.05 x 50000 / 1e6 = 1.0025.
  const std::vector<Case> cases = {
      {"a little above the throughput", 1000000.0f, 1000000.0f, 0, 0.0f, false, false, 0.0f,
       1002500.0f},
      {"down to the throughput", 700000.0f, 900000.0f, 0, 0.0f, false, false, 0.0f, 701750.0f},
      {"coder far below its target: no decrease", 700000.0f, 500000.0f, 0, 0.0f, false, false, 0.0f,
       1000000.0f},
      {"coder far above its target: no decrease", 700000.0f, 2500000.0f, 0, 0.0f, false, false,
       0.0f, 1000000.0f},
      {"step at most a fifth of the ramp speed", 2000000.0f, 1000000.0f, 0, 0.0f, false, false,
       0.0f, 1100000.0f},
      {"competing flows: no step limit", 2000000.0f, 1000000.0f, 0, 0.0f, true, false, 0.0f,
       2005000.0f},
      // 1600 bytes beyond the last frame are 12800 bits; half of it is the smoothed size.
      {"queued media holds the increase", 1000000.0f, 1000000.0f, 2600, 0.0f, false, false, 0.0f,
       1000000.0f},
      {"12000 queued bits still allow it", 1000000.0f, 1000000.0f, 2500, 0.0f, false, false, 0.0f,
       1002500.0f - 0.1f * 6000.0f},
      {"queued media lowers the target", 700000.0f, 900000.0f, 2600, 0.0f, false, false, 0.0f,
       701750.0f - 0.1f * 6400.0f},
      {"delay trend guard", 1000000.0f, 1000000.0f, 0, 1.0f, false, false, 0.0f,
       0.95f * 1002500.0f},
      {"competing flows soften the guard", 1000000.0f, 1000000.0f, 0, 1.0f, true, false, 0.0f,
       0.9975f * 1002500.0f},
      {"scalable mode ignores the trend", 1000000.0f, 1000000.0f, 0, 1.0f, false, true, 0.1f,
       1002500.0f},
      {"scalable mode with rare marks keeps the guard", 1000000.0f, 1000000.0f, 0, 1.0f, false,
       true, 0.0005f, 0.95f * 1002500.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRtpQueue q;
    BrensoTx fresh;
    fresh.initialize(kT0);
    fresh.inFastStart = false;
    fresh.registerNewStream(&q, kSsrc, 1.0f, 256000.0f, 1000000.0f, 8192000.0f, 50000000.0f, 0.5f,
                            0.1f, 0.05f, 0.9f, 0.95f);
    if (c.competing) fresh.queueDelayTarget = 0.15f;
    fresh.queueDelayTrend = c.trend;
    fresh.isL4s = c.isL4s;
    fresh.l4sAlpha = c.l4sAlpha;
    BrensoTx::Stream* st = fresh.getStream(kSsrc);
    st->updateTargetBitrate(kStart);
    st->rateAcked = c.maxRate;
    st->rateRtp = c.rateRtp;
    q.bytes = c.queuedBytes;
    // An empty queue has no last frame; keeping 1000 here would give a backlog of -1000 bytes.
    q.lastFrame = c.queuedBytes > 0 ? 1000 : 0;
    st->updateTargetBitrate(kAdjust);
    EXPECT_NEAR(st->targetBitrate, c.targetAfter, 0.5);
    EXPECT_EQ(st->lastBitrateAdjustT_us, kAdjust);
  }
}

TEST_F(RateTest, TargetStaysWithinItsLimits) {
  s->updateTargetBitrate(kStart);
  s->targetBitrate = 8150000.0f;
  s->rateAcked = 8200000.0f;
  s->updateTargetBitrate(kAdjust);
  EXPECT_FLOAT_EQ(s->targetBitrate, 8192000.0f);
  // New limits apply at the next completed adjustment.
  tx.updateBitrateStream(kSsrc, 256000.0f, 4000000.0f);
  // Too early for an adjustment, so the target stays above the new maximum for now.
  s->updateTargetBitrate(kAdjust + 100000);
  EXPECT_FLOAT_EQ(s->targetBitrate, 8192000.0f);
  s->updateTargetBitrate(kAdjust + 200000);
  EXPECT_FLOAT_EQ(s->targetBitrate, 4000000.0f);
}

// wasRampUp carries the end of the ramp-up over to the next normal adjustment, which takes one
// sample, min(900000, 1100000) = 900000, and clears the flag.
TEST_F(RateTest, InflectionPointAfterARampUp) {
  tx.inFastStart = true;
  s->rateAcked = 900000.0f;
  s->rateRtp = 1000000.0f;
  s->updateTargetBitrate(kStart);
  s->updateTargetBitrate(kAdjust);
  EXPECT_TRUE(s->wasRampUp);
  EXPECT_FLOAT_EQ(s->targetBitrate, 1100000.0f);
  // Fast start over; the next adjustment samples min(throughput, target) as the inflection
  // point and then moves down toward the throughput.
  tx.inFastStart = false;
  s->updateTargetBitrate(kAdjust + 200000);
  EXPECT_FALSE(s->wasRampUp);
  EXPECT_FLOAT_EQ(s->targetBitrateI, 900000.0f);
  EXPECT_EQ(s->lastTargetBitrateIUpdateT_us, kAdjust + 200000);
  // The headroom is taken at the current target of 1.1 Mbit/s.
  EXPECT_NEAR(s->targetBitrate, (1.0f + 0.05f * (50000.0f / 1100000.0f)) * 900000.0f, 0.5);
}

TEST_F(RateTest, InflectionPointIsTheLargestOfThreeSamples) {
  s->targetBitrateHist[0] = 500000.0f;
  s->targetBitrateHist[1] = 700000.0f;
  s->targetBitrateHistPtr = 2;
  s->updateTargetBitrateI(600000.0f);
  EXPECT_FLOAT_EQ(s->targetBitrateHist[2], 600000.0f);
  EXPECT_FLOAT_EQ(s->targetBitrateI, 700000.0f);
  EXPECT_EQ(s->targetBitrateHistPtr, 0);
  // Samples never exceed the target.
  s->updateTargetBitrateI(2000000.0f);
  EXPECT_FLOAT_EQ(s->targetBitrateI, 1000000.0f);
  // Three newer samples push the old ones out.
  for (int i = 0; i < 3; i++) s->updateTargetBitrateI(300000.0f);
  // The 1000000 sat in slot 0 and the write position at slot 1, so it takes all three calls to
  // overwrite it.
  EXPECT_FLOAT_EQ(s->targetBitrateI, 300000.0f);
}

// A discard takes the place of the adjustment: the target stays at 1000000 where fast start would
// have raised it, and the smoothed queue size goes to 0 with the queue. A wait of exactly 0.5 s is
// not enough.
TEST_F(RateTest, QueueDiscard) {
  struct Case {
    const char* name;
    float queueDelay;
    uint64_t sinceLastDiscard_us;
    bool discard;
  };
  // The stream discards media that waited more than 0.5 s, at most once per second.
  const std::vector<Case> cases = {
      {"0.6 s, last discard 2 s ago", 0.6f, 2000000, true},
      {"0.6 s, last discard 0.5 s ago", 0.6f, 500000, false},
      {"0.5 s", 0.5f, 2000000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tx.inFastStart = true;  // the discard goes first
    s->firstFrameT_us = kStart;
    s->lastBitrateAdjustT_us = kStart;
    s->lastRtpQueueDiscardT_us = kAdjust - c.sinceLastDiscard_us;
    s->targetRateScale = 1.2f;
    s->rtpQueueBitsAvg = 5000.0f;
    s->rateAcked = 800000.0f;
    s->targetBitrate = 1000000.0f;
    queue.clears = 0;
    queue.delay = c.queueDelay;
    s->updateTargetBitrate(kAdjust);
    EXPECT_EQ(queue.clears, c.discard ? 1 : 0);
    EXPECT_EQ(s->lastBitrateAdjustT_us, kAdjust);
    if (c.discard) {
      EXPECT_FLOAT_EQ(s->targetBitrate, 1000000.0f);
      EXPECT_EQ(s->lastRtpQueueDiscardT_us, kAdjust);
      EXPECT_EQ(s->rtpQueueBitsAvg, 0.0f);
      // The first read delivers the repair signal in place of a rate and uses up the flag, so it
      // is clear again for the next case.
      EXPECT_EQ(tx.getTargetBitrate(kSsrc), -1.0f);
      EXPECT_FLOAT_EQ(tx.getTargetBitrate(kSsrc), 1000000.0f);  // scale back to 1
    } else {
      EXPECT_FALSE(s->rtpQueueDiscarded);
    }
  }
}

// repairSignalled remembers that the previous call returned -1. While it is set, the next call
// returns a rate, clears it and consumes a loss or discard that has come in meanwhile. That
// prevents two signals in a row, so a loss before every call gives -1, 1100000, -1.
TEST_F(RateTest, RepairSignalIsOneShot) {
  struct Step {
    bool loss;
    bool discard;
    bool minusOne;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"no signal", {{false, false, false}, {false, false, false}}},
      {"loss", {{true, false, true}, {false, false, false}}},
      {"losses on every call: every other call",
       {{true, false, true}, {true, false, false}, {true, false, true}}},
      {"discard", {{false, true, true}, {false, false, false}}},
      {"discard and loss together: one signal", {{true, true, true}, {false, false, false}}},
      {"discard while signalled is consumed",
       {{true, false, true}, {false, true, false}, {false, false, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s->repairSignalled = false;
    s->targetRateScale = 1.1f;
    s->targetBitrate = 1000000.0f;
    for (size_t i = 0; i < c.steps.size(); i++) {
      s->lossDetected = c.steps[i].loss;
      s->rtpQueueDiscarded = c.steps[i].discard;
      const float expected = c.steps[i].minusOne ? -1.0f : 1.1f * 1000000.0f;
      EXPECT_FLOAT_EQ(tx.getTargetBitrate(kSsrc), expected) << "call " << i;
      EXPECT_FALSE(s->lossDetected);
      EXPECT_FALSE(s->rtpQueueDiscarded);
    }
  }
}

TEST_F(RateTest, UnknownStreamHasNoTarget) {
  // Zero for an unknown SSRC stays distinct from the -1 that signals a repair.
  EXPECT_EQ(tx.getTargetBitrate(kSsrc + 1), 0.0f);
}

}  // namespace
