#include "BrensoTxResume.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "BrensoTx.h"
#include "BrensoTxFakeQueue.h"
#include "test_controller.h"

namespace {

constexpr uint64_t kT0 = 1000000;
constexpr uint64_t kHealthy = kT0 + 5000000;    // a healthy feedback, 2 s after a loss event
constexpr uint64_t kBack = kHealthy + 1000000;  // the first feedback after a 1 s gap
constexpr uint64_t kRtt_us = 50000;
constexpr int kWindow = 40000;  // bytes, at the healthy feedback
constexpr float kTargets[2] = {2000000.0f, 1000000.0f};
constexpr float kMinRate = 256000.0f;

// Two streams of 256 kbit/s to 8 Mbit/s with a 50 ms round trip, the queue delay below its
// 0.1 s target, the last loss event 2 s before kHealthy. The resume object is driven directly
// unless a test says otherwise; an update at `now` follows the previous one by sinceLast_us.
class ResumeTest : public ::testing::Test {
 protected:
  void SetUp() override { make(true); }

  void make(bool lever) {
    ControllerParams p;
    p.cwnd = kWindow;
    p.levers.resume = lever;
    tx = makeController(p);
    for (uint32_t i = 0; i < 2; ++i) {
      tx->registerNewStream(&queue[i], i + 1, 1.0f, kMinRate, 1000000.0f, 8000000.0f);
    }
    tx->initialize(kT0);
    tx->sRtt = kRtt_us * 1e-6f;
    tx->sRtt_us = kRtt_us;
    tx->queueDelay = 0.02f;
    tx->lastLossEventT_us = kHealthy - 2000000;
    setTargets(kTargets[0], kTargets[1]);
  }
  void setTargets(float first, float second) {
    tx->streams[0]->targetBitrate = first;
    tx->streams[1]->targetBitrate = second;
  }
  void update(uint64_t now, uint64_t sinceLast_us = 20000) {
    tx->lastCwndUpdateT_us = now - sinceLast_us;
    tx->resume.onWindowUpdate(now, *tx);
  }
  // What the gap did to the window and the targets: the floor.
  void collapse() {
    tx->cwnd = 5000;
    setTargets(kMinRate, kMinRate);
  }
  // A healthy feedback, the gap, and the first feedback after it with the queue drained.
  void gap() {
    update(kHealthy);
    collapse();
    update(kBack, kBack - kHealthy);
  }
  bool resumed() const {
    return tx->cwnd == kWindow && tx->streams[0]->targetBitrate == kTargets[0] &&
           tx->streams[1]->targetBitrate == kTargets[1];
  }

