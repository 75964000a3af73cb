// The -holdback decision (which streams a weak link carries) and what follows from it: the window
// floor counts only the carried streams, and a held stream's frames go unsent.
#include "BrensoTxWindowFloor.h"

#include <gtest/gtest.h>

#include <vector>

#include "BrensoTx.h"
#include "RtpQueue.h"
#include "sender/held_drop.h"

namespace {

constexpr float kLowest = 256000.0f;
constexpr uint64_t kStep_us = 100000;

// The decision fed a delivered rate every 100 ms; streams at kLowest, all active.
struct Decision {
  WeakLinkHoldBack hold;
  std::vector<HoldBackStream> streams;
  uint64_t now_us = 0;
  explicit Decision(const std::vector<float>& priorities) {
    for (float p : priorities) streams.push_back(HoldBackStream{p, kLowest, kLowest, true});
  }
  void run(double seconds, float rate_bps) {
    for (uint64_t end = now_us + uint64_t(seconds * 1e6); now_us < end; now_us += kStep_us) {
      hold.update(now_us, rate_bps, streams.data(), static_cast<int>(streams.size()));
    }
  }
  std::vector<bool> held() const {
    std::vector<bool> h;
    for (size_t i = 0; i < streams.size(); i++) h.push_back(hold.isHeld(static_cast<int>(i)));
    return h;
  }
};

const std::vector<float> kSixCameras = {1.0f, 1.0f, 0.8f, 0.6f, 0.4f, 0.2f};

struct HoldCase {
  const char* what;
  std::vector<float> priorities;
  std::vector<bool> active;  // empty: all
  float rate_bps;
  std::vector<bool> held;
};

const HoldCase kHoldCases[] = {
    {"all fit", kSixCameras, {}, 1.6e6f, {false, false, false, false, false, false}},
    {"three fit: the lowest priorities go",
     kSixCameras,
     {},
     800e3f,
     {false, false, false, true, true, true}},
    {"priority, not the order of registration",
     {0.2f, 1.0f, 0.6f},
     {},
     600e3f,
     {true, false, false}},
    {"of equal priorities the later registered goes first",
     {1.0f, 0.5f, 0.5f, 0.5f},
     {},
     800e3f,
     {false, false, false, true}},
    {"the highest priority is never held, also when tied",
     {1.0f, 1.0f, 0.5f},
     {},
     100e3f,
     {false, false, true}},
    {"an inactive stream needs nothing",
     {1.0f, 0.8f, 0.6f},
     {false, true, true},
     520e3f,
     {false, false, false}},
};

TEST(HoldBackDecision, HoldsTheLowestPrioritiesUntilTheRestFit) {
  for (const HoldCase& c : kHoldCases) {
    SCOPED_TRACE(c.what);
    Decision d(c.priorities);
    for (size_t i = 0; i < c.active.size(); i++) d.streams[i].active = c.active[i];
    d.run(6.0, c.rate_bps);
    std::vector<bool> expected = c.held;
    for (size_t i = 0; i < c.active.size(); i++) expected[i] = expected[i] && c.active[i];
    EXPECT_EQ(d.held(), expected);
  }
}

// Before the average has settled (the start, the first feedback) nothing is judged.
TEST(HoldBackDecision, NothingIsHeldWhileTheAverageSettles) {
  Decision d(kSixCameras);
  d.run(3.9, 0.0f);
  EXPECT_EQ(d.held(), std::vector<bool>(6, false));
  d.run(0.2, 0.0f);
  EXPECT_EQ(d.held(), std::vector<bool>({false, false, true, true, true, true}));
}

TEST(HoldBackDecision, AStreamComesBackOnlyAfterTheRateStayedAboveItsNeed) {
  Decision d(kSixCameras);
  d.run(6.0, 800e3f);  // three carried
  ASSERT_TRUE(d.hold.isHeld(3));
  // 1.5 s with room for a fourth (1.1 x 1024 kbit/s), then back: it stays held.
  d.run(1.5, 2e6f);
  d.run(3.0, 800e3f);
  EXPECT_TRUE(d.hold.isHeld(3));
  // Room for four, not five (1.1 x 1280 kbit/s): the average passes the fourth's need after
  // 1.5 s, and the fourth returns 2 s after that, the fifth not.
  d.run(3.0, 1.3e6f);
  EXPECT_TRUE(d.hold.isHeld(3));
  d.run(1.0, 1.3e6f);
  EXPECT_EQ(d.held(), std::vector<bool>({false, false, false, false, true, true}));
}

// A feedback gap leaves the hold as it is, and its silence is no part of the average: the first
// rate after it counts for its own step only.
TEST(HoldBackDecision, ATimeWithoutARateChangesNothing) {
  Decision d(kSixCameras);
  d.run(6.0, 2e6f);
  for (int i = 0; i < 30; i++, d.now_us += kStep_us) d.hold.skip(d.now_us);
  d.run(0.1, 100e3f);
  EXPECT_EQ(d.held(), std::vector<bool>(6, false));
}

// While streams are held the delivered rate is what the carried ones send: their targets above
// the need also bring a stream back.
TEST(HoldBackDecision, TheCarriedStreamsTargetsShowTheRoom) {
  Decision d(kSixCameras);
  d.run(6.0, 800e3f);
  for (int i = 0; i < 3; i++) d.streams[i].target_bps = 700e3f;
  d.run(3.0, 800e3f);
  EXPECT_EQ(d.held(), std::vector<bool>(6, false));
}

// Two streams (SSRC 1 priority 1, SSRC 2 priority 0.5) on a controller with -holdback whose
// link delivers 300 kbit/s: the second is held.
struct HeldFixture : ::testing::Test {
  RtpQueue queues[2];
  SenderLevers levers;
  BrensoTx tx{
      kLossBeta, kEcnCeBeta, kQueueDelayTargetMin, kEnableSbd, kGainUp, kGainDown, 0, 0.0f, 5,
      false,     false,      withHoldBack()};
  unsigned char out[kRtpQueueItemBytes] = {};
  static SenderLevers withHoldBack() {
    SenderLevers l;
    l.holdBack = true;
    return l;
  }
  void SetUp() override {
    tx.registerNewStream(&queues[0], 1, 1.0f, kLowest, kLowest, 2e6f);
    tx.registerNewStream(&queues[1], 2, 0.5f, kLowest, kLowest, 2e6f);
    for (int i = 0; i < 2; i++) {
      tx.streams[i]->isActive = true;
      tx.streams[i]->targetBitrate = kLowest;
    }
    tx.sRtt = 0.1f;
    for (uint64_t t = 0; t <= 5000000; t += kStep_us) {
      tx.rateAcked = 300e3f;
      updateHoldBack(tx, t);
    }
  }
  void push(int stream, uint32_t ts, uint16_t seqNr) {
    std::vector<unsigned char> p(1000, 0);
    p[0] = 0x80;
    p[1] = 98;
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<unsigned char>(ts >> (24 - 8 * i));
    queues[stream].push(p.data(), 1000, seqNr, 5.0f);
  }
};

TEST_F(HeldFixture, TheWindowFloorCountsOnlyTheCarriedStreams) {
  ASSERT_TRUE(tx.holdBack.isHeld(1));
  EXPECT_EQ(windowForLowestRates(tx), int(kLowestRatesHeadroom * kLowest * 0.1f / 8));
}

TEST_F(HeldFixture, NoFeedbackForAWhileLeavesTheHold) {
  tx.lastCwndUpdateT_us = 5000000;
  tx.rateAcked = 10e6f;
  for (uint64_t t = 5600000; t < 9000000; t += kStep_us) updateHoldBack(tx, t);
  EXPECT_TRUE(tx.holdBack.isHeld(1));
}

TEST_F(HeldFixture, AHeldStreamsFramesGoUnsentEachCountedOnce) {
  push(1, 90, 1);
  push(1, 90, 2);
  push(1, 93, 3);
  GatedPop pop;
  EXPECT_TRUE(dropHeldFrames(queues[1], tx, 2, 5000000, out, pop));
  EXPECT_EQ(pop.framesDropped, 2);
  EXPECT_EQ(queues[1].sizeOfQueue(), 0);
  EXPECT_EQ(tx.bytesInFlight, 0);
  // The rest of the last frame, queued later, is no new frame.
  push(1, 93, 4);
  GatedPop rest;
  EXPECT_TRUE(dropHeldFrames(queues[1], tx, 2, 5100000, out, rest));
  EXPECT_EQ(rest.framesDropped, 0);
  // The carried stream is left alone.
  push(0, 90, 1);
  GatedPop carried;
  EXPECT_FALSE(dropHeldFrames(queues[0], tx, 1, 5100000, out, carried));
  EXPECT_EQ(queues[0].sizeOfQueue(), 1);
  EXPECT_FALSE(carried.askKeyFrame);
}

TEST_F(HeldFixture, TheFirstGrantAfterTheHoldAsksForAKeyFrame) {
  push(1, 90, 1);
  GatedPop pop;
  ASSERT_TRUE(dropHeldFrames(queues[1], tx, 2, 5000000, out, pop));
  uint64_t t = 5000000;
  for (; t < 9000000 && tx.holdBack.isHeld(1); t += kStep_us) {
    tx.rateAcked = 1e6f;
    updateHoldBack(tx, t);
  }
  ASSERT_FALSE(tx.holdBack.isHeld(1));
  push(1, 96, 2);
  GatedPop back;
  EXPECT_FALSE(dropHeldFrames(queues[1], tx, 2, t, out, back));
  EXPECT_TRUE(back.askKeyFrame);
  EXPECT_EQ(queues[1].sizeOfQueue(), 1);
  GatedPop next;
  EXPECT_FALSE(dropHeldFrames(queues[1], tx, 2, t, out, next));
  EXPECT_FALSE(next.askKeyFrame);
}

}  // namespace
