#include <gtest/gtest.h>

#include <vector>

#include "sender/frame_gate.h"
#include "sender/key_repair.h"

namespace {

// What happens to one camera's requests, in order: a broken frame (asks if it may), a request
// made by the gate itself, or a key frame from the camera seen in its queue.
enum class Event { kBroken, kGateAsked, kKeySeen };
struct Step {
  Event event;
  uint64_t at_us;
  bool asks;  // for kBroken: whether a request goes
};
struct RequestCase {
  const char* name;
  std::vector<Step> steps;
};

TEST(KeyRepair, OneRequestOutstandingUntilAKeyFrameOrASecond) {
  const RequestCase cases[] = {
      {"the first broken frame asks", {{Event::kBroken, 5, true}}},
      {"more broken frames while it is outstanding ask nothing",
       {{Event::kBroken, 0, true},
        {Event::kBroken, 100000, false},
        {Event::kBroken, 999999, false}}},
      {"the camera's key frame answers it: the next broken frame asks",
       {{Event::kBroken, 0, true},
        {Event::kKeySeen, 200000, false},
        {Event::kBroken, 200001, true}}},
      {"a second without an answer: another may go",
       {{Event::kBroken, 0, true},
        {Event::kBroken, 1000000, true},
        {Event::kBroken, 1500000, false}}},
      {"the gate's own request is outstanding too",
       {{Event::kGateAsked, 0, false},
        {Event::kBroken, 10, false},
        {Event::kBroken, 1000000, true}}},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    KeyRepairRequests r;
    for (const Step& s : c.steps) {
      if (s.event == Event::kGateAsked) keyRepairAsked(r, s.at_us);
      if (s.event == Event::kKeySeen) keyRepairKeySeen(r);
      if (s.event == Event::kBroken) {
        EXPECT_EQ(keyRepairMayAsk(r, s.at_us), s.asks) << s.at_us;
      }
    }
  }
}

// One stream on a controller with a 100 ms round trip and 20 ms of queue delay: a packet sent at
// t arrives by the estimate at t + 40 ms (one way without queue) + 20 ms.
struct RepairFixture : ::testing::Test {
  RtpQueue q;
  BrensoTx tx;
  BrensoTx::Stream* s = nullptr;
  void SetUp() override {
    tx.registerNewStream(&q, 7, 1.0f, 256000, 1e6f, 8e6f);
    tx.sRtt = 0.1f;
    tx.queueDelay = 0.02f;
    s = tx.getStream(7);
  }
  // Records packet seqNr as sent at sent_us, acknowledged, lost or still outstanding.
  enum class Fate { kAcked, kLost, kOutstanding };
  void packet(uint16_t seqNr, uint64_t sent_us, Fate fate) {
    BrensoTx::Transmitted& t = s->txPackets[seqNr % kMaxTxPackets];
    t = BrensoTx::Transmitted();
    t.seqNr = seqNr;
    t.timeTx_us = sent_us;
    t.isUsed = fate == Fate::kOutstanding;
    t.isAcked = fate == Fate::kAcked;
  }
};

TEST_F(RepairFixture, AFrameIsBrokenWhenAPacketIsLostOrTheLastArrivesLate) {
  struct Case {
    const char* name;
    Fate middle;
    uint64_t lastSent_us;  // the frame's deadline is 300000
    uint64_t now_us;
    FrameFate fate;
  } const cases[] = {
      {"all acknowledged, the last by 240 ms", Fate::kAcked, 180000, 400000, FrameFate::kInTime},
      {"the last arrives at 320 ms", Fate::kAcked, 260000, 400000, FrameFate::kBroken},
      {"a packet lost", Fate::kLost, 100000, 400000, FrameFate::kBroken},
      {"a packet still outstanding", Fate::kOutstanding, 100000, 400000, FrameFate::kPending},
      {"records too old to judge", Fate::kLost, 100000, 2200000, FrameFate::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    packet(10, 90000, Fate::kAcked);
    packet(11, 95000, c.middle);
    packet(12, c.lastSent_us, Fate::kAcked);
    SentFrame f;
    f.firstSeq = 10;
    f.lastSeq = 12;
    f.deadline_us = 300000;
    f.sent_us = 90000;
    EXPECT_EQ(frameFate(f, *s, tx, c.now_us), c.fate);
  }
  // A record that a later packet took over (2048 packets on) tells nothing of the frame.
  packet(10 + kMaxTxPackets, 500000, Fate::kLost);
  SentFrame f;
  f.firstSeq = 10;
  f.lastSeq = 12;
  f.deadline_us = 300000;
  EXPECT_EQ(frameFate(f, *s, tx, 600000), FrameFate::kUnknown);
}

TEST_F(RepairFixture, TheLogJudgesFramesOldestFirstAndNotTheOneStillSending) {
  SentFrameLog log;
  packet(1, 0, Fate::kAcked);
  packet(2, 10000, Fate::kOutstanding);
  packet(3, 20000, Fate::kLost);
  log.start(1, 300000, 0);
  log.start(2, 330000, 10000);
  log.start(3, 360000, 20000);
  // 1 in time; 2 pending stops the walk before the lost 3.
  EXPECT_FALSE(log.takeBroken(*s, tx, 100000));
  EXPECT_EQ(log.count, 2);
  packet(2, 10000, Fate::kAcked);
  // 3 is the newest and may still be sending: not judged, however lost it looks.
  EXPECT_FALSE(log.takeBroken(*s, tx, 100000));
  EXPECT_EQ(log.count, 1);
  log.start(4, 390000, 30000);
  EXPECT_TRUE(log.takeBroken(*s, tx, 100000));
  // A full log drops its oldest frame.
  for (int i = 0; i < kKeyRepairFrames + 3; ++i) log.start(static_cast<uint16_t>(100 + i), 0, 0);
  EXPECT_EQ(log.count, kKeyRepairFrames);
  EXPECT_EQ(log.frames[log.head].firstSeq, 103);
}

}  // namespace
