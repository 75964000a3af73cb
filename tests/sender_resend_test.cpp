// The resender's decisions (lever -resend): whether a copy can still arrive, the budget, the
// ring of kept packets and what the transmit side does with the controller's losses.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sender/resend.h"
#include "support/test_controller.h"
#include "wire/resend_packet.h"

namespace {

constexpr uint32_t kSsrc = 0x1234;
constexpr int kPacketBytes = 1000;

TEST(SenderResend, CopyArrivesInTime) {
  // 20 ms of queue in a 100 ms round trip: 40 ms one way without it, 60 ms to the receiver,
  // and 1000 bytes at 1 Mbit/s take another 8 ms.
  FrameGateView view;
  view.frameBytes = kPacketBytes;
  view.rate_bps = 1e6f;
  view.sRtt_s = 0.1f;
  view.queueDelay_s = 0.02f;
  view.inFlight = true;
  struct Case {
    const char* name;
    uint64_t now_us, deadline_us;
    bool inFlight;
    bool inTime;
  };
  const Case cases[] = {
      {"68 ms before the deadline", 1000000, 1068000, true, true},
      {"67 ms before the deadline", 1000000, 1067000, true, false},
      {"nothing in flight: no queue ahead", 1000000, 1049000, false, true},
      {"the deadline has passed", 1100000, 1000000, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view.inFlight = c.inFlight;
    EXPECT_EQ(copyArrivesInTime(view, c.now_us, c.deadline_us), c.inTime);
  }
}

TEST(SenderResend, BudgetIsTwiceTheLostShare) {
  ResendBudget none;
  for (int i = 0; i < 1000; ++i) none.onSent(kPacketBytes);
  EXPECT_FALSE(none.spend(1)) << "nothing lost, nothing to resend";

  // One packet in a hundred lost: the budget grows by 2 % of what is sent (a little less, as
  // the measured share lags), so 2 MB sent allow about 40 kB of copies.
  ResendBudget budget;
  for (int i = 0; i < 2000; ++i) {
    budget.onSent(kPacketBytes);
    if (i % 100 == 99) budget.onLost(kPacketBytes);
  }
  EXPECT_GT(budget.credit(), 0.015 * 2000 * kPacketBytes);
  EXPECT_LE(budget.credit(), 0.02 * 2000 * kPacketBytes);
  const double before = budget.credit();
  EXPECT_TRUE(budget.spend(kPacketBytes));
  EXPECT_DOUBLE_EQ(budget.credit(), before - kPacketBytes);
  EXPECT_FALSE(budget.spend(60000)) << "no more than there is";

  // Heavy loss saves up no more than the cap.
  ResendBudget heavy;
  for (int i = 0; i < 100000; ++i) {
    heavy.onSent(kPacketBytes);
    if (i % 10 == 0) heavy.onLost(kPacketBytes);
  }
  EXPECT_DOUBLE_EQ(heavy.credit(), kResendBudgetCapBytes);
}

// A stream whose packets go through a real queue (the resender reads the enqueue time from the
// slot the pop left) to a resender, and a controller whose lost list the test fills.
class SenderResendRing : public ::testing::Test {
 protected:
  SenderResendRing() : tx(makeController(params())), resender(new PacketResender(levers())) {}
  static SenderLevers levers() {
    SenderLevers l;
    l.resend = true;
    return l;
  }
  static ControllerParams params() {
    ControllerParams p;
    p.levers = levers();
    return p;
  }
  // Queues and sends packet seqNr of the frame with RTP timestamp ts, captured at capture_s.
  void send(uint16_t seqNr, uint32_t ts, float capture_s) {
    std::vector<unsigned char> rtp(kPacketBytes, static_cast<unsigned char>(seqNr));
    rtp[0] = 0x80;
    rtp[1] = 98;
    rtp[2] = static_cast<unsigned char>(seqNr >> 8);
    rtp[3] = static_cast<unsigned char>(seqNr);
    rtp[4] = static_cast<unsigned char>(ts >> 24);
    rtp[5] = static_cast<unsigned char>(ts >> 16);
    rtp[6] = static_cast<unsigned char>(ts >> 8);
    rtp[7] = static_cast<unsigned char>(ts);
    queue.push(rtp.data(), kPacketBytes, seqNr, capture_s);
    unsigned char out[kRtpQueueItemBytes];
    int size = 0;
    uint16_t popped = 0;
    ASSERT_TRUE(queue.pop(out, size, popped));
    resender->keep(kSsrc, queue, out, size, popped);
  }
  ResendCopy copyAt(uint64_t now_us) { return resender->nextCopy(*tx, now_us, copy, sizeof copy); }

  std::unique_ptr<BrensoTx> tx;
  std::unique_ptr<PacketResender> resender;
  RtpQueue queue;
  unsigned char copy[kRtpQueueItemBytes];
};

TEST_F(SenderResendRing, ALossIsResentOnceWrappedAndInTime) {
  // 100 packets of one frame captured at 1 s; one of them lost.
  for (int i = 0; i < 100; ++i) send(static_cast<uint16_t>(i), 9000, 1.0f);
  tx->lostPackets.note(kSsrc, 40);
  // The first loss has no budget yet: nothing was sent since a loss was known.
  EXPECT_EQ(copyAt(1010000).size, 0);
  EXPECT_EQ(resender->counts().overBudget, 1u);
  for (int i = 100; i < 200; ++i) send(static_cast<uint16_t>(i), 9001, 1.02f);

  tx->lostPackets.note(kSsrc, 150);
  const ResendCopy c = copyAt(1050000);
  ASSERT_EQ(c.size, kPacketBytes + kResendCopyHeaderSize);
  EXPECT_EQ(c.ssrc, kSsrc);
  EXPECT_EQ(c.seqNr, 150);
  EXPECT_TRUE(isResendCopy(copy, c.size));
  EXPECT_EQ(copy[kResendCopyHeaderSize + 3], 150) << "the original RTP packet follows unchanged";
  EXPECT_EQ(resender->counts().resent, 1u);
  EXPECT_EQ(resender->counts().resentBytes, static_cast<uint64_t>(kPacketBytes));

  tx->lostPackets.note(kSsrc, 150);  // reported lost again: sent once only
  EXPECT_EQ(copyAt(1060000).size, 0);
  EXPECT_EQ(resender->counts().resent, 1u);
}

TEST_F(SenderResendRing, TooLateAfterTheFrameDeadline) {
  for (int i = 0; i < 200; ++i) send(static_cast<uint16_t>(i), 9000 + i / 100, 1.0f + i / 100);
  // The second frame, captured at 2 s, has 300 ms: a copy at 2.35 s would come after it.
  tx->lostPackets.note(kSsrc, 150);
  EXPECT_EQ(copyAt(2350000).size, 0);
  EXPECT_EQ(resender->counts().tooLate, 1u);
  EXPECT_EQ(resender->counts().resent, 0u);
}

TEST_F(SenderResendRing, TheRingKeepsTheLastPacketsOfEachNumber) {
  // 600 packets: the ring of 512 holds 88..599; 87 was overwritten by 599.
  for (int i = 0; i < 600; ++i) send(static_cast<uint16_t>(i), 9000 + i / 100, 1.0f);
  EXPECT_EQ(resender->kept(kSsrc, 87), nullptr);
  ASSERT_NE(resender->kept(kSsrc, 88), nullptr);
  EXPECT_EQ(resender->kept(kSsrc, 87 + kResendSlots)->seqNr, 87 + kResendSlots);
  tx->lostPackets.note(kSsrc, 87);
  EXPECT_EQ(copyAt(1010000).size, 0);
  EXPECT_EQ(resender->counts().notKept, 1u);
}

TEST_F(SenderResendRing, ASequenceNumberReusedAfterTheWrapIsTheNewPacket) {
  // 65535 wraps to 0; the packet 5 of the new turn replaces the old one, and a loss of 5 is the
  // new packet's, with the new frame's deadline.
  for (int i = 0; i < 200; ++i) send(static_cast<uint16_t>(65400 + i), 7000 + i / 100, 1.0f);
  EXPECT_NE(resender->kept(kSsrc, 5), nullptr);
  EXPECT_EQ(resender->kept(kSsrc, 5)->deadline_us, 1300000u);
  EXPECT_EQ(resender->kept(kSsrc, 65500)->deadline_us, 1300000u);
  // An hour later, after 65536 more numbers, packet 5 is sent again in a new frame.
  send(5, 99000, 3600.0f);
  ASSERT_NE(resender->kept(kSsrc, 5), nullptr);
  EXPECT_EQ(resender->kept(kSsrc, 5)->deadline_us, 3600300000u);
  tx->lostPackets.note(kSsrc, 5);
  copyAt(3600010000u);
  EXPECT_EQ(resender->counts().tooLate, 0u) << "the old packet's deadline is not the new one's";
}

}  // namespace
