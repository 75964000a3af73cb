#include <gtest/gtest.h>

#include <vector>

#include "sender/gated_pop.h"

namespace {

// A 1000-byte packet with RTP timestamp ts carrying an FU-A fragment of a non-IDR slice.
std::vector<unsigned char> fragment(uint32_t ts) {
  std::vector<unsigned char> p(1000, 0);
  p[0] = 0x80;
  p[1] = 98;
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<unsigned char>(ts >> (24 - 8 * i));
  p[12] = 0x7C;
  p[13] = 0x81;
  return p;
}

// One stream (SSRC 7) whose controller acknowledges 1 Mbit/s with a 100 ms round trip, and a
// 0.5 s old frame of two packets queued: with a 0.3 s deadline the gate drops it.
struct PopFixture : ::testing::Test {
  RtpQueue queue;
  BrensoTx tx;
  FrameGateState gate;
  SenderLevers levers;
  unsigned char out[kRtpQueueItemBytes] = {};
  void SetUp() override {
    tx.registerNewStream(&queue, 7, 1.0f, 256000, 1e6f, 8e6f);
    tx.rateAcked = 1e6f;
    tx.sRtt = 0.1f;
    const std::vector<unsigned char> p = fragment(90);
    queue.push(p.data(), 1000, 41, 0.0f);
    queue.push(p.data(), 1000, 42, 0.0f);
  }
  GatedPop pop(int wireOverheadBytes) {
    return popThroughFrameGate(queue, gate, levers, tx, 7, 500000, wireOverheadBytes, out);
  }
};

TEST_F(PopFixture, WithoutADeadlineTheHeadPacketGoesAndTheGateIsLeftAlone) {
  const GatedPop p = pop(0);
  EXPECT_TRUE(p.popped);
  EXPECT_EQ(p.size, 1000);
  EXPECT_EQ(p.seqNr, 41);
  EXPECT_FALSE(p.askKeyFrame);
  EXPECT_EQ(p.framesDropped, 0);
  EXPECT_FALSE(gate.hasSent);
  EXPECT_EQ(rtpTimestampOf(out), 90u);
}

// A sealed packet is longer on the wire, and the controller's flight counts the wire's bytes.
TEST_F(PopFixture, ThePacketIsReportedWithTheSealsBytes) {
  const int before = tx.bytesInFlight;
  EXPECT_TRUE(pop(40).popped);
  EXPECT_EQ(tx.bytesInFlight - before, 1040);
}

TEST_F(PopFixture, WithADeadlineALateFrameGoesUnsentAndTheKeyFrameIsAskedFor) {
  levers.frameDeadline = 0.3f;
  levers.keyRequest = true;
  const GatedPop p = pop(0);
  EXPECT_FALSE(p.popped);
  EXPECT_TRUE(p.askKeyFrame);
  EXPECT_EQ(p.framesDropped, 1);  // its two packets are one frame
  EXPECT_EQ(queue.sizeOfQueue(), 0);
  EXPECT_EQ(tx.bytesInFlight, 0);  // nothing was sent, nothing is reported
}

TEST_F(PopFixture, WithADeadlineThePacketSentIsRecordedInTheGate) {
  levers.frameDeadline = 1.0f;  // the frame fits
  const GatedPop p = pop(0);
  EXPECT_TRUE(p.popped);
  EXPECT_TRUE(gate.hasSent);
  EXPECT_EQ(gate.lastSentTs, 90u);
  EXPECT_EQ(gate.lastSend_us, 500000u);
}

TEST_F(PopFixture, AnEmptyQueueGivesNothingAndReportsNothing) {
  queue.clear();
  EXPECT_FALSE(pop(0).popped);
  EXPECT_EQ(tx.bytesInFlight, 0);
}

}  // namespace
