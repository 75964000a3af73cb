#include <gtest/gtest.h>

#include "sender/controller_intake.h"

namespace {

// One stream (SSRC 7) with one camera packet queued 2.5 s into the sender's clock.
struct IntakeFixture : ::testing::Test {
  RtpQueue queue;
  BrensoTx tx;
  void SetUp() override {
    tx.registerNewStream(&queue, 7, 1.0f, 256000, 1e6f, 8e6f);
    const unsigned char packet[100] = {0x80, 98};
    queueCameraPacket(queue, tx, 7, packet, sizeof packet, 43, 2500000);
  }
};

TEST_F(IntakeFixture, ACameraPacketIsQueuedOnTheQueuesClockInSeconds) {
  EXPECT_EQ(queue.sizeOfQueue(), 1);
  EXPECT_NEAR(queue.getDelay(2.6f), 0.1f, 1e-5f);
}

// A packet longer than a slot is no media: neither queued nor told to the controller.
TEST_F(IntakeFixture, APacketLongerThanASlotIsNotReportedAsMedia) {
  const int bytesBefore = tx.getStream(7)->bytesRtp;
  static const unsigned char big[kRtpQueueItemBytes + 1] = {0x80, 98};
  queueCameraPacket(queue, tx, 7, big, sizeof big, 44, 2510000);
  EXPECT_EQ(queue.sizeOfQueue(), 1);
  EXPECT_EQ(tx.getStream(7)->bytesRtp, bytesBefore);
}

// Feedback is an event for the transmit loop only when some was taken; then a packet waiting is
// reason enough, and without one only a change of the controller's next timer is.
TEST_F(IntakeFixture, FeedbackWakesTheTransmitLoopOnlyWhenTaken) {
  const uint8_t unreadable[8] = {};
  const struct {
    const char* name;
    bool packetQueued;
    bool take;
    bool wakes;
  } cases[] = {
      {"nothing taken, a packet waits", true, false, false},
      {"taken, a packet waits", true, true, true},
      {"taken, nothing waits, no timer moved", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.packetQueued) queue.clear();
    FeedbackIntake intake(tx, 2600000);
    if (c.take) intake.take(unreadable, sizeof unreadable);
    EXPECT_EQ(intake.wakesTransmit(), c.wakes);
  }
}

}  // namespace
