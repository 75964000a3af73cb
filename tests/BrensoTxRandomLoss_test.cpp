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

}  // namespace
