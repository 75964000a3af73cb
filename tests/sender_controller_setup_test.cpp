/*
 * Checks how the sender's configuration ends up in the congestion controller and its streams. The
 * path is the same in each test: controllerSettingsOf turns the configuration into settings,
 * createSenderController builds the controller from these and the levers, and registerCameraStream
 * adds a stream using the same settings. The expected numbers pin the fixed tuning values as well
 * as the configured ones, so a deliberate change of tuning has to be made here too.
 */
#include <gtest/gtest.h>

#include <memory>

#include "sender/controller_setup.h"
#include "sender/options.h"

// The controller and streams the sender builds from its configuration.
TEST(SenderControllerSetupTest, ControllerFollowsTheConfiguration) {
  SenderConfig cfg;
  cfg.congestionScaleFactor = 0.8f;
  cfg.delayTarget = 0.05f;
  cfg.bytesInFlightHistSize = 12;
  cfg.levers.noRefresh = true;
  std::unique_ptr<BrensoTx> tx(createSenderController(controllerSettingsOf(cfg), cfg.levers));
  // The one configured scale factor sets the back-off for both loss and ECN marks.
  EXPECT_FLOAT_EQ(tx->lossBeta, 0.8f);
  EXPECT_FLOAT_EQ(tx->ecnCeBeta, 0.8f);
  EXPECT_FLOAT_EQ(tx->queueDelayTargetMin, 0.05f);
  EXPECT_FALSE(tx->enableSbd);
  EXPECT_FLOAT_EQ(tx->gainUp, 1.0f);
  EXPECT_FLOAT_EQ(tx->gainDown, 10.0f);
  EXPECT_EQ(tx->cwnd, 12500);
  EXPECT_FLOAT_EQ(tx->blendFactor, 0.0f);
  EXPECT_EQ(tx->bytesInFlightHistSize, 12);
  EXPECT_FALSE(tx->isL4s);
  EXPECT_FALSE(tx->openWindow);
  EXPECT_TRUE(tx->levers.noRefresh);  // the levers arrive as one value

  // The open window is switched on in the settings after the conversion; the configuration stays
  // as it was. It replaces the 12500-byte start window with 10000000.
  ControllerSettings openSettings = controllerSettingsOf(cfg);
  openSettings.openWindow = true;
  std::unique_ptr<BrensoTx> open(createSenderController(openSettings, cfg.levers));
  EXPECT_TRUE(open->openWindow);
  EXPECT_EQ(open->cwnd, 10000000);
}

TEST(SenderControllerSetupTest, StreamsGetTheCameraLimitsAndRateSettings) {
  SenderConfig cfg;
  cfg.congestionScaleFactor = 0.85f;
  cfg.maxRate = 4096000.0f;
  const ControllerSettings settings = controllerSettingsOf(cfg);
  std::unique_ptr<BrensoTx> tx(createSenderController(settings, cfg.levers));
  // The stream keeps the address of this queue, as the pointer comparison below shows, so the
  // queue has to outlive any use of the stream.
  RtpQueue q;
  ASSERT_TRUE(registerCameraStream(*tx, &q, 0xABCD, 0.5f, settings));
  BrensoTx::Stream* s = tx->getStream(0xABCD);
  // Stops the test here, since the lines below dereference the pointer.
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->rtpQueue, &q);
  EXPECT_FLOAT_EQ(s->targetPriority, 0.5f);
  EXPECT_FLOAT_EQ(s->minBitrate, 256000.0f);
  EXPECT_FLOAT_EQ(s->targetBitrate, 1000000.0f);
  EXPECT_FLOAT_EQ(s->maxBitrate, 4096000.0f);
  EXPECT_FLOAT_EQ(s->rampUpSpeed, 50000000.0f);
  EXPECT_FLOAT_EQ(s->maxRtpQueueDelay, 0.5f);
  EXPECT_FLOAT_EQ(s->txQueueSizeFactor, 0.1f);
  EXPECT_FLOAT_EQ(s->queueDelayGuard, 0.05f);
  EXPECT_FLOAT_EQ(s->lossEventRateScale, 0.85f);
  EXPECT_FLOAT_EQ(s->ecnCeEventRateScale, 0.85f);
}

// The queue age limit and the interval of the event-free target adjustments are levers: their
// defaults are the standard 0.5 s and 200 ms.
TEST(SenderControllerSetupTest, StreamsTakeTheQueueAgeAndRateIntervalOfTheLevers) {
  // The queue age lands on the stream in seconds, while the rate interval lands on the controller
  // in whole microseconds: 0.05 s becomes 50000, compared exactly.
  const struct {
    const char* name;
    float queueAge, rateInterval;
    float maxRtpQueueDelay;
    uint64_t rateAdjustInterval_us;
  } cases[] = {
      {"defaults", 0.5f, 0.2f, 0.5f, 200000},
      {"-queueage 0.2 -rateinterval 0.05", 0.2f, 0.05f, 0.2f, 50000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SenderConfig cfg;
    cfg.levers.queueAge = c.queueAge;
    cfg.levers.rateInterval = c.rateInterval;
    const ControllerSettings settings = controllerSettingsOf(cfg);
    std::unique_ptr<BrensoTx> tx(createSenderController(settings, cfg.levers));
    RtpQueue q;
    ASSERT_TRUE(registerCameraStream(*tx, &q, 0xABCD, 1.0f, settings));
    // The controller is new in each round, so index 0 is the stream just registered.
    EXPECT_FLOAT_EQ(tx->streams[0]->maxRtpQueueDelay, c.maxRtpQueueDelay);
    EXPECT_EQ(tx->rateAdjustInterval_us(), c.rateAdjustInterval_us);
  }
}
