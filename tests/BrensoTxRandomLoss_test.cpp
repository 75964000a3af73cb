#include "BrensoTxRandomLoss.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "BrensoTx.h"
#include "RtpQueue.h"
#include "test_controller.h"

namespace {

constexpr uint64_t kT0 = 10000000;

// One stream that reports 2 Mbit/s, 0.2 Mbit/s of it lost, with the random-loss lever on; the
// window updates come 20 ms apart.
class RandomLossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ControllerParams p;
    p.levers.randomLoss = true;
    tx = makeController(p);
    tx->registerNewStream(&queue, 7, 1.0f, 256000.0f, 1000000.0f, 8192000.0f);
    tx->initialize(kT0);
    tx->streams[0]->rateAcked = 2e6f;
    tx->streams[0]->rateLost = 2e5f;
  }
  void update(uint64_t now) {
    tx->lastCwndUpdateT_us = now - 20000;
    tx->updateCwnd(now);
  }

  RtpQueue queue;
  std::unique_ptr<BrensoTx> tx;
  RandomLossTolerance& tolerance() { return tx->randomLoss; }
};

// The loss-free reference is what arrives after a second without any loss; during a spell of
// loss it stays what it was before.
TEST_F(RandomLossTest, KeepsTheRateFromBeforeTheLoss) {
  const uint64_t t = kT0 + 5000000;
  tolerance().lossFreeDelivered = 3e6f;
  tolerance().lastLossT_us = t - 900000;
  update(t);
  EXPECT_EQ(tolerance().lossFreeDelivered, 3e6f);
  tolerance().lastLossT_us = t - 1100000;
  update(t + 20000);
  EXPECT_FLOAT_EQ(tolerance().lossFreeDelivered, 1.8e6f);
}

// The sent rate and the queue delay are averaged with gain 0.02 per window update (about half a
// second at 20 ms updates), so that neither a key frame's brief queue nor one sample decides.
TEST_F(RandomLossTest, AveragesTheSentRateAndQueueDelaySlowly) {
  tx->rateTransmitted = 1e6f;
  tx->queueDelay = 0.05f;
  update(kT0 + 5000000);
  EXPECT_FLOAT_EQ(tolerance().sentRateAvg, 20000.0f);
  EXPECT_FLOAT_EQ(tolerance().slowQueueDelay, 0.001f);
  update(kT0 + 5020000);
  EXPECT_FLOAT_EQ(tolerance().sentRateAvg, 0.98f * 20000.0f + 20000.0f);
  EXPECT_FLOAT_EQ(tolerance().slowQueueDelay, 0.98f * 0.001f + 0.001f);
}

// A loss at the top of a queue that holds less than the delay target: the highest queue delay
// of the last round trips near the highest of the last seconds, that highest below the target
// (0.1 s), and the recent one no short queue (a quarter of the target).
TEST_F(RandomLossTest, TellsTheTopOfAShortQueue) {
  const struct {
    const char* name;
    float recent;   // s, the highest of the last round trips
    float highest;  // s, the highest of the last seconds
    bool top;
  } cases[] = {
      {"at the top of a 50 ms queue", 0.045f, 0.05f, true},
      {"below 85 % of the highest", 0.04f, 0.05f, false},
      {"a queue that holds the target", 0.1f, 0.1f, false},
      {"a short queue at its top", 0.02f, 0.022f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tolerance().recentPeak[1] = c.recent;
    tolerance().spanPeak[1] = c.highest;
    EXPECT_EQ(tolerance().atShortQueueTop(0.1f), c.top);
  }
}

// Random loss strikes at any height of the queue, a short queue's overflow at its top, one loss
// after another: the fifth loss in a row at the top cuts, and a loss below the top starts the
// count again. The loss in itself looks random throughout (short averages, a tenth lost).
TEST_F(RandomLossTest, TheFifthLossInARowAtTheTopIsTheQueues) {
  const uint64_t t = kT0 + 5000000;
  tx->sRtt_us = 100000;
  tolerance().lossFreeDelivered = 1.8e6f;
  tolerance().sentRateAvg = 1.8e6f;
  tolerance().slowQueueDelay = 0.01f;
  tolerance().recentSinceT_us = t;
  tolerance().spanSinceT_us = t;
  tolerance().spanPeak[1] = 0.05f;
  const auto lossAt = [&](float queueDelay, uint64_t now) {
    tx->queueDelay = queueDelay;
    tolerance().recentPeak[0] = 0.0f;
    tolerance().recentPeak[1] = 0.0f;
    return tolerance().onLoss(now, *tx, 0.1f);
  };
  for (int i = 0; i < kOverflowLosses - 1; i++) EXPECT_TRUE(lossAt(0.045f, t + i * 10000)) << i;
  EXPECT_TRUE(lossAt(0.03f, t + 40000));  // below the top
  for (int i = 0; i < kOverflowLosses - 1; i++) EXPECT_TRUE(lossAt(0.048f, t + 50000 + i * 10000));
  EXPECT_FALSE(lossAt(0.048f, t + 90000));
  EXPECT_FALSE(lossAt(0.046f, t + 95000));
}

}  // namespace