  FakeRtpQueue queue[2];
  std::unique_ptr<BrensoTx> tx;
};

// The state worth resuming is only taken while the queue delay is below the target and no loss
// event happened for a second; otherwise the last healthy state is kept.
TEST_F(ResumeTest, RemembersOnlyAtAHealthyFeedback) {
  struct Case {
    const char* name;
    float queueDelay;  // s, the target is 0.1 s
    uint64_t sinceLossEvent_us;
    bool remembered;
  };
  const std::vector<Case> cases = {
      {"healthy", 0.02f, 2000000, true},
      {"queue delay at the target", 0.1f, 2000000, false},
      {"loss event within the second", 0.02f, 900000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(true);
    tx->queueDelay = c.queueDelay;
    tx->lastLossEventT_us = kHealthy - c.sinceLossEvent_us;
    update(kHealthy);
    EXPECT_EQ(tx->resume.cwnd, c.remembered ? kWindow : 0);
    EXPECT_EQ(tx->resume.bitrate[0], c.remembered ? kTargets[0] : 0.0f);
    EXPECT_EQ(tx->resume.bitrate[1], c.remembered ? kTargets[1] : 0.0f);
  }
  // Nothing remembered: a gap resumes nothing.
  make(true);
  tx->queueDelay = 0.2f;
  update(kHealthy);
  collapse();
  tx->queueDelay = 0.02f;
  update(kBack, kBack - kHealthy);
  update(kBack + 3 * kRtt_us);
  EXPECT_FALSE(tx->resume.pending);
  EXPECT_EQ(tx->cwnd, 5000);
}

// A feedback gap that a camera's own silence caused (its first frame after more than 0.5 s
// comes after the last feedback before the gap) is no fault of the path: nothing is resumed.
// The frames reach the object through the controller's frame intake.
TEST_F(ResumeTest, NothingIsResumedAfterAGapOfOurOwnPausedCamera) {
  struct Case {
    const char* name;
    uint64_t silenceEnd_us;  // camera 2's first frame after 0.7 s without any; 0: no silence
    bool resumed;
  };
  const std::vector<Case> cases = {
      {"the path's gap", 0, true},
      {"camera 2 back during the gap", kHealthy + 800000, false},
      {"camera 2 back before the gap", kHealthy - 100000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(true);
    tx->newMediaFrame(kHealthy - 2000000, 1, 1000);
    tx->newMediaFrame(kHealthy - 2000000, 2, 1000);
    if (c.silenceEnd_us != 0) {
      tx->newMediaFrame(c.silenceEnd_us - 700000, 2, 1000);
      tx->newMediaFrame(c.silenceEnd_us, 2, 1000);
    }
    setTargets(kTargets[0], kTargets[1]);
    tx->cwnd = kWindow;
    gap();
    update(kBack + 2 * kRtt_us);
    EXPECT_EQ(resumed(), c.resumed);
    EXPECT_FALSE(tx->resume.pending);
  }
}

// The media that waited through the gap arrives first, with its delay: the window and targets
// come back only after two round trips in a row below the target.
TEST_F(ResumeTest, WaitsTwoRoundTripsBelowTheTarget) {
  gap();
  EXPECT_TRUE(tx->resume.pending);
  update(kBack + kRtt_us);
  EXPECT_EQ(tx->cwnd, 5000);
  tx->queueDelay = 0.15f;  // the queued media arrives
  update(kBack + 80000);
  tx->queueDelay = 0.02f;
  update(kBack + 100000);  // two round trips since the gap, but the queue only just drained
  EXPECT_EQ(tx->cwnd, 5000);
  update(kBack + 100000 + 2 * kRtt_us - 1);
  EXPECT_EQ(tx->cwnd, 5000);
  update(kBack + 100000 + 2 * kRtt_us);
  EXPECT_TRUE(resumed());
  EXPECT_FALSE(tx->resume.pending);
  EXPECT_EQ(tx->resume.guardEndT_us, kBack + 100000 + 2 * kRtt_us + kResumeGuard_us);
  // A target that stayed above what was remembered keeps its value.
  make(true);
  gap();
  tx->streams[1]->targetBitrate = 3000000.0f;
  update(kBack + 2 * kRtt_us);
  EXPECT_EQ(tx->streams[1]->targetBitrate, 3000000.0f);
}

// A queue delay above the target within 1 s of the resume shows that the path is not what it
// was: half of the window and of every target goes at once, and only once.
TEST_F(ResumeTest, TheGuardHalvesWhatWasResumedWhenTheDelayRisesWithinOneSecond) {
  struct Case {
    const char* name;
    uint64_t riseAfter_us;  // since the resume
    bool halved;
  };
  const std::vector<Case> cases = {
      {"rise after 0.9 s", 900000, true},
      {"rise after 1 s", kResumeGuard_us, false},
  };
  const uint64_t resumedAt = kBack + 2 * kRtt_us;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(true);
    gap();
    update(resumedAt);
    ASSERT_TRUE(resumed());
    update(resumedAt + c.riseAfter_us / 2);  // the delay still below the target
    EXPECT_TRUE(resumed());
    tx->queueDelay = 0.12f;
    update(resumedAt + c.riseAfter_us);
    EXPECT_EQ(tx->cwnd, c.halved ? kWindow / 2 : kWindow);
    EXPECT_EQ(tx->streams[0]->targetBitrate, c.halved ? kTargets[0] / 2 : kTargets[0]);
    EXPECT_EQ(tx->streams[1]->targetBitrate, c.halved ? kTargets[1] / 2 : kTargets[1]);
    update(resumedAt + c.riseAfter_us + 20000);
    EXPECT_EQ(tx->cwnd, c.halved ? kWindow / 2 : kWindow);
  }
  // Halving stops at the streams' lowest rate.
  make(true);
  setTargets(kTargets[0], 400000.0f);
  gap();
  update(resumedAt);
  tx->queueDelay = 0.12f;
  update(resumedAt + 20000);
  EXPECT_EQ(tx->streams[1]->targetBitrate, kMinRate);
}

// Through the window update: the same healthy feedback, gap and drained queue resume the
// window only with the lever on, and remember nothing without it.
TEST_F(ResumeTest, NothingHappensWithTheLeverOff) {
  for (bool lever : {true, false}) {
    SCOPED_TRACE(lever ? "on" : "off");
    make(lever);
    auto windowUpdate = [&](uint64_t now, uint64_t sinceLast_us) {
      tx->lastCwndUpdateT_us = now - sinceLast_us;
      tx->lastQueueDelayFractionHistT_us = now;  // no 50 ms block
      tx->updateCwnd(now);
    };
    windowUpdate(kHealthy, 20000);
    collapse();
    windowUpdate(kBack, kBack - kHealthy);
    windowUpdate(kBack + 2 * kRtt_us, 2 * kRtt_us);
    EXPECT_EQ(tx->resume.cwnd, lever ? kWindow : 0);
    EXPECT_EQ(tx->cwnd, lever ? kWindow : 5000);
    EXPECT_EQ(tx->streams[0]->targetBitrate, lever ? kTargets[0] : kMinRate);
  }
}

}  // namespace
