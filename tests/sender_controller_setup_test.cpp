/*
 * Tests how a SenderConfig becomes a running controller: controllerSettingsOf derives the
 * settings, createSenderController builds the controller from them, and registerCameraStream adds
 * a stream using the same settings. The values set in each test are traced to the fields they end
 * up in; the other expectations pin fixed or default values.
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
  std::unique_ptr<BrensoTx> tx(createSenderController(controllerSettingsOf(cfg)));
  // The one scale factor sets the reaction to loss and to ECN marks alike.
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

  ControllerSettings openSettings = controllerSettingsOf(cfg);
  // Changed on the settings, after they were derived from the configuration. The window then
  // starts at 10000000 instead of 12500, 800 times as large.
  openSettings.openWindow = true;
  std::unique_ptr<BrensoTx> open(createSenderController(openSettings));
  EXPECT_TRUE(open->openWindow);
  EXPECT_EQ(open->cwnd, 10000000);
}

TEST(SenderControllerSetupTest, StreamsGetTheCameraLimitsAndRateSettings) {
  SenderConfig cfg;
  cfg.congestionScaleFactor = 0.85f;
  cfg.maxRate = 4096000.0f;
  const ControllerSettings settings = controllerSettingsOf(cfg);
  std::unique_ptr<BrensoTx> tx(createSenderController(settings));
  RtpQueue q;
  ASSERT_TRUE(registerCameraStream(*tx, &q, 0xABCD, 0.5f, settings));
  BrensoTx::Stream* s = tx->getStream(0xABCD);
  ASSERT_NE(s, nullptr);
  // The stream refers to the caller's queue and has no copy, so the queue must exist for as long
  // as the controller works with the stream.
  EXPECT_EQ(s->rtpQueue, &q);
  EXPECT_FLOAT_EQ(s->targetPriority, 0.5f);
  EXPECT_FLOAT_EQ(s->minBitrate, 256000.0f);
  EXPECT_FLOAT_EQ(s->targetBitrate, 1000000.0f);
  EXPECT_FLOAT_EQ(s->maxBitrate, 4096000.0f);
  EXPECT_FLOAT_EQ(s->rampUpSpeed, 50000000.0f);
  EXPECT_FLOAT_EQ(s->maxRtpQueueDelay, 0.5f);
  EXPECT_FLOAT_EQ(s->txQueueSizeFactor, 0.1f);
  EXPECT_FLOAT_EQ(s->queueDelayGuard, 0.05f);
  // The scale factor reaches both per-stream scales as well, next to the two betas tested above.
  EXPECT_FLOAT_EQ(s->lossEventRateScale, 0.85f);
  EXPECT_FLOAT_EQ(s->ecnCeEventRateScale, 0.85f);
}
